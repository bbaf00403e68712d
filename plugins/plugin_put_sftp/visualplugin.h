#pragma once
// The SFTP send plug-in: sends one file per call by running our transfer
// program sftprelay with the step's plugins.ini.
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

    // Ivdx_put: true when sftprelay ended with 0. Never raises.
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

private:
    void writeDefaultLog(const QString &text) const;

    TSftpPanel *m_panel = nullptr;
};

} // namespace plugin_put_sftp
