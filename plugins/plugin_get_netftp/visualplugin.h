#pragma once
// The FTP fetch plug-in: downloads the files of one folder of an FTP
// server whose names match the fetch mask into its working directory (the
// work folder and the module title) and returns their local paths; the
// host moves them on. Optionally removes the fetched files on the server,
// once the host has them in its work area (FilesDelivered).
#include "plugins/common/visualpluginbase.h"

#include <memory>

class QButtonGroup;
class QLineEdit;
class QWidget;
class TDMFTP;
class TFetchIntents;
class TFtpConnectionGroup;
class TSettingsBinder;
class Tplugin_get_netftpDM;

namespace plugin_get_netftp {

class TVisualPlugin : public TVisualStepPlugin<Ivdx_get> {
    Q_OBJECT
public:
    TVisualPlugin();
    ~TVisualPlugin() override;

    static QString ModuleTitle() { return QStringLiteral("plugin_get_netftp"); }

    // Ivdx_get: the local paths of the downloaded files, in download order.
    // A connection, folder or listing failure gives an empty array and its
    // text in getLastError. Never raises.
    std::unique_ptr<aStringArray> getFiles() noexcept override;
    bool testInterface() noexcept override { return true; }

    // "Testa": connects and disconnects, and says how it went.
    void TestConnectionExecute();
    // Shows the sub-panel of the chosen fetch method.
    void DBRadioFetchMethodChange();
    // Passed on to the settings module (does nothing).
    void TransformFile(const QString &sourcefile, const QString &destfile);

    TDMFTP &FTP() { return *m_ftp; }
    QWidget *FolderPanel() const { return m_folderPanel; }
    QWidget *FilePanel() const { return m_filePanel; }
    QButtonGroup *FetchMethod() const { return m_method; }

protected:
    void WorkFolderChanged(const QString &path) override;
    void SettingsChanged() override;
    // The host has these files in its work area: they go on the server.
    void Delivered(const QStringList &paths) override;

private:
    Tplugin_get_netftpDM &dm();
    QString serverKey() const;
    QStringList areaFolders() const;
    bool removes();
    void settle(TFetchIntents &intents, QStringList &names, const QStringList *only = nullptr);

    std::unique_ptr<TDMFTP> m_ftp;
    TSettingsBinder *m_binder = nullptr;
    TFtpConnectionGroup *m_connection = nullptr;
    QButtonGroup *m_method = nullptr;
    QWidget *m_folderPanel = nullptr;
    QWidget *m_filePanel = nullptr;
    // getFiles returned files that are to be removed on the server.
    bool m_awaitsDelivery = false;
};

} // namespace plugin_get_netftp
