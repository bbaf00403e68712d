#include "plugins/plugin_get_netftp/visualplugin.h"

#include "foundation/exceptiontext.h"
#include "platform/modules/hymodulecontroller.h"
#include "platform/win/fileops.h"
#include "plugins/common/dmftp.h"
#include "plugins/common/fetchintents.h"
#include "plugins/common/ftpconnectiongroup.h"
#include "plugins/common/paneltext.h"
#include "plugins/common/settingsbinder.h"
#include "plugins/common/visualmodulecontroller.h"
#include "plugins/plugin_get_netftp/plugin_get_netftpdm.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace plugin_get_netftp {

namespace {
const QString kPrefix = QStringLiteral("plugin_get_netftp::");
} // namespace

TVisualPlugin::TVisualPlugin() : TVisualStepPlugin(ModuleTitle(), std::make_unique<Tplugin_get_netftpDM>())
{
    m_ftp = std::make_unique<TDMFTP>(dm(), kPrefix, Tplugin_get_netftpDM::FTP_SERVER_RECV_FOLDER);
    m_binder = new TSettingsBinder(&dm().CDSSettings, this);

    setWindowTitle(QStringLiteral("Inställningar för Inhämtning av data"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(NewHeading(QStringLiteral("Inställningar för FTP anslutning"), this, 1.3));

    m_connection = new TFtpConnectionGroup(m_binder, this);
    connect(m_connection->TestButton, &QAbstractButton::clicked, this, [this] { TestConnectionExecute(); });
    layout->addWidget(m_connection);

    auto *methodBox = new QGroupBox(QStringLiteral("Hämta fil genom"), this);
    auto *methodLayout = new QHBoxLayout(methodBox);
    m_method = new QButtonGroup(methodBox);
    auto *byFolder = new QRadioButton(QStringLiteral("Mapp"), methodBox);
    auto *byFile = new QRadioButton(QStringLiteral("Specifik fil"), methodBox);
    m_method->addButton(byFolder, 0);
    m_method->addButton(byFile, 1);
    methodLayout->addWidget(byFolder);
    methodLayout->addWidget(byFile);
    layout->addWidget(methodBox);
    m_binder->BindRadio(m_method, Tplugin_get_netftpDM::FTP_SERVER_FETCH_METHOD);

    auto *removeBox = new QGroupBox(QStringLiteral("Ta bort hämtade filer"), this);
    auto *removeLayout = new QVBoxLayout(removeBox);
    auto *remove = new QCheckBox(QStringLiteral("Ta bort filer"), removeBox);
    remove->setObjectName(Tplugin_get_netftpDM::FTP_SERVER_REMOVE_FETCHED_FILES);
    removeLayout->addWidget(remove);
    layout->addWidget(removeBox);
    m_binder->BindCheck(remove, Tplugin_get_netftpDM::FTP_SERVER_REMOVE_FETCHED_FILES);

    // The display box: one sub-panel per fetch method.
    auto *display = new QWidget(this);
    auto *displayLayout = new QVBoxLayout(display);
    displayLayout->setContentsMargins(0, 0, 0, 0);
    m_folderPanel = new QWidget(display);
    auto *folderForm = new QFormLayout(m_folderPanel);
    m_binder->AddEdit(m_folderPanel, folderForm, QStringLiteral("Mapp att hämta filer från"),
                      Tplugin_get_netftpDM::FTP_SERVER_RECV_FOLDER);
    m_binder->AddEdit(m_folderPanel, folderForm, QStringLiteral("Filter"), Tplugin_get_netftpDM::FTP_SERVER_FETCH_MASK);
    m_binder->AddEdit(m_folderPanel, folderForm, QStringLiteral("List mask."),
                      Tplugin_get_netftpDM::FTP_SERVER_LIST_MASK);
    m_filePanel = new QWidget(display);
    auto *fileForm = new QFormLayout(m_filePanel);
    m_binder->AddEdit(m_filePanel, fileForm, QStringLiteral("Fil att hämta (hela relativa sökvägen från roten '/')"),
                      Tplugin_get_netftpDM::FTP_SERVER_FETCH_FILENAME);
    fileForm->addRow(new QLabel(QStringLiteral("Obs Ej Implementerad"), m_filePanel));
    displayLayout->addWidget(m_folderPanel);
    displayLayout->addWidget(m_filePanel);
    layout->addWidget(display, 1);

    m_binder->OnRadioChanged = [this] { DBRadioFetchMethodChange(); };
    DBRadioFetchMethodChange();
}

TVisualPlugin::~TVisualPlugin() = default;

Tplugin_get_netftpDM &TVisualPlugin::dm() { return static_cast<Tplugin_get_netftpDM &>(Settings()); }

// Where the host put what an earlier version fetched: the work areas beside
// the instance's ledger.
QStringList TVisualPlugin::areaFolders() const
{
    const QString base = QFileInfo(LedgerFile()).absolutePath();
    QStringList out;
    for (const char *area : {"import", "export"})
        for (const char *sub : {"obehandlade", "behandlade", "felaktiga"})
            out << base + QLatin1Char('/') + QLatin1String(area) + QLatin1Char('/') + QLatin1String(sub);
    return out;
}

QString TVisualPlugin::serverKey() const
{
    return m_ftp->ServerName() + QLatin1Char('/') + Settings().FieldText(Tplugin_get_netftpDM::FTP_SERVER_RECV_FOLDER);
}

bool TVisualPlugin::removes()
{
    return dm().CDSSettings.FieldByName(Tplugin_get_netftpDM::FTP_SERVER_REMOVE_FETCHED_FILES)->AsBoolean();
}

// What a run that died left is settled first: files still in the download
// folder are handed out again, files the host took are removed on the
// server (only now), and records of files that never arrived are dropped.
// With `only` just those names (the files the host has just taken).
void TVisualPlugin::settle(TFetchIntents &intents, QStringList &names, const QStringList *only)
{
    const bool remove = removes();
    QHash<QString, TDMFTP::Facts> listed;
    bool haveListing = false;
    bool asked = false;
    const auto factsOf = [&](const QString &name) -> std::optional<TDMFTP::Facts> {
        if (!asked) {
            asked = true;
            haveListing = m_ftp->FolderFactsFresh(listed);
        }
        if (haveListing) {
            if (!listed.contains(name))
                return std::nullopt;
            return listed.value(name);
        }
        // Without a listing a name the server tells nothing of may still
        // be there: that is no evidence of it gone.
        return m_ftp->RemoteFacts(name);
    };
    const auto removeOne = [this](const QString &name) {
        m_ftp->removeFetchedFromFTP({name});
        return m_ftp->RemoveFailures.empty() ? QString() : m_ftp->RemoveFailures.front().why;
    };
    // A name the server tells no facts of is told by what its file holds.
    const auto contentOf = [this](const QString &name) {
        TFetchIntents::Content held = m_ftp->RemoteContent(name);
        if (held.state == TFetchIntents::Content::Failed)
            held.why = QStringLiteral("servern anger varken storlek eller tid för filen och den kunde inte läsas: ")
                + held.why;
        return held;
    };
    const TFetchIntents::Settled settled =
        intents.settle(factsOf, remove ? std::function<QString(const QString &)>(removeOne) : nullptr, only, contentOf);
    // What was removed now, or is gone, is no file to fetch in this run.
    for (const QString &name : settled.removed + settled.gone)
        names.removeAll(name);
    for (const auto &[name, why] : settled.stuck) {
        names.removeAll(name);
        AddNotice(level::Error,
                  QStringLiteral("Filen %1 kunde inte tas bort på FTP-servern %2: %3; den hämtas inte igen "
                                 "så länge den ligger kvar oförändrad")
                      .arg(win::escapedName(name), m_ftp->ServerName(), why));
    }
    for (const auto &[name, why] : settled.undecided) {
        names.removeAll(name);
        AddNotice(
            level::Error,
            QStringLiteral("Hämtningen av filen %1 från FTP-servern %2 i en körning som avbröts kan inte avgöras: "
                           "%3; den hämtas inte och tas inte bort förrän den har kontrollerats")
                .arg(win::escapedName(name), m_ftp->ServerName(), why));
    }
    for (const QString &name : settled.leftovers)
        names.removeAll(name);
}

std::unique_ptr<aStringArray> TVisualPlugin::getFiles() noexcept
{
    auto files = std::make_unique<aStringArray>();
    ClearNotices();
    error.clear();
    m_awaitsDelivery = false;
    try {
        m_ftp->alogfile = logfile;
        WriteLog(kPrefix + QStringLiteral("Ansluter"));
        m_ftp->ConnectToFTP(0);
        m_ftp->gotoRecieveDir(0);
        const QString mask = Settings().FieldText(Tplugin_get_netftpDM::FTP_SERVER_FETCH_MASK);
        WriteLog(QStringLiteral("Hämtar filer med mask") + mask);
        QStringList names;
        m_ftp->getOrderList(names, mask, Settings().FieldText(Tplugin_get_netftpDM::FTP_SERVER_LIST_MASK));
        for (const QString &text : std::as_const(m_ftp->ListNotices))
            AddNotice(level::Warning, text);
        if (names.isEmpty())
            WriteLog(kPrefix + QStringLiteral("Fann inga filer"));
        for (QString &name : names) {
            WriteLog(kPrefix + QStringLiteral("Found file [") + TDMFTP::EscapedName(name) + QLatin1Char(']'));
            if (name.startsWith(QLatin1String("./")))
                name.remove(0, 2);
        }
        const QString folder = dm().getWorkingDirectory();
        if (!QDir().mkpath(folder))
            throw EFtpError(QStringLiteral("Kunde inte skapa mappen ") + folder);
        const bool remove = removes();
        TFetchIntents intents(LedgerFile(), LedgerScope(), serverKey(), folder);
        // The list an earlier version kept of files it could not remove.
        // (with the download folder it shared with every fetch step).
        const QString legacyList = dm().prefsFolder + QStringLiteral("/plugin_get_netftp.notremoved");
        const TFetchIntents::TakenOver taken = intents.takeOver(
            legacyList,
            dm().workFolder.isEmpty() ? QString()
                                      : QDir(dm().workFolder).filePath(QStringLiteral("../../plugin_get_netftp")),
            areaFolders());
        for (const auto &[what, why] : taken.refused) {
            // A list that cannot be taken may name any file already taken:
            // none is fetched until the operator has seen to it.
            if (what == legacyList)
                names.clear();
            names.removeAll(what);
            AddNotice(level::Error,
                      QStringLiteral("Listan från en tidigare version kunde inte tas över för %1: %2")
                          .arg(win::escapedName(what), why));
        }
        settle(intents, names);
        // A file of the step still in its download folder (the run that
        // fetched it died before the host took it) goes out first; the
        // server's file of that name waits for a later run.
        const QStringList waiting = win::listFolder(folder, QStringLiteral("*.*"), win::ListItem::Files);
        for (const QString &name : waiting)
            names.removeAll(name);
        QList<qint64> ids;
        if (remove) {
            // One synced commit for the whole batch before the names, one
            // after.
            m_ftp->BeforePlace = [&](const QList<TDMFTP::Placing> &placing) {
                QList<TFetchIntents::Placing> files;
                for (const TDMFTP::Placing &p : placing)
                    files.append({p.remote, {p.facts.size, p.facts.mtime}, p.part});
                ids = intents.recordFetching(files);
            };
            m_ftp->AfterPlace = [&](const QList<bool> &placed) {
                QList<qint64> fetched;
                QList<qint64> refused;
                for (qsizetype i = 0; i < ids.size() && i < placed.size(); ++i)
                    (placed.at(i) ? fetched : refused) << ids.at(i);
                intents.markFetched(fetched, refused);
            };
        }
        const auto hooks = qScopeGuard([this] {
            m_ftp->BeforePlace = nullptr;
            m_ftp->AfterPlace = nullptr;
        });
        WriteLog(kPrefix + QStringLiteral("Hämtar filer"));
        QStringList fetched;
        QStringList notFetched;
        if (!names.isEmpty())
            m_ftp->FetchFilesFromFTP(names, fetched, 0, notFetched);
        // A listed file the server would not give is an error of the step;
        // one still being written waits for the next run.
        for (const TDMFTP::FetchFailure &f : m_ftp->FetchFailures)
            AddNotice(f.changing ? level::Warning : level::Error,
                      QStringLiteral("Kunde inte hämta fil %1: %2").arg(f.name, f.why));
        for (const QString &text : std::as_const(m_ftp->FetchNotices))
            AddNotice(level::Warning, text);
        for (const QString &name : waiting)
            if (!name.startsWith(QLatin1Char('.')))
                files->Add(folder + name);
        for (const QString &path : std::as_const(fetched))
            files->Add(path);
        // Removed on the server once the host has them (FilesDelivered);
        // the connection waits for that.
        m_awaitsDelivery = remove && files->Count() > 0;
        if (!m_awaitsDelivery)
            m_ftp->DisconnectFTP();
    } catch (const std::exception &e) {
        error = messageOf(e);
        WriteLog(kPrefix + error);
        m_ftp->DisconnectFTP();
        files->Clear();
    } catch (...) {
        error = QStringLiteral("Okänt fel vid hämtning");
        WriteLog(kPrefix + error);
        m_ftp->DisconnectFTP();
        files->Clear();
    }
    return files;
}

void TVisualPlugin::Delivered(const QStringList &paths)
{
    ClearNotices();
    if (!m_awaitsDelivery)
        return;
    m_awaitsDelivery = false;
    try {
        if (!m_ftp->Connected()) {
            m_ftp->ConnectToFTP(0);
            m_ftp->gotoRecieveDir(0);
        }
        QStringList names;
        for (const QString &path : paths)
            names << QFileInfo(path).fileName();
        TFetchIntents intents(LedgerFile(), LedgerScope(), serverKey(), dm().getWorkingDirectory());
        QStringList unused;
        settle(intents, unused, &names);
    } catch (const std::exception &e) {
        error = messageOf(e);
        WriteLog(kPrefix + error);
        AddNotice(level::Error, error);
    }
    m_ftp->DisconnectFTP();
}

void TVisualPlugin::TestConnectionExecute()
{
    m_ftp->alogfile = logfile;
    TestFtpConnection(*m_ftp);
}

void TVisualPlugin::DBRadioFetchMethodChange()
{
    const bool file = m_method->checkedId() == 1;
    m_folderPanel->setVisible(!file);
    m_filePanel->setVisible(file);
}

void TVisualPlugin::TransformFile(const QString &sourcefile, const QString &destfile)
{
    dm().TransformTextFileToXMLFile(sourcefile, destfile);
}

void TVisualPlugin::WorkFolderChanged(const QString &path) { dm().SetWorkFolder(path); }

void TVisualPlugin::SettingsChanged() { m_binder->Refresh(); }

} // namespace plugin_get_netftp

KVL_PLUGIN_MODULE(plugin_get_netftp::TVisualPlugin)
