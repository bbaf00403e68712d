// TAdkDataSet: writing posted and deleted rows back to the company.
#include "erp/adkdataset.h"
#include "erp/adkdatasetinternal.h"

#include "erp/adktablecatalog.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/convert.h"

#include <algorithm>
#include <cmath>

using namespace adkds;

// ----------------------------------------------------------------- writing

bool TAdkDataSet::fieldChanged(const TField &field) const
{
    if (m_masterTable) {
        if (!m_modifiedFields)
            return false;
        return rowFieldMarked(m_modifiedFields->AsString(), field);
    }
    if (CurrentRow() < 0 && State() != dsInsert)
        return false;
    if (m_adkTable == atInventering && field.Tag() == 5)
        return true;
    switch (State()) {
    case dsInsert: return !field.IsNull(); // a text is null exactly when it is empty
    case dsEdit: {
        if (m_adkTable == atArtikelbenamningar && field.Tag() == 0)
            return true;
        // A field not assigned in this edit keeps the stored value.
        const QVariant nv = field.NewValue();
        if (!nv.isValid())
            return false;
        const QVariant ov = field.OldValue();
        if (ov.isNull())
            return !(nv.isNull() || (field.IsString() && nv.toString().isEmpty()));
        return !sameValue(field, nv, ov);
    }
    default: return false;
    }
}

void TAdkDataSet::writeField(const TAdkData &data, const TField &field, const dsd::Cell &value)
{
    const int tag = field.Tag();
    const bool null = value.null;
    switch (field.DataType()) {
    case ftString: {
        QString text = null ? QString() : value.s;
        // A text longer than the ERP's field is cut to it, except the key the
        // record is found by: that one goes whole and the ERP refuses it.
        const int length = adkLength(tag);
        if (length > 0 && text.size() > length && !isFindKey(tag))
            text.truncate(length);
        m_adkErr = ::AdkSetStr(data, tag, win::toAnsi(text));
        break;
    }
    case ftBoolean: m_adkErr = ::AdkSetBool(data, tag, !null && value.n.i != 0); break;
    case ftFloat: m_adkErr = ::AdkSetDouble(data, tag, null ? 0.0 : value.n.d); break;
    case ftDate: m_adkErr = ::AdkSetDate(data, tag, null ? 0.0 : value.n.d); break;
    case ftDateTime: m_adkErr = ::AdkSetDateTime(data, tag, null ? 0.0 : value.n.d); break;
    default: return; // whole numbers are not written
    }
    // A refused date (208) is reported like any other refusal.
    if (m_adkErr.lRc != 0 && m_adkErr.lRc != 488) {
        if (isFindKey(tag))
            m_keyRefused = true;
        HandleError(rwWrite);
    }
}

namespace {

// Lends a dataset's kept positions to one walk over its fields; a walk
// started within it (from an error handler) gets positions of its own.
class PositionsLoan {
public:
    explicit PositionsLoan(std::vector<int> &kept) : m_kept(kept), m_positions(std::move(kept)) { kept.clear(); }
    ~PositionsLoan() { m_kept = std::move(m_positions); }
    PositionsLoan(const PositionsLoan &) = delete;
    PositionsLoan &operator=(const PositionsLoan &) = delete;
    std::vector<int> &get() { return m_positions; }

private:
    std::vector<int> &m_kept;
    std::vector<int> m_positions;
};

} // namespace

int TAdkDataSet::adkLength(int adkIndex) const
{
    return adkIndex >= 0 && adkIndex < kFieldIndexCount ? m_adkLength[static_cast<std::size_t>(adkIndex)] : 0;
}

void TAdkDataSet::cutLongTexts()
{
    // Texts that only fit locally (keys of other sort orders) are cut to the
    // ERP's length, so that the row shows what the ERP keeps. A new record
    // holds texts only where they were assigned.
    const auto cut = [this](int i) {
        TField *f = Fields(i);
        const int length = adkLength(f->Tag());
        if (f->Tag() < 0 || f->DataType() != ftString || length <= 0 || f->Size() <= length || isFindKey(f->Tag()))
            return;
        const QString text = f->AsString();
        if (text.size() > length)
            f->SetAsString(text.left(length));
    };
    if (State() == dsInsert) {
        PositionsLoan positions(m_positions);
        AssignedPositions(positions.get());
        for (const int i : positions.get())
            cut(i);
        return;
    }
    for (int i = 0; i < FieldCount(); ++i)
        cut(i);
}

