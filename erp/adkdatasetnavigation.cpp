// TAdkDataSet: navigation and reading.
#include "erp/adkdataset.h"
#include "erp/adkdatasetinternal.h"

#include "erp/adktablecatalog.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/convert.h"
#include "foundation/log4u.h"

#include <QScopeGuard>

#include <algorithm>
#include <cmath>

using namespace adkds;

// -------------------------------------------------------------- navigation

AdkErrorRec TAdkDataSet::navigationCall(int Op, bool FetchRows)
{
    using WithRows = AdkErrorRec (*)(const TAdkData &, bool);
    using Plain = AdkErrorRec (*)(const TAdkData &);
    // Indexed by Op, as are bound below and quietCodes in AdkNavigate; the three lists must keep
    // the same order. Find2 has no plain form, which is why its bound entry is fixed to true: the
    // null pointer is then never called.
    static const struct {
        WithRows withRows;
        Plain plain;
    } calls[] = {{::AdkFirstEx, ::AdkFirst}, {::AdkPreviousEx, ::AdkPrevious}, {::AdkNextEx, ::AdkNext},
                 {::AdkLastEx, ::AdkLast},   {::AdkFindEx, ::AdkFind},         {::AdkFind2, nullptr}};
    const TAdkEntries &e = AdkEntries();
    // The forms that take the fetch-rows choice, when the library has them.
    const bool bound[] = {e.AdkFirstEx != nullptr, e.AdkPreviousEx != nullptr, e.AdkNextEx != nullptr,
                          e.AdkLastEx != nullptr,  e.AdkFindEx != nullptr,     true};
    // A record that was begun but not yet given its structure gets a blank one here, so the call
    // below works on an existing structure.
    settleStruct();
    return bound[Op] ? calls[Op].withRows(FAdkStruct, FetchRows) : calls[Op].plain(FAdkStruct);
}

// Moves the library's cursor, then turns the outcome into a local row: code 0 adds the record as a
// new row, the quiet code of the operation gives false without a report, and other codes go
// through HandleError first. AdkErr keeps the code of the last library call for the caller.
bool TAdkDataSet::AdkNavigate(int Op, bool FetchRows)
{
    if (Op < 0 || Op > 5)
        raisePlain(QStringLiteral("Error 452: Okänd navigationsparameter: %1.").arg(Op));
    // Rows are asked of the library only when the table has rows and a child dataset is there to
    // show them.
    const bool rows = FetchRows && GetAdkHasRows(m_adkTable) && m_childTable;
    m_adkErr = navigationCall(Op, rows);
    // The code that only says "no record there".
    static const int quietCodes[] = {ADK_ERR_START_OF_TABLE, ADK_ERR_START_OF_TABLE, ADK_ERR_END_OF_TABLE,
                                     ADK_ERR_END_OF_TABLE,   ADK_ERR_NOT_FOUND,      ADK_ERR_NOT_FOUND};
    const int quiet = quietCodes[Op];
    if (m_adkErr.lRc != 0 && m_adkErr.lRc != quiet)
        HandleError();
    // For these tables the find is followed by a move to the first record, and it is that call's
    // code which decides the result. A start-of-table code is not reported, but still gives false
    // below.
    if ((Op == 4 || Op == 5) && m_adkErr.lRc == 0 && NeedsAdkFirstAfterAdkFind(m_adkTable)) {
        m_adkErr = ::AdkFirst(FAdkStruct);
        if (m_adkErr.lRc != 0 && m_adkErr.lRc != ADK_ERR_START_OF_TABLE)
            HandleError();
    }
    const bool result = m_adkErr.lRc == 0;
    // Leaves before anything local is touched, so a failed move keeps the current row and a
    // pending edit as they were.
    if (!result)
        return false;
    // A pending edit is posted (and written) before rows are filled silently.
    CheckBrowseMode();
    {
        // The block must end before the child is read: FetchChildRows returns at once while its
        // master is still marked as fetching.
        FetchingScope fetching(*this);
        ControlsScope controls(*this);
        // Only a move to the previous record (Op 1) puts the new row before the current one; the
        // others append it.
        addFetchedRow(FAdkStruct, Op == 1);
    }
    if (m_childTable && m_childTable->m_adkTable != atIngen && rows) {
        // The rows come from the structure just read; no second search for
        // the record (unless a find moved the structure to the table's start).
        const auto justRead = qScopeGuard([this] { m_structJustRead = false; });
        m_structJustRead = !((Op == 4 || Op == 5) && NeedsAdkFirstAfterAdkFind(m_adkTable));
        m_childTable->FetchChildRows();
        m_childTable->First();
    }
    return true;
}

