// The import area's archive journal as a listing of "obehandlade" reads it:
// any file content reads as entries (lines that are none are passed over)
// or not at all, and never crashes. What the journal writes reads back as
// written: the entries of a journal rewritten from what was read are those
// entries, and looked up by the names of their files they are found again,
// each once, none passed over.
#include "fuzztarget.h"

#include "app/importjournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <unistd.h>

namespace {

// One work area per process, removed when the process ends.
struct ScratchArea {
    QString path = QDir::tempPath() + QStringLiteral("/kvl-fuzz-importjournal-%1").arg(qint64(::getpid()));
    ScratchArea() { QDir().mkpath(path); }
    ~ScratchArea() { QDir(path).removeRecursively(); }
};

bool same(const TImportJournal::Entry &a, const TImportJournal::Entry &b)
{
    return a.source == b.source && a.targetFolder == b.targetFolder && a.size == b.size && a.mtimeMs == b.mtimeMs
        && a.hash == b.hash;
}

bool same(const QList<TImportJournal::Entry> &a, const QList<TImportJournal::Entry> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i]))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const ScratchArea area;
    TImportJournal journal(area.path);
    {
        QFile f(journal.fileName());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const QList<TImportJournal::Entry> read = journal.entries();
    QSet<QString> names;
    for (const TImportJournal::Entry &e : read)
        names.insert(QFileInfo(e.source).fileName());
    qsizetype dropped = 0;
    (void)journal.entriesNamed(names, &dropped);

    // Rewritten, the journal holds what was read, and a listing by name
    // finds every entry.
    try {
        journal.replace(read);
    } catch (const std::exception &) {
        fuzzFailure("a journal of entries it read could not be written");
    }
    const QList<TImportJournal::Entry> again = journal.entries();
    if (!same(read, again))
        fuzzFailure("the journal does not read back as written");
    QSet<QString> namesAgain;
    for (const TImportJournal::Entry &e : again)
        namesAgain.insert(QFileInfo(e.source).fileName());
    const QList<TImportJournal::Entry> named = journal.entriesNamed(namesAgain, &dropped);
    if (dropped != 0 || !same(named, again))
        fuzzFailure("a listing by the names of its files does not find every entry of the journal");
    return 0;
}
