/*
 * Tracks the sending of each file in an intent ledger, so that a run after a crash can tell
 * whether the file was delivered. begin opens a record in stage Writing, advance or note moves it
 * on, and sent or drop closes it. settle belongs before a new send: it gets the record from find
 * and decides by its stage and by what the receiver shows of the temporary file. No ledger object
 * is kept between calls; the caller's Delivery carries the record's id and fields.
 */
#include "plugins/common/deliveryintents.h"

#include "platform/win/exception.h"
#include "platform/win/fileops.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <utility>

// These texts are stored in the ledger. settle takes a stage it does not know as delivered, so
// rewording Writing or Placing would make records still open under the old text count as sent.
const QString TDeliveryIntents::Writing = QStringLiteral("writing");
const QString TDeliveryIntents::Placing = QStringLiteral("placing");
const QString TDeliveryIntents::Placed = QStringLiteral("placed");

namespace {

const QString kKind = QStringLiteral("deliver");

QString hashOf(const QString &path) { return QString::fromLatin1(win::sha256Hex(path)); }

} // namespace

TDeliveryIntents::TDeliveryIntents(QString ledgerFile, QString scope, QString receiver)
    : m_ledger(std::move(ledgerFile)),
      m_scope(std::move(scope)),
      m_receiver(std::move(receiver))
{}

