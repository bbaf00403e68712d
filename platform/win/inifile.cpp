/*
 * Keeps an INI file as a list of text lines and answers reads by searching them, so lines that are
 * not edited keep their text. Reads call load(), which rereads the file only when its stamp has
 * changed. Writes go through change(), which locks the file, reads it afresh, runs the edit and
 * replaces the file if the edit reports a change. Within an Update the lock is held from start to
 * Commit, and edits only mark the text as dirty. Line indexes hold only until the next load or
 * edit, so each edit looks up its own.
 */
#include "platform/win/inifile.h"

#include "platform/win/ansicodepage.h"
#include "platform/win/convert.h"
#include "platform/win/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// Only ';' starts a comment; a line such as "#a=1" counts as a key named "#a".
bool isComment(const QString &trimmed) { return trimmed.startsWith(QLatin1Char(';')); }

// The section name of a header line "[name]", or a null text.
QString headerName(const QString &line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return QString();
    // A missing ']' is tolerated: "[Net" gives "Net". Text after the bracket is ignored.
    qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        close = t.size();
    QString name = t.mid(1, close - 1).trimmed();
    // Null means "no header" to the callers, so the empty name of "[]" has to be empty but not
    // null, or the line would not end the section before it.
    if (name.isNull())
        name = QLatin1String("");
    return name;
}

bool sameName(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Key name of a "key=value" line, or a null text for other lines.
QString keyOf(const QString &line)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || isComment(t) || t.startsWith(QLatin1Char('[')))
        return QString();
    // The first '=' divides the line, as in valueOf(): "a=b=c" is key "a" with value "b=c".
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq < 0)
        return QString();
    // As with headers, "=x" has an empty key that must differ from null, which stands for no key.
    QString key = t.left(eq).trimmed();
    if (key.isNull())
        key = QLatin1String("");
    return key;
}

