#pragma once
// The in-memory table: typed fields, a current record and a cursor, the
// states browse/edit/insert, indexes (unique ones refuse duplicates on
// post), a filter predicate, locate, master-detail links, cloned cursors
// over the same rows, and notifications to data sources for data-aware
// controls and grids.
//
// Order of the visible rows: the current index (IndexName or
// IndexFieldNames), else the physical order (appends at the end, Insert
// before the current record). Text keys sort in Swedish order, case-
// sensitive unless the index ignores case; null sorts first; equal keys
// keep the order in which their rows were stored. The filter and a master
// link narrow the rows; RecordCount and RecNo count the visible rows.
//
// Hooks run as in the class library: an exception thrown by a before-hook
// cancels the operation, so an exception in BeforePost leaves the record in
// edit or insert state with its pending values. Subclasses override the
// Do* functions (calling the base) instead of setting the events.
#include "platform/dataset/datacell.h"
#include "platform/dataset/dataseterrors.h"
#include "platform/dataset/dbtypes.h"
#include "platform/dataset/field.h"
#include "platform/dataset/fielddefs.h"
#include "platform/dataset/indexdefs.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class TDataSource;
class TDataLink;
namespace dsd {
class Store;
struct Index;
} // namespace dsd

class TClientDataSet {
public:
    using TDataSetNotifyEvent = std::function<void(TClientDataSet &)>;
    using TDataSetErrorEvent = std::function<void(TClientDataSet &, const EDatabaseError &, TDataAction &)>;
    using TFilterPredicate = std::function<bool(TClientDataSet &)>;

    explicit TClientDataSet(const QString &name = QString());
    virtual ~TClientDataSet();
    TClientDataSet(const TClientDataSet &) = delete;
    TClientDataSet &operator=(const TClientDataSet &) = delete;

    const QString &Name() const { return m_name; }
    void SetName(const QString &name) { m_name = name; }

    // --- Structure (change it while the table is closed) ---
    TFieldDefs &FieldDefs() { return m_fieldDefs; }
    const TFieldDefs &FieldDefs() const { return m_fieldDefs; }
    TIndexDefs &IndexDefs() { return m_indexDefs; }
    const TIndexDefs &IndexDefs() const { return m_indexDefs; }
    // A persistent field: it lives until ClearFields or the table's end and
    // survives Close and Open. Without persistent fields, opening makes one
    // field per field definition (and closing removes them).
    TField *AddField(const QString &name, TFieldType type, int size = 0, bool required = false);
    void ClearFields();
    int FieldCount() const { return int(m_fields.size()); }
    // Changes whenever a field is added or removed or a field's tag changes.
    quint64 FieldsVersion() const { return m_fieldsVersion; }
    // Changes whenever a row of the table is added, changed or removed (and
    // on every open); 0 while it is closed.
    quint64 DataVersion() const;
    // Asked for every field of a record in turn: inline, the error apart.
    TField *Fields(int index) const
    {
        if (index < 0 || index >= int(m_fields.size()))
            raiseFieldIndex(index);
        return m_fields[size_t(index)].get();
    }
    TField *FindField(const QString &name) const;   // ignoring case; null when missing
    TField *FieldByName(const QString &name) const; // raises EDatabaseError when missing
    QStringList GetFieldNames() const;
    // Adds a named index; on an open table it is built at once (a unique
    // index over duplicate rows raises EKeyViolation and is not added).
    void AddIndex(const QString &name, const QString &fields, TIndexOptions options = {});
    void DeleteIndex(const QString &name);
    // Lets a Locate of one text field that ignores case find its rows by a
    // hashed, case-folded key instead of a scan, on the open table (a
    // collector that asks "seen?" for every record it is offered).
    void AddFoldedLookup(const QString &field);

    // --- Opening ---
    // Makes the rows from the fields (or field definitions) and opens.
    void CreateDataSet();
    // Opens with the rows it has, or empty ones. An order (IndexName or
    // IndexFieldNames) that cannot be applied raises EDatabaseError and the
    // table stays closed.
    void Open();
    void Close(); // the rows go, unless a clone still shares them
    bool Active() const { return m_state != dsInactive; }
    void SetActive(bool active) { active ? Open() : Close(); }
    TDataSetState State() const { return m_state; }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool CanModify() const { return Active() && !m_readOnly; }

    // Deletes every row (also those the filter or a master link hides, and
    // those of clones); a pending edit is cancelled.
    void EmptyDataSet();
    // Field definitions of another table (this one closed).
    void CopyStructure(const TClientDataSet &source);
    // Structure, indexes and every row of another table; opens at the first row.
    void AssignData(const TClientDataSet &source);
    // A second cursor over the rows of `source`: its own position, state,
    // filter and order; rows posted through either are seen by both. With
    // reset false the source's index, filter and master link are copied
    // (with keepSettings this table keeps its own instead).
    void CloneCursor(TClientDataSet &source, bool reset = false, bool keepSettings = false);

