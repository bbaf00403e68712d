#pragma once
// An ERP table as an in-memory table.
//
// The local rows are a cache of ERP records: the navigation operations move
// the library's cursor on the table and append the record found as a local
// row; a whole table can be read at once; a head table (order, invoice,
// agreement ...) can have a child dataset that shows the rows of the current
// head. A posted or deleted local row is written back to the company; the
// rows of a head are rebuilt and written with the head. Rows that the dataset
// fills itself from the ERP (FetchingAll) never trigger a write.
//
// Fields: one per ADK field with a usable type, its Tag the ADK field index.
// A text longer than its ERP field is cut to it when written, except a key
// the record is found by (its key or the current sort order's): key fields
// have room for a longer text locally, which the ERP refuses as too long, so
// that an over-long key never lands on another record's key;
// a field the ERP gives no name is a text field "unnamed<index>" of one
// character that stays empty (its text is never read). Rows datasets also carry ModifiedFields (one character per
// field position, "1" = changed; Tag -1) and RowNumber (Tag -2): the 0-based
// index of the row in its head as last read from the ERP, empty for a row
// that is not in the ERP yet.
//
// Writes go to the record that was meant: before an existing head is
// written, the ERP record is found by the row's key and its key is checked;
// a search that lands on another record writes nothing and reports the record
// as not found. When the rows of a head are written back, each row of the new
// rows buffer starts from every field of the row read from the ERP and then
// takes the changed fields, so unchanged row data is never lost; deleted rows
// are left out.
//
// Main thread only.
#include "erp/adkdatabase.h"
#include "erp/adklib.h"
#include "erp/adktypes.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

// Changing the table of an open dataset.
class EAdkVCLTableOpen : public Exception {
public:
    using Exception::Exception;
};

// A dataset used without a database.
class EAdkVCLDatabaseNotAssigned : public Exception {
public:
    using Exception::Exception;
};

// The direction argument of TAdkDataSet::HandleError: reads and
// document-level writes report with rwUnknown, field writes with rwWrite.
enum TAdkRWDirection : std::uint8_t { rwUnknown, rwRead, rwWrite };

// Head table -> its rows table; atIngen for tables without rows.
TAdkTable GetAdkRowTable(TAdkTable table);
bool GetAdkHasRows(TAdkTable table);
// The rows field and the row-count field of a head table; -1 for others.
int GetAdkRowsFieldIndex(TAdkTable headTable);
int GetAdkRowCountFieldIndex(TAdkTable headTable);

class TAdkDataSet : public QObject, public TClientDataSet {
    Q_OBJECT
public:
    // The database is the first TAdkDatabase among the owner's children.
    explicit TAdkDataSet(QObject *owner = nullptr, const QString &name = QString());
    ~TAdkDataSet() override;

    QString Name() const { return TClientDataSet::Name(); }
    void SetName(const QString &name);

    // --- Properties ---
    TAdkTable AdkTable() const { return m_adkTable; }
    // Prepares the fields when the database is connected; raises
    // EAdkVCLDatabaseNotAssigned without a database, EAdkVCLTableOpen while
    // open, and the module message for a table of a switched-off module.
    void SetAdkTable(TAdkTable value);
    // Kept valid for the table; while open it is applied to the structure.
    TAdkSortOrder AdkSortOrder() const { return m_adkSortOrder; }
    void SetAdkSortOrder(TAdkSortOrder value);
    // Sets the sort order back at the end of a scope: a failure is logged,
    // never raised.
    void restoreSortOrder(TAdkSortOrder value) noexcept;
    TAdkDatabase *Database() const { return m_database; }
    void SetDatabase(TAdkDatabase *value);
    // The rows dataset of this head (its MasterTable becomes this one).
    TAdkDataSet *ChildTable() const { return m_childTable; }
    void SetChildTable(TAdkDataSet *value);
    TAdkDataSet *MasterTable() const { return m_masterTable; }
    void SetMasterTable(TAdkDataSet *value);
    bool FetchAllOnOpen() const { return m_fetchAllOnOpen; }
    void SetFetchAllOnOpen(bool value) { m_fetchAllOnOpen = value; }
    bool FetchChildRowsAutomatically() const { return m_fetchChildRowsAutomatically; }
    void SetFetchChildRowsAutomatically(bool value) { m_fetchChildRowsAutomatically = value; }
    // Read hidden fields too.
    bool FetchDataForAllFields() const { return m_fetchDataForAllFields; }
    void SetFetchDataForAllFields(bool value) { m_fetchDataForAllFields = value; }
    bool MadeOpen() const { return Active(); }
    void SetMadeOpen(bool value);
    TDataSetNotifyEvent AfterFieldsPrepared;
    TErrorEvent OnError;

