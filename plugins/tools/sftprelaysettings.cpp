/*
 * Turns one section of an ini file into a checked Settings value, or throws Failure with the Usage
 * code at the first thing that cannot be used. The file, the section and PROTOCOL are checked
 * before any connection value is read. The password is opened near the end, because the last check
 * needs its final form. Every value is fetched through readValue, which settles what a blank entry
 * means.
 */
#include "plugins/tools/sftprelaysettings.h"

#include "foundation/secretstore.h"
#include "platform/win/inifile.h"

#include <QFileInfo>

namespace sftprelay {

namespace {

// Asks the ini file with an empty default, so an absent key and a blank one look alike and both
// give def: a bare "PORT=" becomes 22.
QString readValue(const TIniFile &ini, const QString &section, const QString &key, const QString &def = QString())
{
    const QString v = ini.ReadString(section, key, QString());
    return v.isEmpty() ? def : v;
}

} // namespace

Settings readSettings(const QString &configFile, bool put)
{
    if (!QFileInfo(configFile).isFile())
        throw Failure(Usage, QStringLiteral("settings file not found: ") + configFile);
    const TIniFile ini(configFile);
    Settings s;
    s.section = put ? QStringLiteral("plugin_put_sftp") : QStringLiteral("plugin_get_sftp");
    if (!ini.SectionExists(s.section))
        throw Failure(Usage, QStringLiteral("the settings file has no section ") + s.section);
    const int protocol = readValue(ini, s.section, QStringLiteral("PROTOCOL"), QStringLiteral("0")).toInt();
    if (protocol != 0)
        throw Failure(Usage, QStringLiteral("only SFTP (PROTOCOL 0) is supported"));
    s.host = readValue(ini, s.section, QStringLiteral("HOSTNAME")).trimmed();
    bool ok = false;
    s.port = readValue(ini, s.section, QStringLiteral("PORT"), QStringLiteral("22")).toInt(&ok);
    // toInt clears ok for text such as "22a"; the range test then turns away 0 and 70000.
    if (!ok || s.port <= 0 || s.port > 65535)
        throw Failure(Usage, QStringLiteral("PORT is not a port number"));
    s.user = readValue(ini, s.section, QStringLiteral("USERNAME"));
    s.keyFile = readValue(ini, s.section, QStringLiteral("KEY_FILE"));
    s.folder = readValue(ini, s.section, QStringLiteral("FOLDER"), QStringLiteral("."));
    s.mask = readValue(ini, s.section, QStringLiteral("FILEMASK"), QStringLiteral("*.xml"));
    s.removeFiles = readValue(ini, s.section, QStringLiteral("REMOVEFILES"), QStringLiteral("0")).toInt() != 0;
    s.fingerprint = readValue(ini, s.section, QStringLiteral("FINGER_PRINT")).trimmed();
    if (s.host.isEmpty() || s.user.isEmpty())
        throw Failure(Usage, QStringLiteral("HOSTNAME and USERNAME must be given"));
    const QString stored = readValue(ini, s.section, QStringLiteral("PASSWORD"));
    try {
        // The key the plug-ins protect it with: Kvarnlink's own.
        TSecretStore store(TSecretStore::HostKeyFile());
        // Loading the key and opening the value share one try, so a std::exception from either
        // ends as a Usage failure.
        s.password = TSecretStore::IsProtected(stored) ? store.Unprotect(stored) : stored;
    } catch (const std::exception &) {
        throw Failure(Usage, QStringLiteral("the stored password cannot be opened with this machine's key"));
    }
    if (s.password.isEmpty() && s.keyFile.isEmpty())
        throw Failure(Usage, QStringLiteral("neither PASSWORD nor KEY_FILE is given"));
    return s;
}

} // namespace sftprelay
