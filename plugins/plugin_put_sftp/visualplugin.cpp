#include "plugins/plugin_put_sftp/visualplugin.h"

#include "foundation/exceptiontext.h"
#include "foundation/logfile.h"
#include "platform/ui/messagedlgsv.h"
#include "platform/win/fileops.h"
#include "plugins/common/deliveryintents.h"
#include "plugins/common/pluginlocation.h"
#include "plugins/common/sftppanel.h"
#include "plugins/plugin_put_sftp/plugin_moduledm.h"

#include <QPushButton>

namespace plugin_put_sftp {

namespace {
void anchor() {}

// sftprelay's exit code for a send cut short it cannot tell delivered or not.
constexpr int kCannotTell = 6;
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

QString TVisualPlugin::Receiver() const
{
    const TPluginSettingsDM &dm = Settings();
    return QStringLiteral("%1:%2/%3")
        .arg(dm.FieldText(QStringLiteral("HOSTNAME")), dm.FieldText(QStringLiteral("PORT")),
             dm.FieldText(QStringLiteral("FOLDER")));
}

bool TVisualPlugin::PutFile(const QString &Files) noexcept
{
    ClearNotices();
    error.clear();
    try {
        writeDefaultLog(QStringLiteral("working dir:") + ToolFolder);
        const QString program = ToolFolder + QStringLiteral("sftprelay");
        const QString ini = Settings().generateSettingsFile();
        // The program records each step of the send in the ledger, and
        // settles first what a send of the file cut short left.
        const QStringList args = {QStringLiteral("-a"),        QStringLiteral("put"),
                                  QStringLiteral("-config"),   ini,
                                  QStringLiteral("-filename"), Files,
                                  QStringLiteral("-ledger"),   LedgerFile(),
                                  QStringLiteral("-scope"),    LedgerScope()};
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
        if (e.code == kCannotTell)
            AddNotice(level::Error,
                      QStringLiteral("Sändningen av filen %1 till %2 i en körning som avbröts kan inte "
                                     "avgöras; den skickas inte förrän den har kontrollerats")
                          .arg(win::escapedName(Files), win::escapedName(Receiver())));
    } catch (const std::exception &e) {
        error = messageOf(e);
        writeDefaultLog(error);
    } catch (...) {
        error = QStringLiteral("Okänt fel vid sändning");
    }
    return false;
}

int TVisualPlugin::WasSentBefore(const QString &file)
{
    ClearNotices();
    // Only a record that the file got its name decides here; a send cut
    // short before that is settled by the program against the server.
    try {
        const std::optional<TDeliveryIntents::Delivery> open =
            TDeliveryIntents(LedgerFile(), LedgerScope(), Receiver()).find(file);
        if (!open || open->stage == TDeliveryIntents::Writing || open->stage == TDeliveryIntents::Placing)
            return 0;
        writeDefaultLog(QStringLiteral("Filen %1 finns redan hos %2 från en körning som avbröts")
                            .arg(win::escapedName(file), win::escapedName(open->receiver)));
        return 1;
    } catch (const std::exception &e) {
        const auto *ledger = dynamic_cast<const ELedgerFailure *>(&e);
        if (!ledger || !ledger->repeated())
            AddNotice(level::Error,
                      QStringLiteral("Sändningen av filen %1 till %2 kan inte avgöras: %3")
                          .arg(win::escapedName(file), win::escapedName(Receiver()), messageOf(e)));
        writeDefaultLog(messageOf(e));
        return -1;
    }
}

void TVisualPlugin::Sent(const QString &file)
{
    try {
        TDeliveryIntents(LedgerFile(), LedgerScope(), Receiver()).sent(file);
    } catch (const std::exception &e) {
        // The record stays open; the next send of a file of that name settles it.
        writeDefaultLog(messageOf(e));
    }
}

void TVisualPlugin::SettingsChanged() { m_panel->Refresh(); }

} // namespace plugin_put_sftp
