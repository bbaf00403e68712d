// TClientDataSet: index order, filter and the master-detail range.
#include "platform/dataset/clientdataset_p.h"
#include "platform/dataset/datasource.h"
#include "platform/dataset/datastore.h"

using dsd::Cell;

// -------------------------------------------------------- order and filter

void TClientDataSet::setOrder(const QString &indexName, const QString &indexFieldNames)
{
    // A closed dataset has no rows to order, so the names are only kept.
    if (!Active()) {
        m_indexName = indexName;
        m_indexFieldNames = indexFieldNames;
        return;
    }
    CheckBrowseMode();
    // Both names are kept because applyIndex may throw. The old order is then applied again before
    // the error goes on, and the range and the view keep their earlier basis.
    const QString oldFields = m_indexFieldNames, oldName = m_indexName;
    m_indexName = indexName;
    m_indexFieldNames = indexFieldNames;
    try {
        applyIndex();
    } catch (...) {
        m_indexFieldNames = oldFields;
        m_indexName = oldName;
        applyIndex();
        throw;
    }
    // The range takes its columns from the current index, so it must be worked out after
    // applyIndex and before the view is built.
    updateRangeFromMaster();
    ensureView();
    DataEvent(deDataSetChange);
}

// The two ways of naming an order exclude each other: setting one empties the other.
void TClientDataSet::SetIndexFieldNames(const QString &fields) { setOrder(QString(), fields); }

void TClientDataSet::SetIndexName(const QString &name) { setOrder(name, QString()); }

void TClientDataSet::SetFiltered(bool filtered)
{
    if (m_filtered == filtered)
        return;
    // A pending record is settled while the old filter still applies.
    if (Active())
        CheckBrowseMode();
    m_filtered = filtered;
    m_viewDirty = true;
    if (Active())
        First();
}

void TClientDataSet::SetFilter(TFilterPredicate predicate)
{
    if (Active())
        CheckBrowseMode();
    m_filter = std::move(predicate);
    m_viewDirty = true;
    // With filtering off the predicate has no effect yet, so the current record is kept.
    if (Active() && m_filtered)
        First();
}

TClientDataSet::TFilterPredicate TClientDataSet::FieldEquals(const QString &fieldName, const QString &text,
                                                             Qt::CaseSensitivity cs)
{
    // The strings are captured by value and the field is looked up at each call, so the predicate
    // holds no pointer to a field.
    return [fieldName, text, cs](TClientDataSet &ds) {
        return ds.FieldByName(fieldName)->AsString().compare(text, cs) == 0;
    };
}

void TClientDataSet::Refilter()
{
    // For a predicate that depends on values outside the dataset: the dataset can't notice when
    // those change, so the caller has to ask.
    m_viewDirty = true;
    if (Active())
        First();
}

// ---------------------------------------------------------- master-detail

TDataSource *TClientDataSet::MasterSource() const { return m_masterLink->DataSource(); }

void TClientDataSet::SetMasterSource(TDataSource *source)
{
    if (source == MasterSource())
        return;
    if (source && source->DataSet() == this)
        throw EDatabaseError(QStringLiteral("%1: Circular datalinks are not allowed").arg(m_name));
    if (Active())
        CheckBrowseMode();
    m_masterLink->SetDataSource(source);
    if (Active())
        masterChanged();
}

void TClientDataSet::SetMasterFields(const QString &fields)
{
    m_masterFields = fields;
    if (Active())
        masterChanged();
}

void TClientDataSet::updateRangeFromMaster()
{
    // Switched off first, so that an early return, or an exception from a missing field, leaves no
    // range half filled.
    m_rangeActive = false;
    m_viewDirty = true;
    if (!m_store || !m_masterLink->Active() || m_masterFields.isEmpty())
        return;
    TClientDataSet *master = m_masterLink->DataSet();
    const QStringList names = dsd::splitFieldNames(m_masterFields);
    if (names.isEmpty())
        return;
    m_rangeCols.clear();
    // With an index of enough fields, master fields pair with its leading fields by position:
    // master fields A;B and an index on X;Y;Z give X = A and Y = B. Otherwise the detail must have
    // fields with the master's names.
    m_rangeByIndex = m_index && m_index->fields.size() >= size_t(names.size());
    if (m_rangeByIndex) {
        m_rangeCols.assign(m_index->fields.begin(), m_index->fields.begin() + names.size());
    } else {
        for (const QString &name : names)
            m_rangeCols.push_back(FieldByName(name)->m_col);
    }
    // The buffer has a cell for each store column; those outside m_rangeCols stay null.
    m_rangeBuffer->assign(m_store->cols.size(), Cell{});
    for (int i = 0; i < names.size(); ++i) {
        const TField *mf = master->FieldByName(names.at(i));
        const int col = m_rangeCols[size_t(i)];
        const TField *df = nullptr;
        for (const auto &f : m_fields)
            if (f->m_col == col)
                df = f.get();
        Cell scratch;
        const Cell &mc = master->currentCell(mf->m_col, scratch);
        Cell &target = (*m_rangeBuffer)[size_t(col)];
        // Cells of one kind are copied as they are. Others go through text, so an integer key can
        // serve a text column.
        if (!df || dsd::kindOf(df->m_type) == dsd::kindOf(mf->m_type)) {
            target = mc;
        } else {
            const QString text = mf->textOf(mc);
            try {
                df->parseText(text, target);
            } catch (const EDatabaseError &) {
                // Text the detail field can't read becomes a null key, and any partial result of
                // the parsing is dropped.
                target.clear();
            }
        }
    }
    m_rangeActive = true;
}

void TClientDataSet::masterChanged()
{
    if (!Active())
        return;
    // The pending detail record is settled while the range still belongs to the previous master
    // record.
    if (m_state == dsEdit || m_state == dsInsert)
        CheckBrowseMode();
    updateRangeFromMaster();
    First();
}

void TClientDataSet::DoOnNewRecord()
{
    // A new detail record takes over the master's key values. This comes before OnNewRecord, so
    // the handler can read or replace them. The cell is copied because the range buffer is needed
    // for later records.
    if (m_rangeActive) {
        for (int col : m_rangeCols) {
            for (const auto &f : m_fields) {
                if (f->m_col == col) {
                    Cell c = (*m_rangeBuffer)[size_t(col)];
                    f->assign(std::move(c));
                }
            }
        }
    }
    if (OnNewRecord)
        OnNewRecord(*this);
}
