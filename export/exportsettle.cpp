// What an export run leaves unfinished is finished by the next one: the
// documents of the journal (TExportJournal) whose files are found placed are
// marked and listed in the timestamp store before anything is selected;
// those whose placing nothing found tells are reported and left open, and
// the run does no new work.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progresssink.h"
#include "app/settingvalue.h"
#include "app/timestamphelper.h"
#include "erp/adkdatabase.h"
#include "export/exportfiles.h"
#include "export/exportjournal.h"
#include "export/incrementalexports.h"
#include "foundation/exceptiontext.h"
#include "foundation/fileutil.h"
#include "foundation/log4u.h"
#include "foundation/winutil.h"
#include "platform/win/convert.h"
#include "platform/win/exception.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double kSecondsPerDay = 86400.0;

TDateTime fromSecond(qint64 second) { return win::kUnixDateDelta + double(second) / kSecondsPerDay; }

// A file a dead run put in place, made durable before its document is
// marked (a missing one was recorded as placed once it was durable). A
// sync that fails raises: the document waits in the journal for a later run.
void makeDurable(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced)
        throw Exception(QStringLiteral("Exportfilen %1 från en avbruten körning kan inte sparas beständigt: %2")
                            .arg(file, qt_error_string(error)));
}

QString idOf(const TExportJournal::Entry &e) { return e.kind + QLatin1Char('\n') + e.key; }

// What a document's change-time lookup kind is called in a message.
QString documentName(const QString &kind)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("orders"), QStringLiteral("order")},
        {QStringLiteral("offers"), QStringLiteral("offert")},
        {QStringLiteral("invoices"), QStringLiteral("faktura")},
        {QStringLiteral("best"), QStringLiteral("beställning")},
        {QStringLiteral("supplierinvoices"), QStringLiteral("leverantörsfaktura")}};
    return names.value(kind, kind);
}

// Whether a regular file (not a link) is at path.
bool regularFileAt(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The evidence of whether a file an intent names took its name. Only the
// rename that gives it its name removes its temporary file: that file still
// there, it never took it. Taken: its name holds the recorded size and hash
// (an intent updated as placed was decided before it got here). Neither
// found tells nothing: a receiver may have taken the file, or someone
// removed the temporary one.
IntentLedger::Evidence placement(const TExportJournal::Entry &e)
{
    using V = IntentLedger::Verdict;
    if (!e.readable)
        return {V::CannotTell, QStringLiteral("avsikten i journalen kan inte läsas")};
    if (!e.temp.isEmpty() && regularFileAt(e.temp))
        return {V::NotDone, {}};
    if (!e.file.isEmpty() && e.size >= 0 && !e.hash.isEmpty() && TExportFiles::holds(e.file, e.size, e.hash))
        return {V::Done, {}};
    return {V::CannotTell,
            QStringLiteral("varken filen med det innehåll som skrevs eller den tillfälliga filen %1 finns")
                .arg(e.temp.isEmpty() ? QStringLiteral("?") : e.temp)};
}

} // namespace

std::unique_ptr<TExportJournal> TDMExport::openJournal() const
{
    const TMainDM *main = mainOrNull();
    const QString company = main && main->AdkDBSRC ? main->AdkDBSRC->CompanyPath() : QString();
    return std::make_unique<TExportJournal>(IntentLedger::fileIn(GetPrefsFolder(QString())), company);
}

