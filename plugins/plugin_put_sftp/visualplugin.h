#pragma once
// The SFTP send plug-in: sends one file per call by running our transfer
// program sftprelay with the step's plugins.ini, the ledger and the step's
// scope; sftprelay records each send's steps there, and the plug-in closes
// the record once the host has moved the file to its sent folder.
#include "plugins/common/fileexecutr.h"
#include "plugins/common/visualpluginbase.h"

class TSftpPanel;

namespace plugin_put_sftp {

class TVisualPlugin : public TVisualStepPlugin<Ivdx_put> {
    Q_OBJECT
public:
    TVisualPlugin();
    ~TVisualPlugin() override;

    static QString ModuleTitle() { return QStringLiteral("plugin_put_sftp"); }

    // Ivdx_put: true when sftprelay ended with 0 (sent, or delivered by a
    // send cut short). When it cannot tell whether a send cut short
    // delivered the file, false with a notice at error level naming the
    // file and the server. Never raises.
    bool PutFile(const QString &Files) noexcept override;
    // The host's log file becomes this module's log file.
    void setLogFile(const QString &logfile) noexcept override;

    // The folder (trailing delimiter) holding sftprelay: "put/WinSCP/" in
    // the plug-in folder this module was loaded from.
    QString ToolFolder;
    // sftprelay shows its progress: the wait is bounded by it (and
    // sftprelay bounds its whole transfer by the size).
    TExecuteLimits Limits;
    // Where the module's lines go: the program's log until the host gives one.
    QString DefaultLog;

    TSftpPanel *Panel() const { return m_panel; }

protected:
    void SettingsChanged() override;
    // 1 when the ledger records that the file got its name at the server
    // in a send cut short; -1 (a notice says why) when the ledger cannot be
    // read; 0 otherwise (sftprelay settles the rest against the server).
    int WasSentBefore(const QString &file) override;
    // Closes the send's record.
    void Sent(const QString &file) override;

private:
    void writeDefaultLog(const QString &text) const;
    // "host:port/folder", for messages.
    QString Receiver() const;

    TSftpPanel *m_panel = nullptr;
};

} // namespace plugin_put_sftp
