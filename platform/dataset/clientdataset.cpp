// TClientDataSet: lifetime, fields and indexes, opening and closing, copies.
// The other parts are in clientdatasetcursor.cpp (view and cursor),
// clientdatasetedit.cpp, clientdatasetsearch.cpp, clientdatasetorder.cpp
// (order, filter, master-detail) and clientdatasetevents.cpp.
#include "platform/dataset/clientdataset.h"

#include "platform/dataset/clientdataset_p.h"
#include "platform/dataset/datasource.h"
#include "platform/dataset/datastore.h"

#include <algorithm>
#include <memory>

using dsd::Cell;
using dsd::RecRef;

// ---------------------------------------------------------------- lifetime

TClientDataSet::TClientDataSet(const QString &name)
    : m_name(name),
      m_masterLink(std::make_unique<MasterLink>(this)),
      m_rangeBuffer(std::make_unique<std::vector<Cell>>()),
      m_buffer(std::make_unique<std::vector<Cell>>())
{}

TClientDataSet::~TClientDataSet()
{
    // No hooks here: a subclass is gone by now.
    m_state = dsInactive;
    // The link was built with a pointer to this table, so it leaves its master's source while the
    // table's members still exist.
    m_masterLink->SetDataSource(nullptr);
    // Runs over a copy of m_sources, so a source that takes itself off the list inside SetDataSet
    // cannot invalidate the loop.
    for (TDataSource *source : std::vector<TDataSource *>(m_sources))
        source->SetDataSet(nullptr);
    // A clone can keep the store alive after this table, so the use of the temporary index is
    // given back explicitly.
    if (m_store && m_tempIndex)
        m_store->release(m_tempIndex);
}

void TClientDataSet::checkActive() const
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(m_name));
}

void TClientDataSet::checkInactive() const
{
    if (Active())
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on an open dataset").arg(m_name));
}

// --------------------------------------------------------------- structure

TField *TClientDataSet::AddField(const QString &name, TFieldType type, int size, bool required)
{
    checkInactive();
    // FindField ignores case, so "Name" and "NAME" count as duplicates and the folded map keeps
    // one position per name.
    if (FindField(name))
        throw EDatabaseError(QStringLiteral("%1: Duplicate field name '%2'").arg(m_name, name));
    std::unique_ptr<TField> f(new TField(this, name, type, size, required));
    // The position is the size before the push: the first field gets 0. The column equals it for
    // now; openStore binds it again to the store's real column.
    f->m_index = int(m_fields.size());
    f->m_col = f->m_index;
    TField *raw = f.get();
    m_fields.push_back(std::move(f));
    ++m_fieldsVersion;
    m_fieldMap.insert(raw->m_name.toCaseFolded(), raw->m_index);
    m_exactFieldMap.insert(raw->m_name, raw->m_index);
    return raw;
}

void TClientDataSet::ClearFields()
{
    checkInactive();
    m_fields.clear();
    ++m_fieldsVersion;
    rebuildFieldMap();
}

// Both maps hold positions in m_fields. Code that changes the list without going through AddField
// has to end here, or FindField would index with stale positions. Should two names fold alike, the
// later one replaces the earlier in the folded map.
void TClientDataSet::rebuildFieldMap()
{
    m_fieldMap.clear();
    m_exactFieldMap.clear();
    for (size_t i = 0; i < m_fields.size(); ++i) {
        m_fields[i]->m_index = int(i);
        m_fieldMap.insert(m_fields[i]->m_name.toCaseFolded(), int(i));
        m_exactFieldMap.insert(m_fields[i]->m_name, int(i));
    }
}

