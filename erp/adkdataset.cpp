#include "erp/adkdataset.h"

#include "erp/adktablecatalog.h"
#include "foundation/exceptiontext.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/convert.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFieldIndexCount = 200;

// The ERP error record of a search that did not reach the record meant.
AdkErrorRec notFoundRecord(int tableId, int field)
{
    return AdkErrorRec{ADK_ERR_NOT_FOUND, tableId, field < 0 ? ADK_NO_FIELD : field, 0, 0};
}

bool isYesWord(const QString &text)
{
    static const char *const words[] = {"ja", "j", "true", "t", "1", "yes", "y"};
    return std::any_of(std::begin(words), std::end(words),
                       [&](const char *w) { return text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0; });
}

// Sort orders whose key has several fields: the writes address the record by
// all of them.
bool isCompositeSortOrder(TAdkSortOrder s)
{
    return s == asRabattavtalsraderArtGrp || s == asRabattavtalsraderArtNr
           || (s >= asArtikelbenamningNr && s <= asInkopspriserLevNrArtNr);
}

bool sameNumber(double a, double b)
{
    return std::abs(a - b) <= 1e-9 * std::max(1.0, std::max(std::abs(a), std::abs(b)));
}

// Equal values of one field (null equals only null).
bool sameValue(const TField &field, const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    if (field.IsString())
        return a.toString() == b.toString();
    if (field.DataType() == ftBoolean)
        return a.toBool() == b.toBool();
    return sameNumber(a.toDouble(), b.toDouble()); // numbers and dates
}

// Runs one step of filling a search structure; a failure is raised with the
// step's message around it.
template <typename F>
void fillStep(const QString &message, F &&step)
{
    try {
        step();
    } catch (const std::exception &e) {
        throw Exception(message.arg(messageOf(e)));
    }
}

} // namespace

// Marks the local rows as filled from the ERP while it lives (the write
// hooks stay silent).
class TAdkDataSet::FetchingScope {
public:
    explicit FetchingScope(TAdkDataSet &ds) : m_ds(ds), m_old(ds.FFetchingAll) { ds.FFetchingAll = true; }
    ~FetchingScope() { m_ds.FFetchingAll = m_old; }
    FetchingScope(const FetchingScope &) = delete;
    FetchingScope &operator=(const FetchingScope &) = delete;

private:
    TAdkDataSet &m_ds;
    bool m_old;
};

// Display updates off while it lives.
class TAdkDataSet::ControlsScope {
public:
    explicit ControlsScope(TClientDataSet &ds) : m_ds(ds) { ds.DisableControls(); }
    ~ControlsScope() { m_ds.EnableControls(); }
    ControlsScope(const ControlsScope &) = delete;
    ControlsScope &operator=(const ControlsScope &) = delete;

private:
    TClientDataSet &m_ds;
};

namespace {

// Every row of the dataset visible while it lives (the filter is put back).
class UnfilteredScope {
public:
    explicit UnfilteredScope(TClientDataSet &ds) : m_ds(ds), m_filtered(ds.Filtered())
    {
        if (m_filtered)
            ds.SetFiltered(false);
    }
    ~UnfilteredScope()
    {
        if (m_filtered)
            m_ds.SetFiltered(true);
    }
    UnfilteredScope(const UnfilteredScope &) = delete;
    UnfilteredScope &operator=(const UnfilteredScope &) = delete;

private:
    TClientDataSet &m_ds;
    bool m_filtered;
};

} // namespace

// --------------------------------------------------------------- catalogue

TAdkTable GetAdkRowTable(TAdkTable table)
{
    switch (table) {
    case atOfferter:
        return atOffertrader;
    case atOrder:
        return atOrderrader;
    case atFakturor:
        return atFakturarader;
    case atLevFakturor:
        return atLevFakturarader;
    case atBestallningar:
        return atBestallningrader;
    case atInkommandeFoljesedel:
        return atInkommandeFoljesedelrader;
    case atKolli:
        return atKollirader;
    case atLeveransaviseringskolli:
        return atLeveransaviseringskollirader;
    case atVerifikationer:
        return atVerifikationsrader;
    case atAvtal:
        return atAvtalrader;
    default:
        return atIngen;
    }
}

bool GetAdkHasRows(TAdkTable table)
{
    return GetAdkRowTable(table) != atIngen;
}

int GetAdkRowsFieldIndex(TAdkTable headTable)
{
    switch (headTable) {
    case atOfferter:
    case atOrder:
    case atFakturor:
        return 103;
    case atLevFakturor:
        return 36;
    case atBestallningar:
        return 39;
    case atInkommandeFoljesedel:
    case atVerifikationer:
        return 14;
    case atKolli:
        return 13;
    case atLeveransaviseringskolli:
        return 12;
    case atAvtal:
        return 82;
    default:
        return -1;
    }
}

int GetAdkRowCountFieldIndex(TAdkTable headTable)
{
    const int rows = GetAdkRowsFieldIndex(headTable);
    return rows < 0 ? -1 : rows + 1;
}

// ------------------------------------------------------------ construction

TAdkDataSet::TAdkDataSet(QObject *owner, const QString &name) : QObject(owner), TClientDataSet(name)
{
    setObjectName(name);
    FFieldIndex.fill(-1);
    if (owner) {
        if (auto *db = owner->findChild<TAdkDatabase *>(QString(), Qt::FindDirectChildrenOnly))
            SetDatabase(db);
    }
}

