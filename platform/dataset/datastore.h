#pragma once
// The rows of an in-memory table, shared by every cursor cloned from it.
// Internal to the dataset; users go through TClientDataSet and TField.
//
// Rows live column by column: one vector per field (texts as QString,
// numbers as 8-byte cells with a null flag), addressed by a slot number.
// Appending a row grows each column by one cell (amortised O(1), no
// allocation per row apart from the text values themselves). Deleted slots
// are reused. The physical order (insertion order, with inserts placed
// before a given row) and every index order are vectors of slot numbers.
#include "platform/dataset/datacell.h"
#include "platform/dataset/dbtypes.h"

#include <QHash>
#include <QString>
#include <memory>
#include <vector>

namespace dsd {

enum class Kind : quint8 { Str, Int, Bool, Float };
Kind kindOf(TFieldType type);

using Buffer = std::vector<Cell>;

struct Column {
    QString name;
    TFieldType type = ftUnknown;
    Kind kind = Kind::Str;
    std::vector<QString> str; // Kind::Str; an empty text is null
    std::vector<Num> num;     // other kinds
    std::vector<quint8> null; // other kinds
    bool used = false;        // a value was written since the rows were last cleared
};

// A record as a comparison sees it: a stored row, or a pending buffer
// (whose cells are indexed by column).
struct RecRef {
    const Buffer *buf = nullptr;
    quint32 row = 0;
};

struct Index {
    QString name;            // empty for the order of IndexFieldNames
    bool deleted = false;    // dropped by its table; kept while cursors may use it
    std::vector<int> fields; // columns
    TIndexOptions options;
    bool temporary = false; // made for IndexFieldNames, shared by use count
    int uses = 0;
    bool built = false;
    std::vector<quint32> order;
};

// The rows of one text column by their case-folded text: a lookup that
// ignores case without a scan. Kept by appends; any other change of rows
// leaves it stale, and it is rebuilt at its next use.
struct FoldedLookup {
    int col = -1;
    quint64 version = 0; // the store's version it reflects (0: never built)
    QHash<QString, std::vector<quint32>> rows;
};

class Store {
public:
    std::vector<Column> cols;
    std::vector<int> usedCols;   // the columns whose `used` is set, in the order they took a value
    std::vector<quint64> stamps; // per slot; 0 marks a free slot
    std::vector<quint32> freeSlots;
    std::vector<quint32> physical;
    std::vector<std::unique_ptr<Index>> indexes;
    quint64 nextStamp = 1;
    // Changes with every change of rows, to a value no other store has had.
    quint64 version = nextVersion();
    static quint64 nextVersion();
    std::vector<FoldedLookup> folded;

    void addColumn(const QString &name, TFieldType type);
    void markUsed(Column &c, int col)
    {
        if (!c.used) {
            c.used = true;
            usedCols.push_back(col);
        }
    }
    int columnOf(const QString &name) const; // ignoring case; -1 when missing
    qsizetype rowCount() const { return qsizetype(physical.size()); }
    bool live(quint32 row, quint64 stamp) const { return row < stamps.size() && stamps[row] == stamp && stamp != 0; }

    bool isNull(const RecRef &r, int col) const;
    const QString &str(const RecRef &r, int col) const;
    Num num(const RecRef &r, int col) const;
    void readCell(quint32 row, int col, Cell &out) const;

    // Field order: null first; texts in Swedish order, case-sensitive
    // unless `ci`; numbers by value.
    int compareField(int col, const RecRef &a, const RecRef &b, bool ci) const;
    // The first `n` key fields of the index (all when n < 0).
    int compareKey(const Index &ix, const RecRef &a, const RecRef &b, int n = -1) const;
    // Key, then age of the row: a total order of the stored rows.
    int compareOrder(const Index &ix, quint32 a, quint32 b) const;

    void ensureBuilt(Index &ix);
    // Position of a stored row in a built index, or -1.
    qsizetype indexPosition(Index &ix, quint32 row);
    // Position of a stored row in the physical order, or -1.
    qsizetype physicalPosition(quint32 row);
    // Range [lo, hi) of the rows whose first n key fields equal the buffer's.
    std::pair<qsizetype, qsizetype> equalRange(Index &ix, const Buffer &key, int n);

    // The unique index that a buffer would violate, or null. `self` is the
    // row being edited (excluded), or -1 for a new row.
    Index *violatedIndex(const Buffer &buf, qint64 self);

    // Stores a new row; physPos is its place in the physical order (-1: end).
    // `valued`, when given, names the only columns of the buffer that may
    // hold a value (a new record's assigned ones).
    quint32 addRow(const Buffer &buf, qsizetype physPos, const std::vector<int> *valued = nullptr);
    // Writes the assigned cells of the buffer into the row.
    void updateRow(quint32 row, const Buffer &buf, const std::vector<quint8> &assigned);
    // Writes one cell of the row (the indexes follow).
    void updateCell(quint32 row, int col, const Cell &c);
    void deleteRow(quint32 row);
    void clearRows();

    // Keeps a folded lookup of the text column (once per column).
    void addFoldedLookup(int col);
    // The stored rows whose text in `col` equals `key` ignoring case, as
    // far as folding tells (the caller compares each), or null when the
    // column keeps no folded lookup.
    const std::vector<quint32> *foldedRows(int col, const QString &key);

    Index *addIndex(const QString &name, std::vector<int> fields, TIndexOptions options);
    Index *findIndex(const QString &name) const;
    Index *acquireTemporary(const std::vector<int> &fields, TIndexOptions options);
    void release(Index *ix);

private:
    void writeCell(quint32 row, int col, const Cell &c);
    // Puts a row taken out of a built index back at its place.
    void reinsert(Index &ix, quint32 row);

    // Slot -> physical position; rebuilt after inserts in the middle and
    // deletes, kept up to date by appends.
    std::vector<quint32> m_physPos;
    bool m_physPosValid = true;
};

int compareText(const QString &a, const QString &b, bool ci);
// The text folded code point by code point, as a comparison that ignores
// case folds it.
QString foldedText(const QString &s);

} // namespace dsd
