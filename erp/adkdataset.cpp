// TAdkDataSet: catalogue lookups, fields, structures, opening and the error rules.
#include "erp/adkdataset.h"
#include "erp/adkdatasetinternal.h"

#include "erp/adktablecatalog.h"
#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/convert.h"

#include <QScopeGuard>

#include <algorithm>
#include <cmath>

using namespace adkds;

// --------------------------------------------------------------- catalogue

TAdkTable GetAdkRowTable(TAdkTable table)
{
    // A rows table such as atOrderrader is not a head itself, so it falls to atIngen here, and
    // GetAdkHasRows takes that as having no rows.
    switch (table) {
    case atOfferter: return atOffertrader;
    case atOrder: return atOrderrader;
    case atFakturor: return atFakturarader;
    case atLevFakturor: return atLevFakturarader;
    case atBestallningar: return atBestallningrader;
    case atInkommandeFoljesedel: return atInkommandeFoljesedelrader;
    case atKolli: return atKollirader;
    case atLeveransaviseringskolli: return atLeveransaviseringskollirader;
    case atVerifikationer: return atVerifikationsrader;
    case atAvtal: return atAvtalrader;
    default: return atIngen;
    }
}

bool GetAdkHasRows(TAdkTable table) { return GetAdkRowTable(table) != atIngen; }

int GetAdkRowsFieldIndex(TAdkTable headTable)
{
    // The answer is a field number inside the head's record, not a position among the dataset's
    // fields; IsFieldReadOnly hands it to AdkGetData to reach a row.
    switch (headTable) {
    case atOfferter:
    case atOrder:
    case atFakturor: return 103;
    case atLevFakturor: return 36;
    case atBestallningar: return 39;
    case atInkommandeFoljesedel:
    case atVerifikationer: return 14;
    case atKolli: return 13;
    case atLeveransaviseringskolli: return 12;
    case atAvtal: return 82;
    default: return -1;
    }
}

int GetAdkRowCountFieldIndex(TAdkTable headTable)
{
    // The row count sits in the field right after the rows: atAvtal gives 82 and therefore 83. A
    // table without rows must stay at -1, because -1 + 1 would name field 0.
    const int rows = GetAdkRowsFieldIndex(headTable);
    return rows < 0 ? -1 : rows + 1;
}

// ------------------------------------------------------------ construction

TAdkDataSet::TAdkDataSet(QObject *owner, const QString &name) : QObject(owner), TClientDataSet(name)
{
    setObjectName(name);
    // -1 marks an ADK field number that has no dataset field; the lookups test for it before they
    // use a position.
    m_fieldIndex.fill(-1);
    // A database that is a direct child of the same owner is adopted at once, so such a dataset
    // needs no explicit SetDatabase call.
    if (owner) {
        if (auto *db = owner->findChild<TAdkDatabase *>(QString(), Qt::FindDirectChildrenOnly))
            SetDatabase(db);
    }
}

TAdkDataSet::~TAdkDataSet()
{
    // Close can raise, for instance when DeleteAdkStruct fails, and an exception leaving a
    // destructor would end the program. It runs before the links below are cut because
    // DoAfterClose still reaches the child through m_childTable.
    try {
        Close();
    } catch (...) {
        // Nothing leaves a destructor; the structures go with the session.
    }
    // The other side's pointer is cleared only if it still points here, so a link it has since
    // made to another dataset is left alone.
    if (m_childTable && m_childTable->m_masterTable == this)
        m_childTable->m_masterTable = nullptr;
    if (m_masterTable && m_masterTable->m_childTable == this)
        m_masterTable->m_childTable = nullptr;
    if (m_database)
        m_database->UnregisterDataSet(this);
}

void TAdkDataSet::SetName(const QString &name)
{
    setObjectName(name);
    TClientDataSet::SetName(name);
}

void TAdkDataSet::SetDatabase(TAdkDatabase *value)
{
    if (value == m_database)
        return;
    if (m_database)
        m_database->UnregisterDataSet(this);
    m_database = value;
    if (m_database)
        m_database->RegisterDataSet(this);
}

