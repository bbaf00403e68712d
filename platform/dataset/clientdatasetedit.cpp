// TClientDataSet: inserting, editing, posting and deleting records.
#include "platform/dataset/clientdataset_p.h"
#include "platform/dataset/datastore.h"
#include "platform/win/eabort.h"

#include <algorithm>
#include <iterator>

using dsd::Cell;

// ---------------------------------------------------------------- editing

void TClientDataSet::setState(TDataSetState state)
{
    // Sources hear deUpdateState only on a real change, and m_state is set first so that a
    // listener asking for the state gets the new one.
    if (m_state == state)
        return;
    m_state = state;
    DataEvent(deUpdateState);
}

// Visits only the columns listed in m_assignedCols, so the cost follows the number of assigned
// values. This relies on each set flag in m_assigned having its column in that list; a flag set
// without it would survive into the next record.
void TClientDataSet::resetAssigned()
{
    for (const int col : m_assignedCols)
        m_assigned[size_t(col)] = 0;
    m_assignedCols.clear();
}

void TClientDataSet::clearBuffer()
{
    // Edit loads each cell, so all of them have to be emptied. An insert fills only assigned
    // columns, and the list is still needed for that, which is why resetAssigned comes last.
    if (m_bufferRead) {
        for (Cell &c : *m_buffer)
            c.clear();
        m_bufferRead = false;
    } else {
        // A new record holds values only where it was assigned.
        for (const int col : m_assignedCols)
            (*m_buffer)[size_t(col)].clear();
    }
    resetAssigned();
}

void TClientDataSet::beginInsert(bool append)
{
    checkActive();
    if (m_readOnly)
        throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(m_name));
    // A pending record is posted or cancelled first. If that post throws, the insert doesn't begin
    // and the old record stays in the buffer.
    CheckBrowseMode();
    DoBeforeInsert();
    DoBeforeScroll();
    // Without a current row there is nothing to insert before, so Insert then acts as Append.
    // m_curRow itself is left alone, which lets Cancel fall back to the record that was current.
    m_insertAppend = append || !hasCurrentRow();
    m_insertBefore = m_insertAppend ? -1 : qint64(m_curRow);
    clearBuffer();
    m_modified = false;
    setState(dsInsert);
    m_bof = m_eof = false;
    try {
        DoOnNewRecord();
    } catch (...) {
        // If the new-record hook throws, the state returns to browse and neither deDataSetChange
        // nor the after hooks are sent.
        setState(dsBrowse);
        throw;
    }
    // Defaults and master keys set by DoOnNewRecord don't count as a change, so CheckBrowseMode
    // cancels an untouched new record. Their columns stay in m_assignedCols and are stored if the
    // record is posted.
    m_modified = false;
    DataEvent(deDataSetChange);
    DoAfterInsert();
    DoAfterScroll();
}

void TClientDataSet::Append() { beginInsert(true); }

void TClientDataSet::Insert() { beginInsert(false); }

void TClientDataSet::Edit()
{
    checkActive();
    if (m_state == dsEdit || m_state == dsInsert)
        return;
    if (!hasCurrentRow()) {
        Insert();
        return;
    }
    if (m_readOnly)
        throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(m_name));
    CheckBrowseMode();
    DoBeforeEdit();
    // The whole record is read, not just what will change, because checkRequired and violatedIndex
    // are given the full buffer at post time.
    for (size_t i = 0; i < m_buffer->size(); ++i)
        m_store->readCell(m_curRow, int(i), (*m_buffer)[i]);
    m_bufferRead = true;
    // Loading is not assigning: with the list empty, a Post that follows no assignment writes
    // nothing.
    resetAssigned();
    m_modified = false;
    setState(dsEdit);
    DoAfterEdit();
}

void TClientDataSet::checkRequired() const
{
    // Asked at every post: the required fields are looked for once.
    if (m_requiredVersion != m_fieldsVersion || m_requiredChanged) {
        // The cache is rebuilt when the field list has a new version or a required flag has
        // changed. It holds field positions, which are valid only for that version of m_fields.
        m_requiredFields.clear();
        for (const auto &f : m_fields)
            if (f->m_required)
                m_requiredFields.push_back(f->m_index);
        m_requiredVersion = m_fieldsVersion;
        const_cast<TClientDataSet *>(this)->m_requiredChanged = false;
    }
    for (const int pos : m_requiredFields) {
        const TField &f = *m_fields[size_t(pos)];
        // The buffer is indexed by store column, not by field position, hence m_col here and pos
        // above.
        if ((*m_buffer)[size_t(f.m_col)].null)
            throw EDatabaseError(QStringLiteral("Field '%1' must have a value").arg(f.DisplayName()));
    }
}