void TAdkDataSet::WriteFieldsToStruct(const TAdkData &Data, bool KeysAlways, bool KeysOnly)
{
    const TAdkSortOrder order = keySortOrder();
    const bool rows = m_masterTable != nullptr;
    // A row read from the ERP: a field cleared on it is written empty.
    const bool storedRow = rows && m_rowNumber && !m_rowNumber->IsNull();
    const bool editing = State() == dsEdit;
    const bool inserting = State() == dsInsert;
    // The change marks of a row, read once.
    const QString marks = rows && m_modifiedFields ? m_modifiedFields->AsString() : QString();
    const auto changed = [&](const TField &f) {
        return rows ? m_modifiedFields && rowFieldMarked(marks, f) : fieldChanged(f);
    };
    const std::vector<ReadPlanEntry> &plan = readPlan();
    // A row writes its marked fields only (a parcel also its number): the
    // marks say which positions to visit.
    const bool markedOnly = rows && !KeysAlways && !KeysOnly && m_adkTable != atKolli;
    if (markedOnly && !m_modifiedFields)
        return;
    const auto write = [&](int i) {
        const TField *f = Fields(i);
        // A new record writes what was assigned to it: every other field is empty.
        if (inserting && !FieldAssigned(*f))
            return;
        const int tag = f->Tag();
        // The read plan knows which fields the ERP lets the program use.
        const bool usable = i < int(plan.size()) && plan[size_t(i)].field == f ? plan[size_t(i)].use
                                                                               : GetAdkFieldOkToUse(m_adkTable, tag);
        if (!usable)
            return;
        const bool key = IsKeyField(m_adkTable, order, tag);
        // A parcel is told apart from the other parcels of its order by its
        // number only, so that number goes with every search for it.
        const bool parcelNumber = m_adkTable == atKolli && i == 0;
        if (!(key && KeysAlways) && !parcelNumber && !changed(*f))
            return;
        if (KeysOnly && !key && !parcelNumber)
            return;
        // The value as the dataset holds it (only a text can be empty, and
        // an empty text is null).
        dsd::Cell scratch;
        const dsd::Cell &value = (KeysOnly && editing) ? OldFieldCell(*f, scratch) : FieldCell(*f, scratch);
        if (((rows && !storedRow) || inserting) && value.null)
            return;
        if (!::AdkIsReadWrite(Data, tag))
            return;
        writeField(Data, *f, value);
    };
    if (markedOnly) {
        for (int i = int(marks.indexOf(QLatin1Char('1'))); i >= 0 && i < FieldCount();
             i = int(marks.indexOf(QLatin1Char('1'), i + 1)))
            write(i);
    } else if (inserting) {
        // The assigned fields are the only ones a new record writes.
        PositionsLoan positions(m_positions);
        AssignedPositions(positions.get());
        for (const int i : positions.get())
            write(i);
    } else {
        for (int i = 0; i < FieldCount(); ++i)
            write(i);
    }
}

bool TAdkDataSet::needsRounding() const
{
    // A whole quantity keeps its value at any number of decimals.
    for (int q = 2; q <= 4; ++q) {
        const TField *quantity = FindFieldByAdkIndex(q);
        if (!quantity)
            continue;
        dsd::Cell scratch;
        const dsd::Cell &cell = FieldCell(*quantity, scratch);
        if (cell.null)
            continue;
        const double value = quantity->DataType() == ftFloat ? cell.n.d : quantity->AsFloat();
        if (!(std::abs(value) < 1e15 && value == std::trunc(value)))
            return true;
    }
    return false;
}

void TAdkDataSet::copyStoredRow(const TAdkData &from, const TAdkData &to)
{
    const int last = std::min(GetAdkFieldCount(m_adkTable), kFieldIndexCount - 1);
    for (int f = 0; f <= last; ++f) {
        std::int32_t type = -1;
        if (::AdkGetType(from, f, type).lRc != 0 || !::AdkIsReadWrite(to, f))
            continue;
        AdkErrorRec read{};
        m_adkErr = AdkErrorRec{};
        const auto copy = [&](auto value, auto get, auto set) {
            read = get(from, f, value);
            if (read.lRc == 0)
                m_adkErr = set(to, f, value);
        };
        switch (type) {
        case 1: copy(false, ::AdkGetBool, ::AdkSetBool); break;
        case 2: copy(QByteArray(), ::AdkGetStr, ::AdkSetStr); break;
        case 4: copy(0.0, ::AdkGetDouble, ::AdkSetDouble); break;
        case 5: // an empty date reads as "no date" and is not copied
            copy(TDateTime(0), ::AdkGetDate, ::AdkSetDate);
            break;
        default: continue; // whole numbers and nested data are not copied
        }
        if (read.lRc != 0 && read.lRc != ADK_ERR_NO_DATE) {
            m_adkErr = read;
            HandleError();
        } else if (read.lRc == 0 && m_adkErr.lRc != 0 && m_adkErr.lRc != 488) {
            HandleError(rwWrite);
        }
        m_adkErr = AdkErrorRec{};
    }
}

