#pragma once
// The open company of the simulated ERP and every operation of the library.
// The exported C functions (adkexports.cpp) are thin wrappers around this.
#include "platform/adk/adkerror.h"
#include "platform/adk/adkrecord.h"
#include "platform/adk/adkstore.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

namespace adksim {

// Test hooks, read from the company's Ftg.ini, section [Simulator]:
//   Edition=1                 program code reported for the company (1 Admin2000 .. 4 Förening)
//   UnavailableTables=a,b     tables (member names or ADK ids) the edition lacks
//   FailNext=table,op,code    the next op (add, update, delete, deleterow or *) on the
//                             table (member name, ADK id or *) fails with code; the key
//                             is removed from the file when it fires
//   RejectLogin=1             AdkOpen2 refuses the user
//   BusyTimeout=ms            how long a write waits for another writer of the
//                             company before it fails as busy (default 5000)
struct AdkHooks {
    int edition = 1;
    std::set<int> unavailable; // catalogue ordinals
    bool failArmed = false;
    int failTable = -1; // catalogue ordinal; -1: any table
    std::string failOp; // "*" any
    int failCode = 0;
    bool rejectLogin = false;
    int busyTimeoutMs = 5000;
};

class AdkSession {
public:
    static AdkSession &instance();

    enum class Write { Add, Update, Delete, DeleteRow };
    enum class Walk { First, Last, Next, Previous };

    // Company.
    AdkErrorRec open(const std::string &systemPath, const std::string &companyPath, const std::string *user);
    int close();
    bool isOpen() const { return m_store != nullptr; }
    AdkStore *store() const { return m_store.get(); }
    int edition();
    std::string programName();

    // Structures.
    AdkRecord *createData(int adkTableId);
    AdkRecord *createRows(int adkTableId, int count);
    AdkRecord *rowOf(void *rows, int index);
    AdkRecord *lookup(void *handle) const;
    AdkErrorRec deleteStruct(void *handle);
    AdkErrorRec resetStruct(void *handle);

    // Fields (UTF-8 text).
    AdkErrorRec getText(void *data, int field, std::string *text);
    AdkErrorRec getBool(void *data, int field, bool *value);
    AdkErrorRec getDouble(void *data, int field, double *value);
    AdkErrorRec getDate(void *data, int field, std::int32_t *value);
    AdkErrorRec setText(void *data, int field, const std::string &text);
    AdkErrorRec setBool(void *data, int field, bool value);
    AdkErrorRec setDouble(void *data, int field, double value);
    AdkErrorRec setDate(void *data, int field, std::int32_t value);
    AdkErrorRec getRow(void *data, int field, int index, void **row);
    AdkErrorRec setRows(void *data, int field, void *rows);
    AdkErrorRec fieldInfo(void *data, int field, const FieldDef **def);
    AdkErrorRec timestampField(void *data, int *field);

    // Records.
    AdkErrorRec setSortOrder(void *data, int sortId);
    AdkErrorRec walk(void *data, Walk how, bool fetchRows);
    AdkErrorRec find(void *data, bool fetchRows);
    AdkErrorRec add(void *data);
    AdkErrorRec update(void *data);
    AdkErrorRec remove(void *data);
    AdkErrorRec deleteRow(void *data, int index);

    // Look-ups.
    AdkErrorRec vatPercent(const std::string &article, double *percent);
    AdkErrorRec customerPrice(const std::string &customer, const std::string &article, double quantity,
                              bool invoiceDiscount, bool rowDiscount, bool includingVat, double *price);
    AdkErrorRec bookingYear(std::int32_t date, std::int32_t *yearId, bool *found);

    // A number that differs from the one given before whenever the records
    // of the table (ADK table id) may have changed in between: a write of
    // this session to the table or to its rows, a commit of any other
    // connection to the company, or another company opened. A caller may
    // keep what it read of the table while the number stays the same.
    AdkErrorRec changeCount(int adkTableId, std::int64_t *count);

private:
    AdkSession() = default;
    AdkErrorRec headOf(void *data, bool needStore, AdkRecord **rec);
    AdkErrorRec reload(AdkRecord *rec, std::int64_t rid, bool fetchRows);
    AdkErrorRec checkField(AdkRecord *rec, int field, const FieldDef **def);
    // The store's last failure: a taken identity is the duplicate error,
    // anything else the storage error with SQLite's message.
    AdkErrorRec storeError(const TableSchema *t = nullptr);
    void refreshHooks();
    bool tableAvailable(int table);
    AdkErrorRec injectedFailure(const TableSchema &t, Write op);
    AdkErrorRec ensureRows(AdkRecord *head);
    AdkErrorRec loadInto(AdkRecord *rec, std::int64_t rid, bool fetchRows);
    AdkErrorRec locate(AdkRecord *rec, std::int64_t *rid);
    AdkErrorRec refuseReadOnly(AdkRecord *rec);
    AdkErrorRec validate(AdkRecord *rec, bool adding, std::int64_t rid);
    AdkErrorRec checkReferences(AdkRecord *rec, bool onlyDirty);
    // What the ERP fills in on adding a document: the customer's or
    // supplier's name, addresses and terms on the head, the article's text,
    // unit and VAT code on each row; what the caller gave is kept.
    AdkErrorRec fillFromRegisters(AdkRecord *head);
    // onlyNewArticles: only rows whose article the caller set since the last read.
    AdkErrorRec fillRows(AdkRecord *head, bool onlyNewArticles);
    // A customer or supplier added without a number gets the next free one.
    AdkErrorRec numberRegisterRecord(AdkRecord *rec, bool *named);
    AdkErrorRec computeRows(AdkRecord *head);
    AdkErrorRec computeTotals(AdkRecord *head);
    AdkErrorRec writeRows(AdkRecord *head, std::int64_t headRid);
    void adopt(std::unique_ptr<AdkRecord> rec);
    void registerTree(AdkRecord *rec);
    void unregisterTree(AdkRecord *rec);
    void setPosition(AdkRecord *rec);
    void positionFromValues(AdkRecord *rec);
    // Counts a write of the table (and of its rows) for changeCount.
    void countWrite(const TableSchema &t);

    std::unique_ptr<AdkStore> m_store;
    std::string m_companyPath;
    std::string m_ftgIni;
    // Ftg.ini as last read: a file put in its place (another inode), changed
    // or resized is read again; 0 stands for none.
    struct FileStamp {
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const FileStamp &) const = default;
    };
    FileStamp m_ftgIniTime;
    AdkHooks m_hooks;
    std::unordered_map<AdkRecord *, std::unique_ptr<AdkRecord>> m_owned; // heads and rows buffers
    std::set<AdkRecord *> m_live;                                        // every handle given out
    // For changeCount: one step per company opened and per commit of
    // another connection seen, and the writes of this session per table.
    std::int64_t m_foreignChanges = 0;
    std::int64_t m_dataVersion = -1;
    std::unordered_map<int, std::int64_t> m_writes;
};

} // namespace adksim
