// TClientDataSet: inserting, editing, posting and deleting records.
#include "platform/dataset/clientdataset_p.h"
#include "platform/dataset/datastore.h"
#include "platform/win/eabort.h"

#include <algorithm>

using dsd::Cell;

// ---------------------------------------------------------------- editing

void TClientDataSet::setState(TDataSetState state)
{
    if (m_state == state)
        return;
    m_state = state;
    DataEvent(deUpdateState);
}

void TClientDataSet::clearBuffer()
{
    if (m_bufferRead) {
        for (Cell &c : *m_buffer)
            c.clear();
        m_bufferRead = false;
        return;
    }
    // A new record holds values only where it was assigned.
    for (size_t i = 0; i < m_assigned.size(); ++i) {
        if (m_assigned[i])
            (*m_buffer)[i].clear();
    }
}

void TClientDataSet::beginInsert(bool append)
{
    checkActive();
    if (m_readOnly)
        throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(m_name));
    CheckBrowseMode();
    DoBeforeInsert();
    DoBeforeScroll();
    m_insertAppend = append || !hasCurrentRow();
    m_insertBefore = m_insertAppend ? -1 : qint64(m_curRow);
    clearBuffer();
    std::fill(m_assigned.begin(), m_assigned.end(), 0);
    m_modified = false;
    setState(dsInsert);
    m_bof = m_eof = false;
    try {
        DoOnNewRecord();
    } catch (...) {
        setState(dsBrowse);
        throw;
    }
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
    for (size_t i = 0; i < m_buffer->size(); ++i)
        m_store->readCell(m_curRow, int(i), (*m_buffer)[i]);
    m_bufferRead = true;
    std::fill(m_assigned.begin(), m_assigned.end(), 0);
    m_modified = false;
    setState(dsEdit);
    DoAfterEdit();
}

void TClientDataSet::checkRequired() const
{
    for (const auto &f : m_fields) {
        if (f->m_required && (*m_buffer)[size_t(f->m_col)].null)
            throw EDatabaseError(QStringLiteral("Field '%1' must have a value").arg(f->DisplayName()));
    }
}

void TClientDataSet::internalPost()
{
    dsd::Store &s = *m_store;
    if (m_state == dsInsert) {
        if (dsd::Index *ix = s.violatedIndex(*m_buffer, -1))
            throw EKeyViolation(ix->name);
        qsizetype phys = -1;
        if (!m_insertAppend && m_insertBefore >= 0 && quint32(m_insertBefore) < s.stamps.size()
            && s.stamps[size_t(m_insertBefore)] != 0)
            phys = s.physicalPosition(quint32(m_insertBefore));
        const quint32 row = s.addRow(*m_buffer, phys);
        m_curRow = row;
        m_curStamp = s.stamps[row];
    } else {
        if (!s.live(m_curRow, m_curStamp))
            throw EDatabaseError(QStringLiteral("%1: Record not found").arg(m_name));
        if (std::find(m_assigned.begin(), m_assigned.end(), 1) == m_assigned.end())
            return;
        if (dsd::Index *ix = s.violatedIndex(*m_buffer, qint64(m_curRow)))
            throw EKeyViolation(ix->name);
        s.updateRow(m_curRow, *m_buffer, m_assigned);
    }
    m_viewDirty = true;
}

TClientDataSet::TAssignedValues TClientDataSet::AssignedValues() const
{
    TAssignedValues out;
    if (m_state != dsEdit && m_state != dsInsert)
        return out;
    out.m_values.reserve(std::min<size_t>(m_fields.size(), 16)); // a record's usual few, in one allocation
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const size_t col = size_t(m_fields[i]->m_col);
        if (m_assigned[col])
            out.m_values.emplace_back(int(i), (*m_buffer)[col]);
    }
    return out;
}

void TClientDataSet::AssignValues(const TAssignedValues &values)
{
    for (const auto &[pos, cell] : values.m_values)
        Fields(pos)->assign(dsd::Cell(cell));
}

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

bool TClientDataSet::PendingKeyViolated()
{
    if (!Active() || (m_state != dsEdit && m_state != dsInsert))
        return false;
    dsd::Store &s = *m_store;
    if (m_state == dsInsert)
        return s.violatedIndex(*m_buffer, -1) != nullptr;
    if (!s.live(m_curRow, m_curStamp) || std::find(m_assigned.begin(), m_assigned.end(), 1) == m_assigned.end())
        return false;
    return s.violatedIndex(*m_buffer, qint64(m_curRow)) != nullptr;
}

void TClientDataSet::Post()
{
    checkActive();
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    UpdateRecord();
    DataEvent(deCheckBrowseMode);
    DoBeforePost();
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
    if (m_state == dsInsert) {
        Cancel();
        return;
    }
    if (!hasCurrentRow())
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on an empty dataset").arg(m_name));
    if (m_readOnly)
        throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(m_name));
    DataEvent(deCheckBrowseMode);
    DoBeforeDelete();
    DoBeforeScroll();
    m_store->deleteRow(m_curRow);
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
    for (int i = 0; i < values.size() && i < FieldCount(); ++i) {
        if (values.at(i).isValid())
            m_fields[size_t(i)]->SetValue(values.at(i));
    }
    Post();
}

void TClientDataSet::InsertRecord(const QVariantList &values)
{
    Insert();
    for (int i = 0; i < values.size() && i < FieldCount(); ++i) {
        if (values.at(i).isValid())
            m_fields[size_t(i)]->SetValue(values.at(i));
    }
    Post();
}