bool TDMExport::listInStore(const QList<TExportJournal::Entry> &done)
{
    // By stored name: the documents with the change time they now have.
    QHash<QString, QList<TExportedDocuments::Document>> byName;
    QHash<QString, TDateTime> from;
    for (const TExportJournal::Entry &e : done) {
        if (e.store.isEmpty())
            continue;
        // A marked document by the change time its marking gave it (-1: it
        // was changed by someone else first, so it is not listed and comes
        // again); an unmarked one by the change time it was exported with.
        const qint64 second = e.marked ? e.after : e.changed;
        if (second < 0)
            continue;
        byName[e.store].append({e.key.trimmed(), fromSecond(second)});
        from.insert(e.store, e.storeAt);
    }
    if (byName.isEmpty())
        return true;
    const QString file = Main()->getTimestampFile();
    try {
        for (auto it = byName.constBegin(); it != byName.constEnd(); ++it) {
            // Beside the time the store holds now (the one the lookup started
            // from, unless the run stored a later one since).
            const TDateTime value = TTimestampHelper::GetLastTimeStamp(file, it.key(), from.value(it.key()));
            TExportedDocuments exported = TTimestampHelper::GetExported(file, it.key());
            if (exported.at != value)
                exported = {value, {}};
            for (const TExportedDocuments::Document &d : it.value()) {
                exported.documents.removeIf([&](const TExportedDocuments::Document &o) { return o.key == d.key; });
                exported.documents.append(d);
            }
            TTimestampHelper::SaveTimeStamp(file, it.key(), value, exported);
            m_incremental->storeUpdated(it.key(), value, exported);
        }
        return true;
    } catch (const std::exception &e) {
        Progress()->reportError(QStringLiteral("Misslyckades att spara timestamp:") + messageOf(e), level::Error);
        return false;
    }
}

bool TDMExport::settleFailedThisRun() const
{
    return m_settleFailedRun && *m_settleFailedRun == IntentLedger::runNumber();
}

bool TDMExport::settleJournal()
{
    // Said once: the rest of the run does no new work and says it no more.
    if (settleFailedThisRun())
        return false;
    if (settleJournalNow())
        return true;
    m_settleFailedRun = IntentLedger::runNumber();
    return false;
}

bool TDMExport::settleJournalNow()
{
    std::unique_ptr<TExportJournal> journal = openJournal();
    try {
        // The text journal of an earlier version, taken in once.
        const QString legacy =
            IncludeTrailingPathDelimiter(GetPrefsFolder(QString())) + QStringLiteral("exportjournal.txt");
        if (!journal->adoptLegacy(legacy, *Progress()))
            return false;
        if (!journal->ledger().exists())
            return true;
        const bool continues =
            !settingText(Main()->CDSExportInvoicesPrefs, "EXPORT_START_QUERY", Missing::Default{}).trimmed().isEmpty();
        QList<TExportJournal::Entry> unplaced;  // their files never took their names
        QList<TExportJournal::Entry> undecided; // nothing found tells: left open for the operator
        QList<TExportJournal::Entry> keep;      // left for a later run
        QList<TExportJournal::Entry> done;
        // One file holds the documents of a selection: its evidence is looked at once.
        QHash<QString, IntentLedger::Evidence> byFile;
        QHash<QString, QString> why;
        for (TExportJournal::Entry e : journal->entries()) {
            if (!e.placed) {
                const QString id = e.temp + QLatin1Char('\n') + e.file;
                auto found = byFile.constFind(id);
                if (found == byFile.constEnd())
                    found = byFile.insert(id, placement(e));
                if (found->verdict == IntentLedger::Verdict::NotDone) {
                    unplaced.append(e);
                    continue;
                }
                if (found->verdict == IntentLedger::Verdict::CannotTell) {
                    undecided.append(e);
                    why.insert(id, found->why);
                    continue;
                }
                e.placed = true;
                makeDurable(e.file);
            }
            // A marking refused in this process is tried again by the next
            // run, not again and again within one.
            if (e.mark && !e.marked && m_settleTried.contains(idOf(e))) {
                keep.append(e);
                continue;
            }
            if (e.mark && !e.marked) {
                TMarkOutcome outcome;
                try {
                    // Marked already (the run died before it could record
                    // it): the change time the marking gave it is the one it
                    // has now.
                    if (const std::optional<qint64> second = markingFound(e.kind, e.key)) {
                        outcome.state = TMarkOutcome::Marked;
                        outcome.after = *second;
                        outcome.before = e.changed;
                    } else {
                        outcome = markDocument(e.kind, e.key);
                    }
                } catch (const std::exception &x) {
                    Progress()->reportError(QStringLiteral("Kunde inte markera %1 %2 från en avbruten export: %3")
                                                .arg(e.kind, e.key, messageOf(x)),
                                            level::Error);
                    outcome.state = TMarkOutcome::Refused;
                }
                if (outcome.state == TMarkOutcome::Refused) {
                    m_settleTried.insert(idOf(e));
                    keep.append(e);
                    continue;
                }
                e.marked = true;
                if (outcome.state == TMarkOutcome::Marked)
                    e.after = outcome.before == e.changed ? outcome.after : -1;
            }
            done.append(e);
        }
        // Not placed: forgotten before their temporary files are removed,
        // so that a kill between the two leaves a plain leftover (one that
        // an intent of another company names stays).
        journal->forget(unplaced);
        if (!unplaced.isEmpty()) {
            QSet<QString> kept = journal->ledger().named(QStringLiteral("temp"));
            for (const TExportJournal::Entry &e : std::as_const(unplaced))
                if (!e.temp.isEmpty() && !kept.contains(e.temp)) {
                    kept.insert(e.temp); // removed once
                    QFile::remove(e.temp);
                }
        }
        // Not listed in the store: kept for the next run (the error is reported).
        const bool listed = listInStore(done);
        QList<TExportJournal::Entry> forget;
        for (const TExportJournal::Entry &e : std::as_const(done))
            (listed && (!e.onlyStartLeft() || !continues) ? forget : keep).append(e);
        if (listed && !forget.isEmpty())
            Progress()->reportError(
                QStringLiteral("Slutförde %1 dokument som en avbruten export hade skrivit").arg(forget.size()),
                level::Info);
        IntentLedger::Batch batch(journal->ledger());
        journal->forget(forget);
        journal->update(keep);
        batch.commit();
        reportUndecided(undecided, why);
        return undecided.isEmpty();
    } catch (const ELedgerFailure &e) {
        if (!e.repeated())
            Progress()->reportError(messageOf(e), level::Error);
        return false;
    } catch (const std::exception &e) {
        Progress()->reportError(messageOf(e), level::Error);
        return false;
    }
}

