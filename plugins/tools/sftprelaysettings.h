#pragma once
// The settings of sftprelay: its exit codes, and the rule step's section of
// plugins.ini read into what a transfer needs (the password opened with
// Kvarnlink's own key when it is stored protected).
#include <QString>
#include <stdexcept>

namespace sftprelay {

enum ExitCode { Done = 0, Usage = 2, Connection = 3, HostKey = 4, Transfer = 5, CannotTell = 6 };

class Failure : public std::runtime_error {
public:
    Failure(ExitCode code, const QString &text) : std::runtime_error(text.toStdString()), code(code) {}
    ExitCode code;
};

struct Settings {
    QString section;
    QString host;
    int port = 22;
    QString user;
    QString password;
    QString keyFile;
    QString folder;
    QString mask;
    bool removeFiles = false;
    QString fingerprint;
};

// Reads the section plugin_get_sftp (a fetch) or plugin_put_sftp (a send)
// of the settings file. Raises Failure (Usage) for a file or value that
// cannot be used.
Settings readSettings(const QString &configFile, bool put);

} // namespace sftprelay