TAdkDataSet::~TAdkDataSet()
{
    try {
        Close();
    } catch (...) {
        // Nothing leaves a destructor; the structures go with the session.
    }
    if (FChildTable && FChildTable->FMasterTable == this)
        FChildTable->FMasterTable = nullptr;
    if (FMasterTable && FMasterTable->FChildTable == this)
        FMasterTable->FChildTable = nullptr;
    if (FDatabase)
        FDatabase->UnregisterDataSet(this);
}

void TAdkDataSet::SetName(const QString &name)
{
    setObjectName(name);
    TClientDataSet::SetName(name);
}

void TAdkDataSet::SetDatabase(TAdkDatabase *value)
{
    if (value == FDatabase)
        return;
    if (FDatabase)
        FDatabase->UnregisterDataSet(this);
    FDatabase = value;
    if (FDatabase)
        FDatabase->RegisterDataSet(this);
}

void TAdkDataSet::SetChildTable(TAdkDataSet *value)
{
    if (value == FChildTable || value == this)
        return;
    if (FChildTable && FChildTable->FMasterTable == this)
        FChildTable->FMasterTable = nullptr;
    FChildTable = value;
    if (value) {
        if (value->FMasterTable && value->FMasterTable != this)
            value->FMasterTable->FChildTable = nullptr;
        value->FMasterTable = this;
        if (!value->FDatabase)
            value->SetDatabase(FDatabase);
    }
}

void TAdkDataSet::SetMasterTable(TAdkDataSet *value)
{
    if (value == FMasterTable)
        return;
    if (value)
        value->SetChildTable(this);
    else if (FMasterTable)
        FMasterTable->SetChildTable(nullptr);
}

void TAdkDataSet::SetMadeOpen(bool value)
{
    if (value)
        MakeOpen();
    else
        Close();
}

void TAdkDataSet::raisePlain(const QString &message) const
{
    throw Exception(message);
}

void TAdkDataSet::checkDatabase() const
{
    if (!FDatabase) {
        throw EAdkVCLDatabaseNotAssigned(
            QStringLiteral("Egenskapen AdkDatabase för \"%1\" har inget värde.").arg(Name()));
    }
}

// ------------------------------------------------------- catalogue wrappers

int TAdkDataSet::GetAdkTableIndex(TAdkTable table) const
{
    return AdkCatalog::GetAdkTableIndex(table, FAdkTable);
}

int TAdkDataSet::GetAdkFieldCount(TAdkTable table) const
{
    return AdkCatalog::GetAdkFieldCount(table);
}

int TAdkDataSet::GetAdkSortOrderId(TAdkSortOrder sortOrder) const
{
    return AdkCatalog::GetAdkSortOrderId(sortOrder);
}

TAdkSortOrder TAdkDataSet::GetValidSortOrder(TAdkTable table, TAdkSortOrder sortOrder) const
{
    return AdkCatalog::GetValidSortOrder(table, sortOrder);
}

int TAdkDataSet::GetSortOrderKeyField(TAdkTable table, TAdkSortOrder sortOrder) const
{
    return AdkCatalog::GetSortOrderKeyField(table, sortOrder, FAdkTable);
}

bool TAdkDataSet::GetAdkFieldOkToUse(TAdkTable table, int field) const
{
    const TAdkProgramSettings settings = FDatabase ? FDatabase->ProgramSettings() : TAdkProgramSettings{piArtikelStreckkod};
    return AdkCatalog::GetAdkFieldOkToUse(table, field, settings);
}

bool TAdkDataSet::IsTableDisabled(TAdminActivatedModules modules, TAdkTable table, QString &message) const
{
    return AdkCatalog::IsTableDisabled(FDatabase ? FDatabase->AdkVersion() : QString(), modules, table, message);
}

TAdkTable TAdkDataSet::headTable() const
{
    return FMasterTable ? FMasterTable->FAdkTable : FAdkTable;
}

int TAdkDataSet::GetRowsFieldIndex() const
{
    return GetAdkRowsFieldIndex(headTable());
}

int TAdkDataSet::GetRowCountFieldIndex() const
{
    return GetAdkRowCountFieldIndex(headTable());
}

bool TAdkDataSet::AdkTableAvailible() const
{
    return FDatabase
           && AdkCatalog::AdkTableAvailable(FDatabase->AdkProgram(), FAdkTable, FDatabase->AdkProductVersion());
}

bool TAdkDataSet::IsValidSortOrder(TAdkSortOrder aSortOrder) const
{
    return GetValidSortOrder(FAdkTable, aSortOrder) == aSortOrder;
}

bool TAdkDataSet::NeedsAdkFirstAfterAdkFind(TAdkTable aTable)
{
    return aTable >= atKolli && aTable <= atLeveransaviseringskollirader;
}

int TAdkDataSet::AdkKeyField() const
{
    return GetSortOrderKeyField(FAdkTable, FAdkSortOrder);
}

bool TAdkDataSet::IsKeyField(TAdkTable table, TAdkSortOrder sortOrder, int adkIndex) const
{
    switch (sortOrder) {
    case asRabattavtalsraderArtGrp:
        return adkIndex == 0 || adkIndex == 2;
    case asRabattavtalsraderArtNr:
        return adkIndex == 0 || adkIndex == 3;
    case asArtikelbenamningNr:
    case asForsaljningspriserArtNr:
    case asForsaljningspriserGrundArtNr:
    case asForsaljningspriserGrundlista:
    case asInkopspriserArtNrGrund:
    case asInkopspriserArtnrAlla:
    case asInkopspriserLevNrGrund:
        return adkIndex == 0 || adkIndex == 1;
    case asForsaljningspriserInteGrundArtnr:
    case asForsaljningspriserEjGrundlista:
    case asInkopspriserArtNrStaffling:
    case asInkopspriserLevNrStaffling:
        return adkIndex >= 0 && adkIndex <= 2;
    default:
        return adkIndex >= 0 && GetSortOrderKeyField(table, sortOrder) == adkIndex;
    }
}

