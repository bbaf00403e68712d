// The import area's archive journal taking over the text journal an earlier
// version left: any file content reads as entries, or as damaged (a line
// that is none, a last line cut short: then refused and left as it is), and
// never crashes; the ledger then holds exactly those entries. What the
// journal writes reads back as written: the entries of a journal rewritten
// from what was read are those entries, and looked up by the names of their
// files they are found again, each once, none passed over.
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
    TImportJournal journal(area.path + QStringLiteral("/intents.db"), area.path);
    {
        QFile f(journal.oldFileName());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    QString damage;
    const QList<TImportJournal::Entry> parsed = TImportJournal::parseOld(content, nullptr, &damage);
    if (!damage.isEmpty()) {
        // Damaged: refused naming the journal, which stays as it was.
        try {
            (void)journal.entries();
            fuzzFailure("a damaged old journal was taken over");
        } catch (const std::exception &) {
        }
        if (!QFileInfo::exists(journal.oldFileName()))
            fuzzFailure("a damaged old journal was moved");
        if (!parsed.isEmpty())
            fuzzFailure("entries were read from a damaged old journal");
        QFile::remove(journal.oldFileName());
        return 0;
    }
    // Taken over whole: the ledger holds what the old journal did, and the
    // old journal is put aside.
    QList<TImportJournal::Entry> read;
    try {
        read = journal.entries();
    } catch (const std::exception &) {
        fuzzFailure("an old journal could not be taken over");
    }
    if (!same(parsed, read))
        fuzzFailure("the entries taken over are not those of the old journal");
    if (QFileInfo::exists(journal.oldFileName()))
        fuzzFailure("the old journal was not put aside");
    QFile::remove(journal.oldFileName() + QStringLiteral(".overtagen"));
    QSet<QString> names;
    for (const TImportJournal::Entry &e : read)
        names.insert(QFileInfo(e.source).fileName());

    // Rewritten, the journal holds what was read, and a listing by name
    // finds every entry.
    try {
        journal.replace(read);
        const QList<TImportJournal::Entry> again = journal.entries();
        if (!same(read, again))
            fuzzFailure("the journal does not read back as written");
        QList<TImportJournal::Entry> others;
        const QList<TImportJournal::Entry> named = journal.entriesNamed(names, &others);
        if (!others.isEmpty() || !same(named, again))
            fuzzFailure("a listing by the names of its files does not find every entry of the journal");
        journal.replace({});
    } catch (const std::exception &) {
        fuzzFailure("a journal of entries it read could not be written");
    }
    return 0;
}
