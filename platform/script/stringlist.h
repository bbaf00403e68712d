#pragma once
// The string list of the scripts (TStrings/TStringList), usable from host
// code as it is: a list a script passes to a host operation is this object,
// and what the host adds the script sees. Behaviour follows the class the
// scripts were written for: an optional sorted mode with a duplicates rule,
// case-insensitive comparison unless CaseSensitive, name=value pairs,
// comma and delimited text with quoting, line text, files.
#include "platform/script/scriptobject.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <functional>

namespace script {

class TStringList : public ScriptObject {
public:
    enum class Duplicates { Ignore, Accept, Error };

    TStringList();
    ~TStringList() override;

    int count() const { return int(m_items.size()); }
    // Index errors throw EScriptError "List index out of bounds (n)".
    QString strings(int index) const;
    void setStrings(int index, const QString &s);
    const QStringList &items() const { return m_items; }
    void setItems(const QStringList &items);

    int add(const QString &s);
    void insert(int index, const QString &s);
    void remove(int index); // Delete
    void clear();
    int indexOf(const QString &s) const;
    void exchange(int a, int b);
    void move(int from, int to);

    QString text() const;
    // The length of text(), known before it is built.
    qint64 textLength() const;
    void setText(const QString &text);
    QString commaText() const;
    void setCommaText(const QString &text);
    QString delimitedText() const;
    void setDelimitedText(const QString &text);
    QChar delimiter() const { return m_delimiter; }
    void setDelimiter(QChar c) { m_delimiter = c; }
    QChar quoteChar() const { return m_quoteChar; }
    void setQuoteChar(QChar c) { m_quoteChar = c; }
    bool strictDelimiter() const { return m_strictDelimiter; }
    void setStrictDelimiter(bool on) { m_strictDelimiter = on; }
    QChar nameValueSeparator() const { return m_nameValueSeparator; }
    void setNameValueSeparator(QChar c) { m_nameValueSeparator = c; }
    QString lineBreak() const { return m_lineBreak; }
    void setLineBreak(const QString &lb) { m_lineBreak = lb; }

    QString names(int index) const;
    QString value(const QString &name) const;
    void setValue(const QString &name, const QString &value); // empty value removes the pair
    QString valueFromIndex(int index) const;
    void setValueFromIndex(int index, const QString &value);
    int indexOfName(const QString &name) const;

    bool sorted() const { return m_sorted; }
    void setSorted(bool on);
    Duplicates duplicates() const { return m_duplicates; }
    void setDuplicates(Duplicates d) { m_duplicates = d; }
    bool caseSensitive() const { return m_caseSensitive; }
    void setCaseSensitive(bool on);
    void sort();
    // Binary search of a sorted list: true when found; index is the position
    // of the match or where s would be inserted.
    bool find(const QString &s, int &index) const;
    int compareStrings(const QString &a, const QString &b) const;

    void assign(const TStringList &other);
    void addStrings(const TStringList &other);
    bool equals(const TStringList &other) const;

    // Reads UTF-8 (with or without BOM), UTF-16 with BOM, otherwise the ANSI
    // code page; writes UTF-8. Failures throw EScriptError (EFOpenError /
    // EFCreateError).
    void loadFromFile(const QString &fileName);
    void saveToFile(const QString &fileName) const;

    void beginUpdate() { ++m_updateCount; }
    void endUpdate();
    int updateCount() const { return m_updateCount; }
    // Called after every change while no update is open.
    std::function<void()> onChange;

    static QString readTextFile(const QString &fileName);

private:
    void checkIndex(int index) const;
    void changed();
    void insertItem(int index, const QString &s);
    // Sorts m_items by compareStrings, stable, without telling onChange.
    void sortItems();
    // Takes items as the list's lines (sorted when the list is).
    void replaceItems(QStringList items);

    QStringList m_items;
    bool m_sorted = false;
    bool m_caseSensitive = false;
    Duplicates m_duplicates = Duplicates::Ignore;
    QChar m_delimiter = QLatin1Char(',');
    QChar m_quoteChar = QLatin1Char('"');
    QChar m_nameValueSeparator = QLatin1Char('=');
    bool m_strictDelimiter = false;
    QString m_lineBreak = QStringLiteral("\n");
    int m_updateCount = 0;
};

} // namespace script
