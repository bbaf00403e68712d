/*
 * Lists one folder's settled files for the host and lets the user edit that folder and the settle
 * time. The panel and getFiles meet in the settings record, which getFiles reads afresh on each
 * call. It drops files still changing and returns full paths; what it left behind or could not
 * list becomes notices, cleared when the next call starts. SettingsChanged carries the record back
 * to the controls, and m_refreshing keeps that from counting as a user's edit.
 */
#include "plugins/plugin_get_dir/visualplugin.h"

#include "foundation/exceptiontext.h"
#include "platform/modules/hymodulecontroller.h"
#include "platform/win/fileops.h"
#include "plugins/common/folderpanel.h"
#include "plugins/common/visualmodulecontroller.h"
#include "plugins/plugin_get_dir/plugin_get_dirdm.h"

#include <QBoxLayout>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QFileInfo>

#include <algorithm>

namespace plugin_get_dir {

namespace {
const QString kSourceFolder = QStringLiteral("SOURCE_FOLDER");
const QString kSettleTime = QStringLiteral("SETTLE_TIME_MS");
} // namespace

TVisualPlugin::TVisualPlugin() : TVisualStepPlugin(ModuleTitle(), std::make_unique<Tplugin_get_dirDM>())
{
    setWindowTitle(QStringLiteral("Inställningar för plugin"));
    m_panel = TFolderPanel::Embed(this, QStringLiteral("Plugin - Get - Folder"), QStringLiteral("Filer att hämta"),
                                  QStringLiteral("Mapp att leta filer efter filer i"), &Settings().CDSSettings,
                                  kSourceFolder);
    // The panel's browse request goes through SelectFolderExecute, so the button and a direct call
    // take the same path.
    m_panel->OnBrowse = [this] { SelectFolderExecute(); };

    // The settle time: how long a file must stay unchanged to be fetched.
    auto *row = new QHBoxLayout();
    auto *caption = new QLabel(QStringLiteral("Hämta en fil när den varit oförändrad i (ms)"), m_panel->Group);
    SettleTime = new QSpinBox(m_panel->Group);
    SettleTime->setObjectName(QStringLiteral("SettleTime"));
    SettleTime->setRange(0, 600000);
    SettleTime->setSingleStep(100);
    caption->setBuddy(SettleTime);
    row->addWidget(caption);
    row->addWidget(SettleTime);
    row->addStretch(1);
    if (auto *groupLayout = qobject_cast<QBoxLayout *>(m_panel->Group->layout()))
        groupLayout->addLayout(row);
    connect(SettleTime, &QSpinBox::valueChanged, this, [this](int value) {
        TClientDataSet &cds = Settings().CDSSettings;
        // SettingsChanged also makes the box emit valueChanged; without the m_refreshing test,
        // merely showing the default for a null field would store it. With no open record there is
        // nothing to write to.
        if (m_refreshing || !cds.Active() || cds.IsEmpty())
            return;
        // Only a browsing record needs opening; a further change joins the edit already under way.
        if (cds.State() == dsBrowse)
            cds.Edit();
        cds.FieldByName(kSettleTime)->SetAsInteger(value);
    });
    // The base constructor cannot reach this override, so the first display is made here, once the
    // controls exist.
    SettingsChanged();
}

TVisualPlugin::~TVisualPlugin() = default;

std::unique_ptr<aStringArray> TVisualPlugin::getFiles() noexcept
{
    auto files = std::make_unique<aStringArray>();
    // An exception leaving a noexcept method ends the process, so failures in here become an error
    // notice and an empty array.
    try {
        ClearNotices();
        TClientDataSet &cds = Settings().CDSSettings;
        if (!cds.Active() || cds.IsEmpty())
            return files;
        QString folder = cds.FieldByName(kSourceFolder)->AsString();
        if (folder.trimmed().isEmpty())
            return files;
        // Names are appended directly to the folder: "/data/in" becomes "/data/in/", and a.txt
        // then gives "/data/in/a.txt".
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        TField *settle = cds.FieldByName(kSettleTime);
        // A null field counts as 1000 ms, and a negative one such as -5 as 0.
        const int settleMs =
            settle->IsNull() ? Tplugin_get_dirDM::DefaultSettleTimeMs : std::max(0, settle->AsInteger());

        // Regular files only: a link (it may point anywhere), a FIFO or a
        // device stays where it is, and so does a name that is no UTF-8.
        const win::FileListing listing = win::listRegularFiles(folder, QStringLiteral("*.*"));
        // A folder that cannot be listed is an error, never an empty folder.
        if (!listing.error.isEmpty())
            AddNotice(level::Error, listing.error);
        // A skipped entry is reported but does not stop the step; the remaining files are still
        // handed out.
        for (const win::SkippedEntry &skipped : listing.skipped)
            AddNotice(level::Error, win::skippedText(folder, skipped));
        QStringList paths;
        for (const QString &name : listing.names)
            paths << folder + name;
        // Only files that have stopped changing: one still being written
        // is taken whole by a later run.
        QStringList changing;
        for (const QString &path : win::settledFiles(paths, settleMs, &changing))
            files->Add(path);
        for (const QString &path : std::as_const(changing))
            AddNotice(level::Warning,
                      QStringLiteral("Filen %1 ändras fortfarande; den lämnas kvar till nästa körning")
                          .arg(win::escapedName(path)));
    } catch (...) {
        // Nothing is handed out from a listing that failed part way.
        files->Clear();
        AddNotice(level::Error, messageOf(std::current_exception()));
    }
    return files;
}

void TVisualPlugin::SelectFolderExecute() { m_panel->BrowseFolder(); }

void TVisualPlugin::TransformFile(const QString &sourcefile, const QString &destfile)
{
    // The cast holds because the constructor gave the base a Tplugin_get_dirDM.
    static_cast<Tplugin_get_dirDM &>(Settings()).TransformTextFileToXMLFile(sourcefile, destfile);
}

void TVisualPlugin::SettingsChanged()
{
    m_panel->Refresh();
    if (!SettleTime)
        return;
    TClientDataSet &cds = Settings().CDSSettings;
    m_refreshing = true;
    // The box clamps to its own range, so a stored -5 shows as 0 while the record keeps -5.
    SettleTime->setValue(!cds.Active() || cds.IsEmpty() || cds.FieldByName(kSettleTime)->IsNull()
                             ? Tplugin_get_dirDM::DefaultSettleTimeMs
                             : cds.FieldByName(kSettleTime)->AsInteger());
    m_refreshing = false;
}

} // namespace plugin_get_dir

KVL_PLUGIN_MODULE(plugin_get_dir::TVisualPlugin)
