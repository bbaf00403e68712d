/*
 * Keeps the records of one company in an SQLite database, with tables, indexes and views generated
 * from the table catalogue. open() gives a store that owns its connection, and ensureSchema() must
 * report Ready before records are read or written, since it creates the tables. Records are
 * addressed by rid; sorted walks and searches return a rid, which load() and loadRows() turn into
 * values. Statements are cached by their SQL text and shared by the methods, so a result is read
 * out before the same text is prepared again. Failures leave their code and message in m_lastCode
 * and m_lastError until a later failure replaces them.
 */
#include "platform/adk/adkstore.h"

#include "platform/adk/adktext.h"
#include "platform/adkcatalog/adkcatalog.h"

#include <sqlite3.h>

#include <set>

namespace adksim {
namespace {

// Leads the layout fingerprint in ensureSchema(). Raising it turns away existing companies even
// when the DDL text is the same, for instance after a change to the records a new company starts
// with.
constexpr int kSchemaVersion = 2;

// The name is not escaped, so it must not contain a double quote itself.
std::string quoted(const std::string &name) { return "\"" + name + "\""; }

// The column a field is ordered and compared by. A value compared with it has to be bound with
// bindSortValue(), which makes the same choice between key and plain value.
std::string sortColumn(const FieldDef &f) { return f.hasSortKey ? f.keyColumn() : f.column(); }

// A date column as text yyyy-mm-dd (NULL for no date), for the views.
std::string dateExpr(int field)
{
    // Dates are integers of the form yyyymmdd, so whole-number division takes them apart: 20240305
    // gives 2024, then 202403 % 100 = 3, then 5, printed as 2024-03-05.
    const std::string c = "f" + std::to_string(field);
    return "CASE WHEN " + c + " = 0 THEN NULL ELSE printf('%04d-%02d-%02d', " + c + " / 10000, " + c + " / 100 % 100, "
        + c + " % 100) END";
}

// The cases here, in readValue() and in columnType() must agree on how a type is stored; a type
// moved in one of them has to move in all three.
void bindValue(sqlite3_stmt *st, int idx, const FieldDef &f, const FieldValue &v)
{
    switch (f.type) {
    case FieldType::Double:
    case FieldType::Number: sqlite3_bind_double(st, idx, v.number); break;
    case FieldType::Bool:
    case FieldType::Date: sqlite3_bind_int64(st, idx, v.integer); break;
    default: sqlite3_bind_text(st, idx, v.text.c_str(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT); break;
    }
}

// Key columns hold blobs, which SQLite compares byte by byte. A key bound as text would never
// equal a stored blob, so the lookups would find nothing.
void bindSortValue(sqlite3_stmt *st, int idx, const FieldDef &f, const FieldValue &v)
{
    if (f.hasSortKey) {
        // The key is gone when this block ends, before the statement is stepped, so SQLite has to
        // take its own copy (SQLITE_TRANSIENT).
        const std::string key = swedishSortKey(v.text);
        sqlite3_bind_blob(st, idx, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    } else {
        bindValue(st, idx, f, v);
    }
}

// The counterpart of bindValue(); a NULL text is read as an empty string.
void readValue(sqlite3_stmt *st, int col, const FieldDef &f, FieldValue &v)
{
    switch (f.type) {
    case FieldType::Double:
    case FieldType::Number: v.number = sqlite3_column_double(st, col); break;
    case FieldType::Bool:
    case FieldType::Date: v.integer = sqlite3_column_int64(st, col); break;
    default: {
        const unsigned char *t = sqlite3_column_text(st, col);
        v.text = t ? reinterpret_cast<const char *>(t) : "";
        break;
    }
    }
}

// NOT NULL matters to the walks: a comparison with NULL is neither true nor false in SQL, and a
// record with such a value could drop out of walkStep() and findAtLeast().
std::string columnType(const FieldDef &f)
{
    switch (f.type) {
    case FieldType::Double:
    case FieldType::Number: return "REAL NOT NULL DEFAULT 0";
    case FieldType::Bool:
    case FieldType::Date: return "INTEGER NOT NULL DEFAULT 0";
    default: return "TEXT NOT NULL DEFAULT ''";
    }
}

// Lists the columns in the order of t.fields. load() and loadRows() count result columns along
// that same order, so the two must change together. Key columns are left out, as they only serve
// ordering and comparison.
std::string storedColumns(const TableSchema &t)
{
    std::string cols;
    for (const FieldDef &f : t.fields) {
        if (!f.stored())
            continue;
        if (!cols.empty())
            cols += ", ";
        cols += f.column();
    }
    return cols;
}

// A row table also gets head_rid, the rid of the head record it belongs to, and row_no, its place
// among that head's rows.
std::string tableDdl(const TableSchema &t)
{
    // AUTOINCREMENT keeps SQLite from giving a deleted record's rid to a new one, so a remembered
    // rid cannot come to mean another record. Rids start at 1, which leaves 0 free to mean "none".
    std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(t.member) + " (rid INTEGER PRIMARY KEY AUTOINCREMENT";
    if (t.isRowTable())
        sql += ", head_rid INTEGER NOT NULL, row_no INTEGER NOT NULL";
    for (const FieldDef &f : t.fields) {
        if (!f.stored())
            continue;
        sql += ", " + f.column() + " " + columnType(f);
        if (f.hasSortKey)
            sql += ", " + f.keyColumn() + " BLOB NOT NULL DEFAULT x''";
    }
    sql += ")";
    return sql;
}

// Indexes for reading rows by head, for each distinct sort order and for the identity. The names
// depend on the order of t.sorts, and the text goes into the layout fingerprint.
std::vector<std::string> indexDdl(const TableSchema &t)
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    if (t.isRowTable())
        out.push_back("CREATE INDEX IF NOT EXISTS " + quoted(t.member + "_rows") + " ON " + quoted(t.member)
                      + " (head_rid, row_no)");
    // Ends the column list with rid, the tie-breaker of the walks, so that the index has exactly
    // their order. Lists already seen are skipped: sorts on A, A and B give only _s1 for A and _s2
    // for B.
    auto add = [&](const std::vector<int> &fields) {
        std::string cols;
        for (int f : fields)
            cols += sortColumn(t.fields[static_cast<std::size_t>(f)]) + ", ";
        cols += "rid";
        if (!seen.insert(cols).second)
            return;
        out.push_back("CREATE INDEX IF NOT EXISTS " + quoted(t.member + "_s" + std::to_string(seen.size())) + " ON "
                      + quoted(t.member) + " (" + cols + ")");
    };
    for (const SortDef &s : t.sorts)
        add(s.fields);
    if (!t.identity.empty()) {
        add(t.identity);
        // One record per identity, whichever process writes: a second add of
        // the same key fails in the store even if two writers raced.
        std::string cols;
        // Built on the key columns where a field has one, so two texts with the same sort key
        // count as the same identity, just as they do in findEqual().
        for (int f : t.identity)
            cols += (cols.empty() ? "" : ", ") + sortColumn(t.fields[static_cast<std::size_t>(f)]);
        out.push_back("CREATE UNIQUE INDEX IF NOT EXISTS " + quoted(t.member + "_identity") + " ON " + quoted(t.member)
                      + " (" + cols + ")");
    }
    return out;
}

// The views with the names and columns that Kvarnlink's SQL selects from.
std::vector<std::string> viewDdl()
{
    // One branch of the oof view. It fits tables that share these field numbers; the supplier
    // invoices number theirs differently and have their own branch below.
    auto doc = [](const char *table, const char *kind) {
        return std::string("SELECT f0 AS doknr, '") + kind
            + "' AS doktyp, f137 AS timestamp, f14 AS kundnr, '' AS levnr, "
              "f15 AS namn, "
            + dateExpr(8) + " AS datum, " + dateExpr(9)
            + " AS datum2, f6 AS utskriven, "
              "f10 AS levererad, f100 AS summa, f28 AS ertordernr FROM "
            + quoted(table);
    };
    // The branches of a UNION ALL are matched by position, so they need the same columns in the
    // same order. Where a branch has no such value, an empty text or 0 holds the place.
    std::vector<std::string> v;
    v.push_back("CREATE VIEW IF NOT EXISTS oof AS " + doc("atOrder", "O") + " UNION ALL " + doc("atOfferter", "OF")
                + " UNION ALL " + doc("atFakturor", "F")
                + " UNION ALL SELECT f0 AS doknr, 'LF' AS doktyp, f43 AS timestamp, '' AS kundnr, f1 AS levnr, "
                  "f2 AS namn, "
                + dateExpr(8) + " AS datum, " + dateExpr(9)
                + " AS datum2, 0 AS utskriven, "
                  "0 AS levererad, f10 AS summa, f6 AS ertordernr FROM \"atLevFakturor\"");
    v.push_back("CREATE VIEW IF NOT EXISTS kund AS SELECT f0 AS kundnr, f94 AS timestamp, f1 AS namn, f2 AS kortnamn, "
                "f3 AS adress1, f4 AS adress2, f6 AS postnr, f7 AS ort, f8 AS land, f9 AS telefon, f25 AS orgnr, "
                "f62 AS epost, f43 AS prislista, f37 AS valuta FROM \"atKunder\"");
    v.push_back("CREATE VIEW IF NOT EXISTS art AS SELECT f0 AS artnr, f75 AS timestamp, f1 AS namn, f1 AS benamning, "
                "f2 AS benamning2, f4 AS artgrupp, f7 AS enhet, f9 AS pris, f12 AS lagersaldo, f19 AS huvudlev, "
                "f67 AS streckkod, f76 AS inaktiv FROM \"atArtiklar\"");
    v.push_back("CREATE VIEW IF NOT EXISTS lev AS SELECT f0 AS levnr, f54 AS timestamp, f1 AS namn, f12 AS orgnr "
                "FROM \"atLeverantorer\"");
    v.push_back("CREATE VIEW IF NOT EXISTS kontakt AS SELECT f0 AS kontaktid, f0 AS kontaktnr, f23 AS timestamp, "
                "f2 AS namn, f3 AS kundnr, f4 AS levnr, f8 AS epost, f10 AS foretag FROM \"atKontakter\"");
    v.push_back("CREATE VIEW IF NOT EXISTS avtal AS SELECT f0 AS doknr, f5 AS kundnr, f112 AS timestamp, " + dateExpr(8)
                + " AS startdatum, " + dateExpr(95) + " AS slutdatum FROM \"atAvtal\"");
    v.push_back("CREATE VIEW IF NOT EXISTS inkpris AS SELECT f0 AS artnr, f1 AS levnr, f2 AS antal, f3 AS pris, "
                "f4 AS levartnr, f10 AS timestamp FROM \"atInkopspriser\"");
    v.push_back("CREATE VIEW IF NOT EXISTS best AS SELECT f0 AS doknr, f1 AS levnr, f2 AS namn, f44 AS timestamp, "
                + dateExpr(8) + " AS datum FROM \"atBestallningar\"");
    v.push_back("CREATE VIEW IF NOT EXISTS prislista AS SELECT f0 AS prisl, f1 AS benamning, f15 AS timestamp "
                "FROM \"atPrislistor\"");
    v.push_back("CREATE VIEW IF NOT EXISTS forspris AS SELECT f0 AS prisl, f1 AS artnr, f2 AS antal, f3 AS pris, "
                "f7 AS timestamp FROM \"atForsaljningspriser\"");
    v.push_back("CREATE VIEW IF NOT EXISTS projekt AS SELECT f0 AS projkod, f1 AS namn, f2 AS kundnr, "
                "f21 AS timestamp FROM \"atProjekt\"");
    // The inner join leaves out rows whose head record no longer exists. radnr is one higher than
    // the stored row_no.
    auto rows = [](const char *head, const char *rowsTable, const char *kind) {
        return std::string("SELECT h.f0 AS doknr, '") + kind
            + "' AS doktyp, r.row_no + 1 AS radnr, r.f0 AS artnr, "
              "r.f2 AS antal, r.f6 AS pris, r.f9 AS belopp, r.f14 AS text, r.f19 AS radtyp FROM "
            + quoted(rowsTable) + " r JOIN " + quoted(head) + " h ON h.rid = r.head_rid";
    };
    v.push_back("CREATE VIEW IF NOT EXISTS oofrad AS " + rows("atOrder", "atOrderrader", "O") + " UNION ALL "
                + rows("atOfferter", "atOffertrader", "OF") + " UNION ALL " + rows("atFakturor", "atFakturarader", "F")
                + " UNION ALL " + rows("atLevFakturor", "atLevFakturarader", "LF"));
    return v;
}

} // namespace

// Takes over the connection; the destructor closes it.
AdkStore::AdkStore(sqlite3 *db) : m_db(db) {}

// Statements are finalized before the connection is closed. m_readStatements holds pointers to
// these same statements, so finalizing them from there as well would free them twice.
AdkStore::~AdkStore()
{
    for (auto &[sql, st] : m_statements)
        sqlite3_finalize(st);
    sqlite3_close_v2(m_db);
}

// Returns null on failure, with the reason in *error if the caller gave one. The connection is
// opened without SQLite's own mutex, so two threads must not use one store at the same time.
std::unique_ptr<AdkStore> AdkStore::open(const std::string &path, bool create, std::string *error, int busyTimeoutMs)
{
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails. It carries the message
        // and still has to be closed; only when memory ran out is it null.
        if (error)
            *error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    std::unique_ptr<AdkStore> store(new AdkStore(db));
    // WAL lets the program's SQL connection read while the library writes.
    if (!store->exec("PRAGMA journal_mode=WAL") || !store->exec("PRAGMA synchronous=NORMAL")
        || !store->exec("PRAGMA foreign_keys=OFF")) {
        // The message is copied out here because returning destroys the store and its m_lastError.
        if (error)
            *error = store->lastError();
        return nullptr;
    }
    return store;
}

// For SQL without parameters whose result rows are of no interest. It bypasses the statement
// cache, which suits DDL that runs once.
bool AdkStore::exec(const std::string &sql)
{
    char *msg = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        m_lastCode = sqlite3_extended_errcode(m_db);
        m_lastError = msg ? msg : sqlite3_errmsg(m_db);
        sqlite3_free(msg);
        return false;
    }
    return true;
}

// Reads the connection's current error, so it has to be called before any other SQLite call on the
// connection replaces it.
void AdkStore::fail(const std::string & /*what*/)
{
    m_lastCode = sqlite3_extended_errcode(m_db);
    m_lastError = sqlite3_errmsg(m_db);
}

// The low byte of an extended code is the primary code. A broken unique index gives 2067, and 2067
// & 0xff = 19, which is SQLITE_CONSTRAINT.
bool AdkStore::lastWasConstraint() const { return (m_lastCode & 0xff) == SQLITE_CONSTRAINT; }

namespace {

// A cached statement made ready for another run.
sqlite3_stmt *reused(sqlite3_stmt *st)
{
    // A reset alone keeps the old bindings, so they are cleared too; a parameter left unbound is
    // then NULL and not a value from the previous run.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return st;
}

} // namespace

// The cache owns the statement, so callers reset it but never finalize it. Preparing the same text
// again restarts the same statement, which rules out nested use of one text.
sqlite3_stmt *AdkStore::prepare(const std::string &sql)
{
    auto it = m_statements.find(sql);
    if (it != m_statements.end())
        return reused(it->second);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
        fail("prepare");
        return nullptr;
    }
    m_statements.emplace(sql, st);
    return st;
}

