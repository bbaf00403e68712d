#pragma once
// The folder send plug-in: delivers one file per call by copying it into a
// folder. The source stays; the host moves it to its sent folder.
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
    // an empty DESTINATION_FOLDER included (why: getLastError). The first
    // call removes what copies cut short by a killed run left in the folder
    // (a notice says so). Never raises.
    bool PutFile(const QString &Files) noexcept override;

    // The action "Bl&äddra": first the folder picker, then the check of the folder.
    void ActionManager1Execute();
    void TestConnectionExecute();

    TFolderPanel *Panel() const { return m_panel; }

protected:
    void SettingsChanged() override;

private:
    QString destinationFolder() const;

    TFolderPanel *m_panel = nullptr;
    // Made when the step started: older cut-short copies are no one's.
    qint64 m_startNs = 0;
    bool m_cleaned = false;
};

} // namespace plugin_put_dir
