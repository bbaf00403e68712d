/*
 * Keeps table rows column by column, with sorted indexes over them. A row is a slot number valid
 * in each column; physical lists the live slots in their natural order, freeSlots those to reuse,
 * and stamps the order of adding, which settles equal keys. The methods that add, change or remove
 * rows also keep the built indexes and the position cache right and give the store a new version,
 * by which the folded look-ups see that they are stale. Uniqueness is not enforced by the writes:
 * a caller asks violatedIndex first.
 */
#include "platform/dataset/datastore.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <atomic>

namespace dsd {

Kind kindOf(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint: return Kind::Int;
    case ftBoolean: return Kind::Bool;
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return Kind::Float;
    default: return Kind::Str;
    }
}

QString foldedText(const QString &s)
{
    // Goes by code points, not QChars, so that a character stored as a surrogate pair is folded as
    // one.
    QString out;
    out.reserve(s.size());
    for (const char32_t c : s.toUcs4())
        out.append(QChar::fromUcs4(QChar::toCaseFolded(c)));
    return out;
}

int compareText(const QString &a, const QString &b, bool ci)
{
    // Swedish collation as the primary order; texts it holds equal (letter
    // case under `ci`, ignorable characters) are ordered by code so that
    // equal keys are exactly the equal texts (ignoring case under `ci`).
    static const QCollator sensitive = [] {
        QCollator c(QLocale(QStringLiteral("sv_SE")));
        c.setCaseSensitivity(Qt::CaseSensitive);
        return c;
    }();
    static const QCollator insensitive = [] {
        QCollator c(QLocale(QStringLiteral("sv_SE")));
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    // An empty text sorts before any other: "" against "a" gives 0 - 1 = -1, and two empty texts
    // give 0.
    if (a.isEmpty() || b.isEmpty())
        return int(!a.isEmpty()) - int(!b.isEmpty());
    // Texts equal by code (ignoring case under `ci`) are equal to the
    // collation too: the look-up of an existing key needs no collation.
    const int d = QString::compare(a, b, ci ? Qt::CaseInsensitive : Qt::CaseSensitive);
    if (d == 0)
        return 0;
    const int c = (ci ? insensitive : sensitive).compare(a, b);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return d < 0 ? -1 : 1;
}

quint64 Store::nextVersion()
{
    // One counter serves all stores, so two stores never get the same version number.
    static std::atomic<quint64> last{0};
    return ++last;
}

void Store::addColumn(const QString &name, TFieldType type)
{
    Column c;
    c.name = name;
    c.type = type;
    c.kind = kindOf(type);
    // Existing rows get a null in the new column. Its vectors must be as long as stamps, since
    // slot numbers index them directly.
    const size_t n = stamps.size();
    if (c.kind == Kind::Str) {
        c.str.resize(n);
    } else {
        c.num.resize(n, Num{0});
        c.null.resize(n, 1);
    }
    cols.push_back(std::move(c));
}

int Store::columnOf(const QString &name) const
{
    for (size_t i = 0; i < cols.size(); ++i) {
        if (cols[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

bool Store::isNull(const RecRef &r, int col) const
{
    // A buffer cell carries its own null flag. In a stored text column there is none: an empty
    // text is the null.
    if (r.buf)
        return (*r.buf)[size_t(col)].null;
    const Column &c = cols[size_t(col)];
    return c.kind == Kind::Str ? c.str[r.row].isEmpty() : c.null[r.row] != 0;
}

const QString &Store::str(const RecRef &r, int col) const
{
    // The column must be of the text kind, as others leave str empty. The reference points into
    // the buffer or column and lasts only until that is changed.
    if (r.buf)
        return (*r.buf)[size_t(col)].s;
    return cols[size_t(col)].str[r.row];
}

Num Store::num(const RecRef &r, int col) const
{
    if (r.buf)
        return (*r.buf)[size_t(col)].n;
    return cols[size_t(col)].num[r.row];
}

void Store::readCell(quint32 row, int col, Cell &out) const
{
    const Column &c = cols[size_t(col)];
    if (c.kind == Kind::Str) {
        // The member that the kind does not use is reset as well, so that a reused cell keeps
        // nothing of its former value.
        out.s = c.str[row];
        out.n.i = 0;
        out.null = out.s.isEmpty();
    } else {
        out.s = QString();
        out.n = c.num[row];
        out.null = c.null[row] != 0;
    }
}

int Store::compareField(int col, const RecRef &a, const RecRef &b, bool ci) const
{
    const bool na = isNull(a, col);
    const bool nb = isNull(b, col);
    // Nulls sort before values: null against a value gives 0 - 1 = -1. Two nulls are equal, so
    // they also clash in a unique index.
    if (na || nb)
        return int(!na) - int(!nb);
    const Column &c = cols[size_t(col)];
    switch (c.kind) {
    case Kind::Str: return compareText(str(a, col), str(b, col), ci);
    case Kind::Int:
    case Kind::Bool: {
        const qint64 x = num(a, col).i, y = num(b, col).i;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case Kind::Float: {
        const double x = num(a, col).d, y = num(b, col).d;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    }
    return 0;
}

int Store::compareKey(const Index &ix, const RecRef &a, const RecRef &b, int n) const
{
    const bool ci = ix.options.testFlag(ixCaseInsensitive);
    // A negative n compares the whole key, and a larger n than the key has is cut to its length.
    // For fields {2, 0}, n = 1 compares column 2 alone.
    const size_t count = n < 0 ? ix.fields.size() : std::min(ix.fields.size(), size_t(n));
    for (size_t i = 0; i < count; ++i) {
        const int c = compareField(ix.fields[i], a, b, ci);
        // Descending turns the order of the nulls too, which then come last.
        if (c != 0)
            return ix.options.testFlag(ixDescending) ? -c : c;
    }
    return 0;
}

int Store::compareOrder(const Index &ix, quint32 a, quint32 b) const
{
    const int c = compareKey(ix, RecRef{nullptr, a}, RecRef{nullptr, b});
    if (c != 0)
        return c;
    // Live rows have different stamps, so no two of them tie and a binary search can find one
    // exact row. The stamp order is not turned by ixDescending: among equal keys the older row
    // stays first.
    return stamps[a] < stamps[b] ? -1 : (stamps[a] > stamps[b] ? 1 : 0);
}

void Store::ensureBuilt(Index &ix)
{
    if (ix.built)
        return;
    // Starts from the live slots, so whatever happened to the rows while the index was unbuilt
    // needs no catching up. The stamps leave no ties, so the sort need not be stable.
    ix.order = physical;
    std::sort(ix.order.begin(), ix.order.end(), [&](quint32 a, quint32 b) { return compareOrder(ix, a, b) < 0; });
    ix.built = true;
}

qsizetype Store::indexPosition(Index &ix, quint32 row)
{
    ensureBuilt(ix);
    // Searches by the row's present cells, so a row must be taken out of an index before its key
    // is written; afterwards the search would look in the wrong place.
    auto it = std::lower_bound(ix.order.begin(), ix.order.end(), row,
                               [&](quint32 x, quint32 r) { return compareOrder(ix, x, r) < 0; });
    if (it == ix.order.end() || *it != row)
        return -1;
    return qsizetype(it - ix.order.begin());
}

qsizetype Store::physicalPosition(quint32 row)
{
    if (!m_physPosValid) {
        m_physPos.assign(stamps.size(), 0);
        for (size_t i = 0; i < physical.size(); ++i)
            m_physPos[physical[i]] = quint32(i);
        m_physPosValid = true;
    }
    // Free slots have 0 in the cache, hence the check back through physical. With physical {4, 1},
    // free slot 2 maps to position 0, which holds 4, and the answer is -1.
    if (row >= m_physPos.size() || m_physPos[row] >= physical.size() || physical[m_physPos[row]] != row)
        return -1;
    return qsizetype(m_physPos[row]);
}

std::pair<qsizetype, qsizetype> Store::equalRange(Index &ix, const Buffer &key, int n)
{
    ensureBuilt(ix);
    const RecRef k{&key, 0};
    // The 0 passed as the searched value is a dummy; the comparison uses k. The result is half
    // open: with keys 3, 5, 5, 8, key 5 gives {1, 3} and key 6 the empty range {3, 3}.
    auto lo = std::lower_bound(ix.order.begin(), ix.order.end(), 0, [&](quint32 x, int) {
        return compareKey(ix, RecRef{nullptr, x}, k, n) < 0;
    });
    auto hi = std::upper_bound(lo, ix.order.end(), 0, [&](int, quint32 x) {
        return compareKey(ix, k, RecRef{nullptr, x}, n) < 0;
    });
    return {qsizetype(lo - ix.order.begin()), qsizetype(hi - ix.order.begin())};
}

Index *Store::violatedIndex(const Buffer &buf, qint64 self)
{
    for (auto &p : indexes) {
        Index &ix = *p;
        if (ix.deleted || (!ix.options.testFlag(ixUnique) && !ix.options.testFlag(ixPrimary)))
            continue;
        const auto [lo, hi] = equalRange(ix, buf, -1);
        for (qsizetype i = lo; i < hi; ++i) {
            // The row being edited may match its own stored key. A negative self equals no slot,
            // so any hit then counts as a clash.
            if (qint64(ix.order[size_t(i)]) != self)
                return &ix;
        }
    }
    return nullptr;
}

void Store::writeCell(quint32 row, int col, const Cell &c)
{
    Column &column = cols[size_t(col)];
    // The mark lets clearRows empty just the columns that took a value.
    if (!c.null)
        markUsed(column, col);
    if (column.kind == Kind::Str) {
        column.str[row] = c.null ? QString() : c.s;
    } else {
        column.num[row] = c.null ? Num{0} : c.n;
        column.null[row] = c.null ? 1 : 0;
    }
}

quint32 Store::addRow(const Buffer &buf, qsizetype physPos, const std::vector<int> *valued)
{
    quint32 row;
    if (!freeSlots.empty()) {
        row = freeSlots.back();
        freeSlots.pop_back();
        // A freed slot (cleared by deleteRow or clearRows) holds empty cells.
        if (valued) {
            // The list must name every column that has a value in buf, as a value left out of it
            // is not stored. It is a shortcut for reused slots; the growing branch below goes
            // through all columns.
            for (const int col : *valued)
                if (!buf[size_t(col)].null)
                    writeCell(row, col, buf[size_t(col)]);
        } else {
            for (size_t i = 0; i < cols.size(); ++i)
                if (!buf[i].null)
                    writeCell(row, int(i), buf[i]);
        }
    } else {
        // Each column grows by the row's cell.
        row = quint32(stamps.size());
        stamps.push_back(0);
        for (size_t i = 0; i < cols.size(); ++i) {
            Column &c = cols[i];
            const Cell &cell = buf[i];
            if (!cell.null)
                markUsed(c, int(i));
            if (c.kind == Kind::Str) {
                if (cell.null)
                    c.str.emplace_back();
                else
                    c.str.push_back(cell.s);
            } else {
                c.num.push_back(cell.null ? Num{0} : cell.n);
                c.null.push_back(cell.null ? 1 : 0);
            }
        }
    }
    // Set before the indexes are touched, because compareOrder reads it to place the row.
    stamps[row] = nextStamp++;
    // A position outside the list appends, which keeps the position cache usable. An insertion
    // shifts the rows behind it, so the cache is dropped: row 9 at position 1 of {4, 7} gives {4,
    // 9, 7}.
    if (physPos < 0 || physPos >= qsizetype(physical.size())) {
        physical.push_back(row);
        if (m_physPosValid) {
            if (m_physPos.size() < stamps.size())
                m_physPos.resize(stamps.size());
            m_physPos[row] = quint32(physical.size() - 1);
        }
    } else {
        physical.insert(physical.begin() + physPos, row);
        m_physPosValid = false;
    }
    for (auto &p : indexes) {
        Index &ix = *p;
        if (!ix.built)
            continue;
        // The newest row goes after every row with an equal key.
        auto it = std::upper_bound(ix.order.begin(), ix.order.end(), row,
                                   [&](quint32 r, quint32 x) { return compareOrder(ix, r, x) < 0; });
        ix.order.insert(it, row);
    }
    const quint64 next = nextVersion();
    for (FoldedLookup &f : folded) {
        // A look-up that was current takes the new row and the coming version, which saves a full
        // rebuild. A stale one is left for foldedRows to rebuild.
        if (f.version != version)
            continue;
        f.rows[foldedText(cols[size_t(f.col)].str[row])].push_back(row);
        f.version = next;
    }
    version = next;
    return row;
}

void Store::updateRow(quint32 row, const Buffer &buf, const std::vector<quint8> &assigned)
{
    // Take the row out of every index whose key it changes, write, put back.
    std::vector<Index *> moved;
    for (auto &p : indexes) {
        Index &ix = *p;
        if (!ix.built)
            continue;
        bool touches = false;
        for (int f : ix.fields) {
            // Letter case counts here even for an index that ignores it. At worst the row is taken
            // out and put back at the same place.
            if (assigned[size_t(f)] && compareField(f, RecRef{nullptr, row}, RecRef{&buf, 0}, false) != 0) {
                touches = true;
                break;
            }
        }
        if (!touches)
            continue;
        const qsizetype pos = indexPosition(ix, row);
        if (pos >= 0)
            ix.order.erase(ix.order.begin() + pos);
        moved.push_back(&ix);
    }
    // Written only after the row has left the affected indexes, whose searches needed the old
    // values. An assigned null is written too and clears the cell.
    for (size_t i = 0; i < cols.size(); ++i) {
        if (assigned[i])
            writeCell(row, int(i), buf[i]);
    }
    for (Index *ix : moved)
        reinsert(*ix, row);
    version = nextVersion();
}

void Store::reinsert(Index &ix, quint32 row)
{
    // The row keeps its stamp, so among equal keys it lands by age and not at the end as a new row
    // does.
    auto it = std::lower_bound(ix.order.begin(), ix.order.end(), row,
                               [&](quint32 x, quint32 r) { return compareOrder(ix, x, r) < 0; });
    ix.order.insert(it, row);
}

void Store::updateCell(quint32 row, int col, const Cell &c)
{
    // Out of every index over the column, written, put back in order.
    std::vector<Index *> moved;
    for (auto &p : indexes) {
        Index &ix = *p;
        if (!ix.built || std::find(ix.fields.begin(), ix.fields.end(), col) == ix.fields.end())
            continue;
        const qsizetype pos = indexPosition(ix, row);
        if (pos >= 0)
            ix.order.erase(ix.order.begin() + pos);
        moved.push_back(&ix);
    }
    writeCell(row, col, c);
    for (Index *ix : moved)
        reinsert(*ix, row);
    version = nextVersion();
}

void Store::deleteRow(quint32 row)
{
    // The indexes come first, since finding the row in them needs its cells and stamp. The row
    // must be live: a slot freed twice would later be given to two rows.
    for (auto &p : indexes) {
        Index &ix = *p;
        if (!ix.built)
            continue;
        const qsizetype pos = indexPosition(ix, row);
        if (pos >= 0)
            ix.order.erase(ix.order.begin() + pos);
    }
    const qsizetype pp = physicalPosition(row);
    if (pp >= 0) {
        physical.erase(physical.begin() + pp);
        // Removing the last row leaves the other positions right: from {4, 1, 6}, slot 6 goes at
        // position 2, which equals the new size, and the cache stays valid.
        if (pp != qsizetype(physical.size()))
            m_physPosValid = false;
    }
    // addRow skips the nulls when it reuses a slot, so a value left here would show up in the next
    // row.
    for (size_t i = 0; i < cols.size(); ++i)
        writeCell(row, int(i), Cell{});
    stamps[row] = 0;
    freeSlots.push_back(row);
    version = nextVersion();
}

void Store::clearRows()
{
    // A table emptied and filled again row by row (a head per record read)
    // keeps the room of a small table; a large one gives its memory back.
    constexpr size_t keep = 64;
    // Capacity decides, not the number of rows: a table that once grew past the limit is freed
    // even when few rows remain.
    if (stamps.capacity() > keep) {
        usedCols.clear();
        for (Column &c : cols) {
            c.used = false;
            c.str.clear();
            c.num.clear();
            c.null.clear();
            c.str.shrink_to_fit();
            c.num.shrink_to_fit();
            c.null.shrink_to_fit();
        }
        stamps.clear();
        stamps.shrink_to_fit();
        freeSlots.clear();
        freeSlots.shrink_to_fit();
        physical.clear();
        physical.shrink_to_fit();
    } else {
        // The small table keeps its slots, emptied and free, so that the
        // rows it takes next write their values only instead of growing
        // every column. Free slots are empty already: the live ones are
        // emptied, in the columns that took a value (a wide table's other
        // columns are not visited).
        for (const int col : usedCols) {
            Column &c = cols[size_t(col)];
            c.used = false;
            if (physical.empty())
                continue;
            if (c.kind == Kind::Str) {
                for (const quint32 row : physical)
                    if (!c.str[row].isNull())
                        c.str[row] = QString();
            } else {
                for (const quint32 row : physical) {
                    c.num[row] = Num{0};
                    c.null[row] = 1;
                }
            }
        }
        usedCols.clear();
        // Pushed in reverse because addRow takes from the back: physical {0, 1, 2} is pushed as 2,
        // 1, 0, and the next row gets slot 0 again.
        for (auto it = physical.rbegin(); it != physical.rend(); ++it) {
            stamps[*it] = 0;
            freeSlots.push_back(*it);
        }
        physical.clear();
    }
    m_physPos.clear();
    // An empty cache is right for an empty table, and addRow extends it as rows are appended.
    m_physPosValid = true;
    for (auto &p : indexes) {
        p->order.clear();
        // This includes the unique indexes; the next check sorts them again through equalRange.
        p->built = false;
    }
    version = nextVersion();
}

void Store::addFoldedLookup(int col)
{
    for (const FoldedLookup &f : folded) {
        if (f.col == col)
            return;
    }
    FoldedLookup f;
    f.col = col;
    folded.push_back(std::move(f));
}

const std::vector<quint32> *Store::foldedRows(int col, const QString &key)
{
    // An empty list means that no row has the key, a null result that the column has no look-up.
    // The list belongs to the look-up and must not be kept across changes to the store.
    static const std::vector<quint32> none;
    for (FoldedLookup &f : folded) {
        if (f.col != col)
            continue;
        // Any write but addRow leaves the look-up behind the store's version, and it is then
        // rebuilt from the live rows at the next question.
        if (f.version != version) {
            f.rows.clear();
            const std::vector<QString> &texts = cols[size_t(col)].str;
            for (quint32 row : physical)
                f.rows[foldedText(texts[row])].push_back(row);
            f.version = version;
        }
        const auto it = f.rows.constFind(foldedText(key));
        return it == f.rows.cend() ? &none : &*it;
    }
    return nullptr;
}

Index *Store::addIndex(const QString &name, std::vector<int> fields, TIndexOptions options)
{
    auto ix = std::make_unique<Index>();
    ix->name = name;
    ix->fields = std::move(fields);
    ix->options = options;
    // The index lives on the heap behind a unique_ptr, so this pointer stays good when the vector
    // of indexes grows.
    Index *raw = ix.get();
    indexes.push_back(std::move(ix));
    // Unique indexes are checked on every post, so keep them built.
    if (options.testFlag(ixUnique) || options.testFlag(ixPrimary))
        ensureBuilt(*raw);
    return raw;
}

Index *Store::findIndex(const QString &name) const
{
    for (const auto &p : indexes) {
        if (!p->temporary && !p->deleted && p->name.compare(name, Qt::CaseInsensitive) == 0)
            return p.get();
    }
    return nullptr;
}

Index *Store::acquireTemporary(const std::vector<int> &fields, TIndexOptions options)
{
    for (const auto &p : indexes) {
        // Shared between callers that want the same fields in the same order with equal options;
        // {1, 2} and {2, 1} are two indexes. Each call must be matched by one release.
        if (p->temporary && p->fields == fields && p->options == options) {
            ++p->uses;
            return p.get();
        }
    }
    Index *ix = addIndex(QString(), fields, options);
    ix->temporary = true;
    ix->uses = 1;
    return ix;
}

void Store::release(Index *ix)
{
    // Null and named indexes are ignored, and their count is not touched. When the last user lets
    // go the index is destroyed, and pointers to it are dead.
    if (!ix || !ix->temporary || --ix->uses > 0)
        return;
    indexes.erase(
        std::remove_if(indexes.begin(), indexes.end(), [&](const std::unique_ptr<Index> &p) { return p.get() == ix; }),
        indexes.end());
}

} // namespace dsd