TAdkSortOrder TAdkDataSet::keySortOrder() const
{
    return GetValidSortOrder(FAdkTable, isCompositeSortOrder(FAdkSortOrder) ? FAdkSortOrder : asIngen);
}

// ------------------------------------------------------------------ fields

void TAdkDataSet::Loaded()
{
    if (FDatabase)
        SetAdkTable(FAdkTable);
}

void TAdkDataSet::SetAdkTable(TAdkTable value)
{
    checkDatabase();
    if (FDatabase->Connected() && Active())
        throw EAdkVCLTableOpen(QStringLiteral("%1: Du kan inte byta tabell när tabellen är öppen.").arg(Name()));
    FAdkTable = value;
    FAdkSortOrder = GetValidSortOrder(FAdkTable, FAdkSortOrder);
    if (!FDatabase->Connected() || !AdkTableAvailible())
        return;
    QString message;
    if (IsTableDisabled(FDatabase->ActivatedModules(), FAdkTable, message))
        raisePlain(message);
    PrepareFields();
    if (FChildTable)
        FChildTable->SetAdkTable(GetAdkRowTable(FAdkTable));
}

void TAdkDataSet::SetAdkSortOrder(TAdkSortOrder value)
{
    FAdkSortOrder = GetValidSortOrder(FAdkTable, value);
    if (Active())
        applySortOrder(FAdkSortOrder);
}

void TAdkDataSet::applySortOrder(TAdkSortOrder sortOrder)
{
    if (FMasterTable || !AdkDataAssigned(FAdkStruct))
        return;
    FAdkErr = ::AdkSetSortOrder(FAdkStruct, GetAdkSortOrderId(sortOrder));
    HandleError();
}

QString TAdkDataSet::uniqueFieldName(const QString &name) const
{
    if (!FindField(name))
        return name;
    for (int n = 2;; ++n) {
        const QString candidate = name + QString::number(n);
        if (!FindField(candidate))
            return candidate;
    }
}

void TAdkDataSet::PrepareFields()
{
    checkDatabase();
    if (!FDatabase->Connected())
        FDatabase->SetConnected(true);
    CreateAdkStruct();
    ClearFields();
    FieldDefs().Clear();
    FTimeStampField = nullptr;
    FModifiedFields = nullptr;
    FRowNumber = nullptr;
    addAdkFields();
    if (FMasterTable) {
        FModifiedFields = AddField(QStringLiteral("ModifiedFields"), ftString, 200);
        FModifiedFields->SetTag(-1);
        FRowNumber = AddField(QStringLiteral("RowNumber"), ftInteger);
        FRowNumber->SetTag(-2);
    }
    FCaptions = AdkCatalog::AdkFieldCaptions(FAdkTable);
    if (AfterFieldsPrepared)
        AfterFieldsPrepared(*this);
}

void TAdkDataSet::addAdkFields()
{
    FFieldIndex.fill(-1);
    if (FAdkTable == atIngen)
        return;
    const int tableId = GetAdkTableIndex(atIngen);
    // A structure of the table answers the type and length questions.
    struct TempStruct {
        TAdkData data;
        ~TempStruct()
        {
            try {
                if (AdkDataAssigned(data))
                    ::AdkDeleteStruct(data);
            } catch (...) {
            }
        }
    } temp{::AdkCreateData(tableId)};

    std::int32_t timestamp = -1;
    FAdkErr = ::AdkGetTimestampField(temp.data, timestamp);
    if (FAdkErr.lRc != 0)
        timestamp = -1;

    const int last = std::min(GetAdkFieldCount(FAdkTable), kFieldIndexCount - 1);
    for (int i = 0; i <= last; ++i) {
        QByteArray adkName;
        FAdkErr = ::AdkGetFieldName(tableId, i, adkName);
        QString name;
        bool unnamed = false;
        if (FAdkErr.lRc == ADK_ERR_FIELD_WITHOUT_NAME) {
            if (FAdkTable == atAvtal && (i == 82 || i == 83)) {
                name = i == 82 ? QStringLiteral("RADER") : QStringLiteral("ANTALRADER");
            } else {
                name = QStringLiteral("unnamed%1").arg(i);
                unnamed = true;
            }
        } else if (FAdkErr.lRc != 0) {
            HandleError();
            continue;
        } else {
            name = win::fromAnsi(adkName);
        }
        std::int32_t length = 0;
        std::int32_t type = 0;
        if (!unnamed) {
            FAdkErr = ::AdkGetLength(temp.data, i, length);
            HandleError();
            FAdkErr = ::AdkGetType(temp.data, i, type);
            HandleError();
        }
        if (type == 6)
            continue; // a rows buffer has no field
        const QString fieldName = uniqueFieldName(name);
        TField *field = nullptr;
        switch (type) {
        case 0:
            field = AddField(fieldName, ftString, 1);
            break;
        case 1:
            field = AddField(fieldName, ftBoolean);
            break;
        case 2:
            field = AddField(fieldName, ftString, std::max<std::int32_t>(length, 1));
            break;
        case 3:
            field = AddField(fieldName, ftInteger);
            break;
        case 4:
            field = AddField(fieldName, ftFloat);
            break;
        case 5:
            field = AddField(fieldName, i == timestamp ? ftDateTime : ftDate);
            break;
        default:
            break;
        }
        if (!field)
            raisePlain(QStringLiteral("Fel uppstod i AddAdkFields: aField är nil."));
        field->SetTag(i);
        FFieldIndex[static_cast<std::size_t>(i)] = field->Index();
        if (type == 5 && i == timestamp)
            FTimeStampField = field;
    }
}