// Builds a search structure holding just the key, converts the text to the type the library
// reports for that key field, and leaves the move and the new local row to AdkNavigate. A failure
// while filling the structure is wrapped twice: by the message of its step and by the general
// message in the catch.
bool TAdkDataSet::AdkNavFind(const QString &SearchTxt, bool ExactMatch, bool FetchRows)
{
    if (!Active())
        return false;
    const int key = GetSortOrderKeyField(m_adkTable, m_adkSortOrder);
    // Both date keys report the same type, so this flag tells whether the key is written with its
    // time of day or as a plain date.
    const bool timestampKey = m_timeStampField && m_timeStampField->Tag() == key;
    try {
        CreateAdkStruct();
        if (!AdkDataAssigned(FAdkStruct))
            raisePlain(QStringLiteral("AdkStruct är NULL."));
        applySortOrder(m_adkSortOrder);
        std::int32_t type = -1;
        fillStep(QStringLiteral("Ett fel uppstod när AdkGetType() anropades:\r\n\r\n%1"), [&] {
            m_adkErr = ::AdkGetType(FAdkStruct, key, type);
            HandleError();
        });
        // The type code picks the matching setter; text the setter refuses leaves a non-zero
        // AdkErr, tested after the try block.
        switch (type) {
        case 1:
            fillStep(QStringLiteral("Ett fel uppstod när AdkSetBool() anropades:\r\n\r\n%1"), [&] {
                m_adkErr = ::AdkSetBool(FAdkStruct, key, isYesWord(SearchTxt));
                HandleError();
            });
            break;
        case 2:
            fillStep(QStringLiteral("Ett fel uppstod när AdkSetStr() anropades:\r\n\r\n%1"), [&] {
                m_adkErr = ::AdkSetStr(FAdkStruct, key, win::toAnsi(SearchTxt));
                HandleError();
            });
            break;
        case 4: {
            double value = 0;
            // Text that is no number stops the search with an exception, unlike a date key, where
            // unreadable text becomes 0.
            fillStep(QStringLiteral("Ett fel uppstod när en text skulle konverteras till ett flyttal:\r\n\r\n%1"),
                     [&] { value = win::StrToFloat(SearchTxt); });
            fillStep(QStringLiteral("Ett fel uppstod när AdkSetDouble() anropades:\r\n\r\n%1"), [&] {
                m_adkErr = ::AdkSetDouble(FAdkStruct, key, value);
                HandleError();
            });
            break;
        }
        case 5: {
            TDateTime value = 0;
            if (!win::TryStrToDateTime(SearchTxt, value))
                value = 0;
            fillStep(QStringLiteral("Ett fel uppstod när AdkSetDate() anropades:\r\n\r\n%1"), [&] {
                m_adkErr =
                    timestampKey ? ::AdkSetDateTime(FAdkStruct, key, value) : ::AdkSetDate(FAdkStruct, key, value);
                HandleError();
            });
            break;
        }
        default: break;
        }
    } catch (const std::exception &e) {
        raisePlain(QStringLiteral("Ett fel uppstod när strukturen skulle fyllas med information inför "
                                  "sökningen:\r\n\r\n%1")
                       .arg(messageOf(e)));
    }
    // A search text the key cannot hold (reported above) finds nothing,
    // rather than the first record of the table.
    if (m_adkErr.lRc != 0)
        return false;
    bool result = AdkNavigate(4, FetchRows);
    // The find accepts a key at or after the text, so the row just added is compared with what was
    // asked. Searching "100" in a table that holds only "1001" adds the row 1001 and still returns
    // false; the row is not taken away again.
    if (ExactMatch && result) {
        const TField *keyField = FieldByAdkIndex(key);
        if (keyField->DataType() == ftBoolean)
            result = keyField->AsBoolean() == isYesWord(SearchTxt);
        else
            result = SearchTxt.compare(keyField->AsString(), Qt::CaseInsensitive) == 0;
    }
    return result;
}