// Saves building the SQL text on each read by looking up the schema's address and a purpose number
// first. Each purpose must stand for one text only: load() uses 0 and loadRows() uses 1.
sqlite3_stmt *AdkStore::prepareRead(const TableSchema &t, int purpose, std::string (*text)(const TableSchema &))
{
    const auto key = std::make_pair(&t, purpose);
    auto it = m_readStatements.find(key);
    if (it != m_readStatements.end())
        return reused(it->second);
    sqlite3_stmt *st = prepare(text(t));
    if (st)
        m_readStatements.emplace(key, st);
    return st;
}

// False means failure only. Running out of rows is a success with *row false, so callers have to
// test both.
bool AdkStore::step(sqlite3_stmt *st, bool *row)
{
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        *row = true;
        return true;
    }
    *row = false;
    if (rc == SQLITE_DONE)
        return true;
    fail("step");
    return false;
}

// Returns the first column of the first row, 0 when there is no row and -1 on failure. The value
// is fetched before the reset, which discards the row. count() and dataVersion() use it for their
// single integer as well.
std::int64_t AdkStore::singleRid(sqlite3_stmt *st)
{
    bool row = false;
    if (!step(st, &row))
        return -1;
    const std::int64_t rid = row ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_reset(st);
    return rid;
}

// Checks the stored fingerprint with a plain read first, and only when it is absent takes the
// write lock, checks again and builds. Tables, first records and fingerprint are committed
// together, so a build that stops halfway leaves no company that looks ready.
AdkStore::SchemaState AdkStore::ensureSchema()
{
    // Every statement that makes the company database, and a fingerprint of
    // them: a company made by another layout is not opened.
    static const std::vector<std::string> ddl = [] {
        std::vector<std::string> all;
        for (const TableSchema &t : AdkSchema::instance().tables()) {
            // A catalogue table without fields gets no table in the database.
            if (t.lastField < 0)
                continue;
            all.push_back(tableDdl(t));
            for (const std::string &ix : indexDdl(t))
                all.push_back(ix);
        }
        for (const std::string &v : viewDdl())
            all.push_back(v);
        return all;
    }();
    static const std::string fingerprint = [] {
        std::uint64_t h = 1469598103934665603ULL; // FNV-1a
        for (const std::string &stmt : ddl) {
            // The semicolon marks where a statement ends, so moving text from one statement to the
            // next changes the hash. The order of the statements counts too.
            for (unsigned char c : stmt + ";")
                h = (h ^ c) * 1099511628211ULL;
        }
        return std::to_string(kSchemaVersion) + ":" + std::to_string(h);
    }();
    // A company that is ready is only read: opening never waits for a
    // writer in another process, and never blocks one.
    auto storedFingerprint = [this](bool *good) {
        // Prepared outside the cache and finalized on every path, so this check leaves no read
        // open when begin() follows.
        std::string value;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(m_db, "SELECT value FROM sim_meta WHERE key = 'schema'", -1, &st, nullptr)
            != SQLITE_OK) {
            *good = false; // no meta table yet: a new company
            // The code recorded here lets the check below tell a locked database from a missing
            // table.
            fail("prepare");
            sqlite3_finalize(st);
            return value;
        }
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            if (const unsigned char *t = sqlite3_column_text(st, 0))
                value = reinterpret_cast<const char *>(t);
        } else if (rc != SQLITE_DONE) {
            *good = false;
            fail("step");
        }
        sqlite3_finalize(st);
        return value;
    };
    {
        bool readable = true;
        const std::string stored = storedFingerprint(&readable);
        if (readable && stored == fingerprint)
            return SchemaState::Ready;
        if (readable && !stored.empty())
            return SchemaState::OtherLayout;
        // A locked database is reported at once. Other read errors, such as the missing meta table
        // of a new company, go on to the build.
        if (!readable && (m_lastCode & 0xff) == SQLITE_BUSY)
            return SchemaState::Failed;
    }
    if (!begin())
        return SchemaState::Failed;
    // The fingerprint is read again under the write lock: another process may have built the
    // company between the first check and begin().
    bool good = exec("CREATE TABLE IF NOT EXISTS sim_meta (key TEXT PRIMARY KEY, value TEXT)");
    std::string stored;
    if (good) {
        if (sqlite3_stmt *st = prepare("SELECT value FROM sim_meta WHERE key = 'schema'")) {
            bool row = false;
            if (step(st, &row) && row)
                stored = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            sqlite3_reset(st);
        }
    }
    if (good && stored == fingerprint) {
        rollback();
        return SchemaState::Ready;
    }
    if (good && !stored.empty()) {
        rollback();
        return SchemaState::OtherLayout;
    }
    // Nothing more runs after the first failure, so m_lastError keeps the message of the statement
    // that caused it.
    for (const std::string &stmt : ddl)
        good = good && exec(stmt);
    if (good) {
        sqlite3_stmt *st = prepare("INSERT OR REPLACE INTO sim_meta (key, value) VALUES ('schema', ?)");
        good = st != nullptr;
        if (good) {
            sqlite3_bind_text(st, 1, fingerprint.c_str(), -1, SQLITE_TRANSIENT);
            bool row = false;
            good = step(st, &row);
            sqlite3_reset(st);
        }
    }
    // Gives a table meant to hold a single record that record, unless it has one. As this is
    // inside the build's transaction, other connections never see the tables without it.
    for (const TableSchema &t : AdkSchema::instance().tables()) {
        if (good && t.singleRecord && count(t) == 0) {
            AdkRecord rec(&t, AdkRecord::Kind::Head);
            if (t.table == adkcat::atInstallningar) {
                // A new company has every module switched on.
                for (int m = 0; m < adkcat::kActiveModuleCount; ++m)
                    rec.value(adkcat::moduleSettingsField(m)).integer = 1;
            }
            good = insert(t, rec) > 0;
        }
    }
    if (!good) {
        rollback();
        return SchemaState::Failed;
    }
    return commit() ? SchemaState::Ready : SchemaState::Failed;
}