void TAdkDataSet::SetDisplayLabels()
{
    for (int i = 0; i < FieldCount(); ++i) {
        TField *f = Fields(i);
        if (f->Tag() >= 0 && f->Tag() < FCaptions.size() && !FCaptions.at(f->Tag()).isEmpty())
            f->SetDisplayLabel(FCaptions.at(f->Tag()));
    }
}

QStringList TAdkDataSet::captionArray() const
{
    if (!FCaptions.isEmpty())
        return FCaptions;
    // Tables without captions show their field names.
    QStringList names;
    const int last = std::min(GetAdkFieldCount(FAdkTable), kFieldIndexCount - 1);
    for (int i = 0; i <= last; ++i) {
        const int pos = FFieldIndex[static_cast<std::size_t>(i)];
        names << (pos >= 0 && pos < FieldCount() ? Fields(pos)->FieldName() : QString::number(i));
    }
    return names;
}

TField *TAdkDataSet::FindFieldByAdkIndex(int AdkIndex) const
{
    if (!Active() || AdkIndex < 0 || AdkIndex >= kFieldIndexCount)
        return nullptr;
    const int pos = FFieldIndex[static_cast<std::size_t>(AdkIndex)];
    return pos >= 0 && pos < FieldCount() ? Fields(pos) : nullptr;
}

TField *TAdkDataSet::FieldByAdkIndex(int AdkIndex) const
{
    if (!Active())
        raisePlain(QStringLiteral("%1: TAdkDataSet är inte öppet").arg(Name()));
    TField *field = FindFieldByAdkIndex(AdkIndex);
    if (!field)
        raisePlain(QStringLiteral("List index out of bounds (%1)").arg(AdkIndex));
    return field;
}

bool TAdkDataSet::IsFieldReadOnly(int Idx)
{
    if (!FMasterTable)
        return !::AdkIsReadWrite(FAdkStruct, Idx);
    TAdkData row;
    if (::AdkGetData(FMasterTable->FAdkStruct, GetRowsFieldIndex(), 0, row).lRc == 0 && AdkDataAssigned(row))
        return !::AdkIsReadWrite(row, Idx);
    // A head without rows: ask a one-row buffer of the rows table.
    TAdkData buffer = ::AdkCreateDataRow(GetAdkTableIndex(atIngen), 1);
    if (!AdkDataAssigned(buffer))
        return true;
    const bool readWrite = ::AdkIsReadWrite(::AdkGetDataRow(buffer, 0), Idx);
    ::AdkDeleteStruct(buffer);
    return !readWrite;
}

void TAdkDataSet::HideAllFields()
{
    for (int i = 0; i < FieldCount(); ++i)
        Fields(i)->SetVisible(false);
    FFetchDataForAllFields = false;
}

void TAdkDataSet::HiideField(int aAdkFieldIndex)
{
    if (TField *f = FindFieldByAdkIndex(aAdkFieldIndex))
        f->SetVisible(false);
}

void TAdkDataSet::ShowField(int aAdkFieldIndex)
{
    if (TField *f = FindFieldByAdkIndex(aAdkFieldIndex))
        f->SetVisible(true);
}

QString TAdkDataSet::GetAdkTableName()
{
    return AdkErrorTableName(AdkErrorRec{1, GetAdkTableIndex(atIngen), ADK_NO_FIELD, 0, 0});
}

// -------------------------------------------------------------- structures

void TAdkDataSet::clearChildStructure()
{
    if (FChildTable) {
        AdkDataClear(FChildTable->FAdkStruct);
        FChildTable->FDeletedRows.clear();
    }
}

void TAdkDataSet::CreateAdkStruct()
{
    if (AdkDataAssigned(FAdkStruct)) {
        try {
            DeleteAdkStruct();
        } catch (const std::exception &e) {
            raisePlain(QStringLiteral("Ett fel uppstod när DeleteAdkStruct skulle anropas från CreateAdkStruct:\r\n\r\n%1")
                           .arg(messageOf(e)));
        }
    }
    if (FMasterTable) {
        AdkDataClear(FAdkStruct); // a row of the master's structure, set when needed
        return;
    }
    clearChildStructure();
    if (FAdkTable == atIngen)
        return;
    FAdkStruct = ::AdkCreateData(GetAdkTableIndex(atIngen));
    if (!AdkDataAssigned(FAdkStruct)) {
        raisePlain(QStringLiteral("AdkVCL.CreateAdkStruct: Det gick inte att öppna tabellen \"%1\" (%2). Det kan bero "
                                  "på att tabellen inte finns i denna version av Visma Integration (%3).")
                       .arg(AdkCatalog::AdkTableCaption(FAdkTable))
                       .arg(GetAdkTableIndex(atIngen))
                       .arg(FDatabase ? FDatabase->AdkVersion() : QString()));
    }
}

