#include "plugins/plugin_put_dir/visualplugin.h"

#include "foundation/exceptiontext.h"
#include "platform/ui/messagedlgsv.h"
#include "platform/win/fileops.h"
#include "plugins/common/folderpanel.h"
#include "plugins/common/visualmodulecontroller.h"
#include "plugins/plugin_put_dir/plugin_put_dirdm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace plugin_put_dir {

namespace {
const QString kDestinationFolder = QStringLiteral("DESTINATION_FOLDER");

// Whether target is a copy this step made of source: a copy keeps the
// file's size, change time and content.
bool sameCopy(const QString &source, const QString &target)
{
    const win::FileState a = win::fileState(source);
    const win::FileState b = win::fileState(target);
    if (!a.regular || !b.regular || a.size != b.size || a.mtimeNs != b.mtimeNs)
        return false;
    QFile x(source);
    QFile y(target);
    if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly))
        return false;
    while (!x.atEnd()) {
        const QByteArray chunk = x.read(1 << 16);
        if (chunk.isEmpty() || y.read(chunk.size()) != chunk)
            return false;
    }
    return y.atEnd();
}
} // namespace

TVisualPlugin::TVisualPlugin()
    : TVisualStepPlugin(ModuleTitle(), std::make_unique<Tplugin_put_dirDM>()),
      m_startNs(win::nowNs())
{
    setWindowTitle(QStringLiteral("Inställningar för ZNX import"));
    m_panel = TFolderPanel::Embed(this, QStringLiteral("Inställningar för transformationen"),
                                  QStringLiteral("Mapp att placera filer i "), QStringLiteral("Mapp"),
                                  &Settings().CDSSettings, kDestinationFolder);
    m_panel->OnBrowse = [this] {
        ActionManager1Execute();
        TestConnectionExecute();
    };
}

TVisualPlugin::~TVisualPlugin() = default;

QString TVisualPlugin::destinationFolder() const { return Settings().FieldText(kDestinationFolder); }

bool TVisualPlugin::PutFile(const QString &Files) noexcept
{
    error.clear();
    try {
        QString folder = destinationFolder();
        // No folder configured: never the current or the root folder.
        if (folder.trimmed().isEmpty()) {
            error = QStringLiteral("Ingen mapp att lämna filer i är angiven");
            return false;
        }
        if (!QDir().mkpath(folder)) {
            error = QStringLiteral("Kunde inte skapa mappen ") + win::escapedName(folder);
            return false;
        }
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        ClearNotices();
        if (!m_cleaned) {
            m_cleaned = true;
            const QStringList removed = win::removeStaleTransfers(folder, m_startNs);
            if (!removed.isEmpty())
                AddNotice(level::Warning,
                          QStringLiteral("Ofullständiga kopior från en avbruten körning togs bort i %1: %2")
                              .arg(win::escapedName(folder), win::escapedName(removed.join(QStringLiteral(", ")))));
        }
        const QString target = folder + QFileInfo(Files).fileName();
        // Delivered by a run that stopped between the copy and the move to
        // the sent folder: not delivered a second time.
        if (sameCopy(Files, target)) {
            AddNotice(level::Warning,
                      QStringLiteral("Filen %1 ligger redan oförändrad i %2 från en avbruten körning; den lämnas inte "
                                     "en gång till")
                          .arg(win::escapedName(QFileInfo(Files).fileName()), win::escapedName(folder)));
            return true;
        }
        return win::copyFile(Files, target, win::TransferOption::ReplaceExisting, &error);
    } catch (...) {
        error = QStringLiteral("Okänt fel vid sändning");
        return false;
    }
}

void TVisualPlugin::ActionManager1Execute() { m_panel->BrowseFolder(); }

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
        WriteLog(QStringLiteral("Kontrollen av mappen avbröts: ") + messageOf(std::current_exception()));
    }
}

void TVisualPlugin::SettingsChanged() { m_panel->Refresh(); }

} // namespace plugin_put_dir

KVL_PLUGIN_MODULE(plugin_put_dir::TVisualPlugin)