// Characters no line of a text file can carry: C0 controls, DEL and the
// C1 controls.
bool isControl(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

// The escaped form of a value: $'...' with backslash escapes, as in the
// shell's quoting of the same look. A value is written so when it holds a
// control character, or when it has that look itself.
bool isEscapedForm(const QString &v)
{
    // Three characters is the least, "$''"; in "$'" a single quote would have to serve as both the
    // opening and the closing one.
    return v.size() >= 3 && v.startsWith(QLatin1String("$'")) && v.back() == QLatin1Char('\'');
}

QString escapedValue(const QString &value)
{
    QString out = QStringLiteral("$'");
    out.reserve(value.size() + 8);
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\'': out += QLatin1String("\\'"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default:
            if (isControl(c))
                out += QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('\'');
    return out;
}

// Reads the escaped form back; an escape it does not know stays as written.
QString unescapedValue(const QString &v)
{
    QString out;
    out.reserve(v.size());
    const qsizetype end = v.size() - 1; // the closing quote
    // Starts after "$'" and stops before the closing quote. In $'a\x09b' the 'a' is copied, the
    // backslash at index 3 takes four characters and gives a tab, and the loop goes on at index 7
    // with 'b'.
    for (qsizetype i = 2; i < end; ++i) {
        const QChar c = v.at(i);
        // A backslash directly before the closing quote has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 >= end) {
            out += c;
            continue;
        }
        const QChar e = v.at(i + 1);
        switch (e.unicode()) {
        case '\\':
            out += QLatin1Char('\\');
            ++i;
            break;
        case '\'':
            out += QLatin1Char('\'');
            ++i;
            break;
        case 't':
            out += QLatin1Char('\t');
            ++i;
            break;
        case 'n':
            out += QLatin1Char('\n');
            ++i;
            break;
        case 'r':
            out += QLatin1Char('\r');
            ++i;
            break;
        case 'x': {
            const auto hex = [](QChar d) { return QLatin1String("0123456789abcdefABCDEF").contains(d); };
            // Both digits must lie before the closing quote; the bound also keeps at() inside the
            // text.
            const bool ok = i + 3 < end && hex(v.at(i + 2)) && hex(v.at(i + 3));
            if (ok) {
                const int code = v.mid(i + 2, 2).toInt(nullptr, 16);
                out += QChar(char16_t(code));
                i += 3;
            } else {
                // Only the backslash is added and i stays put, so the next turn copies the 'x' as
                // an ordinary character.
                out += c;
            }
            break;
        }
        default: out += c; break;
        }
    }
    return out;
}

// Expects a line for which keyOf() found a key. Blanks are trimmed before the quotes are dropped,
// so blanks inside the quotes survive; this is what lets protectedValue() keep outer blanks.
QString valueOf(const QString &line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    QString v = line.mid(eq + 1).trimmed();
    if (isEscapedForm(v))
        return unescapedValue(v);
    // The size test keeps a lone quote from being taken as a pair. One pair is dropped, so "'x'"
    // in double quotes reads as 'x' with its single quotes.
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v;
}

// The written form of a value: escaped when it holds a control character
// (a line break would add lines, and the reader refuses a file with other
// controls), else enclosed in double quotes when the reader would otherwise
// trim its blanks or drop its enclosing quotes.
QString protectedValue(const QString &value)
{
    // Written as "key=", which reads back as empty; front() and back() below also need at least
    // one character.
    if (value.isEmpty())
        return value;
    // A plain value $'a' must be escaped too, or the reader would decode it to a.
    if (isEscapedForm(value) || std::any_of(value.begin(), value.end(), isControl))
        return escapedValue(value);
    const QChar first = value.front();
    const QChar last = value.back();
    const bool outerBlank = first.isSpace() || last.isSpace();
    const bool enclosed =
        value.size() >= 2 && (first == QLatin1Char('"') || first == QLatin1Char('\'')) && last == first;
    if (!outerBlank && !enclosed)
        return value;
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// Text files hold no control characters other than tabs, line ends, form
// feeds and a DOS end-of-file mark; anything else is a damaged or binary file.
bool looksLikeText(const QString &text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // An escape character (0x1B) fails here, so written raw it would make the whole file
        // unreadable; protectedValue() writes it as \x1b instead. DEL and the C1 controls pass.
        if (u < 0x20 && u != '\t' && u != '\r' && u != '\n' && u != '\f' && u != 0x1A)
            return false;
    }
    return true;
}

} // namespace

// Does not touch the file; the first read or write loads it.
TIniFile::TIniFile(const QString &fileName) : m_fileName(fileName) {}

// Defined here because the header only declares win::FileWriteLock, and destroying the unique_ptr
// needs the complete type.
TIniFile::~TIniFile() = default;

TIniFile::Update::Update(TIniFile &ini) : m_ini(ini)
{
    // Checked before acquire(), which would reread the file and lose the outer update's unsaved
    // lines. A throwing constructor runs no destructor, so the outer update carries on unharmed.
    if (m_ini.m_inUpdate)
        throw EIniFileException(QStringLiteral("Nästlad uppdatering av %1").arg(m_ini.m_fileName));
    m_ini.acquire();
    // Set only once acquire() has succeeded; if it throws, the object is still outside an update.
    m_ini.m_inUpdate = true;
    m_ini.m_dirty = false;
}

TIniFile::Update::~Update()
{
    if (!m_done) {
        // Dropped: the next read takes the file as it is on disk.
        m_ini.m_inUpdate = false;
        // m_lines may hold edits that were never written; clearing the flag makes the next load()
        // replace them.
        m_ini.m_loaded = false;
        m_ini.release();
    }
}

void TIniFile::Update::Commit()
{
    if (m_done)
        return;
    // Set before saving, so that after a failed save the destructor does nothing more. A failed
    // Commit cannot be repeated: a second call returns at once.
    m_done = true;
    m_ini.m_inUpdate = false;
    try {
        if (m_ini.m_dirty)
            m_ini.save();
    } catch (...) {
        m_ini.release();
        throw;
    }
    m_ini.release();
}

