#pragma once
// Private-profile INI files with the semantics Kvarnlink relies on:
// section and key names ignore letter case, a missing key reads as the
// default, every write goes to the file at once (read afresh, changed,
// written back), other sections, keys and comment lines are kept. Lines end
// with CR LF. A file is read as UTF-8 when it has a UTF-8 byte-order mark or
// is valid UTF-8, as UTF-16 after a UTF-16 mark, else as Windows-1252; it is
// written in Windows-1252 when every character fits, else as UTF-8 with a
// mark (a file read with a mark keeps it). Nothing is replaced by '?'.
//
// Writes never lose the file: every change is made under an exclusive lock
// on a lock file beside the file, starting from the file as it is on disk
// then, and the file is replaced through a unique temporary file beside it
// (see safefile.h). A settings file that is a symbolic link is written
// through to its target; a link to a missing target, a read-only file and
// a file that is not text are refused with EIniFileException.
#include "platform/win/exception.h"
#include "platform/win/textfile.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

namespace win {
class FileWriteLock;
}

class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

class TIniFile {
public:
    explicit TIniFile(const QString &fileName);
    ~TIniFile();
    TIniFile(const TIniFile &) = delete;
    TIniFile &operator=(const TIniFile &) = delete;

    // Several writes as one: from construction to Commit the file is locked
    // and every write changes only the text in memory; Commit writes the
    // file once (when something changed). Without Commit the changes are
    // dropped.
    class Update {
    public:
        explicit Update(TIniFile &ini);
        ~Update();
        Update(const Update &) = delete;
        Update &operator=(const Update &) = delete;
        void Commit();

    private:
        TIniFile &m_ini;
        bool m_done = false;
    };

    const QString &FileName() const { return m_fileName; }

    // The value of the first key of that name in the first section of that
    // name, blanks around it removed and one pair of enclosing quotes (" or ')
    // dropped; the default when the file, section or key is missing. A key
    // written with an empty value reads as the empty text, not the default.
    QString ReadString(const QString &section, const QString &ident, const QString &defaultValue) const;
    // Decimal, or hexadecimal after "0x"; the default when the text is no number.
    int ReadInteger(const QString &section, const QString &ident, int defaultValue) const;
    // An integer: non-zero is true; the default when the text is no number.
    bool ReadBool(const QString &section, const QString &ident, bool defaultValue) const;
    // A number in the locale's format; the default when the text is no number.
    double ReadFloat(const QString &section, const QString &ident, double defaultValue) const;

    // Writes raise EIniFileException when the file cannot be written. A
    // missing section is added at the end of the file, a missing key at the
    // end of its section. Every value reads back exactly as written. A value
    // keeps to its line: one that holds a control character (a line break,
    // a tab, an escape character) is written as $'...' with backslash
    // escapes (\\ \' \t \n \r \xHH), so that no value can add lines
    // (keys, sections) to the file or make it unreadable; so is a value that
    // itself looks like that form. A value with blanks at either end, or
    // that begins and ends with the same quote, is written between double
    // quotes.
    void WriteString(const QString &section, const QString &ident, const QString &value);
    void WriteInteger(const QString &section, const QString &ident, int value);
    void WriteBool(const QString &section, const QString &ident, bool value); // "1" or "0"
    void WriteFloat(const QString &section, const QString &ident, double value);
    // Several keys of one section in one write of the file, as if written
    // one by one.
    void WriteStrings(const QString &section, const QList<std::pair<QString, QString>> &values);

    QStringList ReadSections() const;
    QStringList ReadSection(const QString &section) const;       // key names
    QStringList ReadSectionValues(const QString &section) const; // "key=value"
    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &ident) const;
    void EraseSection(const QString &section);
    // A section's lines as they stand in the file, its header first (empty:
    // no such section), and the same put in their place: lines replace the
    // section where it stands (empty lines remove it; a missing section is
    // added at the end). For putting back exactly what a save changed.
    QStringList SectionText(const QString &section) const;
    void SetSectionText(const QString &section, const QStringList &lines);
    void DeleteKey(const QString &section, const QString &ident);

    // Nothing is held back: every write is on disk when it returns.
    void UpdateFile() {}

private:
    struct Stamp {
        bool exists = false;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        quint64 inode = 0;
        bool operator==(const Stamp &) const = default;
    };

    void load() const;
    void save();
    // Locks the file for writing and reads it afresh; release drops the lock.
    void acquire();
    void release();
    // One change: edit returns whether it changed the text.
    void change(const std::function<bool()> &edit);
    Stamp stampOfFile() const;
    // Line index of the section header, or -1.
    qsizetype findSection(const QString &section) const;
    // End (exclusive) of the section starting at header line `start`.
    qsizetype sectionEnd(qsizetype start) const;
    qsizetype findKey(qsizetype sectionStart, const QString &ident) const;
    QStringList sectionEntries(const QString &section, bool withValues) const;
    void setValue(const QString &section, const QString &ident, const QString &value);

    QString m_fileName;
    mutable QStringList m_lines;
    mutable win::TextEncoding m_encoding = win::TextEncoding::Ansi;
    mutable Stamp m_stamp;
    mutable bool m_loaded = false;
    QString m_target; // the file written (the link's target for a link)
    std::unique_ptr<win::FileWriteLock> m_lock;
    bool m_inUpdate = false;
    bool m_dirty = false;
};