void TAdkDataSet::SetChildTable(TAdkDataSet *value)
{
    // A dataset cannot be its own child, as the master and child calls would then go round in a
    // circle.
    if (value == m_childTable || value == this)
        return;
    if (m_childTable && m_childTable->m_masterTable == this)
        m_childTable->m_masterTable = nullptr;
    m_childTable = value;
    if (value) {
        // The new child is taken from its former master, which keeps the link one to one: each
        // side's pointer matches the other's. The old child of this dataset was released the same
        // way above.
        if (value->m_masterTable && value->m_masterTable != this)
            value->m_masterTable->m_childTable = nullptr;
        value->m_masterTable = this;
        // The child inherits the database only when it has none; one assigned earlier is kept.
        if (!value->m_database)
            value->SetDatabase(m_database);
    }
}

void TAdkDataSet::SetMasterTable(TAdkDataSet *value)
{
    if (value == m_masterTable)
        return;
    // Both directions go through the master's SetChildTable, the one place that updates the two
    // pointers together. With null, the present master drops this dataset, and that clears
    // m_masterTable here.
    if (value)
        value->SetChildTable(this);
    else if (m_masterTable)
        m_masterTable->SetChildTable(nullptr);
}

void TAdkDataSet::SetMadeOpen(bool value)
{
    if (value)
        MakeOpen();
    else
        Close();
}

void TAdkDataSet::raisePlain(const QString &message) const { throw Exception(message); }

void TAdkDataSet::checkDatabase() const
{
    if (!m_database) {
        throw EAdkVCLDatabaseNotAssigned(
            QStringLiteral("Egenskapen AdkDatabase för \"%1\" har inget värde.").arg(Name()));
    }
}

// ------------------------------------------------------- catalogue wrappers

int TAdkDataSet::GetAdkTableIndex(TAdkTable table) const { return AdkCatalog::GetAdkTableIndex(table, m_adkTable); }

int TAdkDataSet::GetAdkFieldCount(TAdkTable table) const { return AdkCatalog::GetAdkFieldCount(table); }

int TAdkDataSet::GetAdkSortOrderId(TAdkSortOrder sortOrder) const { return AdkCatalog::GetAdkSortOrderId(sortOrder); }

TAdkSortOrder TAdkDataSet::GetValidSortOrder(TAdkTable table, TAdkSortOrder sortOrder) const
{
    return AdkCatalog::GetValidSortOrder(table, sortOrder);
}

int TAdkDataSet::GetSortOrderKeyField(TAdkTable table, TAdkSortOrder sortOrder) const
{
    return AdkCatalog::GetSortOrderKeyField(table, sortOrder, m_adkTable);
}

bool TAdkDataSet::GetAdkFieldOkToUse(TAdkTable table, int field) const
{
    // Without a database the check runs with piArtikelStreckkod as the only setting.
    const TAdkProgramSettings settings =
        m_database ? m_database->ProgramSettings() : TAdkProgramSettings{piArtikelStreckkod};
    return AdkCatalog::GetAdkFieldOkToUse(table, field, settings);
}

bool TAdkDataSet::IsTableDisabled(TAdminActivatedModules modules, TAdkTable table, QString &message) const
{
    return AdkCatalog::IsTableDisabled(m_database ? m_database->AdkVersion() : QString(), modules, table, message);
}

// The rows field maps are keyed by head table, so a child asks with its master's table: under a
// master on atOrder it gets 103 for the rows and 104 for their count.
TAdkTable TAdkDataSet::headTable() const { return m_masterTable ? m_masterTable->m_adkTable : m_adkTable; }

int TAdkDataSet::GetRowsFieldIndex() const { return GetAdkRowsFieldIndex(headTable()); }

int TAdkDataSet::GetRowCountFieldIndex() const { return GetAdkRowCountFieldIndex(headTable()); }

bool TAdkDataSet::AdkTableAvailible() const
{
    return m_database
        && AdkCatalog::AdkTableAvailable(m_database->AdkProgram(), m_adkTable, m_database->AdkProductVersion());
}

bool TAdkDataSet::IsValidSortOrder(TAdkSortOrder aSortOrder) const
{
    // The catalogue returns a different sort order when the table does not accept the one asked
    // for, so an unchanged answer means it is valid.
    return GetValidSortOrder(m_adkTable, aSortOrder) == aSortOrder;
}

bool TAdkDataSet::NeedsAdkFirstAfterAdkFind(TAdkTable aTable)
{
    // This is a range over the enum's order, so a table placed between these two values is
    // included too.
    return aTable >= atKolli && aTable <= atLeveransaviseringskollirader;
}