void TClientDataSet::raiseFieldIndex(int index)
{
    throw EDatabaseError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

quint64 TClientDataSet::DataVersion() const { return m_store ? m_store->version : 0; }

TField *TClientDataSet::FindField(const QString &name) const
{
    // Names are mostly asked for as they were added; other letter cases fold.
    if (const auto exact = m_exactFieldMap.constFind(name); exact != m_exactFieldMap.constEnd())
        return m_fields[size_t(*exact)].get();
    const auto it = m_fieldMap.constFind(name.toCaseFolded());
    return it == m_fieldMap.constEnd() ? nullptr : m_fields[size_t(*it)].get();
}

TField *TClientDataSet::FieldByName(const QString &name) const
{
    TField *f = FindField(name);
    if (!f) {
        if (m_name.isEmpty())
            throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
        throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(m_name, name));
    }
    return f;
}

QStringList TClientDataSet::GetFieldNames() const
{
    QStringList out;
    for (const auto &f : m_fields)
        out.append(f->m_name);
    return out;
}

// Returns store columns, not field positions; the two differ when a table has only some of the
// store's columns. An unknown name raises from FieldByName before the caller has handed anything
// to the store.
std::vector<int> TClientDataSet::columnsOf(const QString &fields) const
{
    std::vector<int> cols;
    for (const QString &name : dsd::splitFieldNames(fields))
        cols.push_back(FieldByName(name)->m_col);
    return cols;
}

void TClientDataSet::AddFoldedLookup(const QString &field)
{
    checkActive();
    const TField *f = FieldByName(field);
    if (dsd::kindOf(f->DataType()) != dsd::Kind::Str)
        throw EDatabaseError(m_name + QStringLiteral(": a folded lookup needs a text field"));
    m_store->addFoldedLookup(f->m_col);
}

// On a closed table only the definition is recorded, and its field names stay unchecked until
// openStore builds the index. On an open table the definition goes in first and is taken out again
// if the fields are unknown or a unique index meets duplicates.
void TClientDataSet::AddIndex(const QString &name, const QString &fields, TIndexOptions options)
{
    m_indexDefs.Add(name, fields, options);
    if (!Active())
        return;
    std::vector<int> cols;
    try {
        cols = columnsOf(fields);
    } catch (...) {
        // Rebuilds the definitions without the new name before passing the error on; a definition
        // left behind would make the next fresh open fail on the same missing field.
        TIndexDefs defs;
        for (const TIndexDef &d : m_indexDefs)
            if (d.Name.compare(name, Qt::CaseInsensitive) != 0)
                defs.Add(d.Name, d.Fields, d.Options);
        m_indexDefs = defs;
        throw;
    }
    dsd::Index *ix = m_store->addIndex(name, cols, options);
    if (options.testFlag(ixUnique) || options.testFlag(ixPrimary)) {
        // The rows stand in key order, so equal keys are neighbours and one pass finds them: with
        // keys 1, 2, 2, 5 it stops at i = 2. An index of no rows or one row passes without a
        // comparison.
        for (size_t i = 1; i < ix->order.size(); ++i) {
            if (m_store->compareKey(*ix, RecRef{nullptr, ix->order[i - 1]}, RecRef{nullptr, ix->order[i]}) == 0) {
                ix->deleted = true;
                TIndexDefs defs;
                for (const TIndexDef &d : m_indexDefs)
                    if (d.Name.compare(name, Qt::CaseInsensitive) != 0)
                        defs.Add(d.Name, d.Fields, d.Options);
                m_indexDefs = defs;
                throw EKeyViolation(name);
            }
        }
    }
}

void TClientDataSet::DeleteIndex(const QString &name)
{
    // Looked up before anything changes, so an unknown name raises on a closed table too and
    // leaves the definitions as they were.
    const int i = m_indexDefs.IndexOf(name);
    if (i < 0)
        throw EDatabaseError(QStringLiteral("%1: Index '%2' not found").arg(m_name, name));
    TIndexDefs defs;
    for (const TIndexDef &d : m_indexDefs)
        if (d.Name.compare(name, Qt::CaseInsensitive) != 0)
            defs.Add(d.Name, d.Fields, d.Options);
    m_indexDefs = defs;
    if (!Active())
        return;
    if (dsd::Index *ix = m_store->findIndex(name)) {
        // Kept in the rows while a clone may still use it; no longer enforced.
        ix->deleted = true;
        if (m_index == ix) {
            // The name goes along with the pointer, since applyIndex would otherwise look for the
            // deleted index at the next open and raise. Without an index the view falls back to
            // physical order.
            m_indexName.clear();
            m_index = nullptr;
            m_viewDirty = true;
            DataEvent(deDataSetChange);
        }
    }
}