// stat() follows symbolic links, so the stamp is that of the target. The inode reveals a file
// replaced by another of the same size and time. When stat() fails the default stamp is returned,
// and two such stamps compare equal.
TIniFile::Stamp TIniFile::stampOfFile() const
{
    Stamp s;
    struct stat st;
    const QByteArray path = QFile::encodeName(m_fileName);
    if (::stat(path.constData(), &st) != 0)
        return s;
    s.exists = true;
    s.size = qint64(st.st_size);
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    s.inode = quint64(st.st_ino);
    return s;
}

void TIniFile::load() const
{
    // Taken before the file is read: if the file changes during the read, the next stamp differs
    // and it is read again.
    const Stamp now = stampOfFile();
    // During an Update this early return also keeps the unsaved lines in place, so reads see the
    // edits made so far.
    if (m_loaded && now == m_stamp)
        return;
    m_lines.clear();
    m_encoding = win::TextEncoding::Ansi;
    const QFileInfo info(m_fileName);
    // A plain missing file counts as empty, and the first write creates it. A link without a
    // target looks equally missing to stat(), hence the separate test.
    if (!now.exists && info.isSymLink())
        throw EIniFileException(
            QStringLiteral("Kan inte läsa %1: det är en länk till en fil som inte finns").arg(m_fileName));
    if (now.exists) {
        if (!info.isFile())
            throw EIniFileException(QStringLiteral("Kan inte läsa %1: det är ingen fil").arg(m_fileName));
        QFile f(m_fileName);
        if (!f.open(QIODevice::ReadOnly))
            throw EIniFileException(QStringLiteral("Kan inte läsa %1: %2").arg(m_fileName, f.errorString()));
        const QByteArray bytes = f.readAll();
        if (f.error() != QFileDevice::NoError)
            throw EIniFileException(QStringLiteral("Kan inte läsa %1: %2").arg(m_fileName, f.errorString()));
        const QString text = win::decodeSettingsText(bytes, &m_encoding);
        if (!looksLikeText(text))
            throw EIniFileException(QStringLiteral("Kan inte läsa %1: det är ingen textfil").arg(m_fileName));
        m_lines = win::splitLines(text);
    }
    m_stamp = now;
    m_loaded = true;
}

// Resolves the target, takes its lock and rereads the file, in that order: text read before the
// lock was held could be out of date, and saving it would undo another writer's change.
void TIniFile::acquire()
{
    QString error;
    if (!win::resolveSaveTarget(m_fileName, m_target, &error) || !win::checkWritable(m_target, &error))
        throw EIniFileException(QStringLiteral("Kan inte skriva till %1: %2").arg(m_fileName, error));
    // Kept in a local until it is known to be locked, so m_lock never receives a lock that failed.
    auto lock = std::make_unique<win::FileWriteLock>(m_target);
    if (!lock->locked())
        throw EIniFileException(QStringLiteral("Kan inte skriva till %1: %2").arg(m_fileName, lock->error()));
    m_lock = std::move(lock);
    // Every writer of the file holds its lock: a temporary file of one
    // beside it now is a dead writer's, left by a save cut short.
    win::removeDeadTemporaries(m_target);
    // Another writer may have changed the file since it was last read.
    m_loaded = false;
    try {
        load();
    } catch (...) {
        // Without this the lock would stay in m_lock after the failed read and keep other writers
        // out.
        release();
        throw;
    }
}

// Destroying the lock object gives up the lock; does nothing when none is held.
void TIniFile::release() { m_lock.reset(); }

// Needs a preceding acquire(), which sets m_target and holds the lock.
void TIniFile::save()
{
    const QByteArray bytes = win::encodeSettingsText(win::joinLines(m_lines), m_encoding);
    QString error;
    if (!win::checkWritable(m_target, &error) || !win::replaceFileContents(m_target, bytes, &error)) {
        // The lines in memory no longer match the disk; the next read fetches the file again
        // instead of showing edits that were not saved.
        m_loaded = false;
        // The reason names the file already when it is the file's own.
        throw EIniFileException(error.contains(m_target)
                                    ? error
                                    : QStringLiteral("Kan inte skriva till %1: %2").arg(m_fileName, error));
    }
    // The save itself changes the stamp; taking the new one spares the next load() a reread.
    m_stamp = stampOfFile();
    m_loaded = true;
}

