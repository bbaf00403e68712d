#pragma once
// The folder send plug-in: delivers one file per call by copying it into a
// folder. The source stays; the host moves it to its sent folder.
//
// Each send is recorded in the instance's ledger before its steps: the
// file is written under a hidden temporary name beside its final one
// (".<name>.<random>.part"), synced, recorded as about to be renamed, and
// renamed to its final name, so that a send a killed run cut short is told
// apart by the next run from the temporary name alone: still there (or the
// rename never began), it is removed and the file sent again; gone after
// the rename began, the file was delivered, whether or not the receiver has
// taken it since. A folder that cannot be read leaves the file for an
// operator.
#include "plugins/common/deliveryintents.h"
#include "plugins/common/visualpluginbase.h"

class TFolderPanel;

namespace plugin_put_dir {

class TVisualPlugin : public TVisualStepPlugin<Ivdx_put> {
    Q_OBJECT
public:
    TVisualPlugin();
    ~TVisualPlugin() override;

    static QString ModuleTitle() { return QStringLiteral("plugin_put_dir"); }

    // Ivdx_put: copies the file into DESTINATION_FOLDER (created with its
    // parents), replacing a file of the same name. False on any failure,
    // an empty DESTINATION_FOLDER included (why: getLastError); no
    // temporary file is left then. The first call removes what copies cut
    // short by a killed run of an earlier version left in the folder (a
    // notice says so). Never raises.
    bool PutFile(const QString &Files) noexcept override;

    // The action "Bl&äddra": first the folder picker, then the check of the folder.
    void ActionManager1Execute();
    void TestConnectionExecute();

    TFolderPanel *Panel() const { return m_panel; }

protected:
    void SettingsChanged() override;
    // What a send of file cut short left: 1 delivered, 0 to be sent (its
    // temporary file removed), -1 cannot be told (a notice says why).
    int WasSentBefore(const QString &file) override;
    void Sent(const QString &file) override;

private:
    QString destinationFolder() const;
    // The recorded send of file into folder under target; raises when the
    // ledger cannot record it.
    bool deliver(const QString &file, const QString &folder, const QString &target);
    // A rename that failed: the record back to writing, then the temporary
    // file removed and the record closed.
    void unplace(TDeliveryIntents &intents, TDeliveryIntents::Delivery &d);

    TFolderPanel *m_panel = nullptr;
    // Made when the step started: older cut-short copies are no one's.
    qint64 m_startNs = 0;
    bool m_cleaned = false;
    // The file the last settle was of: its notices go with its send.
    QString m_settled;
};

} // namespace plugin_put_dir