    // --- Public state ---
    AdkErrorRec &AdkErr() { return m_adkErr; }
    const AdkErrorRec &AdkErr() const { return m_adkErr; }
    // The ADK record structure that mirrors the current record (of a rows
    // dataset: a row of the master's structure).
    const TAdkData &AdkStruct() const
    {
        const_cast<TAdkDataSet *>(this)->settleStruct();
        return FAdkStruct;
    }
    // The rows buffer last written into the master's structure.
    const TAdkData &RowsStruct() const { return m_rowsStruct; }
    bool FetchingAll() const { return m_fetchingAll; }
    // The dataset's own modified flag or the rows-modified flag; setting it
    // sets the rows-modified flag.
    bool Modified() const { return TClientDataSet::Modified() || m_rowsModified; }
    void SetModified(bool value) { m_rowsModified = value; }
    TField *TimeStampField() const { return m_timeStampField; }
    int AdkKeyField() const;

    // --- Opening and fields ---
    bool MakeOpen();
    virtual void Loaded();
    virtual void PrepareFields();
    virtual void SetDisplayLabels();
    // Raises "<name>: TAdkDataSet är inte öppet" when closed, an index
    // error when no field has that ADK index.
    TField *FieldByAdkIndex(int AdkIndex) const;
    // The same without raising: null when closed or without such a field.
    TField *FindFieldByAdkIndex(int AdkIndex) const;
    bool IsFieldReadOnly(int Idx);
    void HideAllFields();
    void HiideField(int aAdkFieldIndex);
    void ShowField(int aAdkFieldIndex);
    // The table's file name without extension, as the ERP's error texts name it.
    QString GetAdkTableName();
    bool AdkTableAvailible() const;

    // --- Navigation and reading ---
    virtual bool AdkNavigate(int Op, bool FetchRows);
    virtual bool AdkNavFirst(bool FetchRows) { return AdkNavigate(0, FetchRows); }
    virtual bool AdkNavPrior(bool FetchRows) { return AdkNavigate(1, FetchRows); }
    virtual bool AdkNavNext(bool FetchRows) { return AdkNavigate(2, FetchRows); }
    virtual bool AdkNavLast(bool FetchRows) { return AdkNavigate(3, FetchRows); }
    // Searches the current sort order's key for the text (a record whose key
    // is at least the text); with ExactMatch the result says whether the
    // record found has exactly that key.
    bool AdkNavFind(const QString &SearchTxt, bool ExactMatch, bool FetchRows);
    // Searches the current row's key.
    bool AdkNavFind2(bool aFetchRows);
    virtual void FetchAllNow(bool FetchRows);
    virtual void FetchChildRows();
    virtual void FetchRow(const TAdkData &pData);
    void AddAdkDataToDataSet(const TAdkData &pData);
    void RefreshAdkRow();
    // RefreshAdkRow for the given fields (ADK indexes) only: the others keep
    // what the current row holds. For a writer that reads back a few fields
    // of the record it just wrote.
    void RefreshAdkFields(const std::vector<int> &adkIndexes);
    // Makes the structure mirror the current row; with aPerformFind the ERP
    // record is found by the row's key. False when the record meant was not
    // found (AdkErr then holds a not-found record).
    bool SyncAdkStruct(bool aPerformFind);
    bool IsValidSortOrder(TAdkSortOrder aSortOrder) const;
    static bool NeedsAdkFirstAfterAdkFind(TAdkTable aTable);
    bool HasChild() const { return m_childTable != nullptr; }
    bool HasMaster() const { return m_masterTable != nullptr; }
    virtual void EnableChild();
    virtual void DisableChild() { m_childEnabled = false; }