    // --- Cursor ---
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Eof() const;
    bool Bof() const;
    bool IsEmpty() const;
    int RecordCount() const;
    int RecNo() const; // from 1; -1 without a current record
    void SetRecNo(int recNo);
    TBookmark GetBookmark() const;
    // Raises "Invalid bookmark" when the row is gone or not visible.
    void GotoBookmark(const TBookmark &bookmark);
    bool BookmarkValid(const TBookmark &bookmark) const;
    int CompareBookmarks(const TBookmark &a, const TBookmark &b) const;

    // --- Editing ---
    void Append();
    void Insert();
    void Edit(); // on an empty table: Insert
    void Post();
    // True when posting the pending record as it stands would break a
    // unique index (Post would raise EKeyViolation); cheaper than trying.
    bool PendingKeyViolated();
    void Cancel();
    void Delete();
    // Posts a pending edit that changed something, cancels one that did not.
    void CheckBrowseMode();
    // Data links write their controls' pending values into the fields.
    void UpdateRecord();
    bool Modified() const { return m_modified; }
    // Append (or Insert), assign the values in field order, post. An invalid
    // QVariant leaves a field as it is.
    void AppendRecord(const QVariantList &values);
    void InsertRecord(const QVariantList &values);

    // --- Search ---
    // Moves to the first visible row whose key fields (names separated by
    // ';') equal the values (one value, or a QVariantList for several
    // fields). loCaseInsensitive compares texts ignoring case;
    // loPartialKey lets a text key match the start of the field. A pending
    // edit is posted first. Uses an index of the key fields when there is one.
    bool Locate(const QString &keyFields, const QVariant &keyValues, TLocateOptions options = {});
    // The result fields' values of the first matching visible row, without
    // moving; an invalid QVariant when none matches. Several result fields
    // give a QVariantList.
    QVariant Lookup(const QString &keyFields, const QVariant &keyValues, const QString &resultFields);

    // --- Order ---
    QString IndexFieldNames() const { return m_indexFieldNames; }
    void SetIndexFieldNames(const QString &fields);
    QString IndexName() const { return m_indexName; }
    void SetIndexName(const QString &name);

    // --- Filter ---
    bool Filtered() const { return m_filtered; }
    void SetFiltered(bool filtered);
    const TFilterPredicate &Filter() const { return m_filter; }
    // The predicate sees the candidate row through the fields (the state is
    // dsFilter meanwhile). Setting it while filtered applies it at once.
    void SetFilter(TFilterPredicate predicate);
    // Applies the filter again (for predicates over outside values).
    void Refilter();
    // The predicate of a filter expression field='text': the rows whose
    // field text equals the text (case-sensitive unless told otherwise).
    static TFilterPredicate FieldEquals(const QString &fieldName, const QString &text,
                                        Qt::CaseSensitivity cs = Qt::CaseSensitive);

    // --- Master-detail ---
    // While linked, only the rows whose detail fields equal the master's
    // current MasterFields values are visible, and a new row takes those
    // values. The detail fields are the leading fields of the current index,
    // or, without an index, the fields named like the master fields.
    TDataSource *MasterSource() const;
    void SetMasterSource(TDataSource *source);
    QString MasterFields() const { return m_masterFields; }
    void SetMasterFields(const QString &fields);

    // --- Notifications ---
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }

    // Rows by visible position (from 0) without moving the cursor; the
    // pending values for the record being edited.
    QVariant ValueAtRow(int row, int fieldIndex) const;
    QString TextAtRow(int row, int fieldIndex) const;
    bool IsNullAtRow(int row, int fieldIndex) const;
    // Visible position (from 0) of the current record, -1 without one.
    int CurrentRow() const;
    // The bookmark of a visible row (from 0); a null one outside the view.
    TBookmark BookmarkAtRow(int row) const;

    // A load that failed half-way marks the table, so that nobody saves the
    // half-loaded rows over the file they came from. Emptying, closing or
    // creating the table clears the mark.
    void MarkIncomplete(const QString &reason)
    {
        m_incomplete = true;
        m_incompleteReason = reason;
    }
    bool Incomplete() const { return m_incomplete; }
    const QString &IncompleteReason() const { return m_incompleteReason; }
    void ClearIncomplete()
    {
        m_incomplete = false;
        m_incompleteReason.clear();
    }

    // --- Events ---
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent OnNewRecord;
    // Called when a post fails (key violation, required field); the action
    // starts as daFail.
    TDataSetErrorEvent OnPostError;

