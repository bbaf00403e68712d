// What an export run leaves unfinished is finished by the next one: the
// documents of the journal (TExportJournal) are marked and listed in the
// timestamp store before anything is selected.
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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double kSecondsPerDay = 86400.0;

TDateTime fromSecond(qint64 second) { return win::kUnixDateDelta + double(second) / kSecondsPerDay; }

bool present(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A file a dead run put in place, made durable before its document is
// marked (a missing one was fetched or sent since, so it was durable). A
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

} // namespace

std::unique_ptr<TExportJournal> TDMExport::openJournal() const
{
    const QString company = MainDM && MainDM->AdkDBSRC ? MainDM->AdkDBSRC->CompanyPath() : QString();
    return std::make_unique<TExportJournal>(
        IncludeTrailingPathDelimiter(GetPrefsFolder(QString())) + QStringLiteral("intents.db"), company);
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
    const QString file = MainDM->getTimestampFile();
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

bool TDMExport::settleJournal()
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
            !settingText(MainDM->CDSExportInvoicesPrefs, "EXPORT_START_QUERY", Missing::Default{}).trimmed().isEmpty();
        QList<TExportJournal::Entry> unplaced; // their files never took their names
        QList<TExportJournal::Entry> keep;     // left for a later run
        QList<TExportJournal::Entry> done;
        QHash<QString, bool> placedByTemp;
        for (TExportJournal::Entry e : journal->entries()) {
            if (!e.placed) {
                // Only the move that gives the file its name removes its
                // temporary file (whose content was durable before the
                // intent was recorded): still there, the file never took
                // its name; gone, it took it, and may have been fetched or
                // sent since.
                auto found = placedByTemp.constFind(e.temp);
                if (found == placedByTemp.constEnd()) {
                    const bool placed = e.temp.isEmpty() || !present(e.temp);
                    found = placedByTemp.insert(e.temp, placed);
                    if (placed && !TExportFiles::holds(e.file, e.size, e.hash) && AppLogger())
                        AppLogger()->LogInfo(
                            QStringLiteral("Exportfilen %1 från en avbruten körning finns inte kvar (hämtad eller "
                                           "skickad)")
                                .arg(e.file));
                }
                if (!*found) {
                    unplaced.append(e);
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
        // so that a kill between the two leaves a plain leftover.
        journal->forget(unplaced);
        for (const TExportJournal::Entry &e : std::as_const(unplaced))
            if (!e.temp.isEmpty())
                QFile::remove(e.temp);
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
        return true;
    } catch (const std::exception &e) {
        Progress()->reportError(messageOf(e), level::Error);
        return false;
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