// Index violations are looked for before the store is touched, so a refused post leaves the stored
// rows as they were and the buffer ready for another try.
void TClientDataSet::internalPost()
{
    dsd::Store &s = *m_store;
    if (m_state == dsInsert) {
        // A new record has no row of its own, hence -1. An edited one passes its row number below,
        // so that its own stored key isn't taken for a duplicate.
        if (dsd::Index *ix = s.violatedIndex(*m_buffer, -1))
            throw EKeyViolation(ix->name);
        // The row to insert before may have been deleted since Insert was called, which a stamp of
        // 0 shows. The position then stays -1, the same as for Append.
        qsizetype phys = -1;
        if (!m_insertAppend && m_insertBefore >= 0 && quint32(m_insertBefore) < s.stamps.size()
            && s.stamps[size_t(m_insertBefore)] != 0)
            phys = s.physicalPosition(quint32(m_insertBefore));
        // A new record holds values only where it was assigned.
        const quint32 row = s.addRow(*m_buffer, phys, m_bufferRead ? nullptr : &m_assignedCols);
        // Row number and stamp go together: live() checks the pair before an edit is written back.
        m_curRow = row;
        m_curStamp = s.stamps[row];
    } else {
        if (!s.live(m_curRow, m_curStamp))
            throw EDatabaseError(QStringLiteral("%1: Record not found").arg(m_name));
        // Nothing was assigned, so the row is not written and the view need not be rebuilt.
        if (m_assignedCols.empty())
            return;
        if (dsd::Index *ix = s.violatedIndex(*m_buffer, qint64(m_curRow)))
            throw EKeyViolation(ix->name);
        s.updateRow(m_curRow, *m_buffer, m_assigned);
    }
    m_viewDirty = true;
}

void TClientDataSet::AssignedPositions(std::vector<int> &out) const
{
    out.clear();
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    out.reserve(m_assignedCols.size());
    for (const int col : m_assignedCols) {
        // Columns without a field have a negative position and are left out.
        const int pos = m_colField[size_t(col)];
        if (pos >= 0)
            out.push_back(pos);
    }
    // A record's few, mostly in order already.
    for (size_t i = 1; i < out.size(); ++i)
        for (size_t j = i; j > 0 && out[j - 1] > out[j]; --j)
            std::swap(out[j - 1], out[j]);
}

TClientDataSet::TAssignedValues TClientDataSet::AssignedValues() const
{
    // Copies the assigned cells with their field positions, so the result outlasts the clearing of
    // the buffer. Outside edit and insert states it is empty.
    TAssignedValues out;
    if (m_state != dsEdit && m_state != dsInsert)
        return out;
    std::vector<std::pair<int, Cell>> &values = out.m_values;
    values.reserve(m_assignedCols.size());
    for (const int col : m_assignedCols) {
        const int pos = m_colField[size_t(col)];
        if (pos < 0)
            continue;
        // In field order (a record's few, mostly in order already).
        auto at = values.end();
        // Walks back past larger positions: with 2 and 5 already stored, 3 steps over the 5 and
        // goes in between them.
        while (at != values.begin() && std::prev(at)->first > pos)
            --at;
        values.emplace(at, pos, (*m_buffer)[size_t(col)]);
    }
    return out;
}

void TClientDataSet::AssignValues(const TAssignedValues &values)
{
    // Assigns in ascending field position. Each cell is copied first, so the same set of values
    // can be used for several records.
    for (const auto &[pos, cell] : values.m_values)
        Fields(pos)->assign(dsd::Cell(cell));
}

// Stores the new record without the steps of Post: no checkRequired, no violatedIndex call, no
// post hooks and no deDataSetChange. The caller must know that the record is valid. Sources still
// hear the state change, and the view is only marked for rebuilding.
void TClientDataSet::StoreInsertedQuietly()
{
    checkActive();
    if (m_state != dsInsert)
        throw EDatabaseError(QStringLiteral("%1: Dataset not in insert mode").arg(m_name));
    dsd::Store &s = *m_store;
    const quint32 row = s.addRow(*m_buffer, -1);
    m_curRow = row;
    m_curStamp = s.stamps[row];
    m_viewDirty = true;
    clearBuffer();
    m_modified = false;
    setState(dsBrowse);
    m_bof = m_eof = false;
}

void TClientDataSet::StoreTexts(std::initializer_list<std::pair<TField *, QString>> values)
{
    checkActive();
    if (m_state != dsBrowse)
        throw EDatabaseError(QStringLiteral("%1: Record not found").arg(m_name));
    DirectStoreScope direct(*this);
    for (const auto &[field, text] : values)
        field->SetAsString(text);
}

