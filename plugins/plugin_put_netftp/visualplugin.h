#pragma once
// The FTP send plug-in: uploads one file per call to a folder of an FTP
// server, under the device text followed by the file's name, and can send
// a command after the upload (a trigger telling the receiving system that
// a file has arrived; "$filename" in it stands for the file's name).
#include "plugins/common/visualpluginbase.h"

#include <memory>

class TDMFTP;
class TFtpConnectionGroup;
class TSettingsBinder;
class Tplugin_put_netftpDM;

namespace plugin_put_netftp {

struct PutRecord;

class TVisualPlugin : public TVisualStepPlugin<Ivdx_put> {
    Q_OBJECT
public:
    TVisualPlugin();
    ~TVisualPlugin() override;

    static QString ModuleTitle() { return QStringLiteral("plugin_put_netftp"); }

    // Sets the log file of the module and of its FTP module.
    void setLogFile(const QString &logfile) noexcept override;

    // Ivdx_put: connects, uploads, runs the trigger, disconnects. False on
    // any failure, with its text in getLastError (cleared at the start of
    // each call); a file uploaded whose trigger failed gives False and a
    // text that says both. Never raises.
    bool PutFile(const QString &Files) noexcept override;

    // "Testa": connects and disconnects, and says how it went.
    void TestConnectionExecute();

    TDMFTP &FTP() { return *m_ftp; }

    // The trigger for a file: blanks trimmed, "$filename" (any letter case)
    // replaced by the file's name.
    static QString TriggerFor(const QString &trigger, const QString &fileName);

protected:
    void SettingsChanged() override;
    // Each send is recorded in the ledger before its upload; a send cut
    // short after the file arrived is recognised (1) from that record and
    // what the server shows under the name, its trigger run once.
    int WasSentBefore(const QString &file) override;
    void Sent(const QString &file) override;

private:
    Tplugin_put_netftpDM &dm();
    void log(const QString &text) const;
    QString remoteNameOf(const QString &file) const;
    bool runTrigger(const QString &file, qint64 id, const PutRecord &record);

    std::unique_ptr<TDMFTP> m_ftp;
    TSettingsBinder *m_binder = nullptr;
    TFtpConnectionGroup *m_connection = nullptr;
};

} // namespace plugin_put_netftp