// ----------------------------------------------------------------- opening

void TClientDataSet::makeDefaultFields(const std::vector<TFieldDef> &defs)
{
    for (const TFieldDef &d : defs) {
        std::unique_ptr<TField> f(new TField(this, d.Name, d.DataType, d.Size, d.Required));
        // The mark tells Close to remove this field again; fields made by AddField do not carry
        // it.
        f->m_default = true;
        m_fields.push_back(std::move(f));
        ++m_fieldsVersion;
    }
    // Gives the new fields their positions, which openStore then uses as columns for a fresh
    // store.
    rebuildFieldMap();
}

// With fresh true, builds an empty store from the fields; otherwise binds the fields by name to
// the rows already in m_store, as for a clone. Existing fields take precedence over the
// definitions, which serve only when there are no fields.
void TClientDataSet::openStore(bool fresh)
{
    if (m_fields.empty())
        makeDefaultFields(std::vector<TFieldDef>(m_fieldDefs.begin(), m_fieldDefs.end()));
    if (m_fields.empty())
        throw EDatabaseError(QStringLiteral("%1: Missing data provider or data packet").arg(m_name));
    if (fresh) {
        // The definitions are rewritten from the fields, so both describe the same columns even
        // when the fields were added by hand.
        m_fieldDefs.Clear();
        for (const auto &f : m_fields)
            m_fieldDefs.Add(f->m_name, f->m_type, f->m_size, f->m_required);
        m_store = std::make_shared<dsd::Store>();
        for (const auto &f : m_fields) {
            f->m_col = f->m_index;
            m_store->addColumn(f->m_name, f->m_type);
        }
        // Comes after the column loop because columnsOf reads each field's m_col.
        for (const TIndexDef &d : m_indexDefs)
            m_store->addIndex(d.Name, columnsOf(d.Fields), d.Options);
    } else {
        for (const auto &f : m_fields) {
            // Example: over store columns id, name, age, a clone with the single field age has
            // position 0 but column 2.
            const int col = m_store->columnOf(f->m_name);
            if (col < 0)
                throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(m_name, f->m_name));
            f->m_col = col;
        }
    }
    m_buffer->assign(m_store->cols.size(), Cell{});
    m_assigned.assign(m_store->cols.size(), 0);
    m_assignedCols.clear();
    // The reverse of m_col, sized by the store's columns: in a three-column store whose only bound
    // field sits in column 2 it becomes -1, -1, 0.
    m_colField.assign(m_store->cols.size(), -1);
    for (const auto &f : m_fields)
        m_colField[size_t(f->m_col)] = f->m_index;
    m_bufferRead = false;
    m_pos = -1;
    m_curStamp = 0;
    m_viewDirty = true;
}

void TClientDataSet::applyIndex()
{
    // The temporary index belongs to the previous order and is released before a new one is
    // chosen. An index name takes precedence over field names; with neither, m_index stays null
    // and the rows keep physical order.
    if (m_tempIndex) {
        m_store->release(m_tempIndex);
        m_tempIndex = nullptr;
    }
    m_index = nullptr;
    if (!m_indexName.isEmpty()) {
        m_index = m_store->findIndex(m_indexName);
        if (!m_index)
            throw EDatabaseError(QStringLiteral("%1: Index '%2' not found").arg(m_name, m_indexName));
    } else if (!m_indexFieldNames.isEmpty()) {
        m_tempIndex = m_store->acquireTemporary(columnsOf(m_indexFieldNames), {});
        m_index = m_tempIndex;
    }
    m_viewDirty = true;
}

