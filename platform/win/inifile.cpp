#include "platform/win/inifile.h"

#include "platform/win/convert.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

bool isComment(const QString &trimmed)
{
    return trimmed.startsWith(QLatin1Char(';'));
}

// The section name of a header line "[name]", or a null text.
QString headerName(const QString &line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return QString();
    qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        close = t.size();
    QString name = t.mid(1, close - 1).trimmed();
    if (name.isNull())
        name = QLatin1String("");
    return name;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Key name of a "key=value" line, or a null text for other lines.
QString keyOf(const QString &line)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || isComment(t) || t.startsWith(QLatin1Char('[')))
        return QString();
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq < 0)
        return QString();
    QString key = t.left(eq).trimmed();
    if (key.isNull())
        key = QLatin1String("");
    return key;
}

QString valueOf(const QString &line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    QString v = line.mid(eq + 1).trimmed();
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v;
}

} // namespace

TIniFile::TIniFile(const QString &fileName)
    : m_fileName(fileName)
{
}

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
    const Stamp now = stampOfFile();
    if (m_loaded && now == m_stamp)
        return;
    m_lines.clear();
    m_encoding = win::TextEncoding::Ansi;
    if (now.exists) {
        QFile f(m_fileName);
        if (!f.open(QIODevice::ReadOnly))
            throw EIniFileException(QStringLiteral("Unable to read %1: %2").arg(m_fileName, f.errorString()));
        m_lines = win::splitLines(win::decodeText(f.readAll(), &m_encoding));
    }
    m_stamp = now;
    m_loaded = true;
}

void TIniFile::save()
{
    const QByteArray bytes = win::encodeText(win::joinLines(m_lines), m_encoding);

    // Write beside the file and rename over it, so that a failure half-way
    // never leaves a truncated settings file behind.
    QString target = m_fileName;
    const QFileInfo info(m_fileName);
    if (info.isSymLink() && info.exists())
        target = info.canonicalFilePath();
    const QString temp = target + QStringLiteral(".tmp~");
    const auto fail = [&](const QString &why) {
        QFile::remove(temp);
        m_loaded = false;
        throw EIniFileException(QStringLiteral("Unable to write to %1: %2").arg(m_fileName, why));
    };
    {
        QFile f(temp);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(f.errorString());
        if (f.write(bytes) != bytes.size())
            fail(f.errorString());
        if (!f.flush())
            fail(f.errorString());
        if (QFileInfo::exists(target))
            f.setPermissions(QFile::permissions(target));
        f.close();
    }
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    m_stamp = stampOfFile();
    m_loaded = true;
}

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
    const QString text = ReadString(section, ident, QString());
    int v = 0;
    return win::TryStrToInt(text, v) ? v : defaultValue;
}

bool TIniFile::ReadBool(const QString &section, const QString &ident, bool defaultValue) const
{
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
    load();
    setValue(section, ident, value);
    save();
}

void TIniFile::WriteStrings(const QString &section, const QList<std::pair<QString, QString>> &values)
{
    load();
    for (const auto &[ident, value] : values)
        setValue(section, ident, value);
    save();
}

void TIniFile::setValue(const QString &section, const QString &ident, const QString &value)
{
    const QString key = ident.trimmed();
    QString oneLine = value;
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString line = key + QLatin1Char('=') + oneLine;
    const qsizetype s = findSection(section);
    if (s < 0) {
        m_lines.append(QLatin1Char('[') + section.trimmed() + QLatin1Char(']'));
        m_lines.append(line);
    } else {
        const qsizetype k = findKey(s, key);
        if (k >= 0) {
            m_lines[k] = line;
        } else {
            // After the last non-blank line of the section.
            qsizetype at = sectionEnd(s);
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
    for (const QString &line : std::as_const(m_lines)) {
        const QString name = headerName(line);
        if (!name.isNull())
            out.append(name);
    }
    return out;
}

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

QStringList TIniFile::ReadSection(const QString &section) const
{
    return sectionEntries(section, false);
}

QStringList TIniFile::ReadSectionValues(const QString &section) const
{
    return sectionEntries(section, true);
}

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
    const qsizetype s = findSection(section);
    if (s < 0)
        return;
    m_lines.erase(m_lines.begin() + s, m_lines.begin() + sectionEnd(s));
    save();
}

void TIniFile::DeleteKey(const QString &section, const QString &ident)
{
    load();
    const qsizetype s = findSection(section);
    if (s < 0)
        return;
    const qsizetype k = findKey(s, ident);
    if (k < 0)
        return;
    m_lines.removeAt(k);
    save();
}
