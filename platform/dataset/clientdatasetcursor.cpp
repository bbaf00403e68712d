// TClientDataSet: the view of ordered, filtered rows, the cursor over it,
// and rows read by their index in the view.
#include "platform/dataset/clientdataset_p.h"
#include "platform/dataset/datastore.h"

#include <algorithm>

using dsd::Cell;
using dsd::RecRef;

// ------------------------------------------------------------------- view

void TClientDataSet::ensureView() const
{
    if (!m_store)
        return;
    // Either sign is enough to rebuild: the dirty flag, or a store version other than the one the
    // view was built from.
    if (!m_viewDirty && m_viewVersion == m_store->version)
        return;
    const_cast<TClientDataSet *>(this)->rebuildView();
}

// Tests the range row by row, for a range that the index could not resolve. When m_rangeByIndex is
// set, rebuildView has already cut the rows down with equalRange, so every row passes here.
// Otherwise each range column must compare equal to the values held in m_rangeBuffer.
bool TClientDataSet::rangeAccepts(quint32 row) const
{
    if (!m_rangeActive || m_rangeByIndex)
        return true;
    for (int col : m_rangeCols) {
        if (m_store->compareField(col, RecRef{nullptr, row}, RecRef{m_rangeBuffer.get(), 0}, false) != 0)
            return false;
    }
    return true;
}

// Runs the filter predicate on a row without moving the cursor: in state dsFilter, currentCell
// reads from m_filterRow instead of the current row. The old state and filter row are put back on
// both exits, since a throwing predicate would otherwise leave the dataset in dsFilter.
bool TClientDataSet::acceptRow(quint32 row) const
{
    if (!m_filtered || !m_filter)
        return true;
    auto *self = const_cast<TClientDataSet *>(this);
    const TDataSetState saved = m_state;
    const qint64 savedRow = m_filterRow;
    self->m_state = dsFilter;
    self->m_filterRow = row;
    bool accept = false;
    try {
        accept = m_filter(*self);
    } catch (...) {
        self->m_state = saved;
        self->m_filterRow = savedRow;
        throw;
    }
    self->m_state = saved;
    self->m_filterRow = savedRow;
    return accept;
}

// Builds the view from the physical order or the index order; m_store must be set. Without a scan
// the view is a window straight into that base vector, with no copy, so it holds only while the
// vector is unchanged. With a scan the accepted row numbers are collected in m_filteredRows.
void TClientDataSet::rebuildView()
{
    dsd::Store &s = *m_store;
    const std::vector<quint32> *base = &s.physical;
    if (m_index) {
        s.ensureBuilt(*m_index);
        base = &m_index->order;
    }
    // The rows taken are the half-open span lo to hi. If equalRange gives 3 and 7, the view has 4
    // rows and m_viewOffset is 3, so index position 5 is view position 2.
    qsizetype lo = 0, hi = qsizetype(base->size());
    if (m_rangeActive && m_rangeByIndex)
        std::tie(lo, hi) = s.equalRange(*m_index, *m_rangeBuffer, int(m_rangeCols.size()));
    const bool scan = (m_filtered && m_filter) || (m_rangeActive && !m_rangeByIndex);
    // Mark the view current first: the filter predicate reads fields.
    m_viewVersion = s.version;
    m_viewDirty = false;
    if (scan) {
        // The view is emptied but already marked current, so a predicate that asks for the view,
        // for example through RecordCount, sees no rows instead of starting another rebuild.
        m_filteredRows.clear();
        m_viewData = nullptr;
        m_viewSize = 0;
        std::vector<quint32> rows;
        rows.reserve(size_t(hi - lo));
        try {
            for (qsizetype i = lo; i < hi; ++i) {
                const quint32 r = (*base)[size_t(i)];
                // The range is tested first, so the predicate runs only for rows inside it.
                if (rangeAccepts(r) && acceptRow(r))
                    rows.push_back(r);
            }
        } catch (...) {
            m_viewDirty = true; // try again next time, do not show a half view
            throw;
        }
        // Swap before taking data(), because the pointer must refer to the member's storage and
        // not to the local vector that is about to go away.
        m_filteredRows.swap(rows);
        m_viewData = m_filteredRows.data();
        m_viewSize = qsizetype(m_filteredRows.size());
        m_viewIsRange = false;
        m_viewOffset = 0;
    } else {
        m_viewData = base->data() + lo;
        m_viewSize = hi - lo;
        m_viewIsRange = true;
        m_viewOffset = lo;
    }
    m_viewVersion = s.version;
    // Must come last, as it looks up the current row through the new view pointer, size and
    // offset.
    refindCurrent();
}