void TAdkDataSet::WriteRows()
{
    TAdkDataSet *master = m_masterTable;
    if (!master || !Active())
        return;
    master->settleStruct();
    ControlsScope controls(*this);
    UnfilteredScope unfiltered(*this);
    bool marked = master->m_rowsModified;
    for (First(); !marked && !Eof(); Next())
        marked = m_modifiedFields->AsString().contains(QLatin1Char('1'));
    if (!marked)
        return;
    const int count = RecordCount();
    if (AdkDataAssigned(m_rowsStruct)) {
        ::AdkDeleteStruct(m_rowsStruct);
        AdkDataClear(m_rowsStruct);
    }
    m_rowsStruct = ::AdkCreateDataRow(GetAdkTableIndex(atIngen), count);
    if (!AdkDataAssigned(m_rowsStruct))
        raisePlain(QStringLiteral("AdkStruct är NULL."));
    const bool round = m_database
        && (m_adkTable == atOffertrader || m_adkTable == atOrderrader || m_adkTable == atFakturarader
            || m_adkTable == atLevFakturarader);
    const int rowsField = GetRowsFieldIndex();
    // The ERP fills what a buffer row leaves unassigned from its row at the
    // same position: a new row that lands where the ERP holds a row (after
    // deletions) starts from a blank row, not from that row's values.
    double heldRows = 0;
    if (::AdkGetDouble(master->FAdkStruct, GetRowCountFieldIndex(), heldRows).lRc != 0)
        heldRows = 0;
    TAdkData blank{};
    if (heldRows > 0)
        blank = ::AdkCreateDataRow(GetAdkTableIndex(atIngen), 1);
    struct FreeBlank {
        TAdkData &data;
        ~FreeBlank()
        {
            if (AdkDataAssigned(data))
                ::AdkDeleteStruct(data);
        }
    } freeBlank{blank};
    int i = 0;
    for (First(); !Eof(); Next(), ++i) {
        const TAdkData row = ::AdkGetDataRow(m_rowsStruct, i);
        if (round && needsRounding()) {
            const TField *article = FindFieldByAdkIndex(0);
            int decimals = 0;
            if (article && !article->AsString().isEmpty()
                && m_database->GetArticleDecimals(article->AsString(), decimals)) {
                // Quantities keep the decimals of the article's unit.
                for (int q = 2; q <= 4; ++q) {
                    TField *quantity = FindFieldByAdkIndex(q);
                    if (!quantity || quantity->IsNull())
                        continue;
                    const double rounded = QString::number(quantity->AsFloat(), 'f', decimals).toDouble();
                    if (rounded != quantity->AsFloat()) {
                        Edit();
                        quantity->SetAsFloat(rounded);
                        Post();
                    }
                }
            }
        }
        if (m_rowNumber && !m_rowNumber->IsNull()) {
            // The row as the ERP holds it, then the changes on top.
            TAdkData stored;
            m_adkErr = ::AdkGetData(master->FAdkStruct, rowsField, structureRowIndex(), stored);
            HandleError();
            if (m_adkErr.lRc == 0)
                copyStoredRow(stored, row);
        } else if (i < heldRows && AdkDataAssigned(blank)) {
            copyStoredRow(::AdkGetDataRow(blank, 0), row);
        }
        if (m_modifiedFields->AsString().contains(QLatin1Char('1')))
            WriteFieldsToStruct(row, false, false);
    }
    m_adkErr = ::AdkSetData(master->FAdkStruct, rowsField, m_rowsStruct);
    HandleError();
    m_adkErr = ::AdkSetDouble(master->FAdkStruct, GetRowCountFieldIndex(), count);
    HandleError();
    master->m_rowsWritten = true;
}

const QString &TAdkDataSet::cleanMarks()
{
    if (m_cleanMarks.size() != FieldCount())
        m_cleanMarks = QString(FieldCount(), QLatin1Char('0'));
    return m_cleanMarks;
}

void TAdkDataSet::markRows()
{
    if (!m_modifiedFields)
        return;
    // A field not assigned in this edit or insert has no new value: the
    // assigned ones before ModifiedFields are the only ones to look at.
    PositionsLoan positions(m_positions);
    AssignedPositions(positions.get());
    QString marks;
    bool any = false;
    const TDataSetState state = State();
    const int end = m_modifiedFields->Index();
    for (const int pos : positions.get()) {
        if (pos >= end)
            break;
        const TField *f = Fields(pos);
        bool changed = false;
        if (state == dsEdit) {
            const QVariant nv = f->NewValue();
            changed = nv.isValid() && !sameValue(*f, nv, f->OldValue());
        } else if (state == dsInsert) {
            changed = !f->IsNull(); // assigned: the pending value is its new value
        }
        if (!changed)
            continue;
        if (!any)
            marks = m_modifiedFields->AsString();
        if (marks.size() <= pos)
            marks = marks.leftJustified(pos + 1, QLatin1Char('0'));
        marks[pos] = QLatin1Char('1');
        any = true;
    }
    if (any) {
        m_modifiedFields->SetAsString(marks);
        if (m_masterTable)
            m_masterTable->m_rowsModified = true;
    }
}