// Runs a fixed statement through the cache, for the transaction commands that are repeated often.
bool AdkStore::run(const char *sql)
{
    sqlite3_stmt *st = prepare(sql);
    bool row = false;
    const bool good = st && step(st, &row);
    if (st)
        sqlite3_reset(st);
    return good;
}

// Takes the write lock at the start, so any wait for another writer happens here. A transaction
// that began as a read could be refused at its first write, after work had been done.
bool AdkStore::begin() { return run("BEGIN IMMEDIATE"); }

// Takes no write lock. From the first read on, the reads up to the end of the transaction see one
// state of the company, whatever others commit meanwhile.
bool AdkStore::beginRead() { return run("BEGIN DEFERRED"); }

bool AdkStore::commit() { return run("COMMIT"); }

// Keeps the error that led here, which a failing ROLLBACK would overwrite. SQLite ends the
// transaction by itself after some errors, such as a full disk; autocommit is then on again and
// there is nothing to roll back.
void AdkStore::rollback()
{
    const std::string keep = m_lastError;
    const int keepCode = m_lastCode;
    if (!sqlite3_get_autocommit(m_db))
        run("ROLLBACK");
    m_lastError = keep;
    m_lastCode = keepCode;
}

// False means either that the record does not exist or that the read failed; exists() tells the
// two apart with 0 and -1.
bool AdkStore::load(const TableSchema &t, std::int64_t rid, AdkRecord &rec)
{
    sqlite3_stmt *st = prepareRead(t, 0, [](const TableSchema &table) {
        return "SELECT " + storedColumns(table) + " FROM " + quoted(table.member) + " WHERE rid = ?";
    });
    if (!st)
        return false;
    sqlite3_bind_int64(st, 1, rid);
    bool row = false;
    if (!step(st, &row) || !row) {
        sqlite3_reset(st);
        return false;
    }
    // Cleared only once a row has been found, so an unsuccessful load leaves the caller's record
    // as it was.
    rec.clearValues();
    int col = 0;
    // col moves on only for stored fields, as the others have no column in the SELECT. The
    // assigned mark is taken off both kinds, since nothing has been set after this read.
    for (const FieldDef &f : t.fields) {
        if (!f.stored()) {
            rec.markAssigned(f.index, false);
            continue;
        }
        readValue(st, col++, f, rec.value(f.index));
        rec.markAssigned(f.index, false);
    }
    sqlite3_reset(st);
    rec.rid = rid;
    return true;
}