// Starts from a new structure so that nothing of the previous record takes part in the search, and
// writes only the key fields of the current row into it. The record found is added as a further
// local row; the current row is not refreshed.
bool TAdkDataSet::AdkNavFind2(bool aFetchRows)
{
    if (!Active())
        return false;
    CreateAdkStruct();
    if (!AdkDataAssigned(FAdkStruct))
        raisePlain(QStringLiteral("AdkStruct är NULL."));
    WriteFieldsToStruct(FAdkStruct, true, true);
    return AdkNavigate(5, aFetchRows);
}

// Walks the table from first to last through navigationCall and adds a row per record. Rows
// already present are kept, so a caller that wants only the ERP's records empties the dataset
// first. The fetching mark stays on throughout, which also keeps child datasets from reading rows
// for each head.
void TAdkDataSet::FetchAllNow(bool FetchRows)
{
    ControlsScope controls(*this);
    FetchingScope fetching(*this);
    m_adkErr = navigationCall(0, FetchRows);
    // A non-zero code from the first call, as for a table without records, ends the read without a
    // report; AdkErr still holds it.
    if (m_adkErr.lRc != 0)
        return;
    // These two tables are taken as a single record: the loop stops after the first row without
    // asking for a next one.
    const bool oneRow = m_adkTable == atInstallningar || m_adkTable == atInstallningar2;
    while (m_adkErr.lRc != ADK_ERR_END_OF_TABLE) {
        addFetchedRow(FAdkStruct);
        if (oneRow)
            break;
        m_adkErr = navigationCall(2, FetchRows);
        // Two codes can mean that the end was reached. Folding them into one lets the loop
        // condition and the error test below check a single code.
        if (m_adkErr.lRc == ADK_ERR_END_OF_TABLE_READ)
            m_adkErr.lRc = ADK_ERR_END_OF_TABLE;
        if (m_adkErr.lRc != 0 && m_adkErr.lRc != ADK_ERR_END_OF_TABLE) {
            HandleError();
            break;
        }
    }
}

// Rebuilds the local rows from the master's structure, which must hold the head together with its
// rows. Each row is copied into this dataset's own structure, turned into a local row and numbered
// by its position in the head.
void TAdkDataSet::FetchChildRows()
{
    TAdkDataSet *master = m_masterTable;
    // A master being inserted has no record in the ERP to read rows from, and while either dataset
    // is being filled, each scroll would otherwise start a read of its own.
    if (!master || m_fetchingAll || master->m_fetchingAll || !master->m_childEnabled || master->State() == dsInsert
        || !Active() || !master->Active())
        return;
    master->settleStruct();
    // Done before the local rows are emptied, so an exception from the search leaves the old rows
    // in place. When the head is not found, the dataset ends up empty.
    const bool found = master->m_structJustRead || master->SyncAdkStruct(true);
    FetchingScope fetching(*this);
    ControlsScope controls(*this);
    EmptyDataSet();
    // The noted positions belong to the previous read; the rows read now are numbered from 0
    // again.
    m_deletedRows.clear();
    AdkDataClear(FAdkStruct);
    if (found) {
        const int rowsField = GetRowsFieldIndex();
        // The count of the record just read, which the rows belong to.
        double count = 0;
        const AdkErrorRec countRec = ::AdkGetDouble(master->FAdkStruct, GetRowCountFieldIndex(), count);
        if (countRec.lRc != 0) {
            const TField *countField = master->FindFieldByAdkIndex(GetRowCountFieldIndex());
            count = countField ? countField->AsFloat() : 0;
        }
        // The count arrives as a floating-point number. Rounding turns 2.9999999 into 3, where a
        // bare cast would give 2 and lose the last row.
        const int rows = static_cast<int>(std::lround(count));
        for (int i = 0; i < rows; ++i) {
            m_adkErr = ::AdkGetData(master->FAdkStruct, rowsField, i, FAdkStruct);
            HandleError();
            // The first row that cannot be read ends the loop; the rows already added stay.
            if (m_adkErr.lRc != 0)
                break;
            // The position i becomes RowNumber, by which SyncAdkStruct later finds the row in the
            // master's structure.
            addFetchedRow(FAdkStruct, false, i);
        }
    }
    // The structure still held the last row read, while First moves to another one; SyncAdkStruct
    // fills it again for the current row.
    AdkDataClear(FAdkStruct);
    First();
}