void TAdkDataSet::beforePostHead()
{
    m_rowsWritten = false;
    const bool inserting = State() == dsInsert;
    if (inserting) {
        CreateAdkStruct();
    } else if (!SyncAdkStruct(true)) {
        // The record the row stands for is not in the ERP: nothing is written.
        HandleError();
        return;
    }
    if (m_childTable && m_childTable->m_adkTable != atIngen)
        m_childTable->WriteRows();
    cutLongTexts();
    m_keyRefused = false;
    WriteFieldsToStruct(FAdkStruct, true, false);
    if (m_keyRefused) {
        // The key was refused (and reported): writing now would address
        // another record or none.
        m_keyRefused = false;
        return;
    }
    m_adkErr = inserting ? ::AdkAdd(FAdkStruct) : ::AdkUpdate(FAdkStruct);
    if (m_adkErr.lRc != 0)
        m_rowsWritten = false;
    HandleError();
}

void TAdkDataSet::DoBeforePost()
{
    TClientDataSet::DoBeforePost();
    if (m_fetchingAll)
        return;
    refusePartlyRead();
    if (m_masterTable)
        markRows();
    else
        beforePostHead();
}

void TAdkDataSet::afterHeadRowsWritten()
{
    // The ERP now holds the local rows in their order, with every change.
    FetchingScope fetching(*this);
    ControlsScope controls(*this);
    UnfilteredScope unfiltered(*this);
    CheckBrowseMode();
    // Each row by its bookmark: the cursor stays, and an order over these
    // fields cannot move a row past the walk.
    const int count = RecordCount();
    std::vector<TBookmark> rows;
    rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        rows.push_back(BookmarkAtRow(i));
    const QString &clean = cleanMarks();
    for (int i = 0; i < count; ++i) {
        DirectStoreScope direct(*this, rows[size_t(i)]);
        m_rowNumber->SetAsInteger(i);
        m_modifiedFields->SetAsString(clean);
    }
    m_deletedRows.clear();
}

void TAdkDataSet::DoAfterPost()
{
    TClientDataSet::DoAfterPost();
    if (m_masterTable || !m_childTable)
        return;
    m_rowsModified = false;
    if (m_rowsWritten && !m_fetchingAll && m_childTable->Active())
        m_childTable->afterHeadRowsWritten();
    m_rowsWritten = false;
}

void TAdkDataSet::DoAfterInsert()
{
    TClientDataSet::DoAfterInsert();
    if (m_masterTable || m_fetchingAll)
        return;
    // The old record's structure goes now; the new record's blank one is
    // made by its post, or by whatever reads it first.
    dropStruct();
    clearChildStructure();
    m_structPending = true;
    if (m_childTable && m_childTable->Active()) {
        FetchingScope fetching(*m_childTable);
        m_childTable->EmptyDataSet();
    }
}

void TAdkDataSet::DoOnNewRecord()
{
    TClientDataSet::DoOnNewRecord();
    if (m_masterTable && m_modifiedFields)
        m_modifiedFields->SetAsString(cleanMarks());
}

void TAdkDataSet::DoBeforeDelete()
{
    TClientDataSet::DoBeforeDelete();
    if (m_fetchingAll)
        return;
    refusePartlyRead();
    if (m_masterTable) {
        // The head's next post writes its rows without this one.
        m_masterTable->m_rowsModified = true;
        return;
    }
    SyncAdkStruct(false);
    m_adkErr = ::AdkDelete(FAdkStruct);
    HandleError();
    CreateAdkStruct();
}

void TAdkDataSet::DeleteChildRow()
{
    TAdkDataSet *master = m_masterTable;
    if (!master || !Active() || CurrentRow() < 0)
        return;
    master->settleStruct();
    if (m_rowNumber && !m_rowNumber->IsNull()) {
        const int index = structureRowIndex();
        const int rowsField = GetRowsFieldIndex();
        m_adkErr = ::AdkGetData(master->FAdkStruct, rowsField, index, FAdkStruct);
        HandleError();
        m_adkErr = ::AdkDeleteRow(master->FAdkStruct, index);
        HandleError();
        m_deletedRows.push_back(m_rowNumber->AsInteger());
    }
    Delete();
    const TDataSetState s = master->State();
    if (s != dsEdit && s != dsInsert && s != dsSetKey)
        master->Edit();
    int count = 0;
    {
        UnfilteredScope unfiltered(*this);
        count = RecordCount();
    }
    if (TField *countField = master->FindFieldByAdkIndex(GetRowCountFieldIndex()))
        countField->SetAsFloat(count);
}
