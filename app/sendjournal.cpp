#include "app/sendjournal.h"

#include "platform/ledger/intentledger.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"
#include "platform/win/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

const QString kKind = QStringLiteral("owner");
const QString kLegacyName = QStringLiteral("skickasjournal.txt");
const QString kRule = QStringLiteral("rule");
// A journal of a line per change: far more than any work area made.
constexpr qint64 kLegacyMaxBytes = qint64(64) << 20;

// The rule of a note; an earlier build stored the rule as the data itself.
QString ruleOf(const IntentLedger::Intent &i) { return i.legacy ? i.data : i.fields.text(kRule); }

} // namespace

TSendJournal::TSendJournal(const QString &ledgerFile, const QString &areaFolder)
    : m_ledger(ledgerFile),
      m_area(QDir::cleanPath(QFileInfo(areaFolder).absoluteFilePath())),
      m_scope(QStringLiteral("skickas:") + m_area)
{}

// The text journal of an earlier version: one line per change, the file's
// name and the rule's (empty: none any more), tab-separated and
// percent-encoded; the last line of a name counts. A line cut short or one
// that cannot be read damages it: it is refused then, as below.
// It is taken only as a regular file of a bounded size, opened without
// blocking and without following a link; anything else is refused, naming
// it, and left as it is: whose the files in "skickas" are cannot be told
// then, so nothing that asks is answered.
void TSendJournal::takeOver(IntentLedger &ledger)
{
    const QString legacy = QDir(m_area).filePath(kLegacyName);
    const IntentLedger::OldFile old = IntentLedger::readOldFile(legacy, kLegacyMaxBytes);
    if (old.state == IntentLedger::OldFile::Absent)
        return;
    if (old.state == IntentLedger::OldFile::Refused)
        throw Exception(QStringLiteral("Journalen %1 från en tidigare version kan inte läsas: %2")
                            .arg(win::escapedName(legacy), old.why));
    QHash<QString, QString> owners;
    IntentLedger::OldLines lines([&owners](QByteArrayView l, qsizetype) {
        if (l.endsWith('\r'))
            l.chop(1);
        const qsizetype tab = l.indexOf('\t');
        if (tab <= 0 || l.indexOf('\t', tab + 1) >= 0)
            return false;
        const QString name = QUrl::fromPercentEncoding(l.first(tab).toByteArray());
        const QString rule = QUrl::fromPercentEncoding(l.sliced(tab + 1).toByteArray());
        if (rule.isEmpty())
            owners.remove(name);
        else
            owners.insert(name, rule);
        return true;
    });
    lines.feed(old.content);
    // A line that cannot be read may have named a file's rule: whose the
    // files are cannot be told, and the journal is left for the operator.
    if (const QString damage = lines.finish(); !damage.isEmpty())
        throw Exception(QStringLiteral("Journalen %1 från en tidigare version är skadad och tas inte över: %2. "
                                       "Laga filen (en rad per fil: filnamn och regel med tabb emellan) och kör igen")
                            .arg(win::escapedName(legacy), damage));
    IntentLedger::Batch batch(ledger);
    for (auto it = owners.cbegin(); it != owners.cend(); ++it)
        record(ledger, it.key(), it.value());
    batch.commit();
    // Taken again by a run that dies before this: the same notes again.
    if (IntentLedger::putAside(legacy, QStringLiteral(".overtagen")).isEmpty())
        throw Exception(QStringLiteral("Journalen %1 från en tidigare version kan inte flyttas undan: %2")
                            .arg(win::escapedName(legacy), win::systemErrorText(errno)));
}

void TSendJournal::record(IntentLedger &ledger, const QString &name, const QString &rule)
{
    ledger.closeKey(m_scope, kKind, name);
    if (!rule.isEmpty())
        ledger.record(m_scope, kKind, name, IntentLedger::Fields().set(kRule, rule));
}

void TSendJournal::record(const QString &name, const QString &rule)
{
    IntentLedger ledger(m_ledger);
    // Nothing noted yet: nothing to drop.
    if (rule.isEmpty() && !ledger.exists() && !win::fileState(QDir(m_area).filePath(kLegacyName)).exists)
        return;
    takeOver(ledger);
    IntentLedger::Batch batch(ledger);
    record(ledger, name, rule);
    batch.commit();
}

QHash<QString, QString> TSendJournal::owners()
{
    IntentLedger ledger(m_ledger);
    takeOver(ledger);
    QHash<QString, QString> out;
    for (const IntentLedger::Intent &i : ledger.open(m_scope, kKind))
        out.insert(i.key, ruleOf(i));
    return out;
}

void TSendJournal::keepOnly(const QStringList &names)
{
    IntentLedger ledger(m_ledger);
    takeOver(ledger);
    const QList<IntentLedger::Intent> open = ledger.open(m_scope, kKind);
    QList<qint64> drop;
    for (const IntentLedger::Intent &i : open)
        if (!names.contains(i.key))
            drop << i.id;
    if (drop.isEmpty())
        return;
    IntentLedger::Batch batch(ledger);
    for (const qint64 id : std::as_const(drop))
        ledger.close(id);
    batch.commit();
}
