#pragma once
// The SFTP fetch plug-in: runs our transfer program sftprelay with the
// step's plugins.ini and a download folder below the host's work folder,
// and returns the plain files that lie in that folder afterwards.
#include "plugins/common/fileexecutr.h"
#include "plugins/common/visualpluginbase.h"

class TSftpPanel;

namespace plugin_get_sftp {

class TVisualPlugin : public TVisualStepPlugin<Ivdx_get> {
    Q_OBJECT
public:
    TVisualPlugin();
    ~TVisualPlugin() override;

    static QString ModuleTitle() { return QStringLiteral("plugin_get_sftp"); }

    // Ivdx_get: the full path of every regular file in the download folder
    // after a run of sftprelay (left-overs of an earlier run included), also
    // when it failed for some files; a failure of sftprelay is kept for
    // getLastError and what it printed given as notices. Never raises.
    std::unique_ptr<aStringArray> getFiles() noexcept override;
    bool testInterface() noexcept override { return true; }

    // Passed on to the settings module (does nothing).
    void TransformFile(const QString &sourcefile, const QString &destfile);

    // The folder (trailing delimiter) holding sftprelay: "get/WinSCP/" in
    // the plug-in folder this module was loaded from.
    QString ToolFolder;
    // sftprelay shows its progress: the wait is bounded by it (and
    // sftprelay bounds its whole transfer by the size).
    TExecuteLimits Limits;

    TSftpPanel *Panel() const { return m_panel; }

protected:
    void WorkFolderChanged(const QString &path) override;
    void SettingsChanged() override;
    // The host has these files: with REMOVEFILES they go on the server now.
    void Delivered(const QStringList &paths) override;

private:
    TSftpPanel *m_panel = nullptr;
};

} // namespace plugin_get_sftp