void TClientDataSet::CreateDataSet()
{
    if (Active())
        Close();
    // A closed table can still hold a store, for instance one taken by CloneCursor before a
    // before-open hook raised. Without the reset, Open would reuse those rows instead of making an
    // empty table.
    m_store.reset();
    ClearIncomplete();
    Open();
}

void TClientDataSet::Open()
{
    if (Active())
        return;
    // Runs before anything is built, so an exception from the hook leaves the table closed.
    DoBeforeOpen();
    // A null store means there are no rows to take over, so a fresh one is made; CloneCursor sets
    // m_store beforehand to avoid that.
    openStore(!m_store);
    // An order that cannot be applied (no such index, a field the rows do
    // not have) is the caller's error: the dataset stays closed.
    applyIndex();
    m_state = dsBrowse;
    // The master's range narrows the visible rows, so it is set before the view is built and the
    // position chosen from m_viewSize.
    updateRangeFromMaster();
    ensureView();
    setPosition(m_viewSize > 0 ? 0 : -1);
    // Set after the positioning: three visible rows give position 0 with bof true and eof false,
    // no rows give -1 with both true.
    m_bof = true;
    m_eof = m_viewSize == 0;
    DataEvent(deUpdateState);
    DoAfterOpen();
    if (!IsEmpty())
        DoAfterScroll();
}

void TClientDataSet::Close()
{
    if (!Active())
        return;
    DoBeforeClose();
    // The release needs the store, so it comes before the reset; after that the index pointers
    // must not be used.
    if (m_store && m_tempIndex)
        m_store->release(m_tempIndex);
    m_tempIndex = nullptr;
    m_index = nullptr;
    m_store.reset();
    m_state = dsInactive;
    m_modified = false;
    m_rangeActive = false;
    // A raw pointer to row numbers, cleared here so that it does not outlive the rows behind the
    // view.
    m_viewData = nullptr;
    m_viewSize = 0;
    m_filteredRows.clear();
    m_pos = -1;
    m_curStamp = 0;
    m_bof = m_eof = true;
    ClearIncomplete();
    // Tested first so that m_fieldsVersion stays unchanged when there are only persistent fields.
    // Pointers to default fields are invalid after the erase; persistent fields keep their
    // addresses, as only their owning pointers move.
    if (std::any_of(m_fields.begin(), m_fields.end(), [](const auto &f) { return f->m_default; })) {
        ++m_fieldsVersion;
        m_fields.erase(std::remove_if(m_fields.begin(), m_fields.end(), [](const auto &f) { return f->m_default; }),
                       m_fields.end());
        rebuildFieldMap();
    }
    DataEvent(deUpdateState);
    DoAfterClose();
}

void TClientDataSet::EmptyDataSet()
{
    checkActive();
    // A pending record is dropped while the row it may belong to still exists.
    if (m_state == dsEdit || m_state == dsInsert)
        Cancel();
    m_store->clearRows();
    ClearIncomplete();
    m_pos = -1;
    m_curStamp = 0;
    m_bof = m_eof = true;
    m_viewDirty = true;
    DataEvent(deDataSetChange);
}

void TClientDataSet::CopyStructure(const TClientDataSet &source)
{
    checkInactive();
    ClearFields();
    m_fieldDefs.Clear();
    // A source without field objects, such as a closed table that has only definitions, passes on
    // the definitions. Otherwise every field is copied through AddField and so becomes persistent
    // here, even if it was a default one in the source.
    if (source.m_fields.empty()) {
        m_fieldDefs = source.m_fieldDefs;
    } else {
        for (const auto &sf : source.m_fields) {
            TField *f = AddField(sf->m_name, sf->m_type, sf->m_size, sf->m_required);
            f->m_displayLabel = sf->m_displayLabel;
            f->m_visible = sf->m_visible;
            f->m_tag = sf->m_tag;
            f->m_readOnly = sf->m_readOnly;
        }
    }
    m_indexDefs = source.m_indexDefs;
}

