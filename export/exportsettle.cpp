// What an export run leaves unfinished is finished by the next one: the
// documents of the journal (TExportJournal) are marked and listed in the
// timestamp store before anything is selected.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progresssink.h"
#include "app/timestamphelper.h"
#include "erp/adkdatabase.h"
#include "export/exportjournal.h"
#include "export/incrementalexports.h"
#include "foundation/exceptiontext.h"
#include "foundation/fileutil.h"
#include "foundation/winutil.h"
#include "platform/win/convert.h"

#include <QFile>
#include <QHash>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr double kSecondsPerDay = 86400.0;

TDateTime fromSecond(qint64 second) { return win::kUnixDateDelta + double(second) / kSecondsPerDay; }

// A file a dead run put in place, made durable before its document is
// marked (a missing one was fetched or sent since, so it was durable).
void makeDurable(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

std::unique_ptr<TExportJournal> TDMExport::openJournal() const
{
    const QString company = MainDM && MainDM->AdkDBSRC ? MainDM->AdkDBSRC->CompanyPath() : QString();
    return std::make_unique<TExportJournal>(
        IncludeTrailingPathDelimiter(GetPrefsFolder(QString())) + QStringLiteral("exportjournal.txt"), company);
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

void TDMExport::settleJournal()
{
    std::unique_ptr<TExportJournal> journal = openJournal();
    if (!journal->exists())
        return;
    const QList<TExportJournal::Entry> entries = journal->entries();
    QList<TExportJournal::Entry> keep;
    QList<TExportJournal::Entry> done;
    for (TExportJournal::Entry e : entries) {
        // A marking refused in this process is tried again by the next
        // run, not again and again within one.
        const QString id = e.kind + QLatin1Char('\n') + e.key;
        if (!e.marked && m_settleTried.contains(id)) {
            keep.append(e);
            continue;
        }
        if (!e.marked) {
            makeDurable(e.file);
            TMarkOutcome outcome;
            try {
                outcome = markDocument(e.kind, e.key);
            } catch (const std::exception &x) {
                Progress()->reportError(QStringLiteral("Kunde inte markera %1 %2 från en avbruten export: %3")
                                            .arg(e.kind, e.key, messageOf(x)),
                                        level::Error);
                outcome.state = TMarkOutcome::Refused;
            }
            if (outcome.state == TMarkOutcome::Refused) {
                m_settleTried.insert(id);
                keep.append(e);
                continue;
            }
            if (outcome.state == TMarkOutcome::Marked) {
                e.marked = true;
                e.after = outcome.before == e.changed ? outcome.after : -1;
            }
        }
        done.append(e);
    }
    // Not listed in the store: kept for the next run (the error is reported).
    if (!listInStore(done))
        keep.append(done);
    else if (!done.isEmpty())
        Progress()->reportError(
            QStringLiteral("Slutförde %1 dokument som en avbruten export hade skrivit").arg(done.size()), level::Info);
    journal->rewrite(keep);
}

QSet<QString> TDMExport::journalPending(const QString &lookupKind)
{
    QSet<QString> out;
    std::unique_ptr<TExportJournal> journal = openJournal();
    if (!journal->exists())
        return out;
    for (const TExportJournal::Entry &e : journal->entries())
        if (e.kind == lookupKind)
            out.insert(e.key.trimmed());
    return out;
}
