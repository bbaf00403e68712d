#include "plugins/plugin_get_dir/visualplugin.h"

#include "foundation/browseforfolder.h"
#include "platform/modules/hymodulecontroller.h"
#include "platform/win/fileops.h"
#include "plugins/common/folderpanel.h"
#include "plugins/common/visualmodulecontroller.h"
#include "plugins/plugin_get_dir/plugin_get_dirdm.h"

#include <QDir>
#include <QFileInfo>

namespace plugin_get_dir {

namespace {
const QString kSourceFolder = QStringLiteral("SOURCE_FOLDER");
}

TVisualPlugin::TVisualPlugin()
    : TVisualPluginBase(ModuleTitle(), std::make_unique<Tplugin_get_dirDM>())
{
    setWindowTitle(QStringLiteral("Inställningar för plugin"));
    m_panel = TFolderPanel::Embed(this, QStringLiteral("Plugin - Get - Folder"), QStringLiteral("Filer att hämta"),
                                  QStringLiteral("Mapp att leta filer efter filer i"), &Settings().CDSSettings,
                                  kSourceFolder);
    m_panel->OnBrowse = [this] { SelectFolderExecute(); };
}

TVisualPlugin::~TVisualPlugin() = default;

bool TVisualPlugin::QueryInterface(const QUuid &iid, void **obj) noexcept
{
    if (obj && iid == Ivdx_get::IID) {
        *obj = static_cast<Ivdx_get *>(this);
        return true;
    }
    return TVisualPluginBase::QueryInterface(iid, obj);
}

std::unique_ptr<aStringArray> TVisualPlugin::getFiles() noexcept
{
    auto files = std::make_unique<aStringArray>();
    try {
        TClientDataSet &cds = Settings().CDSSettings;
        if (!cds.Active() || cds.IsEmpty())
            return files;
        QString folder = cds.FieldByName(kSourceFolder)->AsString();
        if (folder.trimmed().isEmpty())
            return files;
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        for (const QString &name : win::listFolder(folder, QStringLiteral("*.*"), win::ListItem::Files))
            files->Add(folder + name);
    } catch (...) {
        files->Clear();
    }
    return files;
}

void TVisualPlugin::SelectFolderExecute()
{
    try {
        const QString chosen = BrowseForFolder(QStringLiteral("Välj mapp"), m_panel->Folder(), true);
        if (!chosen.isEmpty())
            m_panel->StoreFolder(chosen);
    } catch (...) {
    }
}

void TVisualPlugin::TransformFile(const QString &sourcefile, const QString &destfile)
{
    static_cast<Tplugin_get_dirDM &>(Settings()).TransformTextFileToXMLFile(sourcefile, destfile);
}

void TVisualPlugin::SettingsChanged()
{
    m_panel->Refresh();
}

} // namespace plugin_get_dir

KVL_PLUGIN_MODULE(plugin_get_dir::TVisualPlugin)