// Returns the new rid, or -1 on failure, which includes an identity already taken. headRid and
// rowNo are used for row tables only.
std::int64_t AdkStore::insert(const TableSchema &t, const AdkRecord &rec, std::int64_t headRid, int rowNo)
{
    std::string cols;
    std::string marks;
    if (t.isRowTable()) {
        cols = "head_rid, row_no";
        marks = "?, ?";
    }
    for (const FieldDef &f : t.fields) {
        if (!f.stored())
            continue;
        // Column list, marks and the binding loop below must keep one order. A row table with a
        // keyed f0 and a plain f2 gives head_rid, row_no, f0, k0, f2 and five marks.
        cols += (cols.empty() ? "" : ", ") + f.column();
        marks += marks.empty() ? "?" : ", ?";
        if (f.hasSortKey) {
            cols += ", " + f.keyColumn();
            marks += ", ?";
        }
    }
    sqlite3_stmt *st = prepare("INSERT INTO " + quoted(t.member) + " (" + cols + ") VALUES (" + marks + ")");
    if (!st)
        return -1;
    int idx = 1;
    if (t.isRowTable()) {
        sqlite3_bind_int64(st, idx++, headRid);
        sqlite3_bind_int(st, idx++, rowNo);
    }
    for (const FieldDef &f : t.fields) {
        if (!f.stored())
            continue;
        bindValue(st, idx++, f, rec.value(f.index));
        if (f.hasSortKey)
            bindSortValue(st, idx++, f, rec.value(f.index));
    }
    bool row = false;
    if (!step(st, &row))
        return -1;
    sqlite3_reset(st);
    return sqlite3_last_insert_rowid(m_db);
}