// The caller holds a FetchingScope, so that the post is not written back to the company. A
// rowNumber of 0 or more requires the RowNumber field, which only rows datasets have.
void TAdkDataSet::addFetchedRow(const TAdkData &pData, bool before, int rowNumber)
{
    if (before)
        Insert();
    else
        Append();
    try {
        FetchRow(pData);
        if (rowNumber >= 0)
            m_rowNumber->SetAsInteger(rowNumber);
        Post();
    } catch (...) {
        Cancel(); // a failed read adds no row
        throw;
    }
}

// Works out once per field what FetchRow would otherwise ask the catalogue for every record. The
// plan runs parallel to the field list: entry i describes Fields(i).
const std::vector<TAdkDataSet::ReadPlanEntry> &TAdkDataSet::readPlan()
{
    const TAdkProgramSettings settings =
        m_database ? m_database->ProgramSettings() : TAdkProgramSettings{piArtikelStreckkod};
    // All four must agree before the plan is reused, since its entries hold field pointers and a
    // usability that depends on the table and the program settings.
    if (m_readPlanTable == m_adkTable && m_readPlanSettings == settings && m_readPlanVersion == FieldsVersion()
        && int(m_readPlan.size()) == FieldCount())
        return m_readPlan;
    const int n = FieldCount();
    m_readPlan.clear();
    m_readPlan.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const TField *f = Fields(i);
        const int tag = f->Tag();
        // Negative tags belong to the dataset's own fields, ModifiedFields and RowNumber, and are
        // thereby never read from the ERP.
        m_readPlan.push_back({f, tag, tag >= 0 && AdkCatalog::GetAdkFieldOkToUse(m_adkTable, tag, settings),
                              f->FieldName().startsWith(QLatin1String("unnamed"))});
    }
    m_readPlanTable = m_adkTable;
    m_readPlanSettings = settings;
    m_readPlanVersion = FieldsVersion();
    // The partial plan stores positions in this plan, so it has to be built again too.
    m_partialPlanValid = false;
    return m_readPlan;
}

// Reads by the local field's type and leaves the last code in AdkErr. A text that cannot be read
// clears the field; for numbers and booleans the value variable, which starts as 0 or false, is
// stored whatever the code.
void TAdkDataSet::fetchField(const TAdkData &pData, TField *f, const ReadPlanEntry &entry, bool editing)
{
    // Codes 0 and 488 are not reported. The argument names one more code to pass over, used for
    // booleans; passing 0 adds none.
    auto report = [this](int alsoQuiet) {
        const int rc = m_adkErr.lRc;
        if (rc != 0 && rc != 488 && rc != alsoQuiet)
            HandleError();
    };
    const int tag = entry.tag;
    switch (f->DataType()) {
    case ftString: {
        // Fields without a name stay empty; their text is never read.
        if (entry.unnamed) {
            // A new row has nothing to clear here; only an edited one can carry an old value.
            if (editing && !f->IsNull())
                f->Clear();
            break;
        }
        QByteArray text;
        m_adkErr = ::AdkGetStr(pData, tag, text);
        report(0);
        if (m_adkErr.lRc != 0)
            f->Clear();
        else
            f->SetAsString(win::fromAnsi(text));
        break;
    }
    case ftBoolean: {
        bool value = false;
        m_adkErr = ::AdkGetBool(pData, tag, value);
        report(522);
        f->SetAsBoolean(value);
        break;
    }
    case ftFloat: {
        double value = 0;
        m_adkErr = ::AdkGetDouble(pData, tag, value);
        report(0);
        f->SetAsFloat(value);
        break;
    }
    case ftDate:
    case ftDateTime: {
        TDateTime value = 0;
        m_adkErr = f->DataType() == ftDate ? ::AdkGetDate(pData, tag, value) : ::AdkGetDateTime(pData, tag, value);
        report(0);
        // A date of 0 or below counts as no date and is stored as null.
        if (value <= 0)
            f->Clear();
        else
            f->SetAsDateTime(value);
        break;
    }
    default: break; // whole numbers are not read
    }
}

