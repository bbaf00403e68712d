#include "platform/dataset/clientdataset.h"

#include "platform/dataset/datalink.h"
#include "platform/dataset/datasource.h"
#include "platform/dataset/datastore.h"
#include "platform/win/convert.h"
#include "platform/win/eabort.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <cmath>

using dsd::Cell;
using dsd::Kind;
using dsd::RecRef;

namespace {

QStringList splitFieldNames(const QString &fields)
{
    QStringList out;
    for (const QString &part : fields.split(QLatin1Char(';'))) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            out.append(name);
    }
    return out;
}

} // namespace

// The detail side of a master-detail link: follows the master's data source.
class TClientDataSet::MasterLink : public TDataLink
{
public:
    explicit MasterLink(TClientDataSet *detail) : m_detail(detail) {}

protected:
    void ActiveChanged() override { m_detail->masterChanged(); }
    void DataSetChanged() override { m_detail->masterChanged(); }
    void DataSetScrolled(int) override { m_detail->masterChanged(); }
    void RecordChanged(TField *field) override
    {
        if (!field) {
            m_detail->masterChanged();
            return;
        }
        for (const QString &name : splitFieldNames(m_detail->m_masterFields)) {
            if (name.compare(field->FieldName(), Qt::CaseInsensitive) == 0) {
                m_detail->masterChanged();
                return;
            }
        }
    }
    void CheckBrowseMode() override
    {
        if (m_detail->m_state == dsEdit || m_detail->m_state == dsInsert)
            m_detail->CheckBrowseMode();
    }

private:
    TClientDataSet *m_detail;
};

// ---------------------------------------------------------------- lifetime

TClientDataSet::TClientDataSet(const QString &name)
    : m_name(name), m_masterLink(std::make_unique<MasterLink>(this)),
      m_rangeBuffer(std::make_unique<std::vector<Cell>>()), m_buffer(std::make_unique<std::vector<Cell>>())
{
}

TClientDataSet::~TClientDataSet()
{
    // No hooks here: a subclass is gone by now.
    m_state = dsInactive;
    m_masterLink->SetDataSource(nullptr);
    for (TDataSource *source : std::vector<TDataSource *>(m_sources))
        source->SetDataSet(nullptr);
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
    if (FindField(name))
        throw EDatabaseError(QStringLiteral("%1: Duplicate field name '%2'").arg(m_name, name));
    std::unique_ptr<TField> f(new TField(this, name, type, size, required));
    f->m_index = int(m_fields.size());
    f->m_col = f->m_index;
    TField *raw = f.get();
    m_fields.push_back(std::move(f));
    rebuildFieldMap();
    return raw;
}

void TClientDataSet::ClearFields()
{
    checkInactive();
    m_fields.clear();
    rebuildFieldMap();
}

void TClientDataSet::rebuildFieldMap()
{
    m_fieldMap.clear();
    for (size_t i = 0; i < m_fields.size(); ++i) {
        m_fields[i]->m_index = int(i);
        m_fieldMap.insert(m_fields[i]->m_name.toCaseFolded(), int(i));
    }
}

TField *TClientDataSet::Fields(int index) const
{
    if (index < 0 || index >= int(m_fields.size()))
        throw EDatabaseError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return m_fields[size_t(index)].get();
}