    // --- Reading few fields of many records ---
    // For a reader that needs a few fields of many records (an export):
    // while partial reading is on, the records the navigation reads into
    // local rows get only the given fields (ADK indexes) and the fields the
    // record is found by; the others stay null. ReadFieldByAdkIndex never
    // gives such a null: asked for a field left out, the dataset leaves
    // partial reading and reads its local rows again whole (a head by its
    // key, rows from their head). Ending partial reading does the same, so
    // no partly read row outlives it; writing or deleting a local row while
    // partly read rows are there raises.
    void BeginPartialRead(const std::vector<int> &adkIndexes);
    void EndPartialRead();
    // Ends partial reading by emptying the local rows instead, for a caller
    // that finds the records again itself.
    void DiscardPartialRead() { dropPartialRows(); }
    bool PartlyRead() const { return m_partialRowsRead; }
    // FieldByAdkIndex with the field's value read from the ERP.
    TField *ReadFieldByAdkIndex(int AdkIndex);
    // Partial reading while it lives; at its end (or on end()) the rows are
    // made whole. When that fails in the destructor, the partly read local
    // rows are dropped instead.
    class PartialReadScope {
    public:
        PartialReadScope(TAdkDataSet &ds, const std::vector<int> &adkIndexes) : m_ds(ds)
        {
            ds.BeginPartialRead(adkIndexes);
        }
        ~PartialReadScope();
        void end() { m_ds.EndPartialRead(); }
        void discard() { m_ds.DiscardPartialRead(); }
        PartialReadScope(const PartialReadScope &) = delete;
        PartialReadScope &operator=(const PartialReadScope &) = delete;

    private:
        TAdkDataSet &m_ds;
    };

    // --- Writing ---
    // Removes the current row from the head's structure at once and deletes
    // the local row; the head's next post writes its rows.
    void DeleteChildRow();
    void WriteFieldsToStruct(const TAdkData &Data, bool KeysAlways, bool KeysOnly);
    // On a rows dataset: writes the local rows into the master's structure.
    void WriteRows();
    // Reports AdkErr by the dataset's error rules. Always false.
    virtual bool HandleError(TAdkRWDirection Direction = rwUnknown);

    // --- Catalogue operations on the own table ---
    virtual void CreateAdkStruct();
    virtual void DeleteAdkStruct();
    virtual bool IsTableDisabled(TAdminActivatedModules modules, TAdkTable table, QString &message) const;
    virtual int GetSortOrderKeyField(TAdkTable table, TAdkSortOrder sortOrder) const;
    virtual int GetAdkFieldCount(TAdkTable table) const;
    virtual int GetAdkSortOrderId(TAdkSortOrder sortOrder) const;
    // Of the head table (the master's table for a rows dataset).
    virtual int GetRowCountFieldIndex() const;
    virtual int GetRowsFieldIndex() const;
    virtual TAdkSortOrder GetValidSortOrder(TAdkTable table, TAdkSortOrder sortOrder) const;
    virtual bool GetAdkFieldOkToUse(TAdkTable table, int field) const;
    // atIngen means the own table.
    virtual int GetAdkTableIndex(TAdkTable table) const;
    // Whether the field (by ADK index) is part of the key of the sort order.
    bool IsKeyField(TAdkTable table, TAdkSortOrder sortOrder, int adkIndex) const;

protected:
    void DoAfterOpen() override;
    void DoAfterClose() override;
    void DoAfterInsert() override;
    void DoAfterPost() override;
    void DoAfterScroll() override;
    void DoBeforePost() override;
    void DoBeforeDelete() override;
    void DoOnNewRecord() override;

private:
    friend class TAdkDatabase;

    class FetchingScope;
    class ControlsScope;

    void checkDatabase() const;
    // First, previous, next, last, find, find2 (0..5) on the structure.
    AdkErrorRec navigationCall(int Op, bool FetchRows);
    void addAdkFields();
    // A new local row (before the current one, or at the end) filled from
    // the structure and posted; rowNumber >= 0 goes to RowNumber.
    void addFetchedRow(const TAdkData &pData, bool before = false, int rowNumber = -1);
    QString uniqueFieldName(const QString &name) const;
    TAdkTable headTable() const;
    TAdkSortOrder keySortOrder() const;
    bool fieldChanged(const TField &field) const;
    // A row's field marked as changed in the marks of ModifiedFields.
    static bool rowFieldMarked(const QString &marks, const TField &field)
    {
        const int pos = field.Index();
        return pos < marks.size() && marks.at(pos) == QLatin1Char('1');
    }
    void writeField(const TAdkData &data, const TField &field, const dsd::Cell &value);
    // The positions a write visits (kept for its room; taken while in use).
    std::vector<int> m_positions;
    void copyStoredRow(const TAdkData &from, const TAdkData &to);
    // A quantity of the current row that the article's decimals could change.
    bool needsRounding() const;
    bool keyMatches() const;
    // Text fields: the ERP's length; keys get room beyond it locally.
    int adkLength(int adkIndex) const;
    bool isKeyOfAnySortOrder(int adkIndex) const;
    // The key the record is written or found by (the table's key and the
    // current sort order's key).
    bool isFindKey(int adkIndex) const;
    void cutLongTexts();
    void markRows();
    // ModifiedFields of a row without changes: a "0" per field (kept, so a
    // new row shares it instead of making its own).
    const QString &cleanMarks();
    QString m_cleanMarks;
    void beforePostHead();
    void afterHeadRowsWritten();
    int structureRowIndex() const;
    void applySortOrder(TAdkSortOrder sortOrder);
    // Logs the exception being handled as a sort order not set back.
    void logUnrestoredSortOrder() const noexcept;
    void clearChildStructure();
    [[noreturn]] void raisePlain(const QString &message) const;
    QStringList captionArray() const;

