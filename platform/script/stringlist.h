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

    int count() const { return int(items_.size()); }
    // Index errors throw EScriptError "List index out of bounds (n)".
    QString strings(int index) const;
    void setStrings(int index, const QString &s);
    const QStringList &items() const { return items_; }
    void setItems(const QStringList &items);

    int add(const QString &s);
    void insert(int index, const QString &s);
    void remove(int index); // Delete
    void clear();
    int indexOf(const QString &s) const;
    void exchange(int a, int b);
    void move(int from, int to);

    QString text() const;
    void setText(const QString &text);
    QString commaText() const;
    void setCommaText(const QString &text);
    QString delimitedText() const;
    void setDelimitedText(const QString &text);
    QChar delimiter() const { return delimiter_; }
    void setDelimiter(QChar c) { delimiter_ = c; }
    QChar quoteChar() const { return quoteChar_; }
    void setQuoteChar(QChar c) { quoteChar_ = c; }
    bool strictDelimiter() const { return strictDelimiter_; }
    void setStrictDelimiter(bool on) { strictDelimiter_ = on; }
    QChar nameValueSeparator() const { return nameValueSeparator_; }
    void setNameValueSeparator(QChar c) { nameValueSeparator_ = c; }
    QString lineBreak() const { return lineBreak_; }
    void setLineBreak(const QString &lb) { lineBreak_ = lb; }

    QString names(int index) const;
    QString value(const QString &name) const;
    void setValue(const QString &name, const QString &value); // empty value removes the pair
    QString valueFromIndex(int index) const;
    void setValueFromIndex(int index, const QString &value);
    int indexOfName(const QString &name) const;

    bool sorted() const { return sorted_; }
    void setSorted(bool on);
    Duplicates duplicates() const { return duplicates_; }
    void setDuplicates(Duplicates d) { duplicates_ = d; }
    bool caseSensitive() const { return caseSensitive_; }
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

    void beginUpdate() { ++updateCount_; }
    void endUpdate();
    int updateCount() const { return updateCount_; }
    // Called after every change while no update is open.
    std::function<void()> onChange;

    static QString readTextFile(const QString &fileName);

private:
    void checkIndex(int index) const;
    void changed();
    void insertItem(int index, const QString &s);

    QStringList items_;
    bool sorted_ = false;
    bool caseSensitive_ = false;
    Duplicates duplicates_ = Duplicates::Ignore;
    QChar delimiter_ = QLatin1Char(',');
    QChar quoteChar_ = QLatin1Char('"');
    QChar nameValueSeparator_ = QLatin1Char('=');
    bool strictDelimiter_ = false;
    QString lineBreak_ = QStringLiteral("\n");
    int updateCount_ = 0;
};

} // namespace script