void TAdkDataSet::DeleteAdkStruct()
{
    if (!AdkDataAssigned(FAdkStruct))
        return;
    if (FMasterTable || !AdkLibraryLoaded()) {
        AdkDataClear(FAdkStruct);
        return;
    }
    clearChildStructure();
    try {
        const AdkErrorRec e = ::AdkDeleteStruct(FAdkStruct);
        if (e.lRc != 0)
            throw Exception(FormatAdkError(e, QString()));
    } catch (const std::exception &e) {
        AdkDataClear(FAdkStruct);
        raisePlain(QStringLiteral("Ett fel uppstod när AdkDeleteStruct() anropades:\r\n\r\n%1").arg(messageOf(e)));
    }
}

// ----------------------------------------------------------------- opening

bool TAdkDataSet::MakeOpen()
{
    if (FCreating)
        return false;
    if (Active())
        return true;
    FTimeStampField = nullptr;
    struct Guard {
        bool &flag;
        ~Guard() { flag = false; }
    } guard{FCreating};
    FCreating = true;
    checkDatabase();
    if (!FDatabase->Connected())
        FDatabase->SetConnected(true);
    if (!FDatabase->Connected()) {
        if (!FDatabase->OnConnectError) {
            raisePlain(QStringLiteral("Visma Integration felkod %1: Det går inte att ansluta till Visma Integration. "
                                      "\r\nKontrollera så att företaget är tillgängligt och att det inte görs någon "
                                      "säkerhetskopia eller att det skapas någon journal.\r\n\r\nFelet inträffade i "
                                      "MakeOpen() för %2.")
                           .arg(FDatabase->AdkErr().lRc)
                           .arg(Name()));
        }
        return false;
    }
    SetAdkTable(FAdkTable);
    if (FAdkTable != atIngen && AdkTableAvailible())
        CreateDataSet();
    return Active();
}

void TAdkDataSet::DoAfterOpen()
{
    TClientDataSet::DoAfterOpen();
    SetDisplayLabels();
    FChildEnabled = true;
    if (!FMasterTable) {
        FAdkErr = ::AdkFirst(FAdkStruct);
        if (FAdkErr.lRc != 0 && FAdkErr.lRc != ADK_ERR_START_OF_TABLE)
            HandleError();
        applySortOrder(FAdkSortOrder);
        if (FChildTable) {
            FChildTable->Close();
            if (FChildTable->FAdkTable != atIngen) {
                FChildTable->PrepareFields();
                FChildTable->CreateDataSet();
            }
        }
    }
    if (FFetchAllOnOpen || FAdkTable == atInstallningar || FAdkTable == atInstallningar2)
        FetchAllNow(FFetchChildRowsAutomatically);
}

void TAdkDataSet::DoAfterClose()
{
    TClientDataSet::DoAfterClose();
    DeleteAdkStruct();
    if (AdkDataAssigned(FRowsStruct)) {
        if (AdkLibraryLoaded())
            ::AdkDeleteStruct(FRowsStruct);
        AdkDataClear(FRowsStruct);
    }
    FDeletedRows.clear();
    if (FChildTable)
        FChildTable->Close();
}

void TAdkDataSet::DoAfterScroll()
{
    TClientDataSet::DoAfterScroll();
    if (FChildTable && FChildTable->FAdkTable != atIngen)
        FChildTable->FetchChildRows();
}

void TAdkDataSet::EnableChild()
{
    FChildEnabled = true;
    if (FChildTable)
        FChildTable->FetchChildRows();
}

// -------------------------------------------------------------- navigation

AdkErrorRec TAdkDataSet::navigationCall(int Op, bool FetchRows)
{
    using WithRows = AdkErrorRec (*)(const TAdkData &, bool);
    using Plain = AdkErrorRec (*)(const TAdkData &);
    static const struct {
        WithRows withRows;
        Plain plain;
    } calls[] = {{::AdkFirstEx, ::AdkFirst},   {::AdkPreviousEx, ::AdkPrevious}, {::AdkNextEx, ::AdkNext},
                 {::AdkLastEx, ::AdkLast},     {::AdkFindEx, ::AdkFind},         {::AdkFind2, nullptr}};
    const TAdkEntries &e = AdkEntries();
    // The forms that take the fetch-rows choice, when the library has them.
    const bool bound[] = {e.AdkFirstEx != nullptr, e.AdkPreviousEx != nullptr, e.AdkNextEx != nullptr,
                          e.AdkLastEx != nullptr,  e.AdkFindEx != nullptr,     true};
    return bound[Op] ? calls[Op].withRows(FAdkStruct, FetchRows) : calls[Op].plain(FAdkStruct);
}

