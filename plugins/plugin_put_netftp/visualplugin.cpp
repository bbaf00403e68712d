#include "plugins/plugin_put_netftp/visualplugin.h"

#include "foundation/exceptiontext.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/fileops.h"
#include "platform/modules/hymodulecontroller.h"
#include "plugins/common/dmftp.h"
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

const QString kPutKind = QStringLiteral("put");

QString sha256Of(const QString &path) { return QString::fromLatin1(win::sha256Hex(path)); }

} // namespace

// The record of one send: its stage ("upload", "trigger", "done"), the
// file's hash and size, and what the server showed under the remote name
// before the upload.
struct PutRecord {
    QString stage;
    QString hash;
    qint64 size = -1;
    TDMFTP::Facts before;
    QString remote;

    IntentLedger::Fields fields() const
    {
        return IntentLedger::Fields()
            .set(QStringLiteral("stage"), stage)
            .set(QStringLiteral("hash"), hash)
            .set(QStringLiteral("size"), size)
            .set(QStringLiteral("beforeSize"), before.size)
            .set(QStringLiteral("beforeMtime"), before.mtime)
            .set(QStringLiteral("remote"), remote);
    }
    static std::optional<PutRecord> from(const IntentLedger::Intent &i)
    {
        IntentLedger::Fields f = i.fields;
        if (i.legacy) {
            // An earlier build's row, separated by tabs.
            const QStringList names = {QStringLiteral("stage"),       QStringLiteral("hash"),
                                       QStringLiteral("size"),        QStringLiteral("beforeSize"),
                                       QStringLiteral("beforeMtime"), QStringLiteral("remote")};
            const IntentLedger::Fields t = IntentLedger::Fields::fromSeparated(i.data, names);
            if (t.has(QStringLiteral("6")) || !t.has(QStringLiteral("remote")))
                return std::nullopt;
            return PutRecord{
                t.text(QStringLiteral("stage")),
                t.text(QStringLiteral("hash")),
                t.text(QStringLiteral("size")).toLongLong(),
                {t.text(QStringLiteral("beforeSize")).toLongLong(), t.text(QStringLiteral("beforeMtime")).toLongLong()},
                t.text(QStringLiteral("remote"))};
        }
        if (!f.has(QStringLiteral("stage")) || !f.has(QStringLiteral("remote")))
            return std::nullopt;
        return PutRecord{f.text(QStringLiteral("stage")),
                         f.text(QStringLiteral("hash")),
                         f.integer(QStringLiteral("size")),
                         {f.integer(QStringLiteral("beforeSize")), f.integer(QStringLiteral("beforeMtime"))},
                         f.text(QStringLiteral("remote"))};
    }
    PutRecord withStage(const QString &next) const
    {
        PutRecord r = *this;
        r.stage = next;
        return r;
    }
};

QString TVisualPlugin::remoteNameOf(const QString &file) const
{
    return Settings().FieldText(Tplugin_put_netftpDM::FTP_SERVER_DEVICE) + QFileInfo(file).fileName();
}

// The trigger for the file, with its record moved to "trigger" before it
// runs (a run that dies then never runs it twice) and to "done" after.
bool TVisualPlugin::runTrigger(const QString &file, qint64 id, const PutRecord &record)
{
    const QString name = QFileInfo(file).fileName();
    const QString remote = remoteNameOf(file);
    const QString trigger = TriggerFor(Settings().FieldText(Tplugin_put_netftpDM::FTP_SERVER_TRIGGER_ON_PUT), name);
    IntentLedger ledger(LedgerFile());
    bool result = true;
    if (!trigger.isEmpty()) {
        ledger.update(id, record.withStage(QStringLiteral("trigger")).fields());
        log(QStringLiteral("Running command [") + TDMFTP::EscapedName(trigger) + QLatin1Char(']'));
        QString why;
        try {
            result = m_ftp->RemoteCommand(trigger);
            if (!result)
                why = QStringLiteral("svar ") + QString::number(m_ftp->LastReplyCode());
        } catch (const std::exception &e) {
            result = false;
            why = messageOf(e);
        }
        if (!result) {
            // The file is on the server; only the trigger failed.
            error = QStringLiteral("Filen ") + name + QStringLiteral(" skickades som [") + TDMFTP::EscapedName(remote)
                + QStringLiteral("] men triggern [") + TDMFTP::EscapedName(trigger) + QStringLiteral("] misslyckades: ")
                + why;
            log(error);
            // Refused: the next run sends the file again, as before.
            ledger.close(id);
            return false;
        }
    }
    ledger.update(id, record.withStage(QStringLiteral("done")).fields());
    return result;
}