QString TDeliveryIntents::identityOf(const QString &path)
{
    // lstat does not follow links, so a symbolic link gives an empty identity, as a folder or a
    // missing file does. Nanoseconds are padded to nine digits: 5 ns past second 1700000000 gives
    // 1700000000.000000005.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QString();
    return QStringLiteral("%1:%2:%3.%4:%5")
        .arg(quint64(st.st_dev))
        .arg(quint64(st.st_ino))
        .arg(qint64(st.st_mtim.tv_sec))
        .arg(qint64(st.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'))
        .arg(qint64(st.st_size));
}

TDeliveryIntents::Delivery TDeliveryIntents::read(const IntentLedger::Intent &i)
{
    const IntentLedger::Fields &f = i.fields;
    Delivery d;
    d.id = i.id;
    d.name = i.key;
    d.receiver = f.text(QStringLiteral("receiver"));
    d.target = f.text(QStringLiteral("target"));
    d.temp = f.text(QStringLiteral("temp"));
    d.stage = f.text(QStringLiteral("stage"));
    d.hash = f.text(QStringLiteral("hash"));
    d.size = f.integer(QStringLiteral("size"));
    d.identity = f.text(QStringLiteral("identity"));
    d.fields = f;
    return d;
}

IntentLedger::Fields TDeliveryIntents::fieldsOf(const Delivery &d) const
{
    // Starting from d.fields keeps the module's own entries; the values set here win over entries
    // of the same name.
    IntentLedger::Fields f = d.fields;
    f.set(QStringLiteral("receiver"), d.receiver)
        .set(QStringLiteral("target"), d.target)
        .set(QStringLiteral("temp"), d.temp)
        .set(QStringLiteral("stage"), d.stage)
        .set(QStringLiteral("hash"), d.hash)
        .set(QStringLiteral("size"), d.size)
        .set(QStringLiteral("identity"), d.identity);
    return f;
}

TDeliveryIntents::Delivery TDeliveryIntents::begin(const QString &file, const QString &target, const QString &temp,
                                                   const IntentLedger::Fields &extra)
{
    Delivery d;
    d.name = QFileInfo(file).fileName();
    d.receiver = m_receiver;
    d.target = target;
    d.temp = temp;
    d.stage = Writing;
    d.identity = identityOf(file);
    if (d.identity.isEmpty())
        throw Exception(QStringLiteral("Följande fil kan inte skickas eftersom den inte finns: ") + file);
    d.hash = hashOf(file);
    d.size = QFileInfo(file).size();
    d.fields = extra;
    d.fields = fieldsOf(d);
    IntentLedger ledger(m_ledger);
    // The batch ties closing the old record to adding the new one, so a crash cannot leave the
    // name with both or with neither.
    IntentLedger::Batch batch(ledger);
    ledger.closeKey(m_scope, kKind, d.name);
    d.id = ledger.record(m_scope, kKind, d.name, d.fields);
    batch.commit();
    return d;
}

void TDeliveryIntents::advance(Delivery &d, const QString &stage, const IntentLedger::Fields &extra)
{
    step(d, stage, extra, true);
}

void TDeliveryIntents::note(Delivery &d, const QString &stage, const IntentLedger::Fields &extra)
{
    step(d, stage, extra, false);
}

void TDeliveryIntents::step(Delivery &d, const QString &stage, const IntentLedger::Fields &extra, bool synced)
{
    // The changes are made on a copy: if the ledger write throws, d still shows the stage it had
    // before.
    Delivery next = d;
    next.stage = stage;
    next.fields.merge(extra);
    next.fields = fieldsOf(next);
    IntentLedger ledger(m_ledger);
    if (synced)
        ledger.update(d.id, next.fields);
    else
        ledger.note(d.id, next.fields);
    d = next;
}

void TDeliveryIntents::drop(const Delivery &d) { IntentLedger(m_ledger).close(d.id); }

void TDeliveryIntents::sent(const QString &file)
{
    // Only the name is used, so this works after the file has been moved away.
    IntentLedger(m_ledger).closeKey(m_scope, kKind, QFileInfo(file).fileName());
}

std::optional<TDeliveryIntents::Delivery> TDeliveryIntents::find(const QString &file)
{
    IntentLedger ledger(m_ledger);
    if (!ledger.exists())
        return std::nullopt;
    const std::optional<IntentLedger::Intent> open = ledger.find(m_scope, kKind, QFileInfo(file).fileName());
    if (!open)
        return std::nullopt;
    Delivery d = read(*open);
    // The very file whose send was recorded: a file put in the send folder
    // later under the same name (the same content exported again) is a
    // delivery of its own.
    if (d.identity != identityOf(file) || d.hash != hashOf(file)) {
        // A file that is gone ends up here too: its identity is empty, and begin refuses to record
        // an empty one.
        ledger.close(open->id);
        return std::nullopt;
    }
    return d;
}

TDeliveryIntents::Settled TDeliveryIntents::settle(const QString &file,
                                                   const std::function<Found(const QString &, QString *)> &tempFound,
                                                   const std::function<bool(const QString &, QString *)> &removeTemp,
                                                   const std::function<Settled(const Delivery &)> &direct)
{
    Settled out;
    std::optional<Delivery> d = find(file);
    if (!d)
        return out;
    out.open = d;
    if (d->stage != Writing && d->stage != Placing) {
        // Placed, or a later stage of the module's: delivered.
        out.verdict = Settled::Sent;
        return out;
    }
    if (d->temp.isEmpty()) {
        if (direct)
            return direct(*d);
        out.verdict = Settled::CannotTell;
        out.why = QStringLiteral("mottagaren byter inte namn på filer och visar inte om filen kom fram");
        return out;
    }
    QString why;
    // From here Writing means not sent, whatever is found. Placing means sent when the temporary
    // file is absent, not sent when it is present, and undecided when that is unknown. A crash
    // after the rename but before Placed is recorded leaves Placing with the file absent, which
    // gives Sent.
    const Found found = tempFound(d->temp, &why);
    if (d->stage == Placing && found == Found::Absent) {
        // Renamed: its temporary file is gone and nothing else takes it.
        out.verdict = Settled::Sent;
        return out;
    }
    if (d->stage == Placing && found == Found::Unknown) {
        out.verdict = Settled::CannotTell;
        out.why = why;
        return out;
    }
    // Never renamed: what was written goes, and the file is sent again.
    if (found != Found::Absent && !removeTemp(d->temp, &why))
        out.why = why;
    // A temporary file that could not be removed does not hold up the new send; it is only
    // reported in why.
    IntentLedger(m_ledger).close(d->id);
    out.open.reset();
    out.verdict = Settled::NotSent;
    return out;
}