int TAdkDataSet::AdkKeyField() const { return GetSortOrderKeyField(m_adkTable, m_adkSortOrder); }

bool TAdkDataSet::IsKeyField(TAdkTable table, TAdkSortOrder sortOrder, int adkIndex) const
{
    // The listed sort orders have keys made of several fields, spelled out here:
    // asRabattavtalsraderArtNr matches fields 0 and 3 but not 1 or 2. The remaining orders have
    // one key field, taken from the memo. Negative numbers match nothing and cause no lookup.
    switch (sortOrder) {
    case asRabattavtalsraderArtGrp: return adkIndex == 0 || adkIndex == 2;
    case asRabattavtalsraderArtNr: return adkIndex == 0 || adkIndex == 3;
    case asArtikelbenamningNr:
    case asForsaljningspriserArtNr:
    case asForsaljningspriserGrundArtNr:
    case asForsaljningspriserGrundlista:
    case asInkopspriserArtNrGrund:
    case asInkopspriserArtnrAlla:
    case asInkopspriserLevNrGrund: return adkIndex == 0 || adkIndex == 1;
    case asForsaljningspriserInteGrundArtnr:
    case asForsaljningspriserEjGrundlista:
    case asInkopspriserArtNrStaffling:
    case asInkopspriserLevNrStaffling: return adkIndex >= 0 && adkIndex <= 2;
    default: return adkIndex >= 0 && cachedKeyField(table, sortOrder) == adkIndex;
    }
}

int TAdkDataSet::cachedKeyField(TAdkTable table, TAdkSortOrder sortOrder) const
{
    // Asked for every field of a record in turn: the last few answers kept.
    for (const KeyFieldMemo &m : m_keyFieldMemo)
        if (m.used && m.table == table && m.sortOrder == sortOrder && m.own == m_adkTable)
            return m.key;
    const int key = GetSortOrderKeyField(table, sortOrder); // raises for a sort order the table refuses
    // The memo is a ring in which the oldest answer is overwritten. The dataset's own table is
    // part of the entry because the lookup depends on it as well. A lookup that raises stores
    // nothing.
    m_keyFieldMemo[m_keyFieldMemoNext] = {true, table, sortOrder, m_adkTable, key};
    m_keyFieldMemoNext = (m_keyFieldMemoNext + 1) % m_keyFieldMemo.size();
    return key;
}

TAdkSortOrder TAdkDataSet::keySortOrder() const
{
    // A composite sort order is kept because its key needs several fields; any other is replaced
    // by asIngen, which leaves the choice of order to the catalogue.
    return GetValidSortOrder(m_adkTable, isCompositeSortOrder(m_adkSortOrder) ? m_adkSortOrder : asIngen);
}

// ------------------------------------------------------------------ fields

void TAdkDataSet::Loaded()
{
    // SetAdkTable raises without a database, so a dataset that has none yet keeps its table value
    // and is left unprepared.
    if (m_database)
        SetAdkTable(m_adkTable);
}

void TAdkDataSet::SetAdkTable(TAdkTable value)
{
    checkDatabase();
    // The check does not compare tables, so even setting the same table again raises while the
    // dataset is open. MakeOpen therefore calls this before the dataset becomes active.
    if (m_database->Connected() && Active())
        throw EAdkVCLTableOpen(QStringLiteral("%1: Du kan inte byta tabell när tabellen är öppen.").arg(Name()));
    m_adkTable = value;
    // The old sort order may not exist for the new table, so it is checked again as soon as the
    // table changes.
    m_adkSortOrder = GetValidSortOrder(m_adkTable, m_adkSortOrder);
    // While disconnected, only the table and sort order are stored. MakeOpen calls this method
    // again after connecting, and the fields are built then.
    if (!m_database->Connected() || !AdkTableAvailible())
        return;
    QString message;
    if (IsTableDisabled(m_database->ActivatedModules(), m_adkTable, message))
        raisePlain(message);
    PrepareFields();
    // The child follows its head: atOrder gives it atOrderrader, and a head table without rows
    // gives it atIngen.
    if (m_childTable)
        m_childTable->SetAdkTable(GetAdkRowTable(m_adkTable));
}