bool TAdkDataSet::AdkNavigate(int Op, bool FetchRows)
{
    if (Op < 0 || Op > 5)
        raisePlain(QStringLiteral("Error 452: Okänd navigationsparameter: %1.").arg(Op));
    const bool rows = FetchRows && GetAdkHasRows(FAdkTable) && FChildTable;
    FAdkErr = navigationCall(Op, rows);
    // The code that only says "no record there".
    static const int quietCodes[] = {ADK_ERR_START_OF_TABLE, ADK_ERR_START_OF_TABLE, ADK_ERR_END_OF_TABLE,
                                     ADK_ERR_END_OF_TABLE,   ADK_ERR_NOT_FOUND,      ADK_ERR_NOT_FOUND};
    const int quiet = quietCodes[Op];
    if (FAdkErr.lRc != 0 && FAdkErr.lRc != quiet)
        HandleError();
    if ((Op == 4 || Op == 5) && FAdkErr.lRc == 0 && NeedsAdkFirstAfterAdkFind(FAdkTable)) {
        FAdkErr = ::AdkFirst(FAdkStruct);
        if (FAdkErr.lRc != 0 && FAdkErr.lRc != ADK_ERR_START_OF_TABLE)
            HandleError();
    }
    const bool result = FAdkErr.lRc == 0;
    if (!result)
        return false;
    // A pending edit is posted (and written) before rows are filled silently.
    CheckBrowseMode();
    {
        FetchingScope fetching(*this);
        ControlsScope controls(*this);
        addFetchedRow(FAdkStruct, Op == 1);
    }
    if (FChildTable && FChildTable->FAdkTable != atIngen && rows) {
        FChildTable->FetchChildRows();
        FChildTable->First();
    }
    return true;
}

bool TAdkDataSet::AdkNavFind(const QString &SearchTxt, bool ExactMatch, bool FetchRows)
{
    if (!Active())
        return false;
    const int key = GetSortOrderKeyField(FAdkTable, FAdkSortOrder);
    const bool timestampKey = FTimeStampField && FTimeStampField->Tag() == key;
    try {
        CreateAdkStruct();
        if (!AdkDataAssigned(FAdkStruct))
            raisePlain(QStringLiteral("AdkStruct är NULL."));
        applySortOrder(FAdkSortOrder);
        std::int32_t type = -1;
        fillStep(QStringLiteral("Ett fel uppstod när AdkGetType() anropades:\r\n\r\n%1"), [&] {
            FAdkErr = ::AdkGetType(FAdkStruct, key, type);
            HandleError();
        });
        switch (type) {
        case 1:
            fillStep(QStringLiteral("Ett fel uppstod när AdkSetBool() anropades:\r\n\r\n%1"), [&] {
                FAdkErr = ::AdkSetBool(FAdkStruct, key, isYesWord(SearchTxt));
                HandleError();
            });
            break;
        case 2:
            fillStep(QStringLiteral("Ett fel uppstod när AdkSetStr() anropades:\r\n\r\n%1"), [&] {
                FAdkErr = ::AdkSetStr(FAdkStruct, key, win::toAnsi(SearchTxt));
                HandleError();
            });
            break;
        case 4: {
            double value = 0;
            fillStep(QStringLiteral("Ett fel uppstod när en text skulle konverteras till ett flyttal:\r\n\r\n%1"),
                     [&] { value = win::StrToFloat(SearchTxt); });
            fillStep(QStringLiteral("Ett fel uppstod när AdkSetDouble() anropades:\r\n\r\n%1"), [&] {
                FAdkErr = ::AdkSetDouble(FAdkStruct, key, value);
                HandleError();
            });
            break;
        }
        case 5: {
            TDateTime value = 0;
            if (!win::TryStrToDateTime(SearchTxt, value))
                value = 0;
            fillStep(QStringLiteral("Ett fel uppstod när AdkSetDate() anropades:\r\n\r\n%1"), [&] {
                FAdkErr = timestampKey ? ::AdkSetDateTime(FAdkStruct, key, value) : ::AdkSetDate(FAdkStruct, key, value);
                HandleError();
            });
            break;
        }
        default:
            break;
        }
    } catch (const std::exception &e) {
        raisePlain(QStringLiteral("Ett fel uppstod när strukturen skulle fyllas med information inför "
                                  "sökningen:q\n\r\n%1")
                       .arg(messageOf(e)));
    }
    bool result = AdkNavigate(4, FetchRows);
    if (ExactMatch && result) {
        const TField *keyField = FieldByAdkIndex(key);
        if (keyField->DataType() == ftBoolean)
            result = keyField->AsBoolean() == isYesWord(SearchTxt);
        else
            result = SearchTxt.compare(keyField->AsString(), Qt::CaseInsensitive) == 0;
    }
    return result;
}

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

void TAdkDataSet::FetchAllNow(bool FetchRows)
{
    ControlsScope controls(*this);
    FetchingScope fetching(*this);
    FAdkErr = navigationCall(0, FetchRows);
    if (FAdkErr.lRc != 0)
        return;
    const bool oneRow = FAdkTable == atInstallningar || FAdkTable == atInstallningar2;
    while (FAdkErr.lRc != ADK_ERR_END_OF_TABLE) {
        addFetchedRow(FAdkStruct);
        if (oneRow)
            break;
        FAdkErr = navigationCall(2, FetchRows);
        if (FAdkErr.lRc == ADK_ERR_END_OF_TABLE_READ)
            FAdkErr.lRc = ADK_ERR_END_OF_TABLE;
        if (FAdkErr.lRc != 0 && FAdkErr.lRc != ADK_ERR_END_OF_TABLE) {
            HandleError();
            break;
        }
    }
}

void TAdkDataSet::FetchChildRows()
{
    TAdkDataSet *master = FMasterTable;
    if (!master || FFetchingAll || master->FFetchingAll || !master->FChildEnabled || master->State() == dsInsert
        || !Active() || !master->Active())
        return;
    const bool found = master->SyncAdkStruct(true);
    FetchingScope fetching(*this);
    ControlsScope controls(*this);
    EmptyDataSet();
    FDeletedRows.clear();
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
        const int rows = static_cast<int>(std::lround(count));
        for (int i = 0; i < rows; ++i) {
            FAdkErr = ::AdkGetData(master->FAdkStruct, rowsField, i, FAdkStruct);
            HandleError();
            if (FAdkErr.lRc != 0)
                break;
            addFetchedRow(FAdkStruct, false, i);
        }
    }
    AdkDataClear(FAdkStruct);
    First();
}

