#include "export/incrementalexports.h"

#include "platform/win/convert.h"
#include "platform/win/datetime.h"

#include <cmath>

namespace {
constexpr double kSecondsPerDay = 86400.0;

// Whether a document returned with that change second can be listed as
// exported: not when it lies in the second of the read or the next (a
// change right after the read could share it); one earlier, or one so far
// ahead that the ERP's clock runs ahead of this one, is listed.
bool listable(qint64 second, qint64 readSecond) { return second < readSecond || second > readSecond + 1; }
} // namespace

TIncrementalExports::TIncrementalExports() { SetTimestampListener(this); }

TIncrementalExports::~TIncrementalExports()
{
    if (TimestampListener() == this)
        SetTimestampListener(nullptr);
}

qint64 TIncrementalExports::seconds(TDateTime t)
{
    return static_cast<qint64>(std::llround((t - win::kUnixDateDelta) * kSecondsPerDay));
}

qint64 TIncrementalExports::nowSecond()
{
    return static_cast<qint64>(std::floor((win::Now() - win::kUnixDateDelta) * kSecondsPerDay));
}

QString TIncrementalExports::entry(const QString &key, qint64 second)
{
    return key.trimmed() + QLatin1Char('\n') + QString::number(second);
}

void TIncrementalExports::timestampRead(const QString &name, TDateTime value, const TExportedDocuments &exported)
{
    for (int i = m_reads.size() - 1; i >= 0; --i)
        if (m_reads.at(i).name == name)
            m_reads.removeAt(i);
    m_reads.append({name, value, exported});
}

QSet<QString> TIncrementalExports::begin(const QString &kind, TDateTime from)
{
    Lookup lookup;
    lookup.from = from;
    // Taken before the selection is read: a change after the read has a
    // change time of this second or later.
    lookup.readSecond = nowSecond();
    QSet<QString> leaveOut;
    // The stored time the script read and now starts from.
    for (int i = m_reads.size() - 1; i >= 0; --i) {
        const Read &read = m_reads.at(i);
        if (read.value != from)
            continue;
        lookup.name = read.name;
        if (read.exported.at == from) {
            lookup.carried = read.exported.documents;
            for (const TExportedDocuments::Document &d : read.exported.documents)
                leaveOut.insert(entry(d.key, seconds(d.changed)));
        }
        break;
    }
    m_lookups.insert(kind, lookup);
    return leaveOut;
}

void TIncrementalExports::returned(const QString &kind, const QString &key, TDateTime changed)
{
    m_lookups[kind].returned.insert(key.trimmed(), seconds(changed));
}

void TIncrementalExports::finish(const QString &kind, TDateTime last) { m_lookups[kind].last = last; }

void TIncrementalExports::marked(const QString &kind, const QString &key, TDateTime before, TDateTime after)
{
    const auto it = m_lookups.find(kind);
    if (it == m_lookups.end())
        return;
    const auto found = it->returned.constFind(key.trimmed());
    // Only the version the lookup returned: anything else was changed by
    // someone besides this export.
    if (found == it->returned.constEnd() || *found != seconds(before) || !listable(*found, it->readSecond))
        return;
    it->marked.insert(key.trimmed(), after);
}

TExportedDocuments TIncrementalExports::timestampSaved(const QString &name, TDateTime value)
{
    TExportedDocuments out;
    const Lookup *lookup = nullptr;
    for (const Lookup &l : std::as_const(m_lookups)) {
        if (l.last != value)
            continue;
        if (!lookup || l.name == name)
            lookup = &l;
    }
    if (!lookup)
        return out;
    const qint64 at = seconds(value);
    out.at = value;
    for (auto it = lookup->returned.constBegin(); it != lookup->returned.constEnd(); ++it)
        if (*it == at && listable(*it, lookup->readSecond) && !lookup->marked.contains(it.key()))
            out.documents.append({it.key(), win::kUnixDateDelta + double(*it) / kSecondsPerDay});
    for (const TExportedDocuments::Document &d : lookup->carried)
        if (seconds(d.changed) >= at && !lookup->returned.contains(d.key.trimmed()))
            out.documents.append(d);
    for (auto it = lookup->marked.constBegin(); it != lookup->marked.constEnd(); ++it)
        out.documents.append({it.key(), it.value()});
    return out;
}

bool TIncrementalExports::returnedFrom(const QString &kind, const QString &key, QString &store, TDateTime &from,
                                       qint64 &changed) const
{
    const auto it = m_lookups.constFind(kind);
    if (it == m_lookups.constEnd() || it->name.isEmpty())
        return false;
    const auto found = it->returned.constFind(key.trimmed());
    if (found == it->returned.constEnd() || !listable(*found, it->readSecond))
        return false;
    store = it->name;
    from = it->from;
    changed = *found;
    return true;
}

void TIncrementalExports::storeUpdated(const QString &name, TDateTime value, const TExportedDocuments &exported)
{
    for (Read &read : m_reads)
        if (read.name == name && read.value == value)
            read.exported = exported;
}
