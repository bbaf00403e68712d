#pragma once
// The folder fetch plug-in: offers every plain file of one folder to a
// rule's get step. It only lists; the host moves each returned file away.
#include "plugins/common/visualpluginbase.h"

class QSpinBox;
class TFolderPanel;

namespace plugin_get_dir {

class TVisualPlugin : public TVisualStepPlugin<Ivdx_get> {
    Q_OBJECT
public:
    TVisualPlugin();
    ~TVisualPlugin() override;

    static QString ModuleTitle() { return QStringLiteral("plugin_get_dir"); }

    // Ivdx_get: the full path of every regular file (hidden ones included)
    // of SOURCE_FOLDER that has stayed unchanged for SETTLE_TIME_MS (one
    // wait for all), subfolders not searched. Links, FIFOs, devices, names
    // that are no valid UTF-8 (level 2) and files still changing (level 3)
    // stay in the folder and are reported as notices. An empty
    // SOURCE_FOLDER gives an empty array, never the files of any other
    // folder; a missing or unreadable folder gives an empty array and a
    // level-2 notice that says why.
    std::unique_ptr<aStringArray> getFiles() noexcept override;
    bool testInterface() noexcept override { return true; }

    // The action "Bl&äddra": the folder picker; a chosen folder is stored.
    void SelectFolderExecute();
    // Passed on to the settings module (does nothing).
    void TransformFile(const QString &sourcefile, const QString &destfile);

    TFolderPanel *Panel() const { return m_panel; }
    // The settle time (SETTLE_TIME_MS) in milliseconds.
    QSpinBox *SettleTime = nullptr;

protected:
    void SettingsChanged() override;

private:
    TFolderPanel *m_panel = nullptr;
    bool m_refreshing = false;
};

} // namespace plugin_get_dir