// Fills the row being inserted or edited; the caller opens it and posts it. The state decides how
// partial reading goes about it: a new row visits only the wanted positions, while an edited row
// walks the whole plan to clear the others.
void TAdkDataSet::FetchRow(const TAdkData &pData)
{
    ControlsScope controls(*this);
    const bool editing = State() == dsEdit;
    readPlan();
    // A new row read partly visits the wanted fields only; an edited row
    // visits every field, so that those left out are cleared.
    const bool wantedOnly = m_partialRead && !editing;
    // With five usable fields tagged 0 to 4 and tags 0 and 3 wanted, the partial plan becomes
    // positions 0 and 3, and m_partialSkips turns true because usable fields are left out. If
    // every usable field is wanted, it stays false and the rows count as whole.
    if (wantedOnly && !m_partialPlanValid) {
        m_partialPlan.clear();
        m_partialSkips = false;
        for (int i = 0; i < int(m_readPlan.size()); ++i) {
            const int tag = m_readPlan[size_t(i)].tag;
            if (tag >= 0 && tag < kFieldIndexCount && m_partialWanted[size_t(tag)])
                m_partialPlan.push_back(i);
            else if (m_readPlan[size_t(i)].use)
                m_partialSkips = true;
        }
        m_partialPlanValid = true;
    }
    // The loop never meets the fields left out of the partial plan, so the row is marked as partly
    // read here.
    if (wantedOnly && m_partialSkips)
        m_partialRowsRead = true;
    const int count = wantedOnly ? int(m_partialPlan.size()) : int(m_readPlan.size());
    // Read by index and copied: an event of a field may change the fields.
    for (int k = 0; k < count; ++k) {
        const int i = wantedOnly ? m_partialPlan[size_t(k)] : k;
        // An event of a field may have shortened the list during the loop.
        if (i >= int(m_readPlan.size()) || i >= FieldCount())
            break;
        const ReadPlanEntry entry = m_readPlan[size_t(i)];
        TField *f = Fields(i);
        const int tag = entry.tag;
        // A pointer that differs from the plan's means the fields were remade since the plan was
        // built; the entry then says nothing about this field.
        if (entry.field != f || !entry.use || (!f->Visible() && !m_fetchDataForAllFields))
            continue;
        if (m_partialRead && (tag >= kFieldIndexCount || !m_partialWanted[size_t(tag)])) {
            // Left null, never stale: ReadFieldByAdkIndex reads it when asked.
            if (editing)
                f->Clear();
            m_partialRowsRead = true;
            continue;
        }
        fetchField(pData, f, entry, editing);
    }
}

// Completes a row the caller has already opened, keeping what it holds in fields that are not
// read, or appends a new one.
void TAdkDataSet::AddAdkDataToDataSet(const TAdkData &pData)
{
    FetchingScope fetching(*this);
    const TDataSetState s = State();
    if (s != dsEdit && s != dsInsert && s != dsSetKey)
        Append();
    FetchRow(pData);
    Post();
}

// Copies the structure as it stands, without a search in the ERP, so it must already mirror the
// current row. The fetching mark keeps this post from being written back.
void TAdkDataSet::RefreshAdkRow()
{
    settleStruct();
    FetchingScope fetching(*this);
    Edit();
    try {
        FetchRow(FAdkStruct);
        Post();
    } catch (...) {
        Cancel();
        throw;
    }
}