void TAdkDataSet::SetAdkSortOrder(TAdkSortOrder value)
{
    const TAdkSortOrder valid = GetValidSortOrder(m_adkTable, value);
    // Partly read rows lack the new order's key: they are read whole (by the
    // order they were read with) and partial reading goes on with the new key.
    const bool again = m_partialRead && valid != m_adkSortOrder;
    std::vector<int> requested;
    if (again) {
        // The requested fields are copied before partial reading is left, so that the same request
        // can be started again under the new sort order.
        requested = m_partialRequested;
        leavePartialRead();
    }
    m_adkSortOrder = valid;
    if (Active())
        applySortOrder(m_adkSortOrder);
    if (again)
        BeginPartialRead(requested);
}

void TAdkDataSet::restoreSortOrder(TAdkSortOrder value) noexcept
{
    // The method is noexcept, so a failure has to be caught and logged here; letting it out would
    // end the program.
    try {
        SetAdkSortOrder(value);
    } catch (...) {
        logUnrestoredSortOrder();
    }
}

void TAdkDataSet::logUnrestoredSortOrder() const noexcept
{
    // The text comes from std::current_exception, so this must be called from inside a catch
    // block, as restoreSortOrder does.
    AppLogger()->LogError(QStringLiteral("%1: sorteringsordningen kunde inte återställas: %2")
                              .arg(Name(), messageOf(std::current_exception())));
}

void TAdkDataSet::applySortOrder(TAdkSortOrder sortOrder)
{
    settleStruct();
    // A child has no sort order of its own in ADK, since its structure is a row inside the
    // master's.
    if (m_masterTable || !AdkDataAssigned(FAdkStruct))
        return;
    m_adkErr = ::AdkSetSortOrder(FAdkStruct, GetAdkSortOrderId(sortOrder));
    HandleError();
}

QString TAdkDataSet::uniqueFieldName(const QString &name) const
{
    if (!FindField(name))
        return name;
    // The first duplicate gets the suffix 2: with NAMN and NAMN2 taken, the next one becomes
    // NAMN3.
    for (int n = 2;; ++n) {
        const QString candidate = name + QString::number(n);
        if (!FindField(candidate))
            return candidate;
    }
}

void TAdkDataSet::PrepareFields()
{
    checkDatabase();
    if (!m_database->Connected())
        m_database->SetConnected(true);
    CreateAdkStruct();
    ClearFields();
    FieldDefs().Clear();
    // These pointers refer to fields that ClearFields has just removed, so they are reset before
    // new fields are added.
    m_timeStampField = nullptr;
    m_modifiedFields = nullptr;
    m_rowNumber = nullptr;
    addAdkFields();
    // Child rows get two bookkeeping fields of their own. Their negative tags keep them apart from
    // ADK field numbers, which start at 0, and make SetDisplayLabels pass over them.
    if (m_masterTable) {
        m_modifiedFields = AddField(QStringLiteral("ModifiedFields"), ftString, 200);
        m_modifiedFields->SetTag(-1);
        m_rowNumber = AddField(QStringLiteral("RowNumber"), ftInteger);
        m_rowNumber->SetTag(-2);
    }
    m_captions = AdkCatalog::AdkFieldCaptions(m_adkTable);
    // The handler runs last, so it sees the complete set of fields and captions.
    if (AfterFieldsPrepared)
        AfterFieldsPrepared(*this);
}

bool TAdkDataSet::isKeyOfAnySortOrder(int adkIndex) const
{
    // The record's key and every sort key it can be found by; the rows of a
    // head are addressed by their position, not by a key.
    if (GetAdkHasRows(m_adkTable) || m_masterTable)
        return false;
    if (IsKeyField(m_adkTable, keySortOrder(), adkIndex))
        return true;
    for (int so = asIngen + 1; so < adkcat::kSortOrderCount; ++so) {
        const auto order = static_cast<TAdkSortOrder>(so);
        // The validity test has to come first: IsKeyField can end in cachedKeyField, which raises
        // for a sort order the table refuses.
        if (GetValidSortOrder(m_adkTable, order) == order && IsKeyField(m_adkTable, order, adkIndex))
            return true;
    }
    return false;
}

bool TAdkDataSet::isFindKey(int adkIndex) const
{
    if (m_masterTable)
        return false;
    // Narrower than isKeyOfAnySortOrder: only the record's own key and the key of the sort order
    // now in use count.
    return IsKeyField(m_adkTable, keySortOrder(), adkIndex) || IsKeyField(m_adkTable, m_adkSortOrder, adkIndex);
}

