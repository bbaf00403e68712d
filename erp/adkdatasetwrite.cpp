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
    if (FMasterTable) {
        if (!FModifiedFields)
            return false;
        return rowFieldMarked(FModifiedFields->AsString(), field);
    }
    if (CurrentRow() < 0 && State() != dsInsert)
        return false;
    if (FAdkTable == atInventering && field.Tag() == 5)
        return true;
    switch (State()) {
    case dsInsert:
        return !field.IsNull(); // a text is null exactly when it is empty
    case dsEdit: {
        if (FAdkTable == atArtikelbenamningar && field.Tag() == 0)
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
    default:
        return false;
    }
}

void TAdkDataSet::writeField(const TAdkData &data, const TField &field, const QVariant &value)
{
    const int tag = field.Tag();
    const bool null = value.isNull() || !value.isValid();
    switch (field.DataType()) {
    case ftString: {
        QString text = null ? QString() : value.toString();
        // A text longer than the ERP's field is cut to it, except the key the
        // record is found by: that one goes whole and the ERP refuses it.
        const int length = adkLength(tag);
        if (length > 0 && text.size() > length && !isFindKey(tag))
            text.truncate(length);
        FAdkErr = ::AdkSetStr(data, tag, win::toAnsi(text));
        break;
    }
    case ftBoolean:
        FAdkErr = ::AdkSetBool(data, tag, !null && value.toBool());
        break;
    case ftFloat:
        FAdkErr = ::AdkSetDouble(data, tag, null ? 0.0 : value.toDouble());
        break;
    case ftDate:
        FAdkErr = ::AdkSetDate(data, tag, null ? 0.0 : value.toDouble());
        break;
    case ftDateTime:
        FAdkErr = ::AdkSetDateTime(data, tag, null ? 0.0 : value.toDouble());
        break;
    default:
        return; // whole numbers are not written
    }
    // A refused date (208) is reported like any other refusal.
    if (FAdkErr.lRc != 0 && FAdkErr.lRc != 488) {
        if (isFindKey(tag))
            FKeyRefused = true;
        HandleError(rwWrite);
    }
}

int TAdkDataSet::adkLength(int adkIndex) const
{
    return adkIndex >= 0 && adkIndex < kFieldIndexCount ? FAdkLength[static_cast<std::size_t>(adkIndex)] : 0;
}

void TAdkDataSet::cutLongTexts()
{
    // Texts that only fit locally (keys of other sort orders) are cut to the
    // ERP's length, so that the row shows what the ERP keeps.
    for (int i = 0; i < FieldCount(); ++i) {
        TField *f = Fields(i);
        const int length = adkLength(f->Tag());
        if (f->Tag() < 0 || f->DataType() != ftString || length <= 0 || f->Size() <= length || isFindKey(f->Tag()))
            continue;
        const QString text = f->AsString();
        if (text.size() > length)
            f->SetAsString(text.left(length));
    }
}

void TAdkDataSet::WriteFieldsToStruct(const TAdkData &Data, bool KeysAlways, bool KeysOnly)
{
    const TAdkSortOrder order = keySortOrder();
    const bool rows = FMasterTable != nullptr;
    // A row read from the ERP: a field cleared on it is written empty.
    const bool storedRow = rows && FRowNumber && !FRowNumber->IsNull();
    const bool editing = State() == dsEdit;
    // The change marks of a row, read once.
    const QString marks = rows && FModifiedFields ? FModifiedFields->AsString() : QString();
    const auto changed = [&](const TField &f) {
        return rows ? FModifiedFields && rowFieldMarked(marks, f) : fieldChanged(f);
    };
    const std::vector<ReadPlanEntry> &plan = readPlan();
    // A row writes its marked fields only (a parcel also its number): the
    // marks say which positions to visit.
    const bool markedOnly = rows && !KeysAlways && !KeysOnly && FAdkTable != atKolli;
    if (markedOnly && !FModifiedFields)
        return;
    for (int i = markedOnly ? int(marks.indexOf(QLatin1Char('1'))) : 0; i >= 0 && i < FieldCount();
         i = markedOnly ? int(marks.indexOf(QLatin1Char('1'), i + 1)) : i + 1) {
        const TField *f = Fields(i);
        const int tag = f->Tag();
        // The read plan knows which fields the ERP lets the program use.
        const bool usable = i < int(plan.size()) && plan[size_t(i)].field == f ? plan[size_t(i)].use
                                                                                : GetAdkFieldOkToUse(FAdkTable, tag);
        if (!usable)
            continue;
        const bool key = IsKeyField(FAdkTable, order, tag);
        // A parcel is told apart from the other parcels of its order by its
        // number only, so that number goes with every search for it.
        const bool parcelNumber = FAdkTable == atKolli && i == 0;
        if (!(key && KeysAlways) && !parcelNumber && !changed(*f))
            continue;
        if (KeysOnly && !key && !parcelNumber)
            continue;
        const QVariant value = (KeysOnly && editing) ? f->OldValue() : f->Value();
        if (((rows && !storedRow) || State() == dsInsert)
            && (!value.isValid() || value.isNull() || value.toString().isEmpty()))
            continue;
        if (!::AdkIsReadWrite(Data, tag))
            continue;
        writeField(Data, *f, value);
    }
}