void TAdkDataSet::RefreshAdkFields(const std::vector<int> &adkIndexes)
{
    settleStruct();
    FetchingScope fetching(*this);
    const std::vector<ReadPlanEntry> &plan = readPlan();
    const auto readFields = [&] {
        ControlsScope controls(*this);
        for (const int index : adkIndexes) {
            // Indexes outside the table, or without a field, give -1 and are skipped without an
            // error.
            const int pos = index >= 0 && index < kFieldIndexCount ? m_fieldIndex[size_t(index)] : -1;
            if (pos < 0 || pos >= int(plan.size()) || pos >= FieldCount())
                continue;
            const ReadPlanEntry entry = plan[size_t(pos)];
            TField *f = Fields(pos);
            if (entry.field != f || !entry.use || (!f->Visible() && !m_fetchDataForAllFields))
                continue;
            // Passed as editing because the row already holds values, which lets an unnamed field
            // be cleared.
            fetchField(FAdkStruct, f, entry, true);
        }
    };
    // A record in browse mode takes the few fields into its stored row
    // without an edit of every field.
    if (State() == dsBrowse && CurrentRow() >= 0) {
        DirectStoreScope direct(*this, GetBookmark());
        readFields();
        return;
    }
    Edit();
    try {
        readFields();
        Post();
    } catch (...) {
        Cancel();
        throw;
    }
}

// Turns the position a row had when the head was read into its position now that rows have been
// removed. With RowNumber 5 and rows 1, 3 and 7 deleted, two lie before it, so the row is at index
// 3.
int TAdkDataSet::structureRowIndex() const
{
    const int stored = m_rowNumber ? m_rowNumber->AsInteger() : 0;
    const auto before = std::count_if(m_deletedRows.begin(), m_deletedRows.end(), [&](int d) { return d < stored; });
    return stored - static_cast<int>(before);
}

// Tells whether the record in the structure is the one the current row stands for, by comparing
// each key field of the sort order used for the search. A key field the library cannot read counts
// as different.
bool TAdkDataSet::keyMatches() const
{
    const TAdkSortOrder order = keySortOrder();
    for (int i = 0; i < FieldCount(); ++i) {
        const TField *f = Fields(i);
        const int tag = f->Tag();
        if (tag < 0 || !IsKeyField(m_adkTable, order, tag))
            continue;
        // While the row is edited, the ERP still has the key from before the edit, so the old
        // value is the one to compare.
        const QVariant mine = State() == dsEdit ? f->OldValue() : f->Value();
        // A key field without a local value gives nothing to compare and is passed over.
        if (mine.isNull())
            continue;
        bool same = false;
        switch (f->DataType()) {
        case ftString: {
            QByteArray text;
            // Surrounding blanks and letter case do not make a different key: "a1 " matches "A1".
            same = ::AdkGetStr(FAdkStruct, tag, text).lRc == 0
                && win::fromAnsi(text).trimmed().compare(mine.toString().trimmed(), Qt::CaseInsensitive) == 0;
            break;
        }
        case ftFloat: {
            double value = 0;
            same = ::AdkGetDouble(FAdkStruct, tag, value).lRc == 0 && sameNumber(value, mine.toDouble());
            break;
        }
        case ftBoolean: {
            bool value = false;
            same = ::AdkGetBool(FAdkStruct, tag, value).lRc == 0 && value == mine.toBool();
            break;
        }
        case ftDate:
        case ftDateTime: {
            TDateTime value = 0;
            const AdkErrorRec e = f->DataType() == ftDate ? ::AdkGetDate(FAdkStruct, tag, value)
                                                          : ::AdkGetDateTime(FAdkStruct, tag, value);
            // Dates count in days, so 1/86400 is one second, the largest difference taken as
            // rounding.
            same = e.lRc == 0 && std::abs(value - mine.toDouble()) < 1.0 / 86400;
            break;
        }
        default:
            same = true; // whole numbers are neither read nor written
            break;
        }
        if (!same)
            return false;
    }
    return true;
}