void TAdkDataSet::addAdkFields()
{
    // Both arrays are cleared before the early return, so switching to atIngen leaves no positions
    // or lengths from the previous table.
    m_fieldIndex.fill(-1);
    m_adkLength.fill(0);
    if (m_adkTable == atIngen)
        return;
    const int tableId = GetAdkTableIndex(atIngen);
    // A structure of the table answers the type and length questions.
    TAdkData temp = ::AdkCreateData(tableId);
    // The guard frees the temporary structure on every way out, including when HandleError or
    // raisePlain throws in the middle of the loop.
    const auto freeTemp = qScopeGuard([&temp] {
        try {
            if (AdkDataAssigned(temp))
                ::AdkDeleteStruct(temp);
        } catch (...) {
            // Nothing may leave the guard; a structure that cannot be freed goes with the session.
        }
    });

    std::int32_t timestamp = -1;
    m_adkErr = ::AdkGetTimestampField(temp, timestamp);
    // Without a timestamp field the value stays -1, which no loop index equals, so all type 5
    // fields become plain dates.
    if (m_adkErr.lRc != 0)
        timestamp = -1;

    // The catalogue's figure is used as the last field number and is included in the loop. The cap
    // keeps the index inside the fixed-size arrays.
    const int last = std::min(GetAdkFieldCount(m_adkTable), kFieldIndexCount - 1);
    for (int i = 0; i <= last; ++i) {
        QByteArray adkName;
        m_adkErr = ::AdkGetFieldName(tableId, i, adkName);
        QString name;
        bool unnamed = false;
        if (m_adkErr.lRc == ADK_ERR_FIELD_WITHOUT_NAME) {
            // Fields 82 and 83 of atAvtal are its rows and row count, the same numbers
            // GetAdkRowsFieldIndex and GetAdkRowCountFieldIndex give. ADK may report them without
            // a name, so they are named here and still asked for type and length.
            if (m_adkTable == atAvtal && (i == 82 || i == 83)) {
                name = i == 82 ? QStringLiteral("RADER") : QStringLiteral("ANTALRADER");
            } else {
                // Other nameless fields are called unnamed12 and so on. Their type is not asked
                // for and stays 0, so each becomes a one-character string that holds its place.
                name = QStringLiteral("unnamed%1").arg(i);
                unnamed = true;
            }
        } else if (m_adkErr.lRc != 0) {
            // If HandleError does not raise, the field is skipped and its m_fieldIndex entry stays
            // -1, so lookups report it as missing.
            HandleError();
            continue;
        } else {
            name = win::fromAnsi(adkName);
        }
        std::int32_t length = 0;
        std::int32_t type = 0;
        if (!unnamed) {
            m_adkErr = ::AdkGetLength(temp, i, length);
            HandleError();
            m_adkErr = ::AdkGetType(temp, i, type);
            HandleError();
        }
        if (type == 6)
            continue; // a rows buffer has no field
        const QString fieldName = uniqueFieldName(name);
        TField *field = nullptr;
        switch (type) {
        case 0: field = AddField(fieldName, ftString, 1); break;
        case 1: field = AddField(fieldName, ftBoolean); break;
        case 2:
            // m_adkLength keeps the length ADK states, while a key field may be given more room.
            // With length 10 the array holds 10, an ordinary field gets 10 characters, and a key
            // field gets 11 or kKeyFieldRoom, whichever is larger. Length 0 is raised to 1.
            m_adkLength[static_cast<std::size_t>(i)] = std::max<std::int32_t>(length, 1);
            field = AddField(fieldName, ftString,
                             isKeyOfAnySortOrder(i) ? std::max<std::int32_t>(length + 1, kKeyFieldRoom)
                                                    : std::max<std::int32_t>(length, 1));
            break;
        case 3: field = AddField(fieldName, ftInteger); break;
        case 4: field = AddField(fieldName, ftFloat); break;
        case 5: field = AddField(fieldName, i == timestamp ? ftDateTime : ftDate); break;
        default: break;
        }
        // A type outside the cases above leaves the pointer null and stops the preparation with an
        // exception.
        if (!field)
            raisePlain(QStringLiteral("Fel uppstod i AddAdkFields: aField är nil."));
        // Tag leads from a field to its ADK number and m_fieldIndex leads back to its position.
        // The two differ once a field is skipped: if only ADK field 3 is left out, ADK field 4
        // sits at position 3.
        field->SetTag(i);
        m_fieldIndex[static_cast<std::size_t>(i)] = field->Index();
        if (type == 5 && i == timestamp)
            m_timeStampField = field;
    }
}