bool TVisualPlugin::PutFile(const QString &Files) noexcept
{
    error.clear();
    ClearNotices();
    try {
        m_ftp->ConnectToFTP(0);
        m_ftp->gotoSendDir(0, QString());
        const QString name = QFileInfo(Files).fileName();
        const QString remote = remoteNameOf(Files);
        log(QStringLiteral("Skickar fil [") + Files + QStringLiteral("] [") + TDMFTP::EscapedName(remote)
            + QLatin1Char(']'));
        m_ftp->SendNotices.clear();
        struct Notices {
            TVisualPlugin *self;
            ~Notices()
            {
                for (const QString &text : std::as_const(self->m_ftp->SendNotices))
                    self->AddNotice(level::Warning, text);
                self->m_ftp->SendNotices.clear();
            }
        } notices{this};
        // Recorded before the upload: what the server shows under the name
        // now, so that the next run can tell whether this upload arrived.
        if (!QFileInfo(Files).isFile())
            throw EFtpError(QStringLiteral("Följande fil kan inte skickas eftersom den inte finns: ") + Files);
        PutRecord record{QStringLiteral("upload"), sha256Of(Files), QFileInfo(Files).size(), m_ftp->RemoteFacts(remote),
                         remote};
        IntentLedger ledger(LedgerFile());
        const qint64 id = [&] {
            IntentLedger::Batch batch(ledger);
            ledger.closeKey(LedgerScope(), kPutKind, name);
            const qint64 recorded = ledger.record(LedgerScope(), kPutKind, name, record.fields());
            batch.commit();
            return recorded;
        }();
        try {
            m_ftp->SendFile(Files, remote);
        } catch (...) {
            // Refused: nothing arrived under the name.
            ledger.close(id);
            throw;
        }
        log(QStringLiteral("Fil skickad"));
        QThread::msleep(200);
        const bool result = runTrigger(Files, id, record);
        m_ftp->DisconnectFTP();
        return result;
    } catch (const std::exception &e) {
        error = messageOf(e);
    } catch (...) {
        error = QStringLiteral("Okänt fel vid sändning");
    }
    log(QStringLiteral("Kunde inte skicka upp fil : ") + error);
    log(QStringLiteral("Försökte skicka fil : ") + Files);
    m_ftp->DisconnectFTP();
    return false;
}

int TVisualPlugin::WasSentBefore(const QString &file)
{
    ClearNotices();
    error.clear();
    const QString name = QFileInfo(file).fileName();
    try {
        IntentLedger ledger(LedgerFile());
        const std::optional<IntentLedger::Intent> open = ledger.find(LedgerScope(), kPutKind, name);
        if (!open)
            return 0;
        const std::optional<PutRecord> record = PutRecord::from(*open);
        if (!record) {
            AddNotice(level::Error,
                      QStringLiteral("Sändningen av filen %1 i en körning som avbröts kan inte avgöras: dess post i "
                                     "journalen kan inte läsas; den skickas inte förrän den har kontrollerats")
                          .arg(win::escapedName(name)));
            return -1;
        }
        // A record of another file of that name says nothing of this one.
        if (record->hash != sha256Of(file) || record->remote != remoteNameOf(file)) {
            ledger.close(open->id);
            return 0;
        }
        if (record->stage == QLatin1String("done"))
            return 1;
        if (record->stage == QLatin1String("trigger")) {
            AddNotice(level::Error,
                      QStringLiteral("Filen %1 skickades av en körning som avbröts medan triggern kördes; om triggern "
                                     "kördes kan inte avgöras och den körs inte igen")
                          .arg(win::escapedName(name)));
            ledger.update(open->id, record->withStage(QStringLiteral("done")).fields());
            return 1;
        }
        // Cut short around its upload: arrived when the server now shows
        // a file of its size under the name, other than the one before;
        // not arrived while it shows what it showed before, or a file of
        // another size (an upload cut short). A name the server shows
        // nothing under says nothing: a receiver may have taken the file.
        m_ftp->ConnectToFTP(0);
        m_ftp->gotoSendDir(0, QString());
        const TDMFTP::Facts now = m_ftp->RemoteFacts(record->remote);
        m_ftp->DisconnectFTP();
        if (!now.known()) {
            AddNotice(level::Error,
                      QStringLiteral("Sändningen av filen %1 i en körning som avbröts kan inte avgöras: FTP-servern "
                                     "visar ingen fil [%2]; den skickas inte förrän den har kontrollerats")
                          .arg(win::escapedName(name), TDMFTP::EscapedName(record->remote)));
            return -1;
        }
        if (now.size != record->size || now == record->before) {
            ledger.close(open->id);
            return 0;
        }
        log(QStringLiteral("Filen %1 finns redan på servern från en avbruten körning").arg(TDMFTP::EscapedName(name)));
        m_ftp->ConnectToFTP(0);
        m_ftp->gotoSendDir(0, QString());
        const bool ok = runTrigger(file, open->id, *record);
        m_ftp->DisconnectFTP();
        if (!ok)
            AddNotice(level::Error, error);
        return 1;
    } catch (const std::exception &e) {
        m_ftp->DisconnectFTP();
        error = messageOf(e);
        AddNotice(level::Error, error);
        // Cannot tell: the file waits.
        return -1;
    }
}

void TVisualPlugin::Sent(const QString &file)
{
    try {
        IntentLedger(LedgerFile()).closeKey(LedgerScope(), kPutKind, QFileInfo(file).fileName());
    } catch (const std::exception &e) {
        // The record stays; the next send of a file of that name drops it.
        log(messageOf(e));
    }
}

void TVisualPlugin::TestConnectionExecute() { TestFtpConnection(*m_ftp); }

void TVisualPlugin::SettingsChanged() { m_binder->Refresh(); }

} // namespace plugin_put_netftp

KVL_PLUGIN_MODULE(plugin_put_netftp::TVisualPlugin)