// Keeps the cursor on the same record after a rebuild. The record is identified by slot and stamp,
// not by position, so it is found again when the order or the filter has changed.
void TClientDataSet::refindCurrent() const
{
    if (m_viewSize == 0) {
        m_pos = -1;
        m_curStamp = 0;
        return;
    }
    dsd::Store &s = *m_store;
    if (m_curStamp != 0 && s.live(m_curRow, m_curStamp)) {
        // Cheapest case first: the row still stands where it was.
        if (m_pos >= 0 && m_pos < m_viewSize && m_viewData[m_pos] == m_curRow)
            return;
        // A scanned view needs a linear search, so its last row is tried before the walk from the
        // front.
        const qsizetype found =
            (!m_viewIsRange && m_viewData[m_viewSize - 1] == m_curRow) ? m_viewSize - 1 : positionInView(m_curRow);
        if (found >= 0) {
            m_pos = found;
            return;
        }
    }
    // The current row is gone or hidden: stay at the same place.
    m_pos = std::clamp<qsizetype>(m_pos, 0, m_viewSize - 1);
    // Take over whichever row now stands at the clamped position. With 5 rows and the cursor at 4,
    // losing the last row clamps to 3; losing the row at 2 keeps 2, which is now the row that
    // followed it.
    m_curRow = m_viewData[m_pos];
    m_curStamp = s.stamps[m_curRow];
}

// Moves the cursor within the view as it stands, so callers run ensureView first. An out-of-range
// position, -1 included, means no current row and is stored as position -1 with stamp 0. The Bof
// and Eof flags and the notifications are left to the caller.
void TClientDataSet::setPosition(qsizetype pos)
{
    if (pos < 0 || pos >= m_viewSize) {
        m_pos = -1;
        m_curStamp = 0;
        return;
    }
    m_pos = pos;
    m_curRow = m_viewData[pos];
    m_curStamp = m_store->stamps[m_curRow];
}

qsizetype TClientDataSet::positionInView(quint32 row) const
{
    dsd::Store &s = *m_store;
    if (m_viewIsRange) {
        // The store reports a position in the whole base order, and subtracting the offset makes
        // it relative to the view. The final comparison rejects a position that falls in the
        // window but holds another row.
        const qsizetype p = (m_index ? s.indexPosition(*m_index, row) : s.physicalPosition(row)) - m_viewOffset;
        return (p >= 0 && p < m_viewSize && m_viewData[p] == row) ? p : -1;
    }
    const quint32 *end = m_viewData + m_viewSize;
    const quint32 *it = std::find(m_viewData, end, row);
    return it == end ? -1 : it - m_viewData;
}

bool TClientDataSet::hasCurrentRow() const
{
    // Has to run before m_pos is tested, since a rebuild can move the cursor or clear it.
    ensureView();
    return m_store && m_pos >= 0 && m_pos < m_viewSize;
}

