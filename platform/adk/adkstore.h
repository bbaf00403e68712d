#pragma once
// The company database of the simulated ERP: one SQLite file in the company
// folder with one table per ERP table (one column per field, "f<index>"),
// the rows of document heads in their rows tables (head_rid, row_no), and
// the views that Kvarnlink's SQL selections read. Identity columns carry a
// unique index. Writers serialise on the database's write lock (BEGIN
// IMMEDIATE); readers never take it, and opening a ready company only reads.
#include "platform/adk/adkrecord.h"
#include "platform/adk/adkschema.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace adksim {

class AdkStore {
public:
    ~AdkStore();
    AdkStore(const AdkStore &) = delete;
    AdkStore &operator=(const AdkStore &) = delete;

    // Opens (creating when create is set) the database file; a write waits
    // at most busyTimeoutMs for another writer.
    static std::unique_ptr<AdkStore> open(const std::string &path, bool create, std::string *error,
                                          int busyTimeoutMs = 5000);

    // Creates the tables, indexes and views of a new company and the
    // one-record settings tables' record; a company whose database was made
    // for another layout is left alone.
    enum class SchemaState { Ready, OtherLayout, Failed };
    SchemaState ensureSchema();

    bool begin();     // the write lock
    bool beginRead(); // a snapshot for reads
    bool commit();
    void rollback();

    // Reads a stored record into rec (every field assigned, nothing dirty).
    bool load(const TableSchema &t, std::int64_t rid, AdkRecord &rec);
    // Inserts rec; rows of a head are inserted by the caller with headRid set.
    std::int64_t insert(const TableSchema &t, const AdkRecord &rec, std::int64_t headRid = 0, int rowNo = 0);
    // found (when given) says whether the record was still there.
    bool update(const TableSchema &t, std::int64_t rid, const AdkRecord &rec, const std::vector<int> &fields,
                bool *found = nullptr);
    bool remove(const TableSchema &t, std::int64_t rid, bool *found = nullptr);
    // rid when the record exists, 0 when not, -1 on a storage error.
    std::int64_t exists(const TableSchema &t, std::int64_t rid);
    bool loadRows(const TableSchema &rowTable, std::int64_t headRid, std::vector<std::unique_ptr<AdkRecord>> &rows,
                  AdkRecord *owner);
    bool removeRows(const TableSchema &rowTable, std::int64_t headRid);

    // Walks: the first or last record in a sort order (null: insertion
    // order), and the neighbour of a position. 0 when there is none, -1 on
    // a storage error.
    std::int64_t walkEnd(const TableSchema &t, const SortDef *sort, bool last);
    std::int64_t walkStep(const TableSchema &t, const SortDef *sort, const std::vector<FieldValue> &position,
                          std::int64_t rid, bool backwards);
    // The first record in the sort order whose first usedFields sort fields
    // are >= those of probe.
    std::int64_t findAtLeast(const TableSchema &t, const SortDef &sort, const AdkRecord &probe, std::size_t usedFields);
    // The first record (insertion order) whose fields equal those of probe,
    // text compared ignoring case; excludeRid is passed over.
    std::int64_t findEqual(const TableSchema &t, const std::vector<int> &fields, const AdkRecord &probe,
                           std::int64_t excludeRid = 0);
    // The first record whose field holds the text value, ignoring case.
    std::int64_t findText(const TableSchema &t, int field, const std::string &value);
    double maxNumber(const TableSchema &t, int field);
    // The highest value of a text field that holds digits only; 0: none.
    std::int64_t maxDigits(const TableSchema &t, int field);
    // The sales price of an article on a price list for a quantity: the row
    // with the largest quantity bracket not above it. False when none.
    bool salesPrice(const std::string &priceList, const std::string &article, double quantity, double *price);
    // The booking year (atBokforingsar) whose dates hold the date number.
    bool bookingYear(std::int32_t date, std::int32_t *yearId);
    std::int64_t count(const TableSchema &t);
    // SQLite's data version of this connection: it changes when another
    // connection has committed to the database since it was last read
    // (never for this connection's own commits); -1 on a failure.
    std::int64_t dataVersion();

    // SQLite's message and extended result code of the last failure.
    const std::string &lastError() const { return m_lastError; }
    int lastCode() const { return m_lastCode; }
    // The last failure was a constraint (a unique identity taken meanwhile).
    bool lastWasConstraint() const;
    sqlite3 *handle() const { return m_db; }

private:
    explicit AdkStore(sqlite3 *db);
    sqlite3_stmt *prepare(const std::string &sql);
    // A statement read once per find or walk: its text is built only the
    // first time it is asked for (key: the table and what it reads).
    sqlite3_stmt *prepareRead(const TableSchema &t, int purpose, std::string (*text)(const TableSchema &));
    // A transaction statement, prepared once.
    bool run(const char *sql);
    bool step(sqlite3_stmt *st, bool *row);
    std::int64_t singleRid(sqlite3_stmt *st);
    bool exec(const std::string &sql);
    void fail(const std::string &what);

    sqlite3 *m_db = nullptr;
    std::map<std::string, sqlite3_stmt *> m_statements;
    std::map<std::pair<const TableSchema *, int>, sqlite3_stmt *> m_readStatements;
    std::string m_lastError;
    int m_lastCode = 0;
};

} // namespace adksim