// Writes only the listed fields, given as indexes into t.fields. *found becomes false when no
// record has the rid, which is not a failure.
bool AdkStore::update(const TableSchema &t, std::int64_t rid, const AdkRecord &rec, const std::vector<int> &fields,
                      bool *found)
{
    if (found)
        *found = true;
    std::string set;
    for (int i : fields) {
        const FieldDef &f = t.fields[static_cast<std::size_t>(i)];
        if (!f.stored())
            continue;
        set += (set.empty() ? "" : ", ") + f.column() + " = ?";
        // The key is written together with its text; otherwise sorting and the identity index
        // would go on using the old text.
        if (f.hasSortKey)
            set += ", " + f.keyColumn() + " = ?";
    }
    // With no stored field to write, the database is not asked at all, and *found stays true even
    // if the record is gone.
    if (set.empty())
        return true;
    sqlite3_stmt *st = prepare("UPDATE " + quoted(t.member) + " SET " + set + " WHERE rid = ?");
    if (!st)
        return false;
    int idx = 1;
    for (int i : fields) {
        const FieldDef &f = t.fields[static_cast<std::size_t>(i)];
        if (!f.stored())
            continue;
        bindValue(st, idx++, f, rec.value(i));
        if (f.hasSortKey)
            bindSortValue(st, idx++, f, rec.value(i));
    }
    sqlite3_bind_int64(st, idx, rid);
    bool row = false;
    const bool good = step(st, &row);
    sqlite3_reset(st);
    // SQLite counts the rows matched by the WHERE even if their values stay the same, so 0 means
    // that the rid does not exist.
    if (good && found)
        *found = sqlite3_changes(m_db) > 0;
    return good;
}