// A rows dataset copies its row out of the master's structure and ignores aPerformFind. A head
// builds a new structure from the current row and, if asked, lets the library find the record and
// then checks its key, since a search may land on a neighbour.
bool TAdkDataSet::SyncAdkStruct(bool aPerformFind)
{
    if (m_masterTable) {
        m_masterTable->settleStruct();
        AdkDataClear(FAdkStruct);
        if (!Active() || CurrentRow() < 0 || !m_rowNumber || m_rowNumber->IsNull())
            return false; // a row that is not in the ERP yet
        // The index is adjusted for rows already deleted from the structure; the plain RowNumber
        // would fetch a later row after a deletion.
        m_adkErr = ::AdkGetData(m_masterTable->FAdkStruct, GetRowsFieldIndex(), structureRowIndex(), FAdkStruct);
        HandleError();
        return m_adkErr.lRc == 0;
    }
    CreateAdkStruct();
    if (!Active() || CurrentRow() < 0 || !AdkDataAssigned(FAdkStruct))
        return false;
    // A key of several fields needs its own sort order for the search to use all of them;
    // otherwise asIngen is applied.
    const TAdkSortOrder findOrder = isCompositeSortOrder(m_adkSortOrder) ? m_adkSortOrder : asIngen;
    applySortOrder(findOrder);
    // Runs on every way out, exceptions included. It may itself run while an exception is under
    // way, so a failure to set the order back is logged and not raised.
    const auto restore = qScopeGuard([this] {
        // The record of the search stays the one to report.
        const AdkErrorRec kept = m_adkErr;
        try {
            applySortOrder(m_adkSortOrder);
        } catch (...) {
            logUnrestoredSortOrder();
        }
        m_adkErr = kept;
    });
    // The search key only: the stored values of the record the row stands for.
    WriteFieldsToStruct(FAdkStruct, true, aPerformFind);
    // Without a search the structure holds the row's own values, not only its keys, and nothing is
    // verified against the ERP.
    if (!aPerformFind)
        return true;
    // The second argument asks for the head's rows as well, which FetchChildRows reads from this
    // structure afterwards.
    m_adkErr = AdkEntries().AdkFind2 ? ::AdkFind2(FAdkStruct, m_childTable != nullptr) : ::AdkFind(FAdkStruct);
    if (m_adkErr.lRc != 0 && m_adkErr.lRc != ADK_ERR_NOT_FOUND)
        HandleError();
    if (m_adkErr.lRc != 0)
        return false;
    if (keyMatches())
        return true;
    // The search landed on another record: the structure must not carry it.
    CreateAdkStruct();
    applySortOrder(findOrder);
    WriteFieldsToStruct(FAdkStruct, true, true);
    // The search itself ended with code 0, so the not-found record is set by hand for callers that
    // look at AdkErr.
    m_adkErr = notFoundRecord(GetAdkTableIndex(atIngen), GetSortOrderKeyField(m_adkTable, keySortOrder()));
    return false;
}

// ---------------------------------------------------------- partial reading

void TAdkDataSet::BeginPartialRead(const std::vector<int> &adkIndexes)
{
    // Without this, rows lacking one set of fields would be judged by the new set, and
    // ReadFieldByAdkIndex could return a null that was never read.
    if (m_partialRowsRead)
        leavePartialRead(); // rows read for another set are made whole first
    m_partialWanted.fill(false);
    for (int i : adkIndexes)
        if (i >= 0 && i < kFieldIndexCount)
            m_partialWanted[size_t(i)] = true;
    // What the record is found and told apart by: the keys of its own sort
    // order and of the current one (a new sort order begins again), and a
    // head's row count.
    for (const TAdkSortOrder order : {keySortOrder(), m_adkSortOrder})
        for (int i = 0; i < kFieldIndexCount; ++i)
            if (IsKeyField(m_adkTable, order, i))
                m_partialWanted[size_t(i)] = true;
    // FetchChildRows falls back on this field when the count cannot be read from the structure.
    if (!m_masterTable && GetAdkHasRows(m_adkTable)) {
        const int count = GetRowCountFieldIndex();
        if (count >= 0 && count < kFieldIndexCount)
            m_partialWanted[size_t(count)] = true;
    }
    m_partialRequested = adkIndexes;
    m_partialPlanValid = false;
    m_partialRead = true;
}