protected:
    virtual void DoBeforeOpen();
    virtual void DoAfterOpen();
    virtual void DoBeforeClose();
    virtual void DoAfterClose();
    virtual void DoBeforeInsert();
    virtual void DoAfterInsert();
    virtual void DoBeforeEdit();
    virtual void DoAfterEdit();
    virtual void DoBeforePost();
    virtual void DoAfterPost();
    virtual void DoBeforeCancel();
    virtual void DoAfterCancel();
    virtual void DoBeforeDelete();
    virtual void DoAfterDelete();
    virtual void DoBeforeScroll();
    virtual void DoAfterScroll();
    virtual void DoOnNewRecord();

    void DataEvent(TDataEvent event, TField *field = nullptr);

public:
    // True when the field was assigned in the current edit or insert (its
    // NewValue is then valid).
    bool FieldAssigned(const TField &field) const
    {
        return (m_state == dsEdit || m_state == dsInsert) && m_assigned[size_t(field.m_col)];
    }

    // The fields assigned in the pending record with their values as the
    // fields hold them. Given to AssignValues on a later pending record of
    // the same fields they assign the same values (and raise the same
    // events) as the assignments did, without converting them again: a
    // record mapped once and written later. Empty outside edit or insert.
    class TAssignedValues {
    public:
        bool empty() const { return m_values.empty(); }

    private:
        friend class TClientDataSet;
        std::vector<std::pair<int, dsd::Cell>> m_values; // field position, value
    };
    TAssignedValues AssignedValues() const;
    void AssignValues(const TAssignedValues &values);
    // Stores the record being inserted as it stands and returns to browse
    // mode on it, without a post's events, checks or hooks: for rows the
    // caller only reads back before it empties the dataset (a mapping
    // rehearsed), never for rows that are written anywhere.
    void StoreInsertedQuietly();

protected:
    // The positions of the fields assigned in the pending record, in field
    // order (empty outside edit or insert): what a writer of a new record
    // visits instead of every field.
    void AssignedPositions(std::vector<int> &out) const;
    // The value of a field in the current record as the dataset holds it
    // (the pending value while editing), and its stored value before the
    // pending edit (null for a new record): Value and OldValue without a
    // variant.
    const dsd::Cell &FieldCell(const TField &field, dsd::Cell &scratch) const
    {
        return currentCell(field.m_col, scratch);
    }
    const dsd::Cell &OldFieldCell(const TField &field, dsd::Cell &scratch) const;

    // While a scope is held, a field assigned in browse mode writes straight
    // into the current stored row: no edit of the whole record, no events,
    // no change of state; the indexes follow. For a dataset's own
    // bookkeeping fields and for values read back from where the row came from.
    class DirectStoreScope {
    public:
        explicit DirectStoreScope(TClientDataSet &ds) : DirectStoreScope(ds, TBookmark{}) {}
        // Into the stored row of the bookmark instead of the current row
        // (the cursor stays where it is).
        DirectStoreScope(TClientDataSet &ds, const TBookmark &row)
            : m_ds(ds),
              m_old(ds.m_storeDirect),
              m_oldTarget(ds.m_directTarget)
        {
            ds.m_storeDirect = true;
            ds.m_directTarget = row;
        }
        ~DirectStoreScope()
        {
            m_ds.m_storeDirect = m_old;
            m_ds.m_directTarget = m_oldTarget;
        }
        DirectStoreScope(const DirectStoreScope &) = delete;
        DirectStoreScope &operator=(const DirectStoreScope &) = delete;

    private:
        TClientDataSet &m_ds;
        bool m_old;
        TBookmark m_oldTarget;
    };
    // Writes texts into fields of the current stored row, as a direct store
    // scope does; raises outside browse mode.
    void StoreTexts(std::initializer_list<std::pair<TField *, QString>> values);