void TAdkDataSet::SetDisplayLabels()
{
    for (int i = 0; i < FieldCount(); ++i) {
        TField *f = Fields(i);
        // The caption list may be shorter than the field list or have empty entries; such fields
        // keep the label they had.
        if (f->Tag() >= 0 && f->Tag() < m_captions.size() && !m_captions.at(f->Tag()).isEmpty())
            f->SetDisplayLabel(m_captions.at(f->Tag()));
    }
}

QStringList TAdkDataSet::captionArray() const
{
    if (!m_captions.isEmpty())
        return m_captions;
    // Tables without captions show their field names.
    QStringList names;
    const int last = std::min(GetAdkFieldCount(m_adkTable), kFieldIndexCount - 1);
    for (int i = 0; i <= last; ++i) {
        const int pos = m_fieldIndex[static_cast<std::size_t>(i)];
        // One entry is added per ADK number, even where no field exists, so that the list can be
        // indexed by ADK field number just like the real captions.
        names << (pos >= 0 && pos < FieldCount() ? Fields(pos)->FieldName() : QString::number(i));
    }
    return names;
}

TField *TAdkDataSet::FindFieldByAdkIndex(int AdkIndex) const
{
    // A closed dataset gives null even if its fields are already prepared. FieldByAdkIndex raises
    // a separate message for that case.
    if (!Active() || AdkIndex < 0 || AdkIndex >= kFieldIndexCount)
        return nullptr;
    const int pos = m_fieldIndex[static_cast<std::size_t>(AdkIndex)];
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
    // A head asks its own structure. A child has to ask a row of the master's structure, and the
    // first row answers for all of them.
    if (!m_masterTable) {
        settleStruct();
        return !::AdkIsReadWrite(FAdkStruct, Idx);
    }
    m_masterTable->settleStruct();
    TAdkData row;
    if (::AdkGetData(m_masterTable->FAdkStruct, GetRowsFieldIndex(), 0, row).lRc == 0 && AdkDataAssigned(row))
        return !::AdkIsReadWrite(row, Idx);
    // A head without rows: ask a one-row buffer of the rows table.
    TAdkData buffer = ::AdkCreateDataRow(GetAdkTableIndex(atIngen), 1);
    // With no row to ask, the field counts as read-only.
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
    // Hiding everything also ends fetching for all fields; ShowField does not turn it back on.
    m_fetchDataForAllFields = false;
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
    // The record describes no real error: it carries only this table's number, so that the error
    // lookup returns the table's name. HandleError compares against the same name.
    return AdkErrorTableName(AdkErrorRec{1, GetAdkTableIndex(atIngen), ADK_NO_FIELD, 0, 0});
}

// -------------------------------------------------------------- structures

void TAdkDataSet::clearChildStructure()
{
    if (m_childTable) {
        // The child's structure is a row inside this dataset's structure, so it is only forgotten,
        // not deleted. This must happen before the head's structure is freed or replaced, or the
        // child would keep pointing into released data.
        AdkDataClear(m_childTable->FAdkStruct);
        m_childTable->m_deletedRows.clear();
    }
}

void TAdkDataSet::dropStruct()
{
    if (AdkDataAssigned(FAdkStruct)) {
        try {
            DeleteAdkStruct();
        } catch (const std::exception &e) {
            raisePlain(
                QStringLiteral("Ett fel uppstod när DeleteAdkStruct skulle anropas från CreateAdkStruct:\r\n\r\n%1")
                    .arg(messageOf(e)));
        }
    }
}

void TAdkDataSet::CreateAdkStruct()
{
    m_structPending = false;
    // The old structure is freed before a new one is made; otherwise its handle would be
    // overwritten and the structure lost.
    dropStruct();
    if (m_masterTable) {
        AdkDataClear(FAdkStruct); // a row of the master's structure, set when needed
        return;
    }
    clearChildStructure();
    if (m_adkTable == atIngen)
        return;
    FAdkStruct = ::AdkCreateData(GetAdkTableIndex(atIngen));
    if (!AdkDataAssigned(FAdkStruct)) {
        raisePlain(QStringLiteral("AdkVCL.CreateAdkStruct: Det gick inte att öppna tabellen \"%1\" (%2). Det kan bero "
                                  "på att tabellen inte finns i denna version av Visma Integration (%3).")
                       .arg(AdkCatalog::AdkTableCaption(m_adkTable))
                       .arg(GetAdkTableIndex(atIngen))
                       .arg(m_database ? m_database->AdkVersion() : QString()));
    }
}