void TAdkDataSet::EndPartialRead() { leavePartialRead(); }

TField *TAdkDataSet::ReadFieldByAdkIndex(int AdkIndex)
{
    TField *f = FieldByAdkIndex(AdkIndex);
    // A wanted field was read with the row, so only a field outside the set forces the rows to be
    // read again.
    if (m_partialRowsRead && (AdkIndex >= kFieldIndexCount || !m_partialWanted[size_t(AdkIndex)])) {
        // The record asked for must still be there to be read whole.
        if (!leavePartialRead())
            raisePlain(QStringLiteral("%1: posten finns inte längre i ERP").arg(Name()));
        // Looked up again because events during the new read may have changed the fields.
        f = FieldByAdkIndex(AdkIndex);
    }
    return f;
}

bool TAdkDataSet::leavePartialRead()
{
    // Switched off first, so that the FetchRow calls below read every field.
    m_partialRead = false;
    if (!m_partialRowsRead)
        return true;
    if (!Active() || RecordCount() == 0) {
        m_partialRowsRead = false;
        return true;
    }
    try {
        // Rows have no key of their own to search by, so the whole set is fetched again from the
        // head and the position is restored by number. If row 4 was current and the head now has
        // three rows, the result is false.
        if (m_masterTable) {
            // The rows of the head again, whole, at the same position.
            const int at = RecNo();
            {
                // Kept in its own block: FetchChildRows does nothing while this dataset is marked
                // as fetching.
                FetchingScope fetching(*this);
                EmptyDataSet();
            }
            m_partialRowsRead = false;
            FetchChildRows();
            if (at > 1 && at <= RecordCount())
                SetRecNo(at);
            return at <= RecordCount();
        }
        FetchingScope fetching(*this);
        ControlsScope controls(*this);
        const TBookmark here = GetBookmark();
        First();
        while (!Eof()) {
            if (SyncAdkStruct(true)) {
                Edit();
                FetchRow(FAdkStruct);
                Post();
                Next();
            } else {
                // The delete brings the following row into place, so there is no Next here. The
                // fetching mark keeps it a local removal.
                Delete(); // gone from the ERP meanwhile: not kept partly read
            }
        }
        m_partialRowsRead = false;
        // The bookmark is no longer valid when its row was among those deleted.
        const bool kept = BookmarkValid(here);
        if (kept)
            GotoBookmark(here);
        // The structure holds the current record again.
        if (RecordCount() > 1)
            SyncAdkStruct(true);
        return kept;
    } catch (...) {
        // Some rows may be whole and others not at this point; emptying them all keeps a partly
        // read row from being used as a complete one.
        dropPartialRows();
        throw;
    }
}

// Called from a destructor and from a catch block, so it logs a failure instead of raising it.
void TAdkDataSet::dropPartialRows() noexcept
{
    m_partialRead = false;
    try {
        FetchingScope fetching(*this);
        if (Active())
            EmptyDataSet();
    } catch (const std::exception &e) {
        AppLogger()->LogError(QStringLiteral("%1: delvis lästa rader kunde inte tömmas: %2").arg(Name(), messageOf(e)));
    }
    m_partialRowsRead = false;
}

void TAdkDataSet::refusePartlyRead() const
{
    // The child is checked too, because a head's post also writes its rows, and partly read ones
    // would carry nulls for fields that have values in the ERP.
    if (m_partialRowsRead || (m_childTable && m_childTable->m_partialRowsRead))
        raisePlain(QStringLiteral("%1: posten är bara delvis läst och kan inte skrivas").arg(Name()));
}

TAdkDataSet::PartialReadScope::~PartialReadScope()
{
    // An exception must not leave a destructor. After an earlier end() or discard() no partly read
    // rows remain, and this call merely confirms that partial reading is off.
    try {
        m_ds.EndPartialRead();
    } catch (const std::exception &e) {
        AppLogger()->LogError(QStringLiteral("%1: raderna kunde inte läsas om: %2").arg(m_ds.Name(), messageOf(e)));
        m_ds.dropPartialRows();
    }
}