void TAdkDataSet::addFetchedRow(const TAdkData &pData, bool before, int rowNumber)
{
    if (before)
        Insert();
    else
        Append();
    try {
        FetchRow(pData);
        if (rowNumber >= 0)
            FRowNumber->SetAsInteger(rowNumber);
        Post();
    } catch (...) {
        Cancel(); // a failed read adds no row
        throw;
    }
}

void TAdkDataSet::FetchRow(const TAdkData &pData)
{
    ControlsScope controls(*this);
    const bool editing = State() == dsEdit;
    auto report = [this](int alsoQuiet) {
        const int rc = FAdkErr.lRc;
        if (rc != 0 && rc != ADK_ERR_DATE_CONVERSION && rc != 488 && rc != alsoQuiet)
            HandleError();
    };
    for (int i = 0; i < FieldCount(); ++i) {
        TField *f = Fields(i);
        const int tag = f->Tag();
        if (tag < 0 || !GetAdkFieldOkToUse(FAdkTable, tag) || (!f->Visible() && !FFetchDataForAllFields))
            continue;
        switch (f->DataType()) {
        case ftString: {
            // Fields without a name stay empty; their text is never read.
            if (f->FieldName().startsWith(QLatin1String("unnamed"))) {
                if (editing)
                    f->Clear();
                break;
            }
            QByteArray text;
            FAdkErr = ::AdkGetStr(pData, tag, text);
            report(0);
            if (FAdkErr.lRc != 0)
                f->Clear();
            else
                f->SetAsString(win::fromAnsi(text));
            break;
        }
        case ftBoolean: {
            bool value = false;
            FAdkErr = ::AdkGetBool(pData, tag, value);
            report(522);
            f->SetAsBoolean(value);
            break;
        }
        case ftFloat: {
            double value = 0;
            FAdkErr = ::AdkGetDouble(pData, tag, value);
            report(0);
            f->SetAsFloat(value);
            break;
        }
        case ftDate:
        case ftDateTime: {
            TDateTime value = 0;
            FAdkErr = f->DataType() == ftDate ? ::AdkGetDate(pData, tag, value) : ::AdkGetDateTime(pData, tag, value);
            report(0);
            if (value <= 0)
                f->Clear();
            else
                f->SetAsDateTime(value);
            break;
        }
        default:
            break; // whole numbers are not read
        }
    }
}

void TAdkDataSet::AddAdkDataToDataSet(const TAdkData &pData)
{
    FetchingScope fetching(*this);
    const TDataSetState s = State();
    if (s != dsEdit && s != dsInsert && s != dsSetKey)
        Append();
    FetchRow(pData);
    Post();
}