// Removes this one record. No foreign key cascades to its rows, so those need a removeRows() call
// of their own.
bool AdkStore::remove(const TableSchema &t, std::int64_t rid, bool *found)
{
    if (found)
        *found = true;
    sqlite3_stmt *st = prepare("DELETE FROM " + quoted(t.member) + " WHERE rid = ?");
    if (!st)
        return false;
    sqlite3_bind_int64(st, 1, rid);
    bool row = false;
    const bool good = step(st, &row);
    sqlite3_reset(st);
    if (good && found)
        *found = sqlite3_changes(m_db) > 0;
    return good;
}

// Returns the rid itself if the record exists, 0 if not and -1 on failure.
std::int64_t AdkStore::exists(const TableSchema &t, std::int64_t rid)
{
    sqlite3_stmt *st = prepare("SELECT rid FROM " + quoted(t.member) + " WHERE rid = ?");
    if (!st)
        return -1;
    sqlite3_bind_int64(st, 1, rid);
    return singleRid(st);
}

// Replaces the contents of rows with the head's rows in row_no order. After a failure partway the
// vector holds the rows read so far, so it is complete only when true is returned.
bool AdkStore::loadRows(const TableSchema &rt, std::int64_t headRid, std::vector<std::unique_ptr<AdkRecord>> &rows,
                        AdkRecord *owner)
{
    sqlite3_stmt *st = prepareRead(rt, 1, [](const TableSchema &table) {
        return "SELECT rid, " + storedColumns(table) + " FROM " + quoted(table.member)
            + " WHERE head_rid = ? ORDER BY row_no";
    });
    if (!st)
        return false;
    sqlite3_bind_int64(st, 1, headRid);
    rows.clear();
    for (;;) {
        bool row = false;
        if (!step(st, &row)) {
            sqlite3_reset(st);
            return false;
        }
        if (!row)
            break;
        auto rec = std::make_unique<AdkRecord>(&rt, AdkRecord::Kind::Row);
        rec->owner = owner;
        rec->rid = sqlite3_column_int64(st, 0);
        // Column 0 is the rid, so the stored fields start at 1.
        int col = 1;
        for (const FieldDef &f : rt.fields) {
            if (f.stored())
                readValue(st, col++, f, rec->value(f.index));
            rec->markAssigned(f.index, false);
        }
        rows.push_back(std::move(rec));
    }
    sqlite3_reset(st);
    return true;
}