void TDMExport::reportUndecided(const QList<TExportJournal::Entry> &undecided, const QHash<QString, QString> &why)
{
    // One line a file, naming its documents.
    QStringList files;
    QHash<QString, QStringList> documents;
    for (const TExportJournal::Entry &e : undecided) {
        const QString id = e.temp + QLatin1Char('\n') + e.file;
        if (!documents.contains(id))
            files << id;
        documents[id] << (e.readable ? documentName(e.kind) + QLatin1Char(' ') + e.key.trimmed() : e.key);
    }
    for (const QString &id : std::as_const(files)) {
        const QString file = id.section(QLatin1Char('\n'), 1);
        Progress()->reportError(QStringLiteral("Det går inte att avgöra om exportfilen %1 från en avbruten körning "
                                               "fick sitt namn: %2. %3 markeras inte och exporteras inte igen förrän "
                                               "det är utrett: lägg tillbaka filen under sitt namn, eller skapa den "
                                               "tillfälliga filen igen för att exportera dokumenten på nytt")
                                    .arg(file.isEmpty() ? QStringLiteral("?") : file, why.value(id),
                                         documents.value(id).join(QStringLiteral(", "))),
                                level::Error);
    }
}

void TDMExport::startValueStored()
{
    std::unique_ptr<TExportJournal> journal = openJournal();
    if (!journal->ledger().exists())
        return;
    QList<TExportJournal::Entry> done;
    for (const TExportJournal::Entry &e : journal->entries())
        if (e.kind == QLatin1String("invoices") && e.onlyStartLeft())
            done.append(e);
    journal->forget(done);
}

QHash<QString, bool> TDMExport::journalPending(const QString &lookupKind)
{
    QHash<QString, bool> out;
    std::unique_ptr<TExportJournal> journal = openJournal();
    if (!journal->ledger().exists())
        return out;
    for (const TExportJournal::Entry &e : journal->entries())
        if (e.kind == lookupKind && e.placed)
            out.insert(e.key.trimmed(), e.onlyStartLeft());
    return out;
}
