#include "plugins/plugin_put_sftp/visualplugin.h"

#include "foundation/exceptiontext.h"
#include "foundation/logfile.h"
#include "platform/ui/messagedlgsv.h"
#include "plugins/common/pluginlocation.h"
#include "plugins/common/sftppanel.h"
#include "plugins/plugin_put_sftp/plugin_moduledm.h"

#include <QPushButton>

namespace plugin_put_sftp {

namespace {
void anchor() {}
} // namespace

TVisualPlugin::TVisualPlugin() : TVisualStepPlugin(ModuleTitle(), std::make_unique<Tplugin_ModuleDM>())
{
    ToolFolder = FolderOfCode(reinterpret_cast<const void *>(&anchor)) + QStringLiteral("put/WinSCP/");
    Limits.ProgressResets = true;
    DefaultLog = DefaultLogFileName();
    setWindowTitle(QStringLiteral("Inställningar för WinSCP export"));
    TSftpPanel::Captions captions;
    captions.heading = QStringLiteral("Inställningar för transformationen");
    captions.group = QStringLiteral("Anslutning");
    captions.folder = QStringLiteral("Mapp: ( om någon /mapp1/mapp2)");
    m_panel = TSftpPanel::Embed(this, captions, &Settings().CDSSettings);
    connect(m_panel->KeyFileButton, &QPushButton::clicked, this, [] {
        try {
            MessageDlgSv(QStringLiteral("Not implemented yet"), ui::MsgDlgType::Information, ui::MsgDlgBtn::OK);
        } catch (...) {
            // Only a notice failed to show; nothing may leave a button's slot.
        }
    });
}

TVisualPlugin::~TVisualPlugin() = default;

void TVisualPlugin::setLogFile(const QString &file) noexcept
{
    TVisualPluginBase::setLogFile(file);
    if (!file.isEmpty())
        DefaultLog = file;
}

void TVisualPlugin::writeDefaultLog(const QString &text) const { AppendLog(DefaultLog, text); }

bool TVisualPlugin::PutFile(const QString &Files) noexcept
{
    error.clear();
    try {
        writeDefaultLog(QStringLiteral("working dir:") + ToolFolder);
        const QString program = ToolFolder + QStringLiteral("sftprelay");
        const QString ini = Settings().generateSettingsFile();
        const QStringList args = {QStringLiteral("-a"),        QStringLiteral("put"),
                                  QStringLiteral("-config"),   ini,
                                  QStringLiteral("-filename"), Files};
        writeDefaultLog(program + QStringLiteral(" -a put -config \"") + ini + QStringLiteral("\" -filename \"") + Files
                        + QLatin1Char('"'));
        // What the program says goes to the log (never the password: it
        // does not print it).
        ExecuteLogged(program, args, Limits, [this](const QString &line) { writeDefaultLog(line); });
        return true;
    } catch (const EExecuteFailed &e) {
        // The host shows why the file was not sent.
        error = e.details();
        writeDefaultLog(e.message());
    } catch (const std::exception &e) {
        error = messageOf(e);
        writeDefaultLog(error);
    } catch (...) {
        error = QStringLiteral("Okänt fel vid sändning");
    }
    return false;
}

void TVisualPlugin::SettingsChanged() { m_panel->Refresh(); }

} // namespace plugin_put_sftp