// A head without rows is a success too.
bool AdkStore::removeRows(const TableSchema &rt, std::int64_t headRid)
{
    sqlite3_stmt *st = prepare("DELETE FROM " + quoted(rt.member) + " WHERE head_rid = ?");
    if (!st)
        return false;
    sqlite3_bind_int64(st, 1, headRid);
    bool row = false;
    const bool good = step(st, &row);
    sqlite3_reset(st);
    return good;
}

// The first or last record in the sort order, or in rid order without a sort. For the last one
// every column is reversed, rid included, so that it is the exact opposite end of the same order.
std::int64_t AdkStore::walkEnd(const TableSchema &t, const SortDef *sort, bool last)
{
    const char *dir = last ? " DESC" : "";
    std::string order;
    if (sort) {
        for (int f : sort->fields)
            order += sortColumn(t.fields[static_cast<std::size_t>(f)]) + dir + ", ";
    }
    order += std::string("rid") + dir;
    sqlite3_stmt *st = prepare("SELECT rid FROM " + quoted(t.member) + " ORDER BY " + order + " LIMIT 1");
    return st ? singleRid(st) : -1;
}

// The record next to a position, which need not exist any more. rid separates equal sort values:
// with Berg 4, Berg 7, Berg 9 and Dahl 2, going forward from Berg 7 gives 9 and then 2, and going
// backwards from it gives 4. position needs a value for each sort field.
std::int64_t AdkStore::walkStep(const TableSchema &t, const SortDef *sort, const std::vector<FieldValue> &position,
                                std::int64_t rid, bool backwards)
{
    const char *dir = backwards ? " DESC" : "";
    std::string cols;
    std::string marks;
    std::string order;
    if (sort) {
        for (int f : sort->fields) {
            const std::string c = sortColumn(t.fields[static_cast<std::size_t>(f)]);
            cols += c + ", ";
            marks += "?, ";
            order += c + dir + ", ";
        }
    }
    cols += "rid";
    marks += "?";
    order += std::string("rid") + dir;
    sqlite3_stmt *st = prepare("SELECT rid FROM " + quoted(t.member) + " WHERE (" + cols + ") "
                               + (backwards ? "<" : ">") + " (" + marks + ") ORDER BY " + order + " LIMIT 1");
    if (!st)
        return -1;
    int idx = 1;
    if (sort) {
        for (std::size_t i = 0; i < sort->fields.size(); ++i)
            bindSortValue(st, idx++, t.fields[static_cast<std::size_t>(sort->fields[i])], position[i]);
    }
    sqlite3_bind_int64(st, idx, rid);
    return singleRid(st);
}

// Finds the first record at or after the probe, comparing the first usedFields sort fields but
// ordering by all. With one field used and the probe at 5, records (3,9), (5,2), (5,1) and (8,0)
// give (5,1). The hit may lie beyond the probe, so a caller wanting equality must check it.
// usedFields runs from 1 to the number of sort fields.
std::int64_t AdkStore::findAtLeast(const TableSchema &t, const SortDef &sort, const AdkRecord &probe,
                                   std::size_t usedFields)
{
    std::string cols;
    std::string marks;
    std::string order;
    for (std::size_t i = 0; i < sort.fields.size(); ++i) {
        const std::string c = sortColumn(t.fields[static_cast<std::size_t>(sort.fields[i])]);
        if (i < usedFields) {
            cols += (cols.empty() ? "" : ", ") + c;
            marks += marks.empty() ? "?" : ", ?";
        }
        order += c + ", ";
    }
    order += "rid";
    sqlite3_stmt *st = prepare("SELECT rid FROM " + quoted(t.member) + " WHERE (" + cols + ") >= (" + marks
                               + ") ORDER BY " + order + " LIMIT 1");
    if (!st)
        return -1;
    for (std::size_t i = 0; i < usedFields; ++i) {
        const int f = sort.fields[i];
        bindSortValue(st, static_cast<int>(i) + 1, t.fields[static_cast<std::size_t>(f)], probe.value(f));
    }
    return singleRid(st);
}

