/*
 * Answers registry reads from an INI file whose section names are full key paths. fullPath builds
 * such a path from the open key or the root, and the readers look it up through a TIniFile made
 * for that one query. OpenKeyReadOnly sets m_current, which steers relative lookups until CloseKey
 * clears it.
 */
#include "platform/win/registry.h"

#include "platform/win/inifile.h"
#include "platform/win/windowsfolder.h"

namespace win {

namespace {

QString trimmedKey(const QString &key)
{
    qsizetype start = 0, end = key.size();
    while (start < end && key.at(start) == QLatin1Char('\\'))
        ++start;
    while (end > start && key.at(end - 1) == QLatin1Char('\\'))
        --end;
    return key.mid(start, end - start);
}

// An empty part adds no backslash, so an empty key below the root gives the root itself.
QString joined(const QString &a, const QString &b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return a + QLatin1Char('\\') + b;
}

} // namespace

TRegistry::TRegistry() : TRegistry(registryFileName()) {}

TRegistry::TRegistry(const QString &fileName) : m_fileName(fileName) {}

QString TRegistry::registryFileName()
{
    const QString named = qEnvironmentVariable("KVARNLINK_REGISTRY");
    if (!named.isEmpty())
        return named;
    return windowsFolder() + QStringLiteral("/registry.ini");
}

QString TRegistry::fullPath(const QString &key) const
{
    // A key starting with "\" is taken from the root, any other from the
    // open key.
    if (key.startsWith(QLatin1Char('\\')) || m_current.isEmpty())
        return joined(m_root, trimmedKey(key));
    return joined(m_current, trimmedKey(key));
}

bool TRegistry::KeyExists(const QString &key) const
{
    const QString path = fullPath(key);
    const TIniFile ini(m_fileName);
    // The backslash keeps key A\B from being found through a section A\Bc.
    const QString below = path + QLatin1Char('\\');
    for (const QString &section : ini.ReadSections()) {
        if (section.compare(path, Qt::CaseInsensitive) == 0 || section.startsWith(below, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool TRegistry::OpenKeyReadOnly(const QString &key)
{
    // A failed open leaves the earlier key open.
    if (!KeyExists(key))
        return false;
    // fullPath still sees the old m_current here, so opening A and then B ends at A\B, while \B
    // starts from the root.
    m_current = fullPath(key);
    return true;
}

QStringList TRegistry::GetKeyNames(const QString &key) const
{
    const QString below = fullPath(key) + QLatin1Char('\\');
    QStringList names;
    const TIniFile ini(m_fileName);
    for (const QString &section : ini.ReadSections()) {
        if (!section.startsWith(below, Qt::CaseInsensitive))
            continue;
        // Takes the part up to the next backslash: below A, the section A\B\C gives B even when
        // A\B has no section.
        const QString name = section.mid(below.size()).section(QLatin1Char('\\'), 0, 0);
        // Several sections may lie under one subkey; the spelling met first is kept.
        bool seen = false;
        for (const QString &n : names)
            seen = seen || n.compare(name, Qt::CaseInsensitive) == 0;
        if (!name.isEmpty() && !seen)
            names << name;
    }
    return names;
}

QString TRegistry::ReadString(const QString &name, const QString &defaultValue) const
{
    // With no key open, values come from the root's own section.
    const QString section = m_current.isEmpty() ? m_root : m_current;
    return TIniFile(m_fileName).ReadString(section, name, defaultValue);
}

QString TRegistry::ReadString(const QString &subKey, const QString &name, const QString &defaultValue) const
{
    return TIniFile(m_fileName).ReadString(fullPath(subKey), name, defaultValue);
}

bool TRegistry::ValueExists(const QString &name) const
{
    const QString section = m_current.isEmpty() ? m_root : m_current;
    return TIniFile(m_fileName).ValueExists(section, name);
}

} // namespace win