private:
    friend class TField;
    friend class TDataSource;
    class MasterLink;

    void checkActive() const;
    [[noreturn]] static void raiseFieldIndex(int index);
    void checkInactive() const;
    void rebuildFieldMap();
    void openStore(bool fresh);
    void makeDefaultFields(const std::vector<TFieldDef> &defs);
    std::vector<int> columnsOf(const QString &fields) const;
    void applyIndex();
    void setOrder(const QString &indexName, const QString &indexFieldNames);
    void ensureView() const;
    void rebuildView();
    void refindCurrent() const;
    void setPosition(qsizetype pos);
    bool hasCurrentRow() const;
    qsizetype positionInView(quint32 row) const; // -1 when not visible
    const dsd::Cell &currentCell(int col, dsd::Cell &scratch) const;
    QVariant oldValueOf(const TField &field) const;
    const dsd::Cell *cellAtRow(int row, const TField &field, dsd::Cell &scratch) const;
    static bool keyCell(const TField &field, const QVariant &value, dsd::Cell &out);
    QVariant newValueOf(const TField &field) const;
    void setFieldCell(TField &field, dsd::Cell &&cell);
    bool acceptRow(quint32 row) const;
    bool rangeAccepts(quint32 row) const;
    void beginInsert(bool append);
    void internalPost();
    void checkRequired() const;
    void setState(TDataSetState state);
    void masterChanged();
    void updateRangeFromMaster();
    // The columns and values of a search key (a few, without allocating).
    using KeyCols = QVarLengthArray<int, 4>;
    using KeyCells = QVarLengthArray<dsd::Cell, 4>;
    bool matchRow(quint32 row, const KeyCols &cols, const KeyCells &keys, TLocateOptions options) const;
    bool prepareKeys(const QString &keyFields, const QVariant &keyValues, KeyCols &cols, KeyCells &keys) const;
    qsizetype findRow(const KeyCols &cols, const KeyCells &keys, TLocateOptions options) const;
    mutable std::vector<dsd::Cell> m_keyBuffer; // a search key by column, for an index's equal range
    void registerSource(TDataSource *source);
    void unregisterSource(TDataSource *source);

    QString m_name;
    TFieldDefs m_fieldDefs;
    TIndexDefs m_indexDefs;
    std::vector<std::unique_ptr<TField>> m_fields;
    quint64 m_fieldsVersion = 0;
    QHash<QString, int> m_fieldMap;      // case-folded name -> position
    QHash<QString, int> m_exactFieldMap; // name as added -> position (no folding for the usual look-up)
    std::shared_ptr<dsd::Store> m_store;
    TDataSetState m_state = dsInactive;
    bool m_readOnly = false;
    bool m_storeDirect = false; // see DirectStoreScope
    TBookmark m_directTarget;   // the row a direct store writes; null: the current row

    // Order, filter, range.
    QString m_indexFieldNames;
    QString m_indexName;
    dsd::Index *m_index = nullptr;
    dsd::Index *m_tempIndex = nullptr; // owned use of a temporary index
    bool m_filtered = false;
    TFilterPredicate m_filter;
    QString m_masterFields;
    std::unique_ptr<MasterLink> m_masterLink;
    bool m_rangeActive = false;
    bool m_rangeByIndex = false;
    std::vector<int> m_rangeCols;
    std::vector<dsd::Cell> m_rangeKey; // indexed by column when !m_rangeByIndex
    std::unique_ptr<std::vector<dsd::Cell>> m_rangeBuffer;

    // The visible rows, rebuilt lazily when the rows or the settings change.
    mutable const quint32 *m_viewData = nullptr;
    mutable qsizetype m_viewSize = 0;
    mutable std::vector<quint32> m_filteredRows;
    mutable quint64 m_viewVersion = 0;
    mutable bool m_viewDirty = true;
    mutable qsizetype m_viewOffset = 0; // of the view in the index order
    mutable bool m_viewIsRange = false;

    // Cursor.
    mutable qsizetype m_pos = -1;
    mutable quint32 m_curRow = 0;
    mutable quint64 m_curStamp = 0;
    bool m_bof = true;
    bool m_eof = true;
    mutable qint64 m_filterRow = -1;

    // Pending record.
    std::unique_ptr<std::vector<dsd::Cell>> m_buffer;
    std::vector<quint8> m_assigned;
    std::vector<int> m_assignedCols; // the columns m_assigned marks, in the order assigned
    void resetAssigned();
    std::vector<int> m_colField; // column -> field position; -1 for a column without a field
    // The positions of the required fields, made again when the fields change.
    mutable std::vector<int> m_requiredFields;
    mutable quint64 m_requiredVersion = ~quint64(0);
    bool m_requiredChanged = false; // a field's Required changed since
    // The buffer holds a stored row (an edit): any cell may hold a value.
    // Otherwise only the assigned cells do, and only they need clearing.
    bool m_bufferRead = false;
    void clearBuffer();
    bool m_modified = false;
    bool m_insertAppend = true;
    qint64 m_insertBefore = -1; // row the insert goes before

    std::vector<TDataSource *> m_sources;
    int m_disableCount = 0;
    TDataSetState m_disableState = dsInactive;
    TDataEvent m_enableEvent = deDataSetChange;
    bool m_incomplete = false;
    QString m_incompleteReason;
};