// excludeRid keeps a record that is being updated from matching itself; 0 excludes nothing. Among
// several matches the lowest rid wins.
std::int64_t AdkStore::findEqual(const TableSchema &t, const std::vector<int> &fields, const AdkRecord &probe,
                                 std::int64_t excludeRid)
{
    std::string where = "rid <> ?";
    for (int f : fields)
        where += " AND " + sortColumn(t.fields[static_cast<std::size_t>(f)]) + " = ?";
    sqlite3_stmt *st = prepare("SELECT rid FROM " + quoted(t.member) + " WHERE " + where + " ORDER BY rid LIMIT 1");
    if (!st)
        return -1;
    sqlite3_bind_int64(st, 1, excludeRid);
    int idx = 2;
    for (int f : fields)
        bindSortValue(st, idx++, t.fields[static_cast<std::size_t>(f)], probe.value(f));
    return singleRid(st);
}

// Sets only the probe's text, so the field must be one that is stored as text.
std::int64_t AdkStore::findText(const TableSchema &t, int field, const std::string &value)
{
    AdkRecord probe(&t, AdkRecord::Kind::Head);
    probe.value(field).text = value;
    return findEqual(t, {field}, probe);
}

// MAX over an empty table yields one row with NULL, which reads as 0. A failed query gives 0 as
// well.
double AdkStore::maxNumber(const TableSchema &t, int field)
{
    sqlite3_stmt *st = prepare("SELECT MAX(f" + std::to_string(field) + ") FROM " + quoted(t.member));
    if (!st)
        return 0;
    bool row = false;
    double v = 0;
    if (step(st, &row) && row)
        v = sqlite3_column_double(st, 0);
    sqlite3_reset(st);
    return v;
}

std::int64_t AdkStore::maxDigits(const TableSchema &t, int field)
{
    // Up to 18 digits: a longer number is no number the next one can follow.
    const std::string col = "f" + std::to_string(field);
    // The first GLOB demands a leading digit, which drops empty texts, and the second drops any
    // text with another character. The cast compares as numbers: 0042, 99, 107 and A9 give 107,
    // where a text comparison would put 99 on top. 18 digits always fit in 64 bits.
    sqlite3_stmt *st = prepare("SELECT MAX(CAST(" + col + " AS INTEGER)) FROM " + quoted(t.member) + " WHERE " + col
                               + " GLOB '[0-9]*' AND " + col + " NOT GLOB '*[^0-9]*' AND length(" + col + ") <= 18");
    if (!st)
        return -1;
    bool row = false;
    std::int64_t v = 0;
    if (!step(st, &row)) {
        sqlite3_reset(st);
        return -1;
    }
    if (row)
        v = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    return v;
}

// Picks the highest quantity step that the quantity reaches: with steps at 1, 10 and 100, a
// quantity of 25 gets the price of step 10. False, with *price untouched, when no step applies or
// the query fails.
bool AdkStore::salesPrice(const std::string &priceList, const std::string &article, double quantity, double *price)
{
    sqlite3_stmt *st = prepare("SELECT f3 FROM \"atForsaljningspriser\" WHERE k0 = ? AND k1 = ? AND f2 <= ? "
                               "ORDER BY f2 DESC, rid LIMIT 1");
    if (!st)
        return false;
    const std::string list = swedishSortKey(priceList);
    const std::string art = swedishSortKey(article);
    sqlite3_bind_blob(st, 1, list.data(), static_cast<int>(list.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, art.data(), static_cast<int>(art.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 3, quantity);
    bool row = false;
    const bool found = step(st, &row) && row;
    if (found)
        *price = sqlite3_column_double(st, 0);
    sqlite3_reset(st);
    return found;
}

// Both end dates belong to the year. If years overlap, the one that starts latest wins: for
// 20230815, a year from 20230701 is chosen over one from 20230101. *yearId is set only when true
// is returned.
bool AdkStore::bookingYear(std::int32_t date, std::int32_t *yearId)
{
    sqlite3_stmt *st =
        prepare("SELECT f0 FROM \"atBokforingsar\" WHERE f1 <= ? AND f2 >= ? ORDER BY f1 DESC, rid LIMIT 1");
    if (!st)
        return false;
    sqlite3_bind_int(st, 1, date);
    sqlite3_bind_int(st, 2, date);
    bool row = false;
    const bool found = step(st, &row) && row;
    if (found)
        *yearId = static_cast<std::int32_t>(sqlite3_column_double(st, 0));
    sqlite3_reset(st);
    return found;
}

// SQLite changes this number when another connection commits, not for writes made through this
// one, so a caller has to count its own writes separately.
std::int64_t AdkStore::dataVersion()
{
    sqlite3_stmt *st = prepare("PRAGMA data_version");
    return st ? singleRid(st) : -1;
}

// An empty table gives 0 and a failure -1, so a test for 0 does not mistake an error for an empty
// table.
std::int64_t AdkStore::count(const TableSchema &t)
{
    sqlite3_stmt *st = prepare("SELECT COUNT(*) FROM " + quoted(t.member));
    return st ? singleRid(st) : -1;
}

} // namespace adksim