// The result refers either to the edit buffer or to the caller's scratch, so it must not outlive
// them. Edit and insert states read the buffer, which makes unsaved values visible. The filter
// state is handled before hasCurrentRow because the row under test has nothing to do with the
// cursor.
const Cell &TClientDataSet::currentCell(int col, Cell &scratch) const
{
    if (m_state == dsEdit || m_state == dsInsert)
        return (*m_buffer)[size_t(col)];
    if (!m_store) {
        scratch.clear();
        return scratch;
    }
    if (m_state == dsFilter) {
        m_store->readCell(quint32(m_filterRow), col, scratch);
        return scratch;
    }
    if (!hasCurrentRow()) {
        scratch.clear();
        return scratch;
    }
    m_store->readCell(m_curRow, col, scratch);
    return scratch;
}

// While editing, reads the stored row and bypasses the buffer, which holds the new values. An
// inserted record has no stored row and gives null, as does an edited row that is no longer live.
QVariant TClientDataSet::oldValueOf(const TField &field) const
{
    if (m_state == dsInsert || !m_store)
        return TField::nullValue();
    if (m_state == dsEdit) {
        if (!m_store->live(m_curRow, m_curStamp))
            return TField::nullValue();
        Cell c;
        m_store->readCell(m_curRow, field.m_col, c);
        return field.variantOf(c);
    }
    return field.Value();
}

// Follows the same rules as oldValueOf but hands out the raw cell, with a cleared scratch standing
// for null.
const Cell &TClientDataSet::OldFieldCell(const TField &field, Cell &scratch) const
{
    if (m_state == dsInsert || !m_store || (m_state == dsEdit && !m_store->live(m_curRow, m_curStamp))) {
        scratch.clear();
        return scratch;
    }
    if (m_state == dsEdit) {
        m_store->readCell(m_curRow, field.m_col, scratch);
        return scratch;
    }
    return currentCell(field.m_col, scratch);
}

// An invalid QVariant tells the caller that the column has not been assigned in the current edit
// or insert.
QVariant TClientDataSet::newValueOf(const TField &field) const
{
    if ((m_state == dsEdit || m_state == dsInsert) && m_assigned[size_t(field.m_col)])
        return field.variantOf((*m_buffer)[size_t(field.m_col)]);
    return QVariant();
}

// Writes take one of two paths. In browse state with m_storeDirect set, the cell goes straight to
// the store, without OnValidate, OnChange or the modified flag. Otherwise the dataset must be in
// edit or insert state and the cell goes to the buffer.
void TClientDataSet::setFieldCell(TField &field, Cell &&cell)
{
    const bool direct = m_storeDirect && m_state == dsBrowse;
    if (!direct && m_state != dsEdit && m_state != dsInsert) {
        throw EDatabaseError(m_name.isEmpty() ? QStringLiteral("Dataset not in edit or insert mode")
                                              : QStringLiteral("%1: Dataset not in edit or insert mode").arg(m_name));
    }
    if (field.m_readOnly)
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(field.DisplayName()));
    if (direct) {
        // A null direct target stands for the current row.
        const bool current = m_directTarget.isNull();
        const quint32 row = current ? m_curRow : m_directTarget.row;
        if ((current && !hasCurrentRow()) || !m_store->live(row, current ? m_curStamp : m_directTarget.stamp))
            throw EDatabaseError(QStringLiteral("%1: Record not found").arg(m_name));
        m_store->updateCell(row, field.m_col, cell);
        return;
    }
    Cell &target = (*m_buffer)[size_t(field.m_col)];
    // The new value is in place before OnValidate runs, so a handler that reads the field sees it.
    // If the handler throws, the old value returns and the assigned and modified marks stay as
    // they were.
    Cell old = std::move(target);
    target = std::move(cell);
    if (field.OnValidate) {
        try {
            field.OnValidate(field);
        } catch (...) {
            target = std::move(old);
            throw;
        }
    }
    // The flag keeps m_assignedCols free of duplicates: assigning column 2 three times lists it
    // once.
    if (!m_assigned[size_t(field.m_col)]) {
        m_assigned[size_t(field.m_col)] = 1;
        m_assignedCols.push_back(field.m_col);
    }
    m_modified = true;
    if (field.OnChange)
        field.OnChange(field);
    DataEvent(deFieldChange, &field);
}