void TAdkDataSet::RefreshAdkRow()
{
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

int TAdkDataSet::structureRowIndex() const
{
    const int stored = FRowNumber ? FRowNumber->AsInteger() : 0;
    const auto before = std::count_if(FDeletedRows.begin(), FDeletedRows.end(), [&](int d) { return d < stored; });
    return stored - static_cast<int>(before);
}

bool TAdkDataSet::keyMatches() const
{
    const TAdkSortOrder order = keySortOrder();
    for (int i = 0; i < FieldCount(); ++i) {
        const TField *f = Fields(i);
        const int tag = f->Tag();
        if (tag < 0 || !IsKeyField(FAdkTable, order, tag))
            continue;
        const QVariant mine = State() == dsEdit ? f->OldValue() : f->Value();
        if (mine.isNull())
            continue;
        bool same = false;
        switch (f->DataType()) {
        case ftString: {
            QByteArray text;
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

bool TAdkDataSet::SyncAdkStruct(bool aPerformFind)
{
    if (FMasterTable) {
        AdkDataClear(FAdkStruct);
        if (!Active() || CurrentRow() < 0 || !FRowNumber || FRowNumber->IsNull())
            return false; // a row that is not in the ERP yet
        FAdkErr = ::AdkGetData(FMasterTable->FAdkStruct, GetRowsFieldIndex(), structureRowIndex(), FAdkStruct);
        HandleError();
        return FAdkErr.lRc == 0;
    }
    CreateAdkStruct();
    if (!Active() || CurrentRow() < 0 || !AdkDataAssigned(FAdkStruct))
        return false;
    const TAdkSortOrder findOrder = isCompositeSortOrder(FAdkSortOrder) ? FAdkSortOrder : asIngen;
    struct Restore {
        TAdkDataSet &ds;
        ~Restore()
        {
            // The record of the search stays the one to report.
            const AdkErrorRec kept = ds.FAdkErr;
            try {
                ds.applySortOrder(ds.FAdkSortOrder);
            } catch (...) {
            }
            ds.FAdkErr = kept;
        }
    };
    applySortOrder(findOrder);
    Restore restore{*this};
    // The search key only: the stored values of the record the row stands for.
    WriteFieldsToStruct(FAdkStruct, true, aPerformFind);
    if (!aPerformFind)
        return true;
    FAdkErr = AdkEntries().AdkFind2 ? ::AdkFind2(FAdkStruct, FChildTable != nullptr) : ::AdkFind(FAdkStruct);
    if (FAdkErr.lRc != 0 && FAdkErr.lRc != ADK_ERR_NOT_FOUND)
        HandleError();
    if (FAdkErr.lRc != 0)
        return false;
    if (keyMatches())
        return true;
    // The search landed on another record: the structure must not carry it.
    CreateAdkStruct();
    applySortOrder(findOrder);
    WriteFieldsToStruct(FAdkStruct, true, true);
    FAdkErr = notFoundRecord(GetAdkTableIndex(atIngen), GetSortOrderKeyField(FAdkTable, keySortOrder()));
    return false;
}

// ----------------------------------------------------------------- writing

bool TAdkDataSet::fieldChanged(const TField &field) const
{
    if (FMasterTable) {
        if (!FModifiedFields)
            return false;
        const QString marks = FModifiedFields->AsString();
        const int pos = field.Index();
        return pos < marks.size() && marks.at(pos) == QLatin1Char('1');
    }
    if (CurrentRow() < 0 && State() != dsInsert)
        return false;
    if (FAdkTable == atInventering && field.Tag() == 5)
        return true;
    switch (State()) {
    case dsInsert:
        return !field.AsString().isEmpty();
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
    case ftString:
        FAdkErr = ::AdkSetStr(data, tag, win::toAnsi(null ? QString() : value.toString()));
        break;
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
    if (FAdkErr.lRc != 0 && FAdkErr.lRc != ADK_ERR_DATE_CONVERSION && FAdkErr.lRc != 488)
        HandleError(rwWrite);
}

void TAdkDataSet::WriteFieldsToStruct(const TAdkData &Data, bool KeysAlways, bool KeysOnly)
{
    const TAdkSortOrder order = keySortOrder();
    const bool rows = FMasterTable != nullptr;
    // A row read from the ERP: a field cleared on it is written empty.
    const bool storedRow = rows && FRowNumber && !FRowNumber->IsNull();
    const bool editing = State() == dsEdit;
    for (int i = 0; i < FieldCount(); ++i) {
        const TField *f = Fields(i);
        const int tag = f->Tag();
        if (!GetAdkFieldOkToUse(FAdkTable, tag))
            continue;
        const bool key = IsKeyField(FAdkTable, order, tag);
        if (!(key && KeysAlways) && !(FAdkTable == atKolli && i == 0) && !fieldChanged(*f))
            continue;
        if (KeysOnly && !key)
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
        } else if (read.lRc == 0 && FAdkErr.lRc != 0 && FAdkErr.lRc != ADK_ERR_DATE_CONVERSION && FAdkErr.lRc != 488) {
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
    int i = 0;
    for (First(); !Eof(); Next(), ++i) {
        const TAdkData row = ::AdkGetDataRow(FRowsStruct, i);
        if (round) {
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
    WriteFieldsToStruct(FAdkStruct, true, false);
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

// ------------------------------------------------------------------ errors

bool TAdkDataSet::HandleError(TAdkRWDirection Direction)
{
    const int rc = FAdkErr.lRc;
    if (rc == 0)
        return false;
    if (Direction != rwWrite) {
        const TAdminActivatedModules required = FDatabase ? FDatabase->RequiredActiveModules() : TAdminActivatedModules{};
        const TAdkBehaviourSettings ignored = FDatabase ? FDatabase->IgnoredErrorsOnRead() : TAdkBehaviourSettings{};
        if (rc == 488 || rc == 523)
            return false;
        if (rc == 522 && !(required.contains(amTaxReduction) && !ignored.contains(bsTaxReduction)))
            return false;
        if (rc == 210 && !(required.contains(amBarcode) && !ignored.contains(bsBarCode)))
            return false;
        if ((rc == 209 && ignored.contains(bsCurrencyAndLanguage)) || (rc == 379 && ignored.contains(bsBuildService)))
            return false;
    }
    if (rc == ADK_ERR_NO_DATE)
        return false;
    const AdkErrorRec error = FAdkErr;
    const QStringList captions = captionArray();
    QString message = FormatAdkError(error, QString(), &captions);
    const QString table = AdkErrorTableName(error);
    if (!table.isEmpty() && table.compare(GetAdkTableName(), Qt::CaseInsensitive) == 0) {
        bool ok = false;
        const int index = AdkErrorFieldName(error).toInt(&ok);
        if (const TField *f = ok ? FindFieldByAdkIndex(index) : nullptr)
            message = QStringLiteral("%1 Värde \"%2\"").arg(message, f->AsString());
    }
    FAdkErr = error;
    if (OnError) {
        bool doRaise = false;
        OnError(this, message, doRaise);
        if (doRaise)
            raisePlain(message);
    } else if (FDatabase) {
        FDatabase->DataSetError(this, message);
    } else {
        raisePlain(message);
    }
    return false;
}

// ----------------------------------------------------------------- helpers

QStringList GetAdkFieldValueList(TAdkDataSet &DataSet, int AdkIndex)
{
    const TField *field = DataSet.FindFieldByAdkIndex(AdkIndex);
    if (!field)
        throw Exception(QStringLiteral("Invalid fieldnumber"));
    QStringList list;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
        const QString text = field->AsString();
        const auto pos = std::lower_bound(list.begin(), list.end(), text, [](const QString &a, const QString &b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        if (pos == list.end() || pos->compare(text, Qt::CaseInsensitive) != 0)
            list.insert(pos, text);
    }
    return list;
}