TField *TClientDataSet::FindField(const QString &name) const
{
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

std::vector<int> TClientDataSet::columnsOf(const QString &fields) const
{
    std::vector<int> cols;
    for (const QString &name : splitFieldNames(fields))
        cols.push_back(FieldByName(name)->m_col);
    return cols;
}

void TClientDataSet::AddIndex(const QString &name, const QString &fields, TIndexOptions options)
{
    m_indexDefs.Add(name, fields, options);
    if (!Active())
        return;
    std::vector<int> cols;
    try {
        cols = columnsOf(fields);
    } catch (...) {
        TIndexDefs defs;
        for (const TIndexDef &d : m_indexDefs)
            if (d.Name.compare(name, Qt::CaseInsensitive) != 0)
                defs.Add(d.Name, d.Fields, d.Options);
        m_indexDefs = defs;
        throw;
    }
    dsd::Index *ix = m_store->addIndex(name, cols, options);
    if (options.testFlag(ixUnique) || options.testFlag(ixPrimary)) {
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
        f->m_default = true;
        m_fields.push_back(std::move(f));
    }
    rebuildFieldMap();
}

void TClientDataSet::openStore(bool fresh)
{
    if (m_fields.empty())
        makeDefaultFields(std::vector<TFieldDef>(m_fieldDefs.begin(), m_fieldDefs.end()));
    if (m_fields.empty())
        throw EDatabaseError(QStringLiteral("%1: Missing data provider or data packet").arg(m_name));
    if (fresh) {
        m_fieldDefs.Clear();
        for (const auto &f : m_fields)
            m_fieldDefs.Add(f->m_name, f->m_type, f->m_size, f->m_required);
        m_store = std::make_shared<dsd::Store>();
        for (const auto &f : m_fields) {
            f->m_col = f->m_index;
            m_store->addColumn(f->m_name, f->m_type);
        }
        for (const TIndexDef &d : m_indexDefs)
            m_store->addIndex(d.Name, columnsOf(d.Fields), d.Options);
    } else {
        for (const auto &f : m_fields) {
            const int col = m_store->columnOf(f->m_name);
            if (col < 0)
                throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(m_name, f->m_name));
            f->m_col = col;
        }
    }
    m_buffer->assign(m_store->cols.size(), Cell{});
    m_assigned.assign(m_store->cols.size(), 0);
    m_pos = -1;
    m_curStamp = 0;
    m_viewDirty = true;
}

void TClientDataSet::applyIndex()
{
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
    m_store.reset();
    ClearIncomplete();
    Open();
}

void TClientDataSet::Open()
{
    if (Active())
        return;
    DoBeforeOpen();
    openStore(!m_store);
    try {
        applyIndex();
    } catch (...) {
        m_indexName.clear();
        m_indexFieldNames.clear();
        applyIndex();
    }
    m_state = dsBrowse;
    updateRangeFromMaster();
    ensureView();
    setPosition(m_viewSize > 0 ? 0 : -1);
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
    if (m_store && m_tempIndex)
        m_store->release(m_tempIndex);
    m_tempIndex = nullptr;
    m_index = nullptr;
    m_store.reset();
    m_state = dsInactive;
    m_modified = false;
    m_rangeActive = false;
    m_viewData = nullptr;
    m_viewSize = 0;
    m_filteredRows.clear();
    m_pos = -1;
    m_curStamp = 0;
    m_bof = m_eof = true;
    ClearIncomplete();
    if (std::any_of(m_fields.begin(), m_fields.end(), [](const auto &f) { return f->m_default; })) {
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
    for (quint32 row : src.physical) {
        for (Cell &c : buf)
            c.clear();
        for (const Pair &p : pairs) {
            Cell &c = buf[size_t(p.to->m_col)];
            src.readCell(row, p.from->m_col, c);
            if (dsd::kindOf(p.to->m_type) != dsd::kindOf(p.from->m_type)) {
                const QString text = p.from->textOf(c);
                p.to->parseText(text, c);
            }
        }
        if (dsd::Index *ix = dst.violatedIndex(buf, -1))
            throw EKeyViolation(ix->name);
        dst.addRow(buf, -1);
    }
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
    if (&source == this)
        return;
    if (Active())
        Close();
    if (m_fields.empty()) {
        for (const auto &sf : source.m_fields) {
            std::unique_ptr<TField> f(new TField(this, sf->m_name, sf->m_type, sf->m_size, sf->m_required));
            f->m_default = true;
            f->m_displayLabel = sf->m_displayLabel;
            f->m_visible = sf->m_visible;
            f->m_tag = sf->m_tag;
            f->m_readOnly = sf->m_readOnly;
            m_fields.push_back(std::move(f));
        }
        rebuildFieldMap();
    }
    m_fieldDefs = source.m_fieldDefs;
    m_indexDefs = source.m_indexDefs;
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
    m_store = source.m_store;
    Open();
}

// ------------------------------------------------------------------- view

void TClientDataSet::ensureView() const
{
    if (!m_store)
        return;
    if (!m_viewDirty && m_viewVersion == m_store->version)
        return;
    const_cast<TClientDataSet *>(this)->rebuildView();
}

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

void TClientDataSet::rebuildView()
{
    dsd::Store &s = *m_store;
    const std::vector<quint32> *base = &s.physical;
    if (m_index) {
        s.ensureBuilt(*m_index);
        base = &m_index->order;
    }
    qsizetype lo = 0, hi = qsizetype(base->size());
    if (m_rangeActive && m_rangeByIndex)
        std::tie(lo, hi) = s.equalRange(*m_index, *m_rangeBuffer, int(m_rangeCols.size()));
    const bool scan = (m_filtered && m_filter) || (m_rangeActive && !m_rangeByIndex);
    // Mark the view current first: the filter predicate reads fields.
    m_viewVersion = s.version;
    m_viewDirty = false;
    if (scan) {
        m_filteredRows.clear();
        m_viewData = nullptr;
        m_viewSize = 0;
        std::vector<quint32> rows;
        rows.reserve(size_t(hi - lo));
        try {
            for (qsizetype i = lo; i < hi; ++i) {
                const quint32 r = (*base)[size_t(i)];
                if (rangeAccepts(r) && acceptRow(r))
                    rows.push_back(r);
            }
        } catch (...) {
            m_viewDirty = true; // try again next time, do not show a half view
            throw;
        }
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
    refindCurrent();
}

void TClientDataSet::refindCurrent() const
{
    if (m_viewSize == 0) {
        m_pos = -1;
        m_curStamp = 0;
        return;
    }
    dsd::Store &s = *m_store;
    if (m_curStamp != 0 && s.live(m_curRow, m_curStamp)) {
        if (m_pos >= 0 && m_pos < m_viewSize && m_viewData[m_pos] == m_curRow)
            return;
        const qsizetype found = (!m_viewIsRange && m_viewData[m_viewSize - 1] == m_curRow) ? m_viewSize - 1
                                                                                          : positionInView(m_curRow);
        if (found >= 0) {
            m_pos = found;
            return;
        }
    }
    // The current row is gone or hidden: stay at the same place.
    m_pos = std::clamp<qsizetype>(m_pos, 0, m_viewSize - 1);
    m_curRow = m_viewData[m_pos];
    m_curStamp = s.stamps[m_curRow];
}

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
        const qsizetype p = (m_index ? s.indexPosition(*m_index, row) : s.physicalPosition(row)) - m_viewOffset;
        return (p >= 0 && p < m_viewSize && m_viewData[p] == row) ? p : -1;
    }
    const quint32 *end = m_viewData + m_viewSize;
    const quint32 *it = std::find(m_viewData, end, row);
    return it == end ? -1 : it - m_viewData;
}