void TClientDataSet::AssignData(const TClientDataSet &source)
{
    source.checkActive();
    if (Active())
        Close();
    // Tested after Close, which has removed default fields; such a table takes over the source's
    // structure and indexes. A table with persistent fields keeps its own and receives only the
    // columns whose names match.
    if (m_fields.empty())
        CopyStructure(source);
    CreateDataSet();
    dsd::Store &src = *source.m_store;
    dsd::Store &dst = *m_store;
    // Columns of this table and their sources (matched by name).
    struct Pair {
        TField *to;
        const TField *from;
    };
    std::vector<Pair> pairs;
    for (const auto &f : m_fields) {
        if (const TField *sf = source.FindField(f->m_name))
            pairs.push_back({f.get(), sf});
    }
    std::vector<Cell> buf(dst.cols.size());
    // Reads the stored rows in physical order, past the source's filter, range and cursor. Columns
    // without a pair stay null.
    for (quint32 row : src.physical) {
        for (Cell &c : buf)
            c.clear();
        for (const Pair &p : pairs) {
            Cell &c = buf[size_t(p.to->m_col)];
            src.readCell(row, p.from->m_col, c);
            // Values of different kinds go through text: a number 12 becomes "12" and is parsed by
            // the target field. The text is held separately because the same cell is then
            // overwritten.
            if (dsd::kindOf(p.to->m_type) != dsd::kindOf(p.from->m_type)) {
                const QString text = p.from->textOf(c);
                p.to->parseText(text, c);
            }
        }
        // Checked before the row is added. A duplicate ends the copy with the earlier rows in
        // place: unique keys 1, 2, 2 leave two rows and raise.
        if (dsd::Index *ix = dst.violatedIndex(buf, -1))
            throw EKeyViolation(ix->name);
        dst.addRow(buf, -1);
    }
    // The open inside CreateDataSet placed the cursor before these rows existed, so the view and
    // position are made again. For the same reason the open hooks ran before the copy.
    m_viewDirty = true;
    m_pos = -1;
    m_curStamp = 0;
    ensureView();
    setPosition(m_viewSize > 0 ? 0 : -1);
    m_bof = true;
    m_eof = m_viewSize == 0;
    DataEvent(deDataSetChange);
}

void TClientDataSet::CloneCursor(TClientDataSet &source, bool reset, bool keepSettings)
{
    source.checkActive();
    // Going on would close the table and drop the very store it is about to share.
    if (&source == this)
        return;
    if (Active())
        Close();
    if (m_fields.empty()) {
        for (const auto &sf : source.m_fields) {
            std::unique_ptr<TField> f(new TField(this, sf->m_name, sf->m_type, sf->m_size, sf->m_required));
            // Copied fields count as default ones, so Close removes them and a later clone starts
            // from its own source's fields. Persistent fields of this table are kept and bound by
            // name in openStore.
            f->m_default = true;
            f->m_displayLabel = sf->m_displayLabel;
            f->m_visible = sf->m_visible;
            f->m_tag = sf->m_tag;
            f->m_readOnly = sf->m_readOnly;
            m_fields.push_back(std::move(f));
            ++m_fieldsVersion;
        }
        rebuildFieldMap();
    }
    m_fieldDefs = source.m_fieldDefs;
    m_indexDefs = source.m_indexDefs;
    // Reset takes precedence over keepSettings. The read-only flag is copied only when both are
    // false; in the other cases this table keeps its own.
    if (reset) {
        m_indexName.clear();
        m_indexFieldNames.clear();
        m_filtered = false;
        m_filter = nullptr;
        m_masterLink->SetDataSource(nullptr);
        m_masterFields.clear();
    } else if (!keepSettings) {
        m_indexName = source.m_indexName;
        m_indexFieldNames = source.m_indexFieldNames;
        m_filtered = source.m_filtered;
        m_filter = source.m_filter;
        m_readOnly = source.m_readOnly;
        m_masterFields = source.m_masterFields;
        m_masterLink->SetDataSource(source.MasterSource());
    }
    // Sharing the pointer is what makes both cursors see the same rows: Open finds a store and
    // binds to it, and the rows live until the last holder lets go.
    m_store = source.m_store;
    Open();
}
