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
    // an empty DESTINATION_FOLDER included. Never raises.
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
};

} // namespace plugin_put_dir