void TAdkDataSet::DeleteAdkStruct()
{
    m_structPending = false;
    if (!AdkDataAssigned(FAdkStruct))
        return;
    // A child does not own its structure, and without the library there is nothing to call, so in
    // both cases only the handle is cleared.
    if (m_masterTable || !AdkLibraryLoaded()) {
        AdkDataClear(FAdkStruct);
        return;
    }
    clearChildStructure();
    try {
        const AdkErrorRec e = ::AdkDeleteStruct(FAdkStruct);
        // This exception is caught just below and wrapped in the longer message, so an error code
        // and a thrown error reach the caller in the same form.
        if (e.lRc != 0)
            throw Exception(FormatAdkError(e, QString()));
    } catch (const std::exception &e) {
        // The handle is cleared even though deletion failed, so that a later close does not try
        // the same structure again.
        AdkDataClear(FAdkStruct);
        raisePlain(QStringLiteral("Ett fel uppstod när AdkDeleteStruct() anropades:\r\n\r\n%1").arg(messageOf(e)));
    }
}

// ----------------------------------------------------------------- opening

bool TAdkDataSet::MakeOpen()
{
    // Connecting and preparing fields can run handlers that ask for the dataset to be opened
    // again; such a nested call gets false instead of starting over.
    if (m_creating)
        return false;
    if (Active())
        return true;
    m_timeStampField = nullptr;
    const auto endCreating = qScopeGuard([this] { m_creating = false; });
    m_creating = true;
    checkDatabase();
    if (!m_database->Connected())
        m_database->SetConnected(true);
    if (!m_database->Connected()) {
        // With an OnConnectError handler on the database, the caller only gets false; without one,
        // the failure is raised here.
        if (!m_database->OnConnectError) {
            raisePlain(QStringLiteral("Visma Integration felkod %1: Det går inte att ansluta till Visma Integration. "
                                      "\r\nKontrollera så att företaget är tillgängligt och att det inte görs någon "
                                      "säkerhetskopia eller att det skapas någon journal.\r\n\r\nFelet inträffade i "
                                      "MakeOpen() för %2.")
                           .arg(m_database->AdkErr().lRc)
                           .arg(Name()));
        }
        return false;
    }
    // Setting the same table again builds the structure and fields now that there is a connection.
    SetAdkTable(m_adkTable);
    // A table that is missing from the program in use is not created, and the method then returns
    // false without raising.
    if (m_adkTable != atIngen && AdkTableAvailible())
        CreateDataSet();
    return Active();
}

void TAdkDataSet::DoAfterOpen()
{
    TClientDataSet::DoAfterOpen();
    SetDisplayLabels();
    m_childEnabled = true;
    // Only a head moves to its first record and sets the order. An empty table answers
    // ADK_ERR_START_OF_TABLE, which is accepted here. The child is closed and rebuilt afterwards,
    // since its rows depend on the head's structure.
    if (!m_masterTable) {
        m_adkErr = ::AdkFirst(FAdkStruct);
        if (m_adkErr.lRc != 0 && m_adkErr.lRc != ADK_ERR_START_OF_TABLE)
            HandleError();
        applySortOrder(m_adkSortOrder);
        if (m_childTable) {
            m_childTable->Close();
            if (m_childTable->m_adkTable != atIngen) {
                m_childTable->PrepareFields();
                m_childTable->CreateDataSet();
            }
        }
    }
    // The two settings tables are read in full at opening, whatever m_fetchAllOnOpen says.
    if (m_fetchAllOnOpen || m_adkTable == atInstallningar || m_adkTable == atInstallningar2)
        FetchAllNow(m_fetchChildRowsAutomatically);
}

void TAdkDataSet::DoAfterClose()
{
    TClientDataSet::DoAfterClose();
    // This also clears the child's row handle, so when the child is closed at the end it holds
    // nothing from the freed structure.
    DeleteAdkStruct();
    // m_rowsStruct is a separate structure and has to be freed on its own; if the library is gone,
    // the handle is merely cleared.
    if (AdkDataAssigned(m_rowsStruct)) {
        if (AdkLibraryLoaded())
            ::AdkDeleteStruct(m_rowsStruct);
        AdkDataClear(m_rowsStruct);
    }
    m_deletedRows.clear();
    if (m_childTable)
        m_childTable->Close();
}

