#include "plugins/plugin_get_netftp/visualplugin.h"

#include "foundation/exceptiontext.h"
#include "platform/modules/hymodulecontroller.h"
#include "platform/win/fileops.h"
#include "plugins/common/dmftp.h"
#include "plugins/common/notremoved.h"
#include "plugins/common/ftpconnectiongroup.h"
#include "plugins/common/paneltext.h"
#include "plugins/common/settingsbinder.h"
#include "plugins/common/visualmodulecontroller.h"
#include "plugins/plugin_get_netftp/plugin_get_netftpdm.h"

#include <QButtonGroup>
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

std::unique_ptr<aStringArray> TVisualPlugin::getFiles() noexcept
{
    auto files = std::make_unique<aStringArray>();
    ClearNotices();
    error.clear();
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
        if (names.isEmpty()) {
            WriteLog(kPrefix + QStringLiteral("Fann inga filer"));
            m_ftp->DisconnectFTP();
            return files;
        }
        for (QString &name : names) {
            WriteLog(kPrefix + QStringLiteral("Found file [") + TDMFTP::EscapedName(name) + QLatin1Char(']'));
            if (name.startsWith(QLatin1String("./")))
                name.remove(0, 2);
        }
        const bool remove =
            dm().CDSSettings.FieldByName(Tplugin_get_netftpDM::FTP_SERVER_REMOVE_FETCHED_FILES)->AsBoolean();
        // Files fetched earlier that the server would not let us remove:
        // delivered already, so left while unchanged, and removed again.
        TNotRemovedFiles stuck(dm().prefsFolder + QStringLiteral("/plugin_get_netftp.notremoved"),
                               m_ftp->ServerName() + QLatin1Char('/')
                                   + Settings().FieldText(Tplugin_get_netftpDM::FTP_SERVER_RECV_FOLDER));
        QStringList again;
        if (remove) {
            QString why;
            if (!stuck.load(&why))
                throw EFtpError(
                    QStringLiteral("Listan över filer som inte kunde tas bort på FTP-servern kan inte läsas: ") + why);
            stuck.keepOnly(names);
            if (!stuck.names().isEmpty()) {
                QHash<QString, TDMFTP::Facts> listed;
                const bool haveListing = m_ftp->FolderFacts(listed);
                for (const QString &name : stuck.names()) {
                    const TDMFTP::Facts now = haveListing ? listed.value(name) : m_ftp->RemoteFacts(name);
                    if (stuck.unchanged(name, now)) {
                        names.removeAll(name);
                        again << name;
                    } else {
                        stuck.forget(name); // a new file under that name
                    }
                }
            }
        }
        WriteLog(kPrefix + QStringLiteral("Hämtar filer"));
        QStringList fetched;
        QStringList notFetched;
        QStringList fetchedRemote;
        if (!names.isEmpty())
            m_ftp->FetchFilesFromFTP(names, fetched, 0, notFetched, &fetchedRemote);
        // A listed file the server would not give is an error of the step;
        // one still being written waits for the next run.
        for (const TDMFTP::FetchFailure &f : m_ftp->FetchFailures)
            AddNotice(f.changing ? level::Warning : level::Error,
                      QStringLiteral("Kunde inte hämta fil %1: %2").arg(f.name, f.why));
        for (const QString &text : std::as_const(m_ftp->FetchNotices))
            AddNotice(level::Warning, text);
        // Only files that arrived are removed, by their names on the server;
        // each is remembered on disk first, so a removal that fails (or a
        // run that dies before it) never delivers it a second time.
        if (remove && !(fetchedRemote.isEmpty() && again.isEmpty())) {
            for (const QString &name : std::as_const(fetchedRemote))
                stuck.remember(name, m_ftp->FetchedFacts.value(name));
            QString why;
            if (!stuck.save(&why))
                throw EFtpError(
                    QStringLiteral("Listan över hämtade filer kan inte skrivas, inget tas bort på FTP-servern: ")
                    + why);
            m_ftp->removeFetchedFromFTP(fetchedRemote + again);
            QStringList failedNames;
            for (const TDMFTP::FetchFailure &f : m_ftp->RemoveFailures) {
                failedNames << f.name;
                AddNotice(level::Error,
                          QStringLiteral("Filen %1 kunde inte tas bort på FTP-servern %2: %3; den hämtas inte igen "
                                         "så länge den ligger kvar oförändrad")
                              .arg(f.name, m_ftp->ServerName(), f.why));
            }
            for (const QString &name : fetchedRemote + again)
                if (!failedNames.contains(win::escapedName(name)))
                    stuck.forget(name);
            if (!stuck.save(&why))
                AddNotice(level::Error,
                          QStringLiteral("Listan över filer som inte kunde tas bort på FTP-servern kan inte "
                                         "skrivas: ")
                              + why);
        }
        for (const QString &path : std::as_const(fetched))
            files->Add(path);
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