bool TAdkDataSet::needsRounding() const
{
    // A whole quantity keeps its value at any number of decimals.
    for (int q = 2; q <= 4; ++q) {
        const TField *quantity = FindFieldByAdkIndex(q);
        if (!quantity || quantity->IsNull())
            continue;
        const double value = quantity->AsFloat();
        if (!(std::abs(value) < 1e15 && value == std::trunc(value)))
            return true;
    }
    return false;
}

void TAdkDataSet::copyStoredRow(const TAdkData &from, const TAdkData &to)
{
    const int last = std::min(GetAdkFieldCount(FAdkTable), kFieldIndexCount - 1);
    for (int f = 0; f <= last; ++f) {
        std::int32_t type = -1;
        if (::AdkGetType(from, f, type).lRc != 0 || !::AdkIsReadWrite(to, f))
            continue;
        AdkErrorRec read{};
        FAdkErr = AdkErrorRec{};
        const auto copy = [&](auto value, auto get, auto set) {
            read = get(from, f, value);
            if (read.lRc == 0)
                FAdkErr = set(to, f, value);
        };
        switch (type) {
        case 1:
            copy(false, ::AdkGetBool, ::AdkSetBool);
            break;
        case 2:
            copy(QByteArray(), ::AdkGetStr, ::AdkSetStr);
            break;
        case 4:
            copy(0.0, ::AdkGetDouble, ::AdkSetDouble);
            break;
        case 5: // an empty date reads as "no date" and is not copied
            copy(TDateTime(0), ::AdkGetDate, ::AdkSetDate);
            break;
        default:
            continue; // whole numbers and nested data are not copied
        }
        if (read.lRc != 0 && read.lRc != ADK_ERR_NO_DATE) {
            FAdkErr = read;
            HandleError();
        } else if (read.lRc == 0 && FAdkErr.lRc != 0 && FAdkErr.lRc != 488) {
            HandleError(rwWrite);
        }
        FAdkErr = AdkErrorRec{};
    }
}