    TAdkTable m_adkTable = atIngen;
    TAdkSortOrder m_adkSortOrder = asIngen;
    TAdkDatabase *m_database = nullptr;
    TAdkDataSet *m_childTable = nullptr;
    TAdkDataSet *m_masterTable = nullptr;
    bool m_fetchAllOnOpen = false;
    bool m_fetchChildRowsAutomatically = true;
    // The structure holds the record a navigation just read, with its rows.
    bool m_structJustRead = false;
    bool m_fetchDataForAllFields = true;

    AdkErrorRec m_adkErr{};
    TAdkData FAdkStruct;
    // A new record was begun: its blank structure is made when something
    // first needs it (a post or a read), so a record cancelled unposted
    // makes none. The previous record's structure is gone at once.
    bool m_structPending = false;
    // Deletes the structure (CreateAdkStruct's first step).
    void dropStruct();
    void settleStruct()
    {
        if (m_structPending)
            CreateAdkStruct();
    }
    TAdkData m_rowsStruct;
    bool m_fetchingAll = false;
    bool m_rowsModified = false;
    bool m_rowsWritten = false; // the head's post being made writes its rows
    TField *m_timeStampField = nullptr;
    TField *m_modifiedFields = nullptr;
    TField *m_rowNumber = nullptr;

    std::array<int, 200> m_fieldIndex{}; // ADK field index -> field position; -1 unset
    std::array<int, 200> m_adkLength{};  // ADK field index -> ERP length of a text field; 0 other
    bool m_keyRefused = false;           // a key field write was refused during this post
    bool m_childEnabled = false;
    bool m_creating = false;
    QStringList m_captions; // by ADK field index
    // Rows deleted from the master's structure since it was read (their
    // RowNumber), so later rows are addressed at their shifted index.
    std::vector<int> m_deletedRows;
    // What FetchRow learnt of each field (usable, named), made again when
    // the fields change (their version), the table or the settings.
    struct ReadPlanEntry {
        const TField *field;
        int tag;
        bool use;
        bool unnamed;
    };
    std::vector<ReadPlanEntry> m_readPlan;
    quint64 m_readPlanVersion = 0;
    TAdkTable m_readPlanTable = atIngen;
    TAdkProgramSettings m_readPlanSettings{};
    const std::vector<ReadPlanEntry> &readPlan();
    // Reads one field of the current row from the structure.
    void fetchField(const TAdkData &pData, TField *f, const ReadPlanEntry &entry, bool editing);

    // Partial reading.
    // The read plan's positions of the wanted fields of partial reading, and
    // whether it leaves out a field that is read.
    std::vector<int> m_partialPlan;
    bool m_partialPlanValid = false;
    bool m_partialSkips = false;
    bool m_partialRead = false;              // records are read with the wanted fields only
    bool m_partialRowsRead = false;          // some local rows lack fields
    std::array<bool, 200> m_partialWanted{}; // by ADK field index
    std::vector<int> m_partialRequested;     // the fields BeginPartialRead was given
    // Leaves partial reading: every partly read local row read again whole
    // (one gone from the ERP meanwhile is dropped). False when the current
    // row was dropped so.
    bool leavePartialRead();
    void dropPartialRows() noexcept;
    void refusePartlyRead() const;

    // GetSortOrderKeyField of the last few sort orders asked.
    int cachedKeyField(TAdkTable table, TAdkSortOrder sortOrder) const;
    struct KeyFieldMemo {
        bool used = false;
        TAdkTable table = atIngen;
        TAdkSortOrder sortOrder = asIngen;
        TAdkTable own = atIngen;
        int key = -1;
    };
    mutable std::array<KeyFieldMemo, 4> m_keyFieldMemo{};
    mutable size_t m_keyFieldMemoNext = 0;
};

// The texts of one field over every row of the dataset, sorted, each value
// once (compared without regard to case; the form first met is kept). Raises
// "Invalid fieldnumber" when the dataset has no field of that ADK index.
QStringList GetAdkFieldValueList(TAdkDataSet &DataSet, int AdkIndex);
