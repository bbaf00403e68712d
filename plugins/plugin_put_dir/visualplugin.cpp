#include "plugins/plugin_put_dir/visualplugin.h"

#include "foundation/messagedlgsv.h"
#include "platform/win/fileops.h"
#include "plugins/common/folderpanel.h"
#include "plugins/common/visualmodulecontroller.h"
#include "plugins/plugin_put_dir/plugin_put_dirdm.h"

#include <QDir>
#include <QFileInfo>

namespace plugin_put_dir {

namespace {
const QString kDestinationFolder = QStringLiteral("DESTINATION_FOLDER");
}

TVisualPlugin::TVisualPlugin()
    : TVisualStepPlugin(ModuleTitle(), std::make_unique<Tplugin_put_dirDM>())
{
    setWindowTitle(QStringLiteral("Inställningar för ZNX import"));
    m_panel = TFolderPanel::Embed(this, QStringLiteral("Inställningar för transformationen"),
                                  QStringLiteral("Mapp att placera filer i "), QStringLiteral("Mapp"), &Settings().CDSSettings,
                                  kDestinationFolder);
    m_panel->OnBrowse = [this] {
        ActionManager1Execute();
        TestConnectionExecute();
    };
}

TVisualPlugin::~TVisualPlugin() = default;

QString TVisualPlugin::destinationFolder() const
{
    return Settings().FieldText(kDestinationFolder);
}

bool TVisualPlugin::PutFile(const QString &Files) noexcept
{
    try {
        QString folder = destinationFolder();
        // No folder configured: never the current or the root folder.
        if (folder.trimmed().isEmpty())
            return false;
        if (!QDir().mkpath(folder))
            return false;
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        const QString target = folder + QFileInfo(Files).fileName();
        return win::copyFile(Files, target, win::TransferOption::ReplaceExisting);
    } catch (...) {
        return false;
    }
}

void TVisualPlugin::ActionManager1Execute()
{
    m_panel->BrowseFolder();
}

void TVisualPlugin::TestConnectionExecute()
{
    try {
        const QString folder = destinationFolder();
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            MessageDlgSv(QStringLiteral("Mappen finns"), ui::MsgDlgType::Information, ui::MsgDlgBtn::OK);
        else
            MessageDlgSv(QStringLiteral("Anslutning misslyckades : ") + QStringLiteral("Mappen finns inte"),
                         ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
    } catch (...) {
    }
}

void TVisualPlugin::SettingsChanged()
{
    m_panel->Refresh();
}

} // namespace plugin_put_dir

KVL_PLUGIN_MODULE(plugin_put_dir::TVisualPlugin)