// The edit must find its lines itself, since acquire() rereads them first. Returning false leaves
// the file unwritten, or in an Update leaves m_dirty as it was.
void TIniFile::change(const std::function<bool()> &edit)
{
    if (m_inUpdate) {
        if (edit())
            m_dirty = true;
        return;
    }
    // Outside the try block because acquire() drops the lock itself when it fails.
    acquire();
    try {
        if (edit())
            save();
    } catch (...) {
        release();
        throw;
    }
    release();
}

// The first match wins; a later section of the same name is not reached by reads or edits. Needs
// loaded lines.
qsizetype TIniFile::findSection(const QString &section) const
{
    const QString wanted = section.trimmed();
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QString name = headerName(m_lines.at(i));
        if (!name.isNull() && sameName(name, wanted))
            return i;
    }
    return -1;
}

// Stops at the next header or at the end of the file, so blank and comment lines above the next
// header belong to this section.
qsizetype TIniFile::sectionEnd(qsizetype start) const
{
    qsizetype i = start + 1;
    while (i < m_lines.size() && headerName(m_lines.at(i)).isNull())
        ++i;
    return i;
}

qsizetype TIniFile::findKey(qsizetype sectionStart, const QString &ident) const
{
    const QString wanted = ident.trimmed();
    const qsizetype end = sectionEnd(sectionStart);
    for (qsizetype i = sectionStart + 1; i < end; ++i) {
        const QString key = keyOf(m_lines.at(i));
        if (!key.isNull() && sameName(key, wanted))
            return i;
    }
    return -1;
}

QString TIniFile::ReadString(const QString &section, const QString &ident, const QString &defaultValue) const
{
    load();
    const qsizetype s = findSection(section);
    if (s < 0)
        return defaultValue;
    const qsizetype k = findKey(s, ident);
    if (k < 0)
        return defaultValue;
    return valueOf(m_lines.at(k));
}

int TIniFile::ReadInteger(const QString &section, const QString &ident, int defaultValue) const
{
    // A missing key and an empty value both arrive here as empty text, so the conversion alone
    // decides whether the default is used.
    const QString text = ReadString(section, ident, QString());
    int v = 0;
    return win::TryStrToInt(text, v) ? v : defaultValue;
}

bool TIniFile::ReadBool(const QString &section, const QString &ident, bool defaultValue) const
{
    // The default travels as 1 or 0, so a text such as "true", which is no integer, gives the
    // default and not true.
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const QString &section, const QString &ident, double defaultValue) const
{
    const QString text = ReadString(section, ident, QString());
    double v = 0;
    return win::TryStrToFloat(text, v) ? v : defaultValue;
}

void TIniFile::WriteString(const QString &section, const QString &ident, const QString &value)
{
    change([&] {
        setValue(section, ident, value);
        return true;
    });
}

void TIniFile::WriteStrings(const QString &section, const QList<std::pair<QString, QString>> &values)
{
    change([&] {
        // Each pair sees the ones before it: the first may add the section, the rest then land in
        // it, and a repeated key ends with its last value.
        for (const auto &[ident, value] : values)
            setValue(section, ident, value);
        return true;
    });
}

// Changes only the lines in memory, so it has to run inside change().
void TIniFile::setValue(const QString &section, const QString &ident, const QString &value)
{
    const QString key = ident.trimmed();
    const QString line = key + QLatin1Char('=') + protectedValue(value);
    const qsizetype s = findSection(section);
    if (s < 0) {
        m_lines.append(QLatin1Char('[') + section.trimmed() + QLatin1Char(']'));
        m_lines.append(line);
    } else {
        const qsizetype k = findKey(s, key);
        if (k >= 0) {
            // The whole line is replaced, so the key takes the caller's letter case and blanks
            // around '=' disappear.
            m_lines[k] = line;
        } else {
            // After the last non-blank line of the section.
            qsizetype at = sectionEnd(s);
            // Keeps the blank lines before the next header below the new key. With the header at
            // 4, a key at 5, a blank at 6 and the next header at 7, the key goes in at 6. The
            // bound s + 1 keeps it under its own header.
            while (at > s + 1 && m_lines.at(at - 1).trimmed().isEmpty())
                --at;
            m_lines.insert(at, line);
        }
    }
}

