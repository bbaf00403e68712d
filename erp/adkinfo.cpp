/*
 * Locates the ERP installation once, in the constructor, by trying its sources in turn. readValues
 * takes the key lookup as a function, so the local settings file and the registry fill the same
 * eight fields. Order matters: the registry is consulted only while the library folder is still
 * empty, and the last company is looked up in the settings folder that the earlier steps found.
 */
#include "erp/adkinfo.h"

#include "foundation/paramstr.h"
#include "foundation/winutil.h"
#include "platform/win/inifile.h"
#include "platform/win/registry.h"
#include "platform/win/windowsfolder.h"

#include <QFileInfo>

namespace {

const QString kAppPaths = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths");
const QString kAppPathsWow = QStringLiteral("Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths");

bool isDelimiter(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

// The parent folder of a folder path, ending in its delimiter; empty when the
// path has no delimiter.
QString parentFolder(QString path)
{
    // Trailing delimiters go first, or the folder itself would come back instead of its parent:
    // "C:\Data\Firma\" is cut to "C:\Data\Firma" and yields "C:\Data\".
    while (!path.isEmpty() && isDelimiter(path.back()))
        path.chop(1);
    qsizetype i = path.size() - 1;
    while (i >= 0 && !isDelimiter(path.at(i)))
        --i;
    return i < 0 ? QString() : path.left(i + 1);
}

// "SPCSAdm.ini" in a folder (the Windows folder when empty) when it exists,
// else "SpcsFor.ini" there.
QString legacySettingsFile(const QString &folder)
{
    auto inFolder = [&folder](const QString &name) {
        if (folder.isEmpty())
            return win::profileFileName(name);
        return folder + (isDelimiter(folder.back()) ? QString() : QStringLiteral("/")) + name;
    };
    const QString adm = inFolder(QStringLiteral("SPCSAdm.ini"));
    return QFileInfo::exists(adm) ? adm : inFolder(QStringLiteral("SpcsFor.ini"));
}

} // namespace

TAdkInfo::TAdkInfo() : m_exeName(QStringLiteral("SpcsAdm.exe"))
{
    const QString localIni = ProgramFolder() + QStringLiteral("Adk.ini");
    if (QFileInfo::exists(localIni)) {
        m_usesLocalIni = true;
        SetEnvironmentInfo(QStringLiteral("Local Adk.ini"), localIni);
        const TIniFile ini(localIni);
        readValues([&](const QString &key) { return ini.ReadString(m_exeName, key, QString()); });
    }

    if (m_adkDll.isEmpty()) {
        win::TRegistry registry;
        registry.SetRootKey(QString::fromLatin1(win::HKEY_LOCAL_MACHINE));
        bool opened = registry.OpenKeyReadOnly(kAppPaths);
        if (!opened) {
            opened = registry.OpenKeyReadOnly(kAppPathsWow);
            m_is64bit = opened;
        }
        if (opened) {
            if (registry.ReadString(m_exeName, QStringLiteral("AdkDll"), QStringLiteral("???")) == QLatin1String("???"))
                m_exeName = QStringLiteral("SpcsFor.Exe");
            // All eight fields are assigned again, so a key missing here empties what the local
            // file had supplied.
            readValues([&](const QString &key) { return registry.ReadString(m_exeName, key, QString()); });
        }
    }

    if (!m_adkDll.isEmpty()) {
        // A known library folder doubles as the program folder, and the legacy settings are not
        // asked for it.
        m_adminPath = m_adkDll;
    } else {
        if (m_usesLocalIni)
            m_adminPath = TIniFile(localIni).ReadString(QStringLiteral("Adk"), QStringLiteral("Path"), QString());
        if (m_adminPath.isEmpty()) {
            const TIniFile legacy(legacySettingsFile(QString()));
            m_adminPath = legacy.ReadString(QStringLiteral("Prog"), QStringLiteral("ADMPath"), QString());
            // Last resort: the program folder is taken to be the one above the company folder, so
            // "/erp/firma1" gives "/erp/".
            if (m_adminPath.isEmpty())
                m_adminPath =
                    parentFolder(legacy.ReadString(QStringLiteral("Company"), QStringLiteral("Path"), QString()));
        }
    }

    // Must follow both reads, since either can set m_admIni; when it is empty, the Windows folder
    // is searched.
    m_lastCompany =
        TIniFile(legacySettingsFile(m_admIni)).ReadString(QStringLiteral("Company"), QStringLiteral("Path"), QString());
}

void TAdkInfo::readValues(const std::function<QString(const QString &key)> &read)
{
    m_path = read(QStringLiteral("Path"));
    m_installType = read(QStringLiteral("InstallType"));
    m_admIni = read(QStringLiteral("AdmIni"));
    m_installOS = read(QStringLiteral("InstallOS"));
    m_adkDll = read(QStringLiteral("AdkDll"));
    m_commonFiles = read(QStringLiteral("CommonFiles"));
    m_defaultCompanyPath = read(QStringLiteral("DefaultCompanyPath"));
    m_commonApp = read(QStringLiteral("CommonApp"));
}