// Asks the question internalPost asks, but stores nothing and doesn't throw. An edit without
// assigned values, or whose row is gone, gives false.
bool TClientDataSet::PendingKeyViolated()
{
    if (!Active() || (m_state != dsEdit && m_state != dsInsert))
        return false;
    dsd::Store &s = *m_store;
    if (m_state == dsInsert)
        return s.violatedIndex(*m_buffer, -1) != nullptr;
    if (!s.live(m_curRow, m_curStamp) || m_assignedCols.empty())
        return false;
    return s.violatedIndex(*m_buffer, qint64(m_curRow)) != nullptr;
}

void TClientDataSet::Post()
{
    checkActive();
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    // The links write their pending values into the record first, so that BeforePost sees them.
    // The checks come after that hook, which can therefore still fill in a required field.
    UpdateRecord();
    DataEvent(deCheckBrowseMode);
    DoBeforePost();
    // An action other than daFail or daAbort runs the checks and the store again, so the handler
    // must have removed the cause or the loop repeats. Without a handler daFail stands and the
    // error goes to the caller. On both ways out by exception the state and the buffer are kept,
    // so the record can be corrected.
    for (;;) {
        try {
            checkRequired();
            internalPost();
            break;
        } catch (const EDatabaseError &e) {
            TDataAction action = daFail;
            if (OnPostError)
                OnPostError(*this, e, action);
            if (action == daFail)
                throw;
            if (action == daAbort)
                throw EAbort();
        }
    }
    // Reached only once the record is stored; until then the buffer holds the only copy of the new
    // values.
    clearBuffer();
    m_modified = false;
    setState(dsBrowse);
    m_bof = m_eof = false;
    ensureView();
    DataEvent(deDataSetChange);
    DoAfterPost();
}

void TClientDataSet::Cancel()
{
    // A closed dataset is in neither state, so Cancel does nothing there instead of throwing.
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    DoBeforeCancel();
    clearBuffer();
    m_modified = false;
    setState(dsBrowse);
    ensureView();
    DataEvent(deDataSetChange);
    DoAfterCancel();
}

void TClientDataSet::Delete()
{
    checkActive();
    // A new record isn't in the store yet, so deleting it means dropping the buffer.
    if (m_state == dsInsert) {
        Cancel();
        return;
    }
    if (!hasCurrentRow())
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on an empty dataset").arg(m_name));
    if (m_readOnly)
        throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(m_name));
    // Sent directly instead of through CheckBrowseMode, because values pending for a record about
    // to be deleted are discarded, not posted.
    DataEvent(deCheckBrowseMode);
    DoBeforeDelete();
    DoBeforeScroll();
    m_store->deleteRow(m_curRow);
    // Stamp 0 marks a deleted row. It is set before setState sends its event, so the current
    // position no longer passes for a stored record.
    m_curStamp = 0;
    clearBuffer();
    m_modified = false;
    setState(dsBrowse);
    m_viewDirty = true;
    ensureView();
    m_bof = m_eof = false;
    DataEvent(deDataSetChange);
    DoAfterDelete();
    DoAfterScroll();
}

void TClientDataSet::CheckBrowseMode()
{
    checkActive();
    DataEvent(deCheckBrowseMode);
    if (m_state == dsEdit || m_state == dsInsert) {
        // A value still held by a link may be the only change, so it is collected before
        // m_modified decides between Post and Cancel.
        UpdateRecord();
        if (m_modified)
            Post();
        else
            Cancel();
    }
}

void TClientDataSet::UpdateRecord()
{
    if (m_state == dsEdit || m_state == dsInsert)
        DataEvent(deUpdateRecord);
}

void TClientDataSet::AppendRecord(const QVariantList &values)
{
    Append();
    // Values go by field position and surplus ones are ignored. An invalid QVariant skips its
    // field: {1, QVariant(), 3} sets fields 0 and 2 and leaves field 1 with what OnNewRecord gave
    // it.
    for (int i = 0; i < values.size() && i < FieldCount(); ++i) {
        if (values.at(i).isValid())
            m_fields[size_t(i)]->SetValue(values.at(i));
    }
    Post();
}

void TClientDataSet::InsertRecord(const QVariantList &values)
{
    // Differs from AppendRecord only in placing the record before the current one.
    Insert();
    for (int i = 0; i < values.size() && i < FieldCount(); ++i) {
        if (values.at(i).isValid())
            m_fields[size_t(i)]->SetValue(values.at(i));
    }
    Post();
}