void TIniFile::WriteInteger(const QString &section, const QString &ident, int value)
{
    WriteString(section, ident, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &ident, bool value)
{
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::WriteFloat(const QString &section, const QString &ident, double value)
{
    WriteString(section, ident, win::FloatToStr(value));
}

QStringList TIniFile::ReadSections() const
{
    load();
    QStringList out;
    // A name that heads several sections is listed once for each.
    for (const QString &line : std::as_const(m_lines)) {
        const QString name = headerName(line);
        if (!name.isNull())
            out.append(name);
    }
    return out;
}

// Values are decoded as in ReadString(), so an entry can differ from the line in the file.
// Repeated keys are listed each time, though ReadString() answers with the first.
QStringList TIniFile::sectionEntries(const QString &section, bool withValues) const
{
    load();
    QStringList out;
    const qsizetype s = findSection(section);
    if (s < 0)
        return out;
    const qsizetype end = sectionEnd(s);
    for (qsizetype i = s + 1; i < end; ++i) {
        const QString key = keyOf(m_lines.at(i));
        if (!key.isNull())
            out.append(withValues ? key + QLatin1Char('=') + valueOf(m_lines.at(i)) : key);
    }
    return out;
}

QStringList TIniFile::ReadSection(const QString &section) const { return sectionEntries(section, false); }

QStringList TIniFile::ReadSectionValues(const QString &section) const { return sectionEntries(section, true); }

bool TIniFile::SectionExists(const QString &section) const
{
    load();
    return findSection(section) >= 0;
}

bool TIniFile::ValueExists(const QString &section, const QString &ident) const
{
    load();
    const qsizetype s = findSection(section);
    return s >= 0 && findKey(s, ident) >= 0;
}

void TIniFile::EraseSection(const QString &section)
{
    load();
    // Checked without the lock first, so erasing a missing section does not need a writable file.
    // The edit searches again because the file may have changed before it was locked.
    if (findSection(section) < 0)
        return;
    change([&] {
        const qsizetype s = findSection(section);
        if (s < 0)
            return false;
        m_lines.erase(m_lines.begin() + s, m_lines.begin() + sectionEnd(s));
        return true;
    });
}

QStringList TIniFile::SectionText(const QString &section) const
{
    load();
    const qsizetype s = findSection(section);
    if (s < 0)
        return {};
    return m_lines.mid(s, sectionEnd(s) - s);
}

// The lines go in as given, without a check. They should begin with the section's header, or they
// become part of the section before it.
void TIniFile::SetSectionText(const QString &section, const QStringList &lines)
{
    change([&] {
        const qsizetype s = findSection(section);
        if (s < 0) {
            m_lines.append(lines);
            // With no section and no lines there is nothing to change, and the file is not
            // written.
            return !lines.isEmpty();
        }
        const qsizetype n = sectionEnd(s) - s;
        if (m_lines.mid(s, n) == lines)
            return false;
        // After the removal, s is where the next section begins, so inserting at s + i puts the
        // new lines before it in their order.
        m_lines.remove(s, n);
        for (qsizetype i = 0; i < lines.size(); ++i)
            m_lines.insert(s + i, lines.at(i));
        return true;
    });
}

void TIniFile::DeleteKey(const QString &section, const QString &ident)
{
    load();
    if (!ValueExists(section, ident))
        return;
    change([&] {
        const qsizetype s = findSection(section);
        // The test for s < 0 is needed: findKey(-1, ...) would search the lines above the first
        // header.
        const qsizetype k = s < 0 ? -1 : findKey(s, ident);
        if (k < 0)
            return false;
        // Removes the first key of that name; a duplicate further down the section is then the one
        // that reads find.
        m_lines.removeAt(k);
        return true;
    });
}