void TAdkDataSet::WriteRows()
{
    TAdkDataSet *master = FMasterTable;
    if (!master || !Active())
        return;
    ControlsScope controls(*this);
    UnfilteredScope unfiltered(*this);
    bool marked = master->FRowsModified;
    for (First(); !marked && !Eof(); Next())
        marked = FModifiedFields->AsString().contains(QLatin1Char('1'));
    if (!marked)
        return;
    const int count = RecordCount();
    if (AdkDataAssigned(FRowsStruct)) {
        ::AdkDeleteStruct(FRowsStruct);
        AdkDataClear(FRowsStruct);
    }
    FRowsStruct = ::AdkCreateDataRow(GetAdkTableIndex(atIngen), count);
    if (!AdkDataAssigned(FRowsStruct))
        raisePlain(QStringLiteral("AdkStruct är NULL."));
    const bool round = FDatabase
                       && (FAdkTable == atOffertrader || FAdkTable == atOrderrader || FAdkTable == atFakturarader
                           || FAdkTable == atLevFakturarader);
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
        const TAdkData row = ::AdkGetDataRow(FRowsStruct, i);
        if (round && needsRounding()) {
            const TField *article = FindFieldByAdkIndex(0);
            int decimals = 0;
            if (article && !article->AsString().isEmpty()
                && FDatabase->GetArticleDecimals(article->AsString(), decimals)) {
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
        if (FRowNumber && !FRowNumber->IsNull()) {
            // The row as the ERP holds it, then the changes on top.
            TAdkData stored;
            FAdkErr = ::AdkGetData(master->FAdkStruct, rowsField, structureRowIndex(), stored);
            HandleError();
            if (FAdkErr.lRc == 0)
                copyStoredRow(stored, row);
        } else if (i < heldRows && AdkDataAssigned(blank)) {
            copyStoredRow(::AdkGetDataRow(blank, 0), row);
        }
        if (FModifiedFields->AsString().contains(QLatin1Char('1')))
            WriteFieldsToStruct(row, false, false);
    }
    FAdkErr = ::AdkSetData(master->FAdkStruct, rowsField, FRowsStruct);
    HandleError();
    FAdkErr = ::AdkSetDouble(master->FAdkStruct, GetRowCountFieldIndex(), count);
    HandleError();
    master->FRowsWritten = true;
}

void TAdkDataSet::markRows()
{
    if (!FModifiedFields)
        return;
    QString marks = FModifiedFields->AsString();
    bool any = false;
    const TDataSetState state = State();
    for (int pos = 0; pos < FModifiedFields->Index(); ++pos) {
        const TField *f = Fields(pos);
        // A field not assigned in this edit or insert has no new value.
        if (!FieldAssigned(*f))
            continue;
        const QVariant nv = f->NewValue();
        bool changed = false;
        if (state == dsEdit)
            changed = nv.isValid() && !sameValue(*f, nv, f->OldValue());
        else if (state == dsInsert)
            changed = nv.isValid() && !nv.isNull();
        if (!changed)
            continue;
        if (marks.size() <= pos)
            marks = marks.leftJustified(pos + 1, QLatin1Char('0'));
        marks[pos] = QLatin1Char('1');
        any = true;
    }
    if (any) {
        FModifiedFields->SetAsString(marks);
        if (FMasterTable)
            FMasterTable->FRowsModified = true;
    }
}

void TAdkDataSet::beforePostHead()
{
    FRowsWritten = false;
    const bool inserting = State() == dsInsert;
    if (inserting) {
        CreateAdkStruct();
    } else if (!SyncAdkStruct(true)) {
        // The record the row stands for is not in the ERP: nothing is written.
        HandleError();
        return;
    }
    if (FChildTable && FChildTable->FAdkTable != atIngen)
        FChildTable->WriteRows();
    cutLongTexts();
    FKeyRefused = false;
    WriteFieldsToStruct(FAdkStruct, true, false);
    if (FKeyRefused) {
        // The key was refused (and reported): writing now would address
        // another record or none.
        FKeyRefused = false;
        return;
    }
    FAdkErr = inserting ? ::AdkAdd(FAdkStruct) : ::AdkUpdate(FAdkStruct);
    if (FAdkErr.lRc != 0)
        FRowsWritten = false;
    HandleError();
}

void TAdkDataSet::DoBeforePost()
{
    TClientDataSet::DoBeforePost();
    if (FFetchingAll)
        return;
    refusePartlyRead();
    if (FMasterTable)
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
    const TBookmark here = GetBookmark();
    const QString clean(FieldCount(), QLatin1Char('0'));
    int i = 0;
    for (First(); !Eof(); Next(), ++i) {
        Edit();
        FRowNumber->SetAsInteger(i);
        FModifiedFields->SetAsString(clean);
        Post();
    }
    FDeletedRows.clear();
    if (!here.isNull() && BookmarkValid(here))
        GotoBookmark(here);
}

void TAdkDataSet::DoAfterPost()
{
    TClientDataSet::DoAfterPost();
    if (FMasterTable || !FChildTable)
        return;
    FRowsModified = false;
    if (FRowsWritten && !FFetchingAll && FChildTable->Active())
        FChildTable->afterHeadRowsWritten();
    FRowsWritten = false;
}

void TAdkDataSet::DoAfterInsert()
{
    TClientDataSet::DoAfterInsert();
    if (FMasterTable || FFetchingAll)
        return;
    CreateAdkStruct();
    if (FChildTable && FChildTable->Active()) {
        FetchingScope fetching(*FChildTable);
        FChildTable->EmptyDataSet();
    }
}

void TAdkDataSet::DoOnNewRecord()
{
    TClientDataSet::DoOnNewRecord();
    if (FMasterTable && FModifiedFields)
        FModifiedFields->SetAsString(QString(FieldCount(), QLatin1Char('0')));
}

void TAdkDataSet::DoBeforeDelete()
{
    TClientDataSet::DoBeforeDelete();
    if (FFetchingAll)
        return;
    refusePartlyRead();
    if (FMasterTable) {
        // The head's next post writes its rows without this one.
        FMasterTable->FRowsModified = true;
        return;
    }
    SyncAdkStruct(false);
    FAdkErr = ::AdkDelete(FAdkStruct);
    HandleError();
    CreateAdkStruct();
}

void TAdkDataSet::DeleteChildRow()
{
    TAdkDataSet *master = FMasterTable;
    if (!master || !Active() || CurrentRow() < 0)
        return;
    if (FRowNumber && !FRowNumber->IsNull()) {
        const int index = structureRowIndex();
        const int rowsField = GetRowsFieldIndex();
        FAdkErr = ::AdkGetData(master->FAdkStruct, rowsField, index, FAdkStruct);
        HandleError();
        FAdkErr = ::AdkDeleteRow(master->FAdkStruct, index);
        HandleError();
        FDeletedRows.push_back(FRowNumber->AsInteger());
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
