#include "plugins/plugin_get_sftp/visualplugin.h"

#include "foundation/exceptiontext.h"
#include "foundation/logfile.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"
#include "plugins/common/fetchintents.h"
#include "plugins/common/pluginlocation.h"
#include "plugins/common/sftppanel.h"
#include "plugins/plugin_get_sftp/plugin_get_sftpdm.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>

namespace plugin_get_sftp {

namespace {

void defaultLog(const QString &text) { TVisualPluginBase::AppendLog(DefaultLogFileName(), text); }

bool isRegularFile(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file sftprelay is (or was, when it was stopped) still writing.
bool isTransferPart(const QString &name)
{
    return name.startsWith(QLatin1String(".sftprelay-")) && name.endsWith(QLatin1String(".part"));
}

} // namespace

TVisualPlugin::TVisualPlugin() : TVisualStepPlugin(ModuleTitle(), std::make_unique<Tplugin_get_sftpDM>())
{
    ToolFolder = FolderOfCode(reinterpret_cast<const void *>(&defaultLog)) + QStringLiteral("get/WinSCP/");
    Limits.ProgressResets = true;
    setWindowTitle(QStringLiteral("Inställningar för Inhämtning av data"));
    TSftpPanel::Captions captions;
    captions.heading = QStringLiteral("Inställningar för FTP anslutning");
    captions.group = QStringLiteral("Anslutning");
    captions.folder = QStringLiteral("Mapp (\".\" eller \"/\")");
    captions.removeFiles = true;
    m_panel = TSftpPanel::Embed(this, captions, &Settings().CDSSettings);
    m_panel->HideFingerprintForFtp = true;
}

TVisualPlugin::~TVisualPlugin() = default;

std::unique_ptr<aStringArray> TVisualPlugin::getFiles() noexcept
{
    auto files = std::make_unique<aStringArray>();
    ClearNotices();
    error.clear();
    try {
        defaultLog(QStringLiteral("getFiles"));
        auto &dm = static_cast<Tplugin_get_sftpDM &>(Settings());
        const QString program = ToolFolder + QStringLiteral("sftprelay");
        const QString folder = dm.getWorkingDirectory() + QStringLiteral("files/");
        if (!QDir().mkpath(folder))
            throw Exception(QStringLiteral("Kunde inte skapa mappen ") + folder);
        const QString ini = dm.generateSettingsFile();
        // Files removed on the server only once the host has them: the
        // program records them in the ledger (FilesDelivered).
        const QStringList args = {
            QStringLiteral("-config"), ini,          QStringLiteral("-localdestfolder"), folder + QStringLiteral("*.*"),
            QStringLiteral("-ledger"), LedgerFile(), QStringLiteral("-scope"),           LedgerScope()};
        defaultLog(program + QStringLiteral("  -config \"") + ini + QStringLiteral("\" -localdestfolder \"") + folder
                   + QStringLiteral("*.*\""));
        // What the program says goes to the log (never the password: it
        // does not print it) and to the host: after a failure as errors,
        // otherwise as warnings (what it left on the server).
        try {
            for (const QString &said : ExecuteLogged(program, args, Limits, defaultLog))
                AddNotice(level::Warning, said);
        } catch (const EExecuteFailed &e) {
            error = QStringLiteral("Hämtningen med sftprelay misslyckades (%1)").arg(e.message());
            defaultLog(error);
            for (const QString &said : e.printed)
                AddNotice(level::Error, said);
        }
        // What the program placed is known as arrived before the host may
        // take it (the program may have died before it said so).
        TFetchIntents(LedgerFile(), LedgerScope(), QString(), folder).confirmArrived();
        // Whatever lies whole in the folder is handed out, also after a
        // failure: a file arrives under its name only once it is complete,
        // and it is removed on the server only once the host has it.
        for (const QString &name : win::listFolder(folder, QStringLiteral("*.*"), win::ListItem::Files)) {
            const QString path = folder + name;
            if (isTransferPart(name))
                continue;
            if (!isRegularFile(path)) {
                defaultLog(QStringLiteral("Ingen vanlig fil, lämnas: ") + path);
                continue;
            }
            files->Add(path);
        }
    } catch (const std::exception &e) {
        files->Clear();
        error = messageOf(e);
        defaultLog(error);
    } catch (...) {
        files->Clear();
        error = QStringLiteral("Okänt fel vid hämtning");
    }
    return files;
}

void TVisualPlugin::Delivered(const QStringList &paths)
{
    ClearNotices();
    auto &dm = static_cast<Tplugin_get_sftpDM &>(Settings());
    if (paths.isEmpty() || dm.FieldText(QStringLiteral("REMOVEFILES")).trimmed().toInt() == 0)
        return;
    try {
        const QString program = ToolFolder + QStringLiteral("sftprelay");
        const QString folder = dm.getWorkingDirectory() + QStringLiteral("files/");
        const QStringList args = {QStringLiteral("-a"),
                                  QStringLiteral("remove"),
                                  QStringLiteral("-config"),
                                  dm.generateSettingsFile(),
                                  QStringLiteral("-localdestfolder"),
                                  folder,
                                  QStringLiteral("-ledger"),
                                  LedgerFile(),
                                  QStringLiteral("-scope"),
                                  LedgerScope()};
        defaultLog(program + QStringLiteral(" -a remove -config \"") + dm.generateSettingsFile()
                   + QStringLiteral("\""));
        try {
            for (const QString &said : ExecuteLogged(program, args, Limits, defaultLog))
                AddNotice(level::Warning, said);
        } catch (const EExecuteFailed &e) {
            error = QStringLiteral("Borttagningen på servern med sftprelay misslyckades (%1)").arg(e.message());
            defaultLog(error);
            for (const QString &said : e.printed)
                AddNotice(level::Error, said);
            AddNotice(level::Error, error);
        }
    } catch (const std::exception &e) {
        error = messageOf(e);
        defaultLog(error);
        AddNotice(level::Error, error);
    }
}

void TVisualPlugin::TransformFile(const QString &sourcefile, const QString &destfile)
{
    static_cast<Tplugin_get_sftpDM &>(Settings()).TransformTextFileToXMLFile(sourcefile, destfile);
}

void TVisualPlugin::WorkFolderChanged(const QString &path) { Settings().SetWorkFolder(path); }

void TVisualPlugin::SettingsChanged() { m_panel->Refresh(); }

} // namespace plugin_get_sftp
