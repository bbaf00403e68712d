#include "plugins/plugin_put_netftp/visualplugin.h"

#include "foundation/exceptiontext.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/fileops.h"
#include "platform/modules/hymodulecontroller.h"
#include "plugins/common/dmftp.h"
#include "plugins/common/ftpsettingsdm.h"
#include "plugins/common/ftpconnectiongroup.h"
#include "plugins/common/paneltext.h"
#include "plugins/common/settingsbinder.h"
#include "plugins/common/visualmodulecontroller.h"
#include "plugins/plugin_put_netftp/plugin_put_netftpdm.h"

#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <optional>

namespace plugin_put_netftp {

namespace {
const QString kPrefix = QStringLiteral("plugin_put_netftp::");
} // namespace

TVisualPlugin::TVisualPlugin() : TVisualStepPlugin(ModuleTitle(), std::make_unique<Tplugin_put_netftpDM>())
{
    m_ftp = std::make_unique<TDMFTP>(dm(), kPrefix, Tplugin_put_netftpDM::FTP_SERVER_SEND_FOLDER);
    m_binder = new TSettingsBinder(&dm().CDSSettings, this);

    setWindowTitle(QStringLiteral("Inställningar för ZNX import"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(NewHeading(QStringLiteral("Inställningar för transformationen"), this, 1.3));

    m_connection = new TFtpConnectionGroup(m_binder, this);
    connect(m_connection->TestButton, &QAbstractButton::clicked, this, [this] { TestConnectionExecute(); });
    layout->addWidget(m_connection);

    auto *placement = new QGroupBox(QStringLiteral("Placering"), this);
    auto *placementForm = new QFormLayout(placement);
    m_binder->AddEdit(placement, placementForm, QStringLiteral("Mapp att placera filer i"),
                      Tplugin_put_netftpDM::FTP_SERVER_SEND_FOLDER);
    m_binder->AddEdit(placement, placementForm, QStringLiteral("Device att placera filer i"),
                      Tplugin_put_netftpDM::FTP_SERVER_DEVICE);
    layout->addWidget(placement);

    auto *trigger = new QGroupBox(QStringLiteral("Trigger"), this);
    auto *triggerLayout = new QHBoxLayout(trigger);
    auto *triggerForm = new QFormLayout();
    m_binder->AddEdit(trigger, triggerForm, QStringLiteral("Trigger till FTP efter PUT"),
                      Tplugin_put_netftpDM::FTP_SERVER_TRIGGER_ON_PUT);
    triggerLayout->addLayout(triggerForm, 1);
    auto *hint = new QPlainTextEdit(QStringLiteral("$filename"), trigger);
    hint->setReadOnly(true);
    hint->setMaximumHeight(hint->fontMetrics().height() * 3);
    triggerLayout->addWidget(hint);
    layout->addWidget(trigger);
    layout->addStretch(1);
}

TVisualPlugin::~TVisualPlugin() = default;

Tplugin_put_netftpDM &TVisualPlugin::dm() { return static_cast<Tplugin_put_netftpDM &>(Settings()); }

void TVisualPlugin::log(const QString &text) const { WriteLog(kPrefix + text); }

void TVisualPlugin::setLogFile(const QString &file) noexcept
{
    TVisualPluginBase::setLogFile(file);
    m_ftp->alogfile = file;
}

QString TVisualPlugin::TriggerFor(const QString &trigger, const QString &fileName)
{
    QString command = trigger.trimmed();
    command.replace(QStringLiteral("$filename"), fileName, Qt::CaseInsensitive);
    return command;
}

namespace {

// The module's own stages after "placed": the trigger about to run, run.
const QString kTriggerStage = QStringLiteral("trigger");
const QString kDone = QStringLiteral("done");
// Delivered, its trigger refused by the server: the next run runs only the
// trigger again, never the upload (a receiver may have taken the file).
const QString kRefused = QStringLiteral("trigger refused");
// The fields of the module's own: the trigger of the delivery, and what the
// server showed under the remote name before the upload.
const QString kTrigger = QStringLiteral("trigger");
const QString kBeforeSize = QStringLiteral("beforeSize");
const QString kBeforeMtime = QStringLiteral("beforeMtime");

// The kind of the records an earlier build kept of its sends.
const QString kOldKind = QStringLiteral("put");

QString sha256Of(const QString &path) { return QString::fromLatin1(win::sha256Hex(path)); }

TDMFTP::Facts beforeOf(const TDeliveryIntents::Delivery &d)
{
    return {d.fields.integer(kBeforeSize), d.fields.integer(kBeforeMtime)};
}

} // namespace

QString TVisualPlugin::remoteNameOf(const QString &file) const
{
    return Settings().FieldText(Tplugin_put_netftpDM::FTP_SERVER_DEVICE) + QFileInfo(file).fileName();
}

QString TVisualPlugin::receiver() const
{
    QString port = Settings().FieldText(TFtpSettingsDM::FTP_SERVER_PORT).trimmed();
    if (port.isEmpty() || port == QLatin1String("0"))
        port = QStringLiteral("21");
    return TDMFTP::EscapedName(Settings().FieldText(TFtpSettingsDM::FTP_SERVER_HOSTNAME).trimmed()) + QLatin1Char(':')
        + TDMFTP::EscapedName(port) + QLatin1Char('/')
        + TDMFTP::EscapedName(Settings().FieldText(Tplugin_put_netftpDM::FTP_SERVER_SEND_FOLDER));
}

TDeliveryIntents TVisualPlugin::deliveries() const { return TDeliveryIntents(LedgerFile(), LedgerScope(), receiver()); }

void TVisualPlugin::connectToSendFolder()
{
    if (m_ftp->Connected())
        return;
    m_ftp->ConnectToFTP(0);
    m_ftp->gotoSendDir(0, QString());
}

// The trigger of the delivery, with its record moved to "trigger" before
// it runs (a run that dies then never runs it twice) and to "done" after.
bool TVisualPlugin::runTrigger(TDeliveryIntents &records, TDeliveryIntents::Delivery &d)
{
    const QString trigger = d.fields.text(kTrigger);
    if (trigger.isEmpty()) {
        records.advance(d, kDone);
        return true;
    }
    records.advance(d, kTriggerStage);
    log(QStringLiteral("Running command [") + TDMFTP::EscapedName(trigger) + QLatin1Char(']'));
    QString why;
    bool result = false;
    try {
        result = m_ftp->RemoteCommand(trigger);
        if (!result)
            why = QStringLiteral("svar ") + QString::number(m_ftp->LastReplyCode());
    } catch (const std::exception &e) {
        // Whether the server ran it cannot be told: the record stays at
        // "trigger", and the trigger is not run again.
        error = QStringLiteral("Filen ") + d.name + QStringLiteral(" skickades som [") + TDMFTP::EscapedName(d.target)
            + QStringLiteral("] men triggern [") + TDMFTP::EscapedName(trigger) + QStringLiteral("] kunde inte köras: ")
            + messageOf(e);
        log(error);
        throw;
    }
    if (!result) {
        // The file is on the server; only the trigger failed.
        error = QStringLiteral("Filen ") + d.name + QStringLiteral(" skickades som [") + TDMFTP::EscapedName(d.target)
            + QStringLiteral("] men triggern [") + TDMFTP::EscapedName(trigger) + QStringLiteral("] misslyckades: ")
            + why;
        log(error);
        records.advance(d, kRefused);
        return false;
    }
    records.advance(d, kDone);
    return true;
}

bool TVisualPlugin::PutFile(const QString &Files) noexcept
{
    error.clear();
    ClearNotices();
    try {
        connectToSendFolder();
        const QString remote = remoteNameOf(Files);
        log(QStringLiteral("Skickar fil [") + Files + QStringLiteral("] [") + TDMFTP::EscapedName(remote)
            + QLatin1Char(']'));
        m_ftp->SendNotices.clear();
        struct Notices {
            TVisualPlugin *self;
            ~Notices()
            {
                self->m_ftp->BeforeRename = nullptr;
                self->m_ftp->BeforeDirect = nullptr;
                for (const QString &text : std::as_const(self->m_ftp->SendNotices))
                    self->AddNotice(level::Warning, text);
                self->m_ftp->SendNotices.clear();
            }
        } notices{this};
        if (!QFileInfo(Files).isFile())
            throw EFtpError(QStringLiteral("Följande fil kan inte skickas eftersom den inte finns: ") + Files);
        // Recorded with the delivery: what the server shows under the name
        // now (a server that renames nothing is judged by it), and the
        // trigger the delivery runs.
        const TDMFTP::Facts before = m_ftp->RemoteFacts(remote);
        const IntentLedger::Fields extra =
            IntentLedger::Fields()
                .set(kTrigger,
                     TriggerFor(Settings().FieldText(Tplugin_put_netftpDM::FTP_SERVER_TRIGGER_ON_PUT),
                                QFileInfo(Files).fileName()))
                .set(kBeforeSize, before.size)
                .set(kBeforeMtime, before.mtime);
        TDeliveryIntents records = deliveries();
        TDeliveryIntents::Delivery d =
            records.begin(Files, remote, m_ftp->RenamesRefused() ? QString() : TDMFTP::TemporaryName(remote), extra);
        m_ftp->BeforeRename = [&] { records.advance(d, TDeliveryIntents::Placing); };
        // The server renames nothing: the file goes under its name, a
        // delivery told only from what the server shows there.
        m_ftp->BeforeDirect = [&] { d = records.begin(Files, remote, QString(), extra); };
        try {
            m_ftp->SendFile(Files, remote);
        } catch (...) {
            // Refused before the rename: nothing took the name. About to
            // be renamed: the next run settles it.
            if (d.stage == TDeliveryIntents::Writing)
                records.drop(d);
            throw;
        }
        records.advance(d, TDeliveryIntents::Placed);
        log(QStringLiteral("Fil skickad"));
        QThread::msleep(200);
        const bool result = runTrigger(records, d);
        m_ftp->DisconnectFTP();
        return result;
    } catch (const std::exception &e) {
        if (error.isEmpty())
            error = messageOf(e);
    } catch (...) {
        error = QStringLiteral("Okänt fel vid sändning");
    }
    log(QStringLiteral("Kunde inte skicka upp fil : ") + error);
    log(QStringLiteral("Försökte skicka fil : ") + Files);
    m_ftp->DisconnectFTP();
    return false;
}

bool TVisualPlugin::takeOverOldRecord(const QString &file)
{
    const QString name = QFileInfo(file).fileName();
    IntentLedger ledger(LedgerFile());
    if (!ledger.exists())
        return true;
    const std::optional<IntentLedger::Intent> open = ledger.find(LedgerScope(), kOldKind, name);
    if (!open)
        return true;
    const QStringList names = {QStringLiteral("stage"),      QStringLiteral("hash"),        QStringLiteral("size"),
                               QStringLiteral("beforeSize"), QStringLiteral("beforeMtime"), QStringLiteral("remote")};
    IntentLedger::Fields f = open->fields;
    bool whole = true;
    if (open->legacy) {
        // Separated by tabs, its numbers as text.
        f = IntentLedger::Fields::fromSeparated(open->data, names);
        whole = !f.has(QStringLiteral("6"));
        for (const QString &number : {names[2], names[3], names[4]}) {
            bool ok = false;
            const qint64 value = f.text(number).toLongLong(&ok);
            whole = whole && ok;
            f.set(number, value);
        }
    }
    for (const QString &field : names)
        whole = whole && f.has(field);
    if (!whole) {
        AddNotice(level::Error,
                  QStringLiteral("Sändningen av filen %1 till %2 i en körning som avbröts kan inte avgöras: dess post "
                                 "i journalen kan inte läsas; den skickas inte förrän den har kontrollerats")
                      .arg(win::escapedName(name), receiver()));
        return false;
    }
    // A record of another file of that name says nothing of this one.
    if (f.text(QStringLiteral("hash")) != sha256Of(file) || f.text(QStringLiteral("remote")) != remoteNameOf(file)) {
        ledger.close(open->id);
        return true;
    }
    // Its stage carried over: the trigger ran ("done") or was about to;
    // an upload that was under way is told from what the server shows
    // under the name against what it showed before, as a send under the
    // final name is (that build renamed nothing it recorded).
    const QString stage = f.text(QStringLiteral("stage"));
    TDeliveryIntents records = deliveries();
    IntentLedger::Batch batch(ledger);
    TDeliveryIntents::Delivery d = records.begin(
        file, remoteNameOf(file), QString(),
        IntentLedger::Fields()
            .set(kTrigger, TriggerFor(Settings().FieldText(Tplugin_put_netftpDM::FTP_SERVER_TRIGGER_ON_PUT), name))
            .set(kBeforeSize, f.integer(kBeforeSize))
            .set(kBeforeMtime, f.integer(kBeforeMtime)));
    if (stage == kDone || stage == kTriggerStage)
        records.advance(d, stage);
    ledger.close(open->id);
    batch.commit();
    return true;
}

int TVisualPlugin::WasSentBefore(const QString &file)
{
    ClearNotices();
    error.clear();
    const QString name = QFileInfo(file).fileName();
    const auto cannotTell = [&](const QString &why) {
        AddNotice(level::Error,
                  QStringLiteral("Sändningen av filen %1 till %2 i en körning som avbröts kan inte avgöras: %3; den "
                                 "skickas inte förrän den har kontrollerats")
                      .arg(win::escapedName(name), receiver(), why));
        m_ftp->DisconnectFTP();
        return -1;
    };
    try {
        if (!takeOverOldRecord(file))
            return -1;
        TDeliveryIntents records = deliveries();
        const auto tempFound = [&](const QString &temp, QString *why) {
            try {
                connectToSendFolder();
            } catch (const std::exception &e) {
                *why = messageOf(e);
                return TDeliveryIntents::Found::Unknown;
            }
            switch (m_ftp->RemotePresence(temp, why)) {
            case TDMFTP::Presence::Present: return TDeliveryIntents::Found::Present;
            case TDMFTP::Presence::Absent: return TDeliveryIntents::Found::Absent;
            case TDMFTP::Presence::Unknown: break;
            }
            return TDeliveryIntents::Found::Unknown;
        };
        const auto removeTemp = [&](const QString &temp, QString *why) {
            try {
                connectToSendFolder();
            } catch (const std::exception &e) {
                *why = messageOf(e);
                return false;
            }
            return m_ftp->RemoveRemote(temp, why);
        };
        // Sent under its final name: arrived only when the server shows
        // there a file of its size other than what it showed before; not
        // arrived only while it shows what it showed before. Nothing under
        // the name says nothing: a receiver may have taken the file.
        const auto direct = [&](const TDeliveryIntents::Delivery &d) {
            TDeliveryIntents::Settled out;
            out.open = d;
            TDMFTP::Facts now;
            try {
                connectToSendFolder();
                now = m_ftp->RemoteFacts(d.target);
            } catch (const std::exception &e) {
                out.verdict = TDeliveryIntents::Settled::CannotTell;
                out.why = messageOf(e);
                return out;
            }
            const TDMFTP::Facts before = beforeOf(d);
            if (now.size == d.size && now != before) {
                out.verdict = TDeliveryIntents::Settled::Sent;
            } else if (before.known() && now == before && (before.mtime >= 0 || before.size != d.size)) {
                out.verdict = TDeliveryIntents::Settled::NotSent;
                out.open.reset();
            } else {
                out.verdict = TDeliveryIntents::Settled::CannotTell;
                out.why = now.known()
                    ? QStringLiteral("FTP-servern visar en annan fil [%1] än den som skickades")
                          .arg(TDMFTP::EscapedName(d.target))
                    : QStringLiteral("FTP-servern visar ingen fil [%1]").arg(TDMFTP::EscapedName(d.target));
            }
            return out;
        };
        const TDeliveryIntents::Settled settled = records.settle(file, tempFound, removeTemp, direct);
        if (settled.verdict == TDeliveryIntents::Settled::CannotTell)
            return cannotTell(settled.why);
        if (settled.verdict == TDeliveryIntents::Settled::NotSent) {
            if (!settled.why.isEmpty())
                AddNotice(level::Warning,
                          QStringLiteral("Den tillfälliga filen för %1 ligger kvar på FTP-servern %2: %3")
                              .arg(win::escapedName(name), receiver(), settled.why));
            m_ftp->DisconnectFTP();
            return 0;
        }
        TDeliveryIntents::Delivery d = *settled.open;
        if (d.stage == kDone) {
            m_ftp->DisconnectFTP();
            return 1;
        }
        if (d.stage == kTriggerStage) {
            AddNotice(level::Error,
                      QStringLiteral("Filen %1 skickades av en körning som avbröts medan triggern kördes; om triggern "
                                     "kördes kan inte avgöras och den körs inte igen")
                          .arg(win::escapedName(name)));
            records.advance(d, kDone);
            m_ftp->DisconnectFTP();
            return 1;
        }
        // Renamed, its trigger not yet run or refused: only the trigger
        // runs; while the server refuses it the file waits.
        log(QStringLiteral("Filen %1 finns redan på servern från en tidigare körning").arg(TDMFTP::EscapedName(name)));
        if (!d.fields.text(kTrigger).isEmpty())
            connectToSendFolder();
        const bool ok = runTrigger(records, d);
        m_ftp->DisconnectFTP();
        if (!ok) {
            AddNotice(level::Error, error);
            return -1;
        }
        return 1;
    } catch (const std::exception &e) {
        m_ftp->DisconnectFTP();
        if (error.isEmpty())
            error = messageOf(e);
        AddNotice(level::Error, error);
        // Cannot tell: the file waits.
        return -1;
    }
}

void TVisualPlugin::Sent(const QString &file)
{
    try {
        deliveries().sent(file);
    } catch (const std::exception &e) {
        // The record stays; the next send of a file of that name drops it.
        log(messageOf(e));
    }
}

void TVisualPlugin::TestConnectionExecute() { TestFtpConnection(*m_ftp); }

void TVisualPlugin::SettingsChanged() { m_binder->Refresh(); }

} // namespace plugin_put_netftp

KVL_PLUGIN_MODULE(plugin_put_netftp::TVisualPlugin)