// ----------------------------------------------------------------- cursor

void TClientDataSet::First()
{
    checkActive();
    CheckBrowseMode();
    DoBeforeScroll();
    // Comes after DoBeforeScroll so that changes made by a handler are in the view before its size
    // is used.
    ensureView();
    setPosition(m_viewSize > 0 ? 0 : -1);
    // Bof is set at once, but Eof only for an empty view. On a single row, Eof turns true only
    // when Next tries to go further.
    m_bof = true;
    m_eof = m_viewSize == 0;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

void TClientDataSet::Last()
{
    checkActive();
    CheckBrowseMode();
    DoBeforeScroll();
    ensureView();
    // An empty view gives -1 here, which setPosition turns into no current row.
    setPosition(m_viewSize - 1);
    m_eof = true;
    m_bof = m_viewSize == 0;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

// Returns the number of rows really moved, negative when going back. From position 3 of 5 rows,
// MoveBy(4) aims at 7, stops at 4, sets Eof and returns 1. Landing exactly on the last row leaves
// Eof false, so a loop that runs until Eof still handles that row.
int TClientDataSet::MoveBy(int distance)
{
    checkActive();
    CheckBrowseMode();
    if (distance == 0)
        return 0;
    DoBeforeScroll();
    ensureView();
    if (m_viewSize == 0) {
        m_bof = m_eof = true;
        return 0;
    }
    if ((distance > 0 && m_eof) || (distance < 0 && m_bof))
        return 0;
    const qsizetype from = std::max<qsizetype>(m_pos, 0);
    qsizetype to = from + distance;
    m_bof = m_eof = false;
    if (to >= m_viewSize) {
        to = m_viewSize - 1;
        m_eof = true;
    } else if (to < 0) {
        to = 0;
        m_bof = true;
    }
    setPosition(to);
    DataEvent(deDataSetScroll);
    DoAfterScroll();
    return int(to - from);
}

void TClientDataSet::Next() { MoveBy(1); }

void TClientDataSet::Prior() { MoveBy(-1); }

bool TClientDataSet::Eof() const
{
    if (!Active())
        return true;
    if (m_state == dsInsert)
        return false;
    ensureView();
    // The size test covers a view that became empty without a cursor move, for instance through a
    // filter, when the flag itself was not updated.
    return m_viewSize == 0 || m_eof;
}

bool TClientDataSet::Bof() const
{
    if (!Active())
        return true;
    if (m_state == dsInsert)
        return false;
    ensureView();
    return m_viewSize == 0 || m_bof;
}

bool TClientDataSet::IsEmpty() const
{
    if (!Active())
        return true;
    // The record being inserted is not in the view yet, but it counts as content.
    if (m_state == dsInsert)
        return false;
    ensureView();
    return m_viewSize == 0;
}

// Counts the rows left by range and filter, not those in the store; a record being inserted is not
// included.
int TClientDataSet::RecordCount() const
{
    if (!Active())
        return 0;
    ensureView();
    return int(m_viewSize);
}

int TClientDataSet::RecNo() const
{
    if (!Active())
        return -1;
    ensureView();
    // Numbers start at 1. With 5 rows, an appended record reports 6, and one inserted at position
    // 2 reports 3.
    if (m_state == dsInsert)
        return m_insertAppend ? int(m_viewSize) + 1 : int(std::max<qsizetype>(m_pos, 0)) + 1;
    return hasCurrentRow() ? int(m_pos) + 1 : -1;
}

void TClientDataSet::SetRecNo(int recNo)
{
    checkActive();
    CheckBrowseMode();
    ensureView();
    if (m_viewSize == 0)
        return;
    // Out-of-range numbers are clamped: with 8 rows, 20 goes to position 7 and 0 goes to position
    // 0. Reaching an end this way sets neither Bof nor Eof.
    const qsizetype to = std::clamp<qsizetype>(recNo - 1, 0, m_viewSize - 1);
    if (to == m_pos)
        return;
    DoBeforeScroll();
    setPosition(to);
    m_bof = m_eof = false;
    DataEvent(deDataSetScroll);
    DoAfterScroll();
}

int TClientDataSet::CurrentRow() const
{
    if (!Active())
        return -1;
    return hasCurrentRow() ? int(m_pos) : -1;
}

// Holds slot and stamp instead of the position, so the bookmark still names the same record after
// the view is reordered.
TBookmark TClientDataSet::BookmarkAtRow(int row) const
{
    if (!Active())
        return TBookmark{};
    ensureView();
    if (row < 0 || row >= m_viewSize)
        return TBookmark{};
    const quint32 slot = m_viewData[row];
    return TBookmark{slot, m_store->stamps[slot]};
}

TBookmark TClientDataSet::GetBookmark() const
{
    if (!Active() || !hasCurrentRow())
        return TBookmark{};
    return TBookmark{m_curRow, m_curStamp};
}

bool TClientDataSet::BookmarkValid(const TBookmark &bookmark) const
{
    if (!Active() || bookmark.isNull() || !m_store->live(bookmark.row, bookmark.stamp))
        return false;
    ensureView();
    // A live record that the range or filter hides is not a valid target either.
    return positionInView(bookmark.row) >= 0;
}

void TClientDataSet::GotoBookmark(const TBookmark &bookmark)
{
    checkActive();
    CheckBrowseMode();
    if (!BookmarkValid(bookmark))
        throw EDatabaseError(QStringLiteral("Invalid bookmark"));
    DoBeforeScroll();
    m_curRow = bookmark.row;
    m_curStamp = bookmark.stamp;
    // Clearing the position makes refindCurrent search for the bookmarked row.
    m_pos = -1;
    refindCurrent();
    m_bof = m_eof = false;
    DataEvent(deDataSetScroll);
    DoAfterScroll();
}

// Orders by place in the view. A null bookmark sorts before others; a row outside the view has
// position -1, so it sorts before visible rows and ties with another such row.
int TClientDataSet::CompareBookmarks(const TBookmark &a, const TBookmark &b) const
{
    if (a == b)
        return 0;
    if (a.isNull() || b.isNull())
        return a.isNull() ? -1 : 1;
    ensureView();
    const qsizetype pa = positionInView(a.row);
    const qsizetype pb = positionInView(b.row);
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

// ------------------------------------------------------------ rows by index

const Cell *TClientDataSet::cellAtRow(int row, const TField &field, Cell &scratch) const
{
    if (!Active())
        return nullptr;
    ensureView();
    if (row < 0 || row >= m_viewSize)
        return nullptr;
    // The row being edited is read from the buffer, so row-wise readers see the same unsaved
    // values as currentCell.
    if (m_state == dsEdit && row == m_pos)
        return &(*m_buffer)[size_t(field.m_col)];
    m_store->readCell(m_viewData[row], field.m_col, scratch);
    return &scratch;
}

QVariant TClientDataSet::ValueAtRow(int row, int fieldIndex) const
{
    const TField *f = Fields(fieldIndex);
    // Must live until the conversion is done, because the returned pointer may refer to it.
    Cell scratch;
    const Cell *c = cellAtRow(row, *f, scratch);
    return c ? f->variantOf(*c) : TField::nullValue();
}

QString TClientDataSet::TextAtRow(int row, int fieldIndex) const
{
    const TField *f = Fields(fieldIndex);
    Cell scratch;
    const Cell *c = cellAtRow(row, *f, scratch);
    return c ? f->textOf(*c) : QString();
}

bool TClientDataSet::IsNullAtRow(int row, int fieldIndex) const
{
    const TField *f = Fields(fieldIndex);
    Cell scratch;
    const Cell *c = cellAtRow(row, *f, scratch);
    // A row outside the view, or a closed dataset, counts as null.
    return !c || c->null;
}