bool TClientDataSet::hasCurrentRow() const
{
    ensureView();
    return m_store && m_pos >= 0 && m_pos < m_viewSize;
}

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

QVariant TClientDataSet::newValueOf(const TField &field) const
{
    if ((m_state == dsEdit || m_state == dsInsert) && m_assigned[size_t(field.m_col)])
        return field.variantOf((*m_buffer)[size_t(field.m_col)]);
    return QVariant();
}

void TClientDataSet::setFieldCell(TField &field, Cell &&cell)
{
    if (m_state != dsEdit && m_state != dsInsert) {
        throw EDatabaseError(m_name.isEmpty() ? QStringLiteral("Dataset not in edit or insert mode")
                                              : QStringLiteral("%1: Dataset not in edit or insert mode").arg(m_name));
    }
    if (field.m_readOnly)
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(field.DisplayName()));
    Cell &target = (*m_buffer)[size_t(field.m_col)];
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
    m_assigned[size_t(field.m_col)] = 1;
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
    ensureView();
    setPosition(m_viewSize > 0 ? 0 : -1);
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
    setPosition(m_viewSize - 1);
    m_eof = true;
    m_bof = m_viewSize == 0;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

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

void TClientDataSet::Next()
{
    MoveBy(1);
}

void TClientDataSet::Prior()
{
    MoveBy(-1);
}

bool TClientDataSet::Eof() const
{
    if (!Active())
        return true;
    if (m_state == dsInsert)
        return false;
    ensureView();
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
    if (m_state == dsInsert)
        return false;
    ensureView();
    return m_viewSize == 0;
}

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
    m_pos = -1;
    refindCurrent();
    m_bof = m_eof = false;
    DataEvent(deDataSetScroll);
    DoAfterScroll();
}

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

// ---------------------------------------------------------------- editing

