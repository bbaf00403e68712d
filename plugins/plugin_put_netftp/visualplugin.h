#pragma once
// The FTP send plug-in: uploads one file per call to a folder of an FTP
// server, under the device text followed by the file's name, and can send
// a command after the upload (a trigger telling the receiving system that
// a file has arrived; "$filename" in it stands for the file's name).
#include "plugins/common/deliveryintents.h"
#include "plugins/common/visualpluginbase.h"

#include <memory>

class TDMFTP;
class TFtpConnectionGroup;
class TSettingsBinder;
class Tplugin_put_netftpDM;

namespace plugin_put_netftp {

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
    // Each send is recorded stage by stage before it is taken (written
    // under its temporary name, about to be renamed, renamed, the trigger
    // about to run, run); a send cut short is settled from its stage and
    // whether the server still shows its temporary file: renamed (1), its
    // trigger run once; never renamed (0, sent again); cannot tell (-1,
    // the file waits, said at level 2).
    int WasSentBefore(const QString &file) override;
    void Sent(const QString &file) override;

private:
    Tplugin_put_netftpDM &dm();
    void log(const QString &text) const;
    QString remoteNameOf(const QString &file) const;
    // Where the files go, for messages and the records ("host:port/folder").
    QString receiver() const;
    TDeliveryIntents deliveries() const;
    void connectToSendFolder();
    // Runs the trigger recorded with the delivery; false (error says why)
    // when the server refused it.
    bool runTrigger(TDeliveryIntents &records, TDeliveryIntents::Delivery &delivery);
    // An open record an earlier build kept of the file's send, taken over
    // into a delivery record; false when it cannot be read (said).
    bool takeOverOldRecord(const QString &file);

    std::unique_ptr<TDMFTP> m_ftp;
    TSettingsBinder *m_binder = nullptr;
    TFtpConnectionGroup *m_connection = nullptr;
};

} // namespace plugin_put_netftp
