// The timestamp store (timestamps.xml) as the scripts and the incremental
// export read it: any file content gives each stored name its time, or the
// default when the name is missing, or is refused as damaged (an
// Exception), never something else. A save of a time with the documents
// exported beside it reads back as saved, and every other name keeps the
// time it read before (unless the store was damaged, when it is kept aside
// and written anew).
#include "fuzztarget.h"

#include "app/timestamphelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

struct ScratchFolder {
    QString path = QDir::tempPath() + QStringLiteral("/kvl-fuzz-timestamps-%1").arg(qint64(::getpid()));
    ScratchFolder() { QDir().mkpath(path); }
    ~ScratchFolder() { QDir(path).removeRecursively(); }
};

// The names of the store's elements, as a reader of the names finds them.
QStringList storedNames(const QByteArray &bytes)
{
    QStringList out;
    const QString text = QString::fromUtf8(bytes);
    for (qsizetype at = text.indexOf(QLatin1Char('<')); at >= 0 && out.size() < 8;
         at = text.indexOf(QLatin1Char('<'), at + 1)) {
        qsizetype end = at + 1;
        while (end < text.size() && (text.at(end).isLetterOrNumber() || text.at(end) == QLatin1Char('_')))
            ++end;
        if (end > at + 1 && text.at(at + 1).isLetter())
            out << text.mid(at + 1, end - at - 1);
    }
    return out;
}

bool close(double a, double b) { return a == b || std::fabs(a - b) <= 1e-13 * std::max(std::fabs(a), std::fabs(b)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const ScratchFolder folder;
    const QString file = folder.path + QStringLiteral("/timestamps.xml");
    for (const QString &left : QDir(folder.path).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(folder.path + QLatin1Char('/') + left);
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(bytes);
    }
    constexpr double kDefault = -12345.0;
    QHash<QString, double> before;
    bool damaged = false;
    for (const QString &name : storedNames(bytes)) {
        try {
            const double value = TTimestampHelper::GetLastTimeStamp(file, name, kDefault);
            (void)TTimestampHelper::GetExported(file, name);
            before.insert(name, value);
        } catch (const std::exception &) {
            damaged = true;
        }
    }

    // A time and exported documents taken from the input's last bytes.
    double value = 45292.5;
    if (size >= sizeof(double)) {
        double raw = 0;
        std::memcpy(&raw, data + size - sizeof(double), sizeof(double));
        if (std::isfinite(raw) && raw != 0 && std::fabs(raw) < 1e9)
            value = raw;
    }
    TExportedDocuments exported{value, {}};
    const QString keys = QString::fromUtf8(bytes.right(48));
    for (const QString &key : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, 3))
        exported.documents.append({key, value - 0.25});
    const QString title = QStringLiteral("fuzz_stamp");
    try {
        TTimestampHelper::SaveTimeStamp(file, title, value, exported);
    } catch (const std::exception &) {
        // Refused (a key the store cannot hold): the store is as it was.
        return 0;
    }
    double again = 0;
    TExportedDocuments kept;
    try {
        again = TTimestampHelper::GetLastTimeStamp(file, title, kDefault);
        kept = TTimestampHelper::GetExported(file, title);
    } catch (const std::exception &) {
        fuzzFailure("a store the program saved cannot be read");
    }
    if (!close(again, value))
        fuzzFailure("a saved time does not read back");
    // None kept beside it: none are stored (at stays 0).
    if (kept.documents.size() != exported.documents.size() || (!exported.documents.isEmpty() && !close(kept.at, value)))
        fuzzFailure("the documents saved beside a time do not read back");
    for (qsizetype i = 0; i < kept.documents.size(); ++i)
        if (kept.documents[i].key != exported.documents[i].key
            || !close(kept.documents[i].changed, exported.documents[i].changed))
            fuzzFailure("a document saved beside a time does not read back as saved");
    if (!damaged && !QFileInfo::exists(file + QStringLiteral(".damaged"))) {
        for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
            if (it.key() == title || it.key() == TTimestampHelper::kExportedElement)
                continue;
            double now = 0;
            try {
                now = TTimestampHelper::GetLastTimeStamp(file, it.key(), kDefault);
            } catch (const std::exception &) {
                fuzzFailure("a save made another name's time unreadable");
            }
            if (!close(now, it.value()))
                fuzzFailure("a save changed another name's time");
        }
    }
    return 0;
}