void TClientDataSet::setState(TDataSetState state)
{
    if (m_state == state)
        return;
    m_state = state;
    DataEvent(deUpdateState);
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
    for (Cell &c : *m_buffer)
        c.clear();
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

void TClientDataSet::Append()
{
    beginInsert(true);
}

void TClientDataSet::Insert()
{
    beginInsert(false);
}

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
    for (Cell &c : *m_buffer)
        c.clear();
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
    for (Cell &c : *m_buffer)
        c.clear();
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
    for (Cell &c : *m_buffer)
        c.clear();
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

// ----------------------------------------------------------------- search

bool TClientDataSet::keyCell(const TField &field, const QVariant &v, Cell &out)
{
    out.clear();
    if (!v.isValid() || v.metaType() == QMetaType::fromType<std::nullptr_t>())
        return true;
    const int type = v.metaType().id();
    if (type == QMetaType::QString) {
        // A text key is read as the field reads a text.
        try {
            field.parseText(v.toString(), out);
            return true;
        } catch (const EFieldConvertError &) {
            return false;
        }
    }
    bool ok = true;
    switch (dsd::kindOf(field.DataType())) {
    case Kind::Str:
        if (type == QMetaType::Double || type == QMetaType::Float)
            out.s = win::FloatToStr(v.toDouble());
        else if (type == QMetaType::Bool)
            out.s = v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        else
            out.s = v.toString();
        out.null = out.s.isEmpty();
        return true;
    case Kind::Int:
        if (type == QMetaType::Double || type == QMetaType::Float)
            out.n.i = qint64(std::nearbyint(v.toDouble()));
        else
            out.n.i = v.toLongLong(&ok);
        break;
    case Kind::Bool:
        out.n.i = v.toBool() ? 1 : 0;
        break;
    case Kind::Float:
        if (type == QMetaType::QDateTime)
            out.n.d = win::FromQDateTime(v.toDateTime());
        else if (type == QMetaType::QDate)
            out.n.d = win::FromQDate(v.toDate());
        else if (type == QMetaType::QTime)
            out.n.d = win::FromQTime(v.toTime());
        else
            out.n.d = v.toDouble(&ok);
        break;
    }
    out.null = !ok;
    return ok;
}

bool TClientDataSet::prepareKeys(const QString &keyFields, const QVariant &keyValues, std::vector<int> &cols,
                                 std::vector<Cell> &keys) const
{
    const QStringList names = splitFieldNames(keyFields);
    QVariantList values;
    if (names.size() == 1) {
        if (keyValues.metaType().id() == QMetaType::QVariantList && keyValues.toList().size() == 1)
            values = keyValues.toList();
        else
            values.append(keyValues);
    } else {
        values = keyValues.toList();
        if (values.size() != names.size())
            throw EDatabaseError(QStringLiteral("%1: %2 key fields but %3 values").arg(m_name).arg(names.size()).arg(values.size()));
    }
    cols.clear();
    keys.assign(size_t(names.size()), Cell{});
    for (int i = 0; i < names.size(); ++i) {
        const TField *f = FieldByName(names.at(i));
        cols.push_back(f->m_col);
        if (!keyCell(*f, values.at(i), keys[size_t(i)]))
            return false;
    }
    return true;
}

bool TClientDataSet::matchRow(quint32 row, const std::vector<int> &cols, const std::vector<Cell> &keys,
                              TLocateOptions options) const
{
    const dsd::Store &s = *m_store;
    const RecRef r{nullptr, row};
    for (size_t i = 0; i < cols.size(); ++i) {
        const int col = cols[i];
        const Cell &k = keys[i];
        const bool isNull = s.isNull(r, col);
        if (k.null) {
            if (!isNull)
                return false;
            continue;
        }
        if (isNull)
            return false;
        switch (s.cols[size_t(col)].kind) {
        case Kind::Str: {
            const QString &v = s.str(r, col);
            const Qt::CaseSensitivity cs = options.testFlag(loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
            if (options.testFlag(loPartialKey) ? !v.startsWith(k.s, cs) : v.compare(k.s, cs) != 0)
                return false;
            break;
        }
        case Kind::Int:
        case Kind::Bool:
            if (s.num(r, col).i != k.n.i)
                return false;
            break;
        case Kind::Float:
            if (s.num(r, col).d != k.n.d)
                return false;
            break;
        }
    }
    return true;
}

qsizetype TClientDataSet::findRow(const std::vector<int> &cols, const std::vector<Cell> &keys,
                                  TLocateOptions options) const
{
    ensureView();
    dsd::Store &s = *m_store;
    // An index whose leading fields are the key fields narrows the search
    // to its equal range. An index that ignores case serves either kind of
    // search; a case-sensitive one only a case-sensitive search.
    if (!options.testFlag(loPartialKey)) {
        dsd::Index *best = nullptr;
        for (auto &p : s.indexes) {
            dsd::Index &ix = *p;
            if (ix.deleted || ix.fields.size() < cols.size()
                || !std::equal(cols.begin(), cols.end(), ix.fields.begin()))
                continue;
            if (options.testFlag(loCaseInsensitive) && !ix.options.testFlag(ixCaseInsensitive))
                continue;
            if (!ix.built && &ix != m_index)
                continue;
            if (!best || &ix == m_index)
                best = &ix;
        }
        if (best) {
            std::vector<Cell> key(s.cols.size());
            for (size_t i = 0; i < cols.size(); ++i)
                key[size_t(cols[i])] = keys[i];
            const auto [lo, hi] = s.equalRange(*best, key, int(cols.size()));
            qsizetype bestPos = -1;
            for (qsizetype i = lo; i < hi; ++i) {
                const quint32 row = best->order[size_t(i)];
                if (!matchRow(row, cols, keys, options))
                    continue;
                qsizetype pos = -1;
                if (best == m_index && m_viewIsRange) {
                    pos = i - m_viewOffset;
                    if (pos < 0 || pos >= m_viewSize)
                        continue;
                    return pos; // the view runs in this index's order
                }
                pos = positionInView(row);
                if (pos < 0)
                    continue;
                if (bestPos < 0 || pos < bestPos)
                    bestPos = pos;
            }
            return bestPos;
        }
    }
    for (qsizetype p = 0; p < m_viewSize; ++p) {
        if (matchRow(m_viewData[p], cols, keys, options))
            return p;
    }
    return -1;
}

bool TClientDataSet::Locate(const QString &keyFields, const QVariant &keyValues, TLocateOptions options)
{
    checkActive();
    CheckBrowseMode();
    std::vector<int> cols;
    std::vector<Cell> keys;
    if (!prepareKeys(keyFields, keyValues, cols, keys))
        return false;
    const qsizetype pos = findRow(cols, keys, options);
    if (pos < 0)
        return false;
    DoBeforeScroll();
    ensureView();
    setPosition(pos);
    m_bof = m_eof = false;
    DataEvent(deDataSetScroll);
    DoAfterScroll();
    return true;
}

QVariant TClientDataSet::Lookup(const QString &keyFields, const QVariant &keyValues, const QString &resultFields)
{
    checkActive();
    std::vector<int> cols;
    std::vector<Cell> keys;
    if (!prepareKeys(keyFields, keyValues, cols, keys))
        return QVariant();
    const qsizetype pos = findRow(cols, keys, {});
    if (pos < 0)
        return QVariant();
    const QStringList names = splitFieldNames(resultFields);
    if (names.size() == 1)
        return ValueAtRow(int(pos), FieldByName(names.at(0))->m_index);
    QVariantList out;
    for (const QString &name : names)
        out.append(ValueAtRow(int(pos), FieldByName(name)->m_index));
    return out;
}

// -------------------------------------------------------- order and filter

void TClientDataSet::setOrder(const QString &indexName, const QString &indexFieldNames)
{
    if (!Active()) {
        m_indexName = indexName;
        m_indexFieldNames = indexFieldNames;
        return;
    }
    CheckBrowseMode();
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
    updateRangeFromMaster();
    ensureView();
    DataEvent(deDataSetChange);
}

void TClientDataSet::SetIndexFieldNames(const QString &fields)
{
    setOrder(QString(), fields);
}

void TClientDataSet::SetIndexName(const QString &name)
{
    setOrder(name, QString());
}

void TClientDataSet::SetFiltered(bool filtered)
{
    if (m_filtered == filtered)
        return;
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
    if (Active() && m_filtered)
        First();
}

TClientDataSet::TFilterPredicate TClientDataSet::FieldEquals(const QString &fieldName, const QString &text,
                                                             Qt::CaseSensitivity cs)
{
    return [fieldName, text, cs](TClientDataSet &ds) {
        return ds.FieldByName(fieldName)->AsString().compare(text, cs) == 0;
    };
}

void TClientDataSet::Refilter()
{
    m_viewDirty = true;
    if (Active())
        First();
}

// ---------------------------------------------------------- master-detail

TDataSource *TClientDataSet::MasterSource() const
{
    return m_masterLink->DataSource();
}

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
    m_rangeActive = false;
    m_viewDirty = true;
    if (!m_store || !m_masterLink->Active() || m_masterFields.isEmpty())
        return;
    TClientDataSet *master = m_masterLink->DataSet();
    const QStringList names = splitFieldNames(m_masterFields);
    if (names.isEmpty())
        return;
    m_rangeCols.clear();
    m_rangeByIndex = m_index && m_index->fields.size() >= size_t(names.size());
    if (m_rangeByIndex) {
        m_rangeCols.assign(m_index->fields.begin(), m_index->fields.begin() + names.size());
    } else {
        for (const QString &name : names)
            m_rangeCols.push_back(FieldByName(name)->m_col);
    }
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
        if (!df || dsd::kindOf(df->m_type) == dsd::kindOf(mf->m_type)) {
            target = mc;
        } else {
            const QString text = mf->textOf(mc);
            try {
                df->parseText(text, target);
            } catch (const EDatabaseError &) {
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
    if (m_state == dsEdit || m_state == dsInsert)
        CheckBrowseMode();
    updateRangeFromMaster();
    First();
}

void TClientDataSet::DoOnNewRecord()
{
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

// ---------------------------------------------------------- notifications

void TClientDataSet::DisableControls()
{
    if (m_disableCount++ == 0) {
        m_disableState = m_state;
        m_enableEvent = deDataSetChange;
    }
}

void TClientDataSet::EnableControls()
{
    if (m_disableCount == 0 || --m_disableCount > 0)
        return;
    if (m_disableState != m_state)
        DataEvent(deUpdateState);
    if (m_disableState != dsInactive && m_state != dsInactive)
        DataEvent(m_enableEvent);
}

void TClientDataSet::DataEvent(TDataEvent event, TField *field)
{
    if (m_disableCount > 0) {
        if ((event == deUpdateState && m_state == dsInactive) || event == deLayoutChange)
            m_enableEvent = deLayoutChange;
        return;
    }
    for (TDataSource *source : std::vector<TDataSource *>(m_sources))
        source->DataEvent(event, field);
}

void TClientDataSet::registerSource(TDataSource *source)
{
    if (std::find(m_sources.begin(), m_sources.end(), source) == m_sources.end())
        m_sources.push_back(source);
}

void TClientDataSet::unregisterSource(TDataSource *source)
{
    m_sources.erase(std::remove(m_sources.begin(), m_sources.end(), source), m_sources.end());
}

// ------------------------------------------------------------ rows by index

const Cell *TClientDataSet::cellAtRow(int row, const TField &field, Cell &scratch) const
{
    if (!Active())
        return nullptr;
    ensureView();
    if (row < 0 || row >= m_viewSize)
        return nullptr;
    if (m_state == dsEdit && row == m_pos)
        return &(*m_buffer)[size_t(field.m_col)];
    m_store->readCell(m_viewData[row], field.m_col, scratch);
    return &scratch;
}

QVariant TClientDataSet::ValueAtRow(int row, int fieldIndex) const
{
    const TField *f = Fields(fieldIndex);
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
    return !c || c->null;
}

// ------------------------------------------------------------------ hooks

#define KVL_HOOK(fn, event)         \
    void TClientDataSet::fn()       \
    {                               \
        if (event)                  \
            event(*this);           \
    }
KVL_HOOK(DoBeforeOpen, BeforeOpen)
KVL_HOOK(DoAfterOpen, AfterOpen)
KVL_HOOK(DoBeforeClose, BeforeClose)
KVL_HOOK(DoAfterClose, AfterClose)
KVL_HOOK(DoBeforeInsert, BeforeInsert)
KVL_HOOK(DoAfterInsert, AfterInsert)
KVL_HOOK(DoBeforeEdit, BeforeEdit)
KVL_HOOK(DoAfterEdit, AfterEdit)
KVL_HOOK(DoBeforePost, BeforePost)
KVL_HOOK(DoAfterPost, AfterPost)
KVL_HOOK(DoBeforeCancel, BeforeCancel)
KVL_HOOK(DoAfterCancel, AfterCancel)
KVL_HOOK(DoBeforeDelete, BeforeDelete)
KVL_HOOK(DoAfterDelete, AfterDelete)
KVL_HOOK(DoBeforeScroll, BeforeScroll)
KVL_HOOK(DoAfterScroll, AfterScroll)
#undef KVL_HOOK