void TAdkDataSet::DoAfterScroll()
{
    TClientDataSet::DoAfterScroll();
    // Every move to another record refills the child, so a loop over the head also fetches rows
    // each time, unless the child has no table.
    if (m_childTable && m_childTable->m_adkTable != atIngen)
        m_childTable->FetchChildRows();
}

void TAdkDataSet::EnableChild()
{
    m_childEnabled = true;
    if (m_childTable)
        m_childTable->FetchChildRows();
}

// ------------------------------------------------------------------ errors

bool TAdkDataSet::HandleError(TAdkRWDirection Direction)
{
    // The result is false on every path, so a caller cannot tell from it that an error occurred;
    // that shows only through an exception, a handler or m_adkErr.
    const int rc = m_adkErr.lRc;
    if (rc == 0)
        return false;
    // The exceptions below hold for reading only; when writing, the same codes are reported.
    if (Direction != rwWrite) {
        const TAdminActivatedModules required =
            m_database ? m_database->RequiredActiveModules() : TAdminActivatedModules{};
        const TAdkBehaviourSettings ignored = m_database ? m_database->IgnoredErrorsOnRead() : TAdkBehaviourSettings{};
        if (rc == 488 || rc == 523)
            return false;
        // Code 522 is reported only if amTaxReduction is required and bsTaxReduction is not
        // ignored. If the module is not required, or is required but ignored, the read goes on.
        // Code 210 follows the same pattern for barcodes.
        if (rc == 522 && !(required.contains(amTaxReduction) && !ignored.contains(bsTaxReduction)))
            return false;
        if (rc == 210 && !(required.contains(amBarcode) && !ignored.contains(bsBarCode)))
            return false;
        if ((rc == 209 && ignored.contains(bsCurrencyAndLanguage)) || (rc == 379 && ignored.contains(bsBuildService)))
            return false;
    }
    if (rc == ADK_ERR_NO_DATE)
        return false;
    // The lookups below may make ADK calls that overwrite m_adkErr, so the error is kept here and
    // put back before any handler sees it.
    const AdkErrorRec error = m_adkErr;
    const QStringList captions = captionArray();
    QString message = FormatAdkError(error, QString(), &captions);
    const QString table = AdkErrorTableName(error);
    // The field's current value is added only when the error concerns this table and its field
    // name is a number, which is then looked up as an ADK field number.
    if (!table.isEmpty() && table.compare(GetAdkTableName(), Qt::CaseInsensitive) == 0) {
        bool ok = false;
        const int index = AdkErrorFieldName(error).toInt(&ok);
        if (const TField *f = ok ? FindFieldByAdkIndex(index) : nullptr)
            message = QStringLiteral("%1 Värde \"%2\"").arg(message, f->AsString());
    }
    m_adkErr = error;
    // OnError comes first and decides through doRaise whether to raise. Without it the database
    // receives the message, and with neither the error is raised, so it is not lost.
    if (OnError) {
        bool doRaise = false;
        OnError(this, message, doRaise);
        if (doRaise)
            raisePlain(message);
    } else if (m_database) {
        m_database->DataSetError(this, message);
    } else {
        raisePlain(message);
    }
    return false;
}

// ----------------------------------------------------------------- helpers

QStringList GetAdkFieldValueList(TAdkDataSet &DataSet, int AdkIndex)
{
    // A closed dataset gives null here too, and so raises the same message as an unknown field
    // number.
    const TField *field = DataSet.FindFieldByAdkIndex(AdkIndex);
    if (!field)
        throw Exception(QStringLiteral("Invalid fieldnumber"));
    QStringList list;
    // The loop moves the dataset's own cursor and leaves it at the end; field reads whichever
    // record is current.
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
        const QString text = field->AsString();
        // The binary search keeps the list sorted and free of duplicates, ignoring case, and the
        // first spelling wins: b, A, B gives A, b, because B is found equal to the b already
        // there.
        const auto pos = std::lower_bound(list.begin(), list.end(), text, [](const QString &a, const QString &b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        if (pos == list.end() || pos->compare(text, Qt::CaseInsensitive) != 0)
            list.insert(pos, text);
    }
    return list;
}
