/*
 * Carries out the library's calls against one open company: it hands out record structures, reads
 * and writes their fields, and moves records between them and the store. After open, a structure
 * from createData is filled by the setters or by walk and find, then passed to add, update or
 * remove. Handles from callers go through lookup, which accepts only registered structures. The
 * assigned and dirty flags decide what a write takes from the structure and what from the stored
 * record. Settings in the company's INI file can limit tables or make a write fail on purpose.
 */
#include "platform/adk/adksession.h"

#include "platform/adk/adkcompanyfile.h"
#include "platform/adk/adkdate.h"
#include "platform/adk/adkinifile.h"
#include "platform/adk/adktext.h"
#include "platform/adkcatalog/adkcatalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace adksim {
namespace {

// stat follows links, so a link to a folder counts as one. Any stat failure, such as a missing
// path, answers false.
bool isDirectory(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An empty folder gives the bare name, and a folder that already ends in either kind of slash gets
// no second one.
std::string joinPath(const std::string &folder, const std::string &name)
{
    if (folder.empty())
        return name;
    return (folder.back() == '/' || folder.back() == '\\') ? folder + name : folder + "/" + name;
}

// Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative char values, which bytes above 127 can be.
std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::vector<std::string> splitList(const std::string &s)
{
    std::vector<std::string> out;
    std::string cur;
    // The added comma closes the last entry. Blank entries drop out, so "a;;b, " gives a and b.
    for (char c : s + ",") {
        if (c == ',' || c == ';') {
            if (!trim(cur).empty())
                out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

// A table named by member name or ADK id; -1 when neither.
int tableFromText(const std::string &text)
{
    // Names are tried first; only a text that names no table is read as an ADK id.
    const int byName = adkcat::tableByName(text.c_str());
    if (byName > 0)
        return byName;
    char *end = nullptr;
    const long id = std::strtol(text.c_str(), &end, 10);
    // The number must reach the end of the text: "12x" leaves end at the 'x' and answers -1.
    if (!text.empty() && end && *end == '\0')
        return adkcat::tableByAdkId(static_cast<int>(id));
    return -1;
}

// Returns whether the word was understood, with the meaning in value. Empty text means no, so
// setting a Bool field to empty text clears it. An unknown word leaves value untouched.
bool yesWord(const std::string &text, bool *value)
{
    const std::string t = lower(trim(text));
    if (t == "1" || t == "ja" || t == "j" || t == "true" || t == "t" || t == "yes" || t == "y") {
        *value = true;
        return true;
    }
    if (t.empty() || t == "0" || t == "nej" || t == "n" || t == "false" || t == "f" || t == "no") {
        *value = false;
        return true;
    }
    return false;
}

// The second part of FailNext is compared with these words after it has been put in lower case.
const char *writeName(AdkSession::Write op)
{
    switch (op) {
    case AdkSession::Write::Add: return "add";
    case AdkSession::Write::Update: return "update";
    case AdkSession::Write::Delete: return "delete";
    case AdkSession::Write::DeleteRow: return "deleterow";
    }
    return "";
}

// Percent, not a fraction. Code 1 shares the default with unknown codes: 25.
double vatRateOfCode(int code)
{
    switch (code) {
    case 2: return 12;
    case 3: return 6;
    case 4: return 0;
    default: return 25;
    }
}

// Text other than a single digit from 1 to 4 counts as code 1, so an article without a code gets
// 25 percent.
int vatCode(const std::string &text)
{
    const std::string t = trim(text);
    return (t.size() == 1 && t[0] >= '1' && t[0] <= '4') ? t[0] - '0' : 1;
}

// Rounded to cents; a value too large for cents to mean anything is kept.
double roundCents(double value)
{
    // Halves go away from zero: 0.125 becomes 0.13. The multiplication can overflow for a huge
    // finite value, which then comes back unrounded. Infinity and NaN also come back as they are,
    // so callers that need a real amount test the result themselves.
    const double r = std::round(value * 100) / 100;
    return std::isfinite(r) ? r : value;
}

// The names compare exactly, letter case included. -1 lets the callers pass over a table that
// lacks the field, so one routine can serve tables with different layouts.
int fieldNamed(const TableSchema &t, const char *name)
{
    for (const FieldDef &f : t.fields) {
        if (f.name == name)
            return f.index;
    }
    return -1;
}

} // namespace

// One session for the whole process: there is one open company at a time, and its structures,
// hooks and counters are shared by all calls.
AdkSession &AdkSession::instance()
{
    static AdkSession session;
    return session;
}

// ---------------------------------------------------------------- company

AdkErrorRec AdkSession::open(const std::string &systemPath, const std::string &companyPath, const std::string *user)
{
    // The previous company is closed before any check, so a failed open leaves no company open at
    // all.
    close();
    setStorageDetail({}, 0);
    // An empty system path is accepted, while an empty company path is refused below.
    if (!systemPath.empty() && !isDirectory(systemPath))
        return makeError(ecSystemPath);
    if (companyPath.empty() || !isDirectory(companyPath))
        return makeError(ecCompanyPath);
    const std::string dbFile = joinPath(companyPath, kCompanyDatabaseFile);
    m_ftgIni = joinPath(companyPath, kCompanySettingsFile);
    const bool exists = isFile(dbFile);
    // Either the database or the settings file marks a company folder. With neither, the folder is
    // refused before the store is asked to open a file in it.
    if (!exists && !isFile(m_ftgIni))
        return makeError(ecCompanyPath); // not a company folder
    // Clearing the stamp and the hooks makes refreshHooks start afresh, so no setting of the
    // company opened before carries over.
    m_ftgIniTime = {};
    m_hooks = AdkHooks{};
    refreshHooks();
    // The login is judged only when the caller passes a user; a null pointer skips the check.
    if (user && m_hooks.rejectLogin)
        return makeError(ecLogin);
    std::string error;
    auto store = AdkStore::open(dbFile, true, &error, m_hooks.busyTimeoutMs);
    if (!store) {
        setStorageDetail(error, 0);
        return makeError(ecStorage);
    }
    // The store stays in a local variable until its layout is known to fit. An early return here
    // releases it and leaves m_store empty.
    switch (store->ensureSchema()) {
    case AdkStore::SchemaState::Ready: break;
    case AdkStore::SchemaState::OtherLayout: return makeError(ecVersion);
    case AdkStore::SchemaState::Failed:
        setStorageDetail(store->lastError(), store->lastCode());
        return makeError(ecStorage);
    }
    m_store = std::move(store);
    m_companyPath = companyPath;
    // What a caller kept of the last company is not this company's.
    ++m_foreignChanges;
    // changeCount refuses negative versions, so -1 differs from any version it accepts. Its first
    // call after an open therefore always counts one foreign change more.
    m_dataVersion = -1;
    m_writes.clear();
    return ok();
}

// Frees the structures and forgets their addresses, so handles from the closed company are no
// longer in m_live. Safe to repeat: with nothing open there is nothing to release. It always
// answers 0.
int AdkSession::close()
{
    m_owned.clear();
    m_live.clear();
    m_store.reset();
    m_companyPath.clear();
    return 0;
}

// Called before the hooks are used, so edits to the settings file take effect while the company is
// open. The file is read again only when its stamp has changed; otherwise the cost is one stat
// call.
void AdkSession::refreshHooks()
{
    struct stat st {};
    // Without a settings file the defaults apply, also when the file disappears while the company
    // is open.
    if (m_ftgIni.empty() || ::stat(m_ftgIni.c_str(), &st) != 0) {
        m_hooks = AdkHooks{};
        return;
    }
    // Device and inode notice a file that was replaced by a rename, as AdkIniFile::save does; size
    // and the time in nanoseconds notice an edit in place.
    const FileStamp stamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                          std::int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    if (stamp == m_ftgIniTime)
        return;
    m_ftgIniTime = stamp;
    AdkIniFile ini(m_ftgIni);
    AdkHooks h;
    const std::string edition = ini.value("Simulator", "Edition", "1");
    h.edition = std::atoi(edition.c_str());
    // Values outside 0 to 4 fall back to 1: "7" and "-2" both give edition 1.
    if (h.edition < 0 || h.edition > 4)
        h.edition = 1;
    for (const std::string &name : splitList(ini.value("Simulator", "UnavailableTables"))) {
        const int t = tableFromText(name);
        // A name that matches no table is passed over, and the rest of the list still counts.
        if (t > 0)
            h.unavailable.insert(t);
    }
    const std::vector<std::string> fail = splitList(ini.value("Simulator", "FailNext"));
    // FailNext has exactly three parts: table, operation and error code. "atKunder,add,7" makes
    // the next add on that table fail with code 7, and "*" stands for any table or any operation.
    // An unknown table or a code of 0 leaves the hook unarmed.
    if (fail.size() == 3) {
        h.failTable = fail[0] == "*" ? -1 : tableFromText(fail[0]);
        h.failOp = lower(fail[1]);
        h.failCode = std::atoi(fail[2].c_str());
        h.failArmed = (fail[0] == "*" || h.failTable > 0) && h.failCode != 0;
    }
    bool reject = false;
    // Both parts must hold: the word is understood and it means yes. A misspelt word therefore
    // does not lock anyone out.
    h.rejectLogin = yesWord(ini.value("Simulator", "RejectLogin"), &reject) && reject;
    const int busy = std::atoi(ini.value("Simulator", "BusyTimeout", "5000").c_str());
    // Milliseconds from 0 to 600000 are taken as given; anything else falls back to 5000.
    h.busyTimeoutMs = busy >= 0 && busy <= 600000 ? busy : 5000;
    m_hooks = h;
}

int AdkSession::edition()
{
    refreshHooks();
    return m_hooks.edition;
}

// An edition without a name gives empty text. The edition is read through the hooks, so the name
// follows a change in the settings file.
std::string AdkSession::programName()
{
    switch (edition()) {
    case adkcat::apAdmin2000: return "Visma Administration 2000";
    case adkcat::apAdmin1000: return "Visma Administration 1000";
    case adkcat::apAdmin500: return "Visma Administration 500";
    case adkcat::apForening: return "Visma Förening";
    default: return "";
    }
}

// A table must belong to the edition and must not be listed in UnavailableTables. The list can
// only take tables away, never add one that the edition lacks.
bool AdkSession::tableAvailable(int table)
{
    refreshHooks();
    return adkcat::editionHasTable(m_hooks.edition, table) && m_hooks.unavailable.count(table) == 0;
}

// Answers ok unless a planned failure matches this table and operation. Writers call it before
// they change anything, so a planned failure leaves structure and store untouched.
AdkErrorRec AdkSession::injectedFailure(const TableSchema &t, Write op)
{
    refreshHooks();
    if (!m_hooks.failArmed)
        return ok();
    // deleteRow passes the head's schema, so for that operation the setting may name the head or
    // its rows table.
    const bool tableMatches = m_hooks.failTable == -1 || m_hooks.failTable == t.table
        || (op == Write::DeleteRow && m_hooks.failTable == t.rowTable);
    const bool opMatches = m_hooks.failOp == "*" || m_hooks.failOp == writeName(op);
    if (!tableMatches || !opMatches)
        return ok();
    const int code = m_hooks.failCode;
    // A planned failure is used once. The key is also removed from the file, because the next
    // refreshHooks would arm it again from there. The stamp is cleared so that the changed file is
    // read at once, and the code is copied first because that reading replaces the hooks.
    m_hooks.failArmed = false;
    AdkIniFile ini(m_ftgIni);
    ini.removeKey("Simulator", "FailNext");
    ini.save();
    m_ftgIniTime = {};
    refreshHooks();
    return makeError(code, t.adkId);
}

// Turns the store's last failure into an ADK error. Call it right after the failing operation,
// before another store call can replace that state. Without a table it cannot report a duplicate
// key, only a storage error.
AdkErrorRec AdkSession::storeError(const TableSchema *t)
{
    if (!m_store)
        return makeError(ecStorage);
    // A constraint failure counts as a duplicate key only for tables with an identity. Rows tables
    // have none, so their failures stay storage errors.
    if (t && !t->identity.empty() && m_store->lastWasConstraint())
        return makeError(ecDuplicateKey, t->adkId, t->identity.front()); // another writer took the key
    setStorageDetail(m_store->lastError(), m_store->lastCode());
    return makeError(ecStorage, t ? t->adkId : ADK_NO_TABLE);
}

// ------------------------------------------------------------- structures

void AdkSession::registerTree(AdkRecord *rec)
{
    // Rows are registered one by one as well, since getRow and rowOf hand out pointers to them
    // that come back as handles.
    m_live.insert(rec);
    for (auto &r : rec->rows)
        registerTree(r.get());
}

// Must run while the rows still exist, that is before the tree is freed or its row list is
// cleared; otherwise m_live keeps addresses of freed records.
void AdkSession::unregisterTree(AdkRecord *rec)
{
    m_live.erase(rec);
    for (auto &r : rec->rows)
        unregisterTree(r.get());
}

// m_owned holds the heads and rows buffers. Rows belong to the row list of their parent and appear
// only in m_live.
void AdkSession::adopt(std::unique_ptr<AdkRecord> rec)
{
    // The raw pointer is taken first because rec is empty after the move.
    AdkRecord *p = rec.get();
    m_owned.emplace(p, std::move(rec));
    registerTree(p);
}

// Only the address is compared. A pointer that is not registered is never followed, so a freed or
// foreign handle gives null instead of a read of bad memory.
AdkRecord *AdkSession::lookup(void *handle) const
{
    auto *rec = static_cast<AdkRecord *>(handle);
    return (rec && m_live.count(rec)) ? rec : nullptr;
}

// Null for an unknown table, without an open company, or when the edition or the settings withhold
// the table. The kind is Head also for tables that have no rows.
AdkRecord *AdkSession::createData(int adkTableId)
{
    const TableSchema *t = AdkSchema::instance().byAdkId(adkTableId);
    if (!t || !isOpen() || !tableAvailable(t->table))
        return nullptr;
    auto rec = std::make_unique<AdkRecord>(t, AdkRecord::Kind::Head);
    AdkRecord *p = rec.get();
    adopt(std::move(rec));
    return p;
}

AdkRecord *AdkSession::createRows(int adkTableId, int count)
{
    const TableSchema *t = AdkSchema::instance().byAdkId(adkTableId);
    if (t && t->rowTable >= 0)
        t = AdkSchema::instance().byTable(t->rowTable); // a head's id names its rows table
    // Only rows tables pass, with 0 to 100000 rows. The limit is tested before anything is
    // allocated.
    if (!t || !t->isRowTable() || !isOpen() || count < 0 || count > 100000)
        return nullptr;
    auto buf = std::make_unique<AdkRecord>(t, AdkRecord::Kind::RowsBuffer);
    for (int i = 0; i < count; ++i) {
        auto row = std::make_unique<AdkRecord>(t, AdkRecord::Kind::Row);
        // The buffer itself stays in place when its unique_ptr moves into m_owned, so this back
        // pointer remains valid.
        row->owner = buf.get();
        buf->rows.push_back(std::move(row));
    }
    buf->rowsLoaded = true;
    AdkRecord *p = buf.get();
    adopt(std::move(buf));
    return p;
}

// For rows buffers only, with a 0-based index. The rows of a head are reached through getRow,
// which may have to read them first.
AdkRecord *AdkSession::rowOf(void *rows, int index)
{
    AdkRecord *buf = lookup(rows);
    if (!buf || buf->kind != AdkRecord::Kind::RowsBuffer || index < 0 || index >= static_cast<int>(buf->rows.size()))
        return nullptr;
    return buf->rows[static_cast<std::size_t>(index)].get();
}

AdkErrorRec AdkSession::deleteStruct(void *handle)
{
    AdkRecord *rec = lookup(handle);
    if (!rec)
        return makeError(ecInvalidStruct);
    if (rec->kind == AdkRecord::Kind::Row)
        return ok(); // rows belong to their head or rows buffer
    // The addresses go before the memory does: unregisterTree still needs the rows that the erase
    // frees.
    unregisterTree(rec);
    m_owned.erase(rec);
    return ok();
}

// A head also loses its rows, its link to the stored record and its position, so the next walk
// starts at an end of the table. The chosen sort order stays. A rows buffer keeps its rows, and a
// single row loses only its values.
AdkErrorRec AdkSession::resetStruct(void *handle)
{
    AdkRecord *rec = lookup(handle);
    if (!rec)
        return makeError(ecInvalidStruct);
    rec->clearValues();
    if (rec->kind == AdkRecord::Kind::Head) {
        for (auto &r : rec->rows)
            unregisterTree(r.get());
        rec->rows.clear();
        rec->rowsLoaded = false;
        rec->rowsDirty = false;
        rec->rid = 0;
        rec->positioned = false;
    }
    return ok();
}

// ----------------------------------------------------------------- fields

AdkErrorRec AdkSession::checkField(AdkRecord *rec, int field, const FieldDef **def)
{
    // A rows buffer has no fields of its own; its rows are addressed one at a time. This check
    // also takes the null that lookup gives for an unknown handle, so the getters and setters can
    // pass that result straight on.
    if (!rec || rec->kind == AdkRecord::Kind::RowsBuffer)
        return makeError(ecInvalidStruct, rec ? rec->schema->adkId : ADK_NO_TABLE);
    const FieldDef *f = rec->schema->field(field);
    if (!f)
        return makeError(ecInvalidField, rec->schema->adkId, field);
    // A read-only field may be set in a structure (to search by it, the
    // change time for one); writing it to the company is refused by AdkAdd
    // and AdkUpdate.
    *def = f;
    return ok();
}

namespace {

// A changed row marks its head, which tells update to write the rows anew. Rows of a rows buffer
// mark nothing, since they reach a head only through setRows.
void noteWrite(AdkRecord *rec, int field)
{
    rec->markAssigned(field, true);
    if (rec->kind == AdkRecord::Kind::Row && rec->owner && rec->owner->kind == AdkRecord::Kind::Head)
        rec->owner->rowsDirty = true;
}

} // namespace

AdkErrorRec AdkSession::fieldInfo(void *data, int field, const FieldDef **def)
{
    return checkField(lookup(data), field, def);
}

AdkErrorRec AdkSession::getText(void *data, int field, std::string *text)
{
    AdkRecord *rec = lookup(data);
    const FieldDef *f = nullptr;
    AdkErrorRec e = checkField(rec, field, &f);
    if (e.lRc)
        return e;
    const FieldValue &v = rec->value(field);
    // Every type but Data has a text form. Numbers go through formatNumber and a Bool gives "1" or
    // "0".
    switch (f->type) {
    case FieldType::Double:
    case FieldType::Number: *text = formatNumber(v.number); break;
    case FieldType::Bool: text->assign(1, v.integer ? '1' : '0'); break;
    case FieldType::Date:
        text->clear();
        // Date 0 means no date and gives empty text. A change-time field holds a date-time number
        // and needs its own conversion.
        if (v.integer != 0) {
            if (f->timestamp)
                dateTimeNumberToText(static_cast<std::int32_t>(v.integer), text);
            else
                dateNumberToText(static_cast<std::int32_t>(v.integer), text);
        }
        break;
    case FieldType::Data: return makeError(ecWrongType, rec->schema->adkId, field);
    default: *text = v.text; break;
    }
    return ok();
}

// A Double field answers true for any value but 0. Text is not interpreted: it gives the
// wrong-type error.
AdkErrorRec AdkSession::getBool(void *data, int field, bool *value)
{
    AdkRecord *rec = lookup(data);
    const FieldDef *f = nullptr;
    AdkErrorRec e = checkField(rec, field, &f);
    if (e.lRc)
        return e;
    const FieldValue &v = rec->value(field);
    if (f->type == FieldType::Bool)
        *value = v.integer == 1;
    else if (f->type == FieldType::Double)
        *value = v.number != 0;
    else
        return makeError(ecWrongType, rec->schema->adkId, field);
    return ok();
}

// Dates and Bools come out as their stored integers. Text fields are parsed, which lets a caller
// read a number from an unnamed field.
AdkErrorRec AdkSession::getDouble(void *data, int field, double *value)
{
    AdkRecord *rec = lookup(data);
    const FieldDef *f = nullptr;
    AdkErrorRec e = checkField(rec, field, &f);
    if (e.lRc)
        return e;
    const FieldValue &v = rec->value(field);
    switch (f->type) {
    case FieldType::Double:
    case FieldType::Number: *value = v.number; return ok();
    case FieldType::Bool:
    case FieldType::Date: *value = static_cast<double>(v.integer); return ok();
    case FieldType::Data: return makeError(ecWrongType, rec->schema->adkId, field);
    default:
        // Text that is no number sets the result to 0 as well as giving the error, so the caller's
        // variable is never left unset.
        if (!parseNumber(v.text, value)) {
            *value = 0;
            return makeError(ecWrongType, rec->schema->adkId, field);
        }
        return ok();
    }
}

AdkErrorRec AdkSession::getDate(void *data, int field, std::int32_t *value)
{
    AdkRecord *rec = lookup(data);
    const FieldDef *f = nullptr;
    AdkErrorRec e = checkField(rec, field, &f);
    if (e.lRc)
        return e;
    if (f->type != FieldType::Date)
        return makeError(ecWrongType, rec->schema->adkId, field);
    *value = static_cast<std::int32_t>(rec->value(field).integer);
    // An empty date gives both 0 and an error of its own, so callers can tell it from a field of
    // the wrong type.
    if (*value == 0)
        return makeError(ecNoDate, rec->schema->adkId, field);
    return ok();
}

// Converts the text to the field's type. Each case checks before it stores, so a refused text
// leaves the old value and its flags as they were.
AdkErrorRec AdkSession::setText(void *data, int field, const std::string &text)
{
    AdkRecord *rec = lookup(data);
    const FieldDef *f = nullptr;
    AdkErrorRec e = checkField(rec, field, &f);
    if (e.lRc)
        return e;
    const int table = rec->schema->adkId;
    FieldValue &v = rec->value(field);
    switch (f->type) {
    case FieldType::Double:
    case FieldType::Number: {
        double d = 0;
        if (!parseNumber(text, &d))
            return makeError(ecInvalidValue, table, field);
        v.number = d;
        break;
    }
    case FieldType::Bool: {
        bool b = false;
        if (!yesWord(text, &b))
            return makeError(ecInvalidValue, table, field);
        v.integer = b ? 1 : 0;
        break;
    }
    case FieldType::Date: {
        std::int32_t n = 0;
        if (!dateTextToNumber(text, &n))
            return makeError(ecDateConversion, table, field);
        v.integer = n;
        break;
    }
    case FieldType::Data: return makeError(ecWrongType, table, field);
    default:
        // Too long a text is refused and not cut. The length comes from textLength and not from
        // the size in bytes, as the limit is given in characters.
        if (textLength(text) > static_cast<std::size_t>(f->length))
            return makeError(ecTooLong, table, field);
        v.text = text;
        break;
    }
    noteWrite(rec, field);
    return ok();
}

// The counterpart of getBool, accepting the same two types: a Double field stores 1 or 0.
AdkErrorRec AdkSession::setBool(void *data, int field, bool value)
{
    AdkRecord *rec = lookup(data);
    const FieldDef *f = nullptr;
    AdkErrorRec e = checkField(rec, field, &f);
    if (e.lRc)
        return e;
    if (f->type == FieldType::Bool)
        rec->value(field).integer = value ? 1 : 0;
    else if (f->type == FieldType::Double)
        rec->value(field).number = value ? 1 : 0;
    else
        return makeError(ecWrongType, rec->schema->adkId, field);
    noteWrite(rec, field);
    return ok();
}

AdkErrorRec AdkSession::setDouble(void *data, int field, double value)
{
    AdkRecord *rec = lookup(data);
    const FieldDef *f = nullptr;
    AdkErrorRec e = checkField(rec, field, &f);
    if (e.lRc)
        return e;
    // NaN and infinity are stopped here for every field type, before they can reach a stored value
    // or a document's totals.
    if (!std::isfinite(value))
        return makeError(ecInvalidValue, rec->schema->adkId, field);
    FieldValue &v = rec->value(field);
    switch (f->type) {
    case FieldType::Double:
    case FieldType::Number: v.number = value; break;
    case FieldType::Bool: v.integer = value != 0 ? 1 : 0; break;
    // A number given to a text field is stored as text, under the same length limit as in setText.
    case FieldType::Char: {
        const std::string t = formatNumber(value);
        if (textLength(t) > static_cast<std::size_t>(f->length))
            return makeError(ecTooLong, rec->schema->adkId, field);
        v.text = t;
        break;
    }
    default: return makeError(ecWrongType, rec->schema->adkId, field);
    }
    noteWrite(rec, field);
    return ok();
}

AdkErrorRec AdkSession::setDate(void *data, int field, std::int32_t value)
{
    AdkRecord *rec = lookup(data);
    const FieldDef *f = nullptr;
    AdkErrorRec e = checkField(rec, field, &f);
    if (e.lRc)
        return e;
    if (f->type != FieldType::Date)
        return makeError(ecWrongType, rec->schema->adkId, field);
    // The conversion serves only as a test and its text is dropped. 0 passes without it, as that
    // is how a date is cleared.
    std::string probe;
    if (value != 0 && !f->timestamp && !dateNumberToText(value, &probe)) // a change time is any count of seconds
        return makeError(ecDateConversion, rec->schema->adkId, field);
    rec->value(field).integer = value;
    noteWrite(rec, field);
    return ok();
}

// Works for any live structure, rows and rows buffers included, because only the schema is
// consulted.
AdkErrorRec AdkSession::timestampField(void *data, int *field)
{
    AdkRecord *rec = lookup(data);
    if (!rec)
        return makeError(ecInvalidStruct);
    if (rec->schema->timestampField < 0)
        return makeError(ecNoTimestampField, rec->schema->adkId);
    *field = rec->schema->timestampField;
    return ok();
}

// ------------------------------------------------------------------- rows

AdkErrorRec AdkSession::ensureRows(AdkRecord *head)
{
    // Rows are read once, on first need. Reading them again would discard what the caller has
    // changed in them. Tables without rows count as done.
    if (head->rowsLoaded || head->schema->rowTable < 0)
        return ok();
    // A structure with no stored record has nothing to read; it is marked as loaded with the rows
    // it holds.
    if (head->rid != 0) {
        if (!m_store)
            return makeError(ecNotOpen);
        const TableSchema *rt = AdkSchema::instance().byTable(head->schema->rowTable);
        // The old row addresses must leave m_live before loadRows refills the list, and the new
        // ones are registered afterwards.
        for (auto &r : head->rows)
            unregisterTree(r.get());
        if (!m_store->loadRows(*rt, head->rid, head->rows, head))
            return storeError();
        for (auto &r : head->rows)
            registerTree(r.get());
    }
    head->rowsLoaded = true;
    return ok();
}

namespace {

// Call it after any change in the number or order of rows. When the second of three rows is
// deleted, the remaining ones become 1 and 2 and the head's count becomes 2.
void renumberRows(AdkRecord *head)
{
    const TableSchema *rt = nullptr;
    for (std::size_t i = 0; i < head->rows.size(); ++i) {
        AdkRecord *row = head->rows[i].get();
        rt = row->schema;
        if (rt->rowNumberField >= 0) {
            row->value(rt->rowNumberField).number = static_cast<double>(i + 1);
            // Not marked as the caller's: if the field is read-only, refuseReadOnly would
            // otherwise take the library's own numbering for a forbidden write.
            row->markAssigned(rt->rowNumberField, false);
        }
    }
    const int countField = head->schema->rowCountField;
    if (countField >= 0) {
        head->value(countField).number = static_cast<double>(head->rows.size());
        head->markAssigned(countField, true);
    }
}

} // namespace

// The index is 0-based, and the first call for a stored head reads its rows. The pointer stays
// valid only until the head's rows are replaced, reset or loaded again, which a successful add or
// update also does.
AdkErrorRec AdkSession::getRow(void *data, int field, int index, void **row)
{
    *row = nullptr;
    AdkRecord *head = nullptr;
    AdkErrorRec e = headOf(data, false, &head);
    if (e.lRc)
        return e;
    const TableSchema &t = *head->schema;
    if (t.rowsField < 0 || field != t.rowsField)
        return makeError(ecWrongType, t.adkId, field);
    e = ensureRows(head);
    if (e.lRc)
        return e;
    if (index < 0 || index >= static_cast<int>(head->rows.size()))
        return makeError(ecInvalidRow, t.adkId, field);
    *row = head->rows[static_cast<std::size_t>(index)].get();
    return ok();
}

AdkErrorRec AdkSession::setRows(void *data, int field, void *rows)
{
    AdkRecord *head = nullptr;
    AdkErrorRec e = headOf(data, false, &head);
    if (e.lRc)
        return e;
    const TableSchema &t = *head->schema;
    if (t.rowsField < 0 || field != t.rowsField)
        return makeError(ecWrongType, t.adkId, field);
    AdkRecord *buf = lookup(rows);
    if (!buf || buf->kind != AdkRecord::Kind::RowsBuffer || buf->schema->table != t.rowTable)
        return makeError(ecInvalidStruct, t.adkId, field);
    // The stored rows have to be there first, because fields left out of the buffer take their
    // values from them.
    e = ensureRows(head);
    if (e.lRc)
        return e;
    // Row i of the buffer replaces row i of the head; what the buffer row
    // leaves unassigned keeps the head's value, so that a buffer holding only
    // the changed fields of each row loses nothing.
    std::vector<std::unique_ptr<AdkRecord>> merged;
    // The buffer decides the number of rows: with three rows in the head and two in the buffer,
    // the third is dropped. The rows are copies, so the buffer remains the caller's and can be
    // used again.
    for (std::size_t i = 0; i < buf->rows.size(); ++i) {
        const AdkRecord *src = buf->rows[i].get();
        auto row = std::make_unique<AdkRecord>(src->schema, AdkRecord::Kind::Row);
        row->owner = head;
        const AdkRecord *old = i < head->rows.size() ? head->rows[i].get() : nullptr;
        // The row keeps the id of the stored row it replaces; a row beyond the old ones starts
        // with 0.
        if (old)
            row->rid = old->rid;
        for (int f = 0; f <= src->schema->lastField; ++f) {
            if (src->isAssigned(f)) {
                row->value(f) = src->value(f);
                row->markAssigned(f, true);
            } else if (old && old->isAssigned(f)) {
                // Kept values are not marked as changes. fillRows relies on this during an update:
                // it fills only rows whose article number is marked as changed.
                row->value(f) = old->value(f);
                row->markAssigned(f, false);
            }
        }
        merged.push_back(std::move(row));
    }
    // Old addresses go before the assignment frees their rows, and new ones are registered once
    // they are in place.
    for (auto &r : head->rows)
        unregisterTree(r.get());
    head->rows = std::move(merged);
    for (auto &r : head->rows)
        registerTree(r.get());
    head->rowsLoaded = true;
    head->rowsDirty = true;
    renumberRows(head);
    return ok();
}

// Changes the structure only. The stored rows stay until the next update, which sees rowsDirty and
// writes the remaining ones.
AdkErrorRec AdkSession::deleteRow(void *data, int index)
{
    AdkRecord *head = nullptr;
    AdkErrorRec e = headOf(data, false, &head);
    if (e.lRc)
        return e;
    const TableSchema &t = *head->schema;
    if (t.rowTable < 0)
        return makeError(ecWrongType, t.adkId);
    e = injectedFailure(t, Write::DeleteRow);
    if (e.lRc)
        return e;
    // Reads the rows before the index is checked; otherwise a head not yet expanded would seem to
    // have none.
    e = ensureRows(head);
    if (e.lRc)
        return e;
    if (index < 0 || index >= static_cast<int>(head->rows.size()))
        return makeError(ecInvalidRow, t.adkId, t.rowsField);
    unregisterTree(head->rows[static_cast<std::size_t>(index)].get());
    head->rows.erase(head->rows.begin() + index);
    head->rowsDirty = true;
    renumberRows(head);
    return ok();
}

// ---------------------------------------------------------------- records

AdkErrorRec AdkSession::headOf(void *data, bool needStore, AdkRecord **rec)
{
    *rec = lookup(data);
    // Record operations work on heads only. A single row or a rows buffer is refused with its
    // table id; an unknown handle has no table to name.
    if (!*rec || (*rec)->kind != AdkRecord::Kind::Head)
        return makeError(ecInvalidStruct, *rec ? (*rec)->schema->adkId : ADK_NO_TABLE);
    if (needStore && !m_store)
        return makeError(ecNotOpen);
    if (needStore)
        setStorageDetail({}, 0); // the storage error's text is that of this operation
    return ok();
}

// The position moves only after a successful load, so a failed one leaves the walk where it was.
AdkErrorRec AdkSession::reload(AdkRecord *rec, std::int64_t rid, bool fetchRows)
{
    AdkErrorRec e = loadInto(rec, rid, fetchRows);
    if (e.lRc == 0)
        setPosition(rec);
    return e;
}

void AdkSession::positionFromValues(AdkRecord *rec)
{
    // The sort-key values of the structure in its sort order; the record
    // (positionRid) stays, also when it has been deleted meanwhile.
    rec->position.clear();
    if (rec->sort) {
        for (int f : rec->sort->fields)
            rec->position.push_back(rec->value(f));
    }
}

// Unlike positionFromValues, this also takes the id of the record just loaded and marks the
// structure as positioned.
void AdkSession::setPosition(AdkRecord *rec)
{
    rec->position.clear();
    if (rec->sort) {
        for (int f : rec->sort->fields)
            rec->position.push_back(rec->value(f));
    }
    rec->positionRid = rec->rid;
    rec->positioned = true;
}

AdkErrorRec AdkSession::loadInto(AdkRecord *rec, std::int64_t rid, bool fetchRows)
{
    // The rows of the previous record go first. They are read for the new one now if fetchRows
    // asks for it, otherwise by ensureRows on first use.
    for (auto &r : rec->rows)
        unregisterTree(r.get());
    rec->rows.clear();
    rec->rowsLoaded = false;
    rec->rowsDirty = false;
    if (!m_store->load(*rec->schema, rid, *rec))
        return storeError();
    // The identity as stored is kept apart from the values, so that locate can see later whether
    // the caller has changed the key.
    rec->identityAtLoad.clear();
    for (int f : rec->schema->identity)
        rec->identityAtLoad.push_back(rec->value(f));
    if (fetchRows)
        return ensureRows(rec);
    return ok();
}

AdkErrorRec AdkSession::setSortOrder(void *data, int sortId)
{
    AdkRecord *rec = nullptr;
    AdkErrorRec e = headOf(data, false, &rec);
    if (e.lRc)
        return e;
    const SortDef *sort = nullptr;
    // -1 selects insertion order, which is a null sort. An unknown id leaves the previous order in
    // place.
    if (sortId != -1) {
        sort = rec->schema->sortById(sortId);
        if (!sort)
            return makeError(ecInvalidSortOrder, rec->schema->adkId);
    }
    rec->sort = sort;
    // The position is restated as key values of the new order, so the next step goes on from the
    // same record instead of starting at an end.
    if (rec->positioned)
        positionFromValues(rec);
    return ok();
}

namespace {

// The write transaction of one add, update or delete: rolled back unless
// committed, so every early return leaves the company as it was.
class WriteTransaction {
public:
    explicit WriteTransaction(AdkStore &store) : m_store(store), m_open(store.begin()) {}
    ~WriteTransaction()
    {
        if (m_open)
            m_store.rollback();
    }
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;
    bool open() const { return m_open; }
    bool commit()
    {
        // Cleared first so that the destructor does not roll back a second time; a failed commit
        // is rolled back right here.
        m_open = false;
        if (m_store.commit())
            return true;
        m_store.rollback();
        return false;
    }

private:
    AdkStore &m_store;
    bool m_open;
};

// A read transaction: what a walk or find reads (the position, the record,
// its rows) is one snapshot, whatever other writers do meanwhile.
class ReadTransaction {
public:
    // Nothing is written under it, so the rollback in the destructor merely ends the snapshot.
    explicit ReadTransaction(AdkStore &store) : m_store(store), m_open(store.beginRead()) {}
    ~ReadTransaction()
    {
        if (m_open)
            m_store.rollback();
    }
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;
    bool open() const { return m_open; }

private:
    AdkStore &m_store;
    bool m_open;
};

} // namespace

// Moves to an end of the table or one step from the current position, then loads the record found.
// The snapshot stays open until the load is done, so the record cannot vanish between being found
// and being read.
AdkErrorRec AdkSession::walk(void *data, Walk how, bool fetchRows)
{
    AdkRecord *rec = nullptr;
    AdkErrorRec e = headOf(data, true, &rec);
    if (e.lRc)
        return e;
    const TableSchema &t = *rec->schema;
    ReadTransaction snapshot(*m_store);
    if (!snapshot.open())
        return storeError(&t);
    std::int64_t rid = 0;
    const bool backwards = how == Walk::Last || how == Walk::Previous;
    // Without a position, a next step starts at the first record and a previous step at the last.
    if (how == Walk::First || how == Walk::Last || !rec->positioned) {
        rid = m_store->walkEnd(t, rec->sort, backwards);
    } else {
        // walkStep gets one value for each sort field; a position of another length is rebuilt
        // from the structure first.
        if (rec->sort && rec->position.size() != rec->sort->fields.size())
            positionFromValues(rec);
        rid = m_store->walkStep(t, rec->sort, rec->position, rec->positionRid, backwards);
    }
    // The store's searches answer with a record id, 0 for no record or a negative number for a
    // failure; the callers below test in the same way.
    if (rid < 0)
        return storeError();
    // Running off an end leaves values and position untouched, so the caller still has the last
    // record and can turn back.
    if (rid == 0)
        return makeError((how == Walk::First || how == Walk::Previous) ? ecStartOfTable : ecEndOfTable, t.adkId);
    return reload(rec, rid, fetchRows);
}

AdkErrorRec AdkSession::find(void *data, bool fetchRows)
{
    AdkRecord *rec = nullptr;
    AdkErrorRec e = headOf(data, true, &rec);
    if (e.lRc)
        return e;
    const TableSchema &t = *rec->schema;
    ReadTransaction snapshot(*m_store);
    if (!snapshot.open())
        return storeError(&t);
    std::int64_t rid = 0;
    if (rec->sort) {
        // The search key always counts; the rest of a composite key only as
        // far as the structure gives it.
        std::size_t used = 1;
        // Stops at the first gap: in an order on fields 2, 0, 3 with only 2 and 3 assigned, used
        // stays 1 and field 3 plays no part.
        while (used < rec->sort->fields.size() && rec->isAssigned(rec->sort->fields[used]))
            ++used;
        rid = m_store->findAtLeast(t, *rec->sort, *rec, used);
    } else if (t.singleRecord || t.identity.empty()) {
        rid = m_store->walkEnd(t, nullptr, false);
    } else {
        // Without a sort order the record is addressed by its identity.
        std::vector<int> fields;
        for (int f : t.identity) {
            if (rec->isAssigned(f))
                fields.push_back(f);
        }
        // With no identity field assigned the answer is "not found"; the search does not fall back
        // on the first record.
        if (!fields.empty())
            rid = m_store->findEqual(t, fields, *rec);
    }
    if (rid < 0)
        return storeError();
    if (rid == 0)
        return makeError(ecNotFound, t.adkId);
    return reload(rec, rid, fetchRows);
}

// Finds the stored record that an update or remove is meant for. The caller must already hold the
// write transaction, so that the answer still holds when the record is written.
AdkErrorRec AdkSession::locate(AdkRecord *rec, std::int64_t *rid)
{
    const TableSchema &t = *rec->schema;
    *rid = 0;
    if (t.singleRecord || t.identity.empty()) {
        *rid = m_store->walkEnd(t, nullptr, false);
    } else {
        // With the key unchanged since loading, the record id decides. A changed key, or a
        // structure that was never loaded, means that the record is looked up by the key now in
        // the structure.
        bool sameIdentity = rec->rid != 0 && rec->identityAtLoad.size() == t.identity.size();
        for (std::size_t i = 0; sameIdentity && i < t.identity.size(); ++i) {
            const FieldValue &a = rec->value(t.identity[i]);
            const FieldValue &b = rec->identityAtLoad[i];
            sameIdentity = a.text == b.text && a.number == b.number && a.integer == b.integer;
        }
        if (sameIdentity) {
            *rid = m_store->exists(t, rec->rid);
            if (*rid == 0) // deleted meanwhile: another record may carry the key now
                *rid = m_store->findEqual(t, t.identity, *rec);
        } else {
            *rid = m_store->findEqual(t, t.identity, *rec);
        }
    }
    if (*rid < 0)
        return storeError(&t);
    if (*rid == 0)
        return makeError(ecNotFound, t.adkId, t.identity.empty() ? ADK_NO_FIELD : t.identity.front());
    return ok();
}

AdkErrorRec AdkSession::checkReferences(AdkRecord *rec, bool onlyDirty)
{
    const TableSchema &t = *rec->schema;
    const AdkSchema &schema = AdkSchema::instance();
    for (const FieldDef &f : t.fields) {
        const std::uint16_t ref = f.flags & (ffCustomerRef | ffSupplierRef | ffArticleRef);
        // On an update only changed references are checked. A document whose customer has since
        // been removed can then still be changed in its other fields.
        if (!ref || (onlyDirty && !rec->dirty[static_cast<std::size_t>(f.index)]))
            continue;
        const std::string &value = rec->value(f.index).text;
        // An empty reference means none and is allowed.
        if (value.empty())
            continue;
        int target = adkcat::atArtiklar;
        int code = ecUnknownArticle;
        if (ref & ffCustomerRef) {
            target = adkcat::atKunder;
            code = ecUnknownCustomer;
        } else if (ref & ffSupplierRef) {
            target = adkcat::atLeverantorer;
            code = ecUnknownSupplier;
        }
        // The number of a customer, supplier or article is field 0 of its register.
        const std::int64_t found = m_store->findText(*schema.byTable(target), 0, value);
        if (found < 0)
            return storeError();
        if (found == 0)
            return makeError(code, t.adkId, f.index);
    }
    return ok();
}

// Only dirty fields count, so read-only values that came from the store pass. It runs before the
// library sets its own fields, which would otherwise look like writes by the caller.
AdkErrorRec AdkSession::refuseReadOnly(AdkRecord *rec)
{
    for (const FieldDef &f : rec->schema->fields) {
        if (f.readOnly() && rec->dirty[static_cast<std::size_t>(f.index)])
            return makeError(ecReadOnly, rec->schema->adkId, f.index);
    }
    // Rows are examined only when they are going to be rewritten.
    if (rec->rowsDirty) {
        for (auto &row : rec->rows) {
            AdkErrorRec e = refuseReadOnly(row.get());
            if (e.lRc)
                return e;
        }
    }
    return ok();
}

// Runs last before the write, when numbers and register values have been filled in. On an update,
// rid is the record itself, which must not count as its own duplicate; on adding it is 0.
AdkErrorRec AdkSession::validate(AdkRecord *rec, bool adding, std::int64_t rid)
{
    const TableSchema &t = *rec->schema;
    bool identityChanged = adding;
    for (int f : t.identity) {
        identityChanged = identityChanged || rec->dirty[static_cast<std::size_t>(f)];
        const FieldDef &def = t.fields[static_cast<std::size_t>(f)];
        // Only text keys can be missing. A numeric key of 0 passes this test.
        if (def.type == FieldType::Char && rec->value(f).text.empty())
            return makeError(ecKeyMissing, t.adkId, f);
    }
    // The search for a duplicate is needed only on adding or when a key field was changed.
    if (identityChanged && !t.identity.empty()) {
        const std::int64_t other = m_store->findEqual(t, t.identity, *rec, rid);
        if (other < 0)
            return storeError();
        if (other > 0)
            return makeError(ecDuplicateKey, t.adkId, t.identity.front());
    }
    AdkErrorRec e = checkReferences(rec, !adding);
    if (e.lRc)
        return e;
    if (adding || rec->rowsDirty) {
        // Rows are written as a whole, so all their references are checked and not only the
        // changed ones.
        for (auto &row : rec->rows) {
            e = checkReferences(row.get(), false);
            if (e.lRc)
                return e;
        }
    }
    return ok();
}

namespace {

// Copies the register's value into each field of rec that holds nothing;
// pairs name (field of rec, field of the register record).
void fillEmpty(AdkRecord &rec, const AdkRecord &from,
               std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    for (const auto &[to, source] : pairs) {
        const int t = fieldNamed(*rec.schema, to);
        const int f = fieldNamed(*from.schema, source);
        // Names that either table lacks are passed over, so one list of pairs serves documents
        // with different fields. A value the document already has is never replaced.
        if (t < 0 || f < 0 || !rec.isEmpty(t) || from.isEmpty(f))
            continue;
        const FieldDef &def = rec.schema->fields[static_cast<std::size_t>(t)];
        // A register text longer than the document's field is left out, never cut.
        if (def.type == FieldType::Char && textLength(from.value(f).text) > static_cast<std::size_t>(def.length))
            continue;
        rec.value(t) = from.value(f);
        rec.markAssigned(t, true);
    }
}

// 1: the register record with that number (field 0) is read into out; 0:
// there is none; -1: the store failed.
int loadRegister(AdkStore &store, int table, const std::string &number, AdkRecord &out)
{
    const TableSchema &t = *AdkSchema::instance().byTable(table);
    const std::int64_t rid = store.findText(t, 0, number);
    // A negative answer is a store failure and must not pass for an unknown number.
    if (rid <= 0)
        return rid < 0 ? -1 : 0;
    return store.load(t, rid, out) ? 1 : -1;
}

} // namespace

AdkErrorRec AdkSession::fillFromRegisters(AdkRecord *head)
{
    const TableSchema &t = *head->schema;
    // Documents only: a contact or a project names its customer, it is not a copy of it.
    if (t.rowTable < 0)
        return ok();
    for (const FieldDef &f : t.fields) {
        const bool customerRef = (f.flags & ffCustomerRef) != 0;
        // Goes by the field's flag and not by its name. A document without a number in that field
        // takes nothing from a register.
        if ((!customerRef && !(f.flags & ffSupplierRef)) || head->value(f.index).text.empty())
            continue;
        const int table = customerRef ? adkcat::atKunder : adkcat::atLeverantorer;
        AdkRecord reg(AdkSchema::instance().byTable(table), AdkRecord::Kind::Head);
        const int found = loadRegister(*m_store, table, head->value(f.index).text, reg);
        if (found < 0)
            return storeError();
        if (found == 0)
            continue; // an unknown number is refused by the reference check
        // The register's namn and address fields are used twice: for the fields of the same name
        // and for those that begin with lev. A delivery address that the caller leaves empty thus
        // becomes the customer's own.
        if (customerRef)
            fillEmpty(*head, reg,
                      {{"namn", "namn"},
                       {"adress1", "adress1"},
                       {"adress2", "adress2"},
                       {"postnr", "postnr"},
                       {"ort", "ort"},
                       {"land", "land"},
                       {"levnamn", "namn"},
                       {"levadress1", "adress1"},
                       {"levadress2", "adress2"},
                       {"levpostnr", "postnr"},
                       {"levort", "ort"},
                       {"levland", "land"},
                       {"levsatt", "levsatt"},
                       {"levvillkor", "levvillkor"},
                       {"betvillkor", "betvillkor"},
                       {"valuta", "valuta"},
                       {"sprak", "sprak"},
                       {"saljare", "saljare"},
                       {"prislista", "prislista"},
                       {"orgnr", "orgnr"},
                       {"momsregnr", "momsregnr"}});
        else
            fillEmpty(*head, reg,
                      {{"namn", "namn"},
                       {"adress1", "adress1"},
                       {"adress2", "adress2"},
                       {"postnr", "postnr"},
                       {"ort", "ort"},
                       {"land", "land"},
                       {"betvillkor", "betvillkor"},
                       {"valuta", "valuta"}});
    }
    // A sales document without a date is dated today.
    const int date = fieldNamed(t, "datum1");
    // Only a table with a kundnr field gets this date; other documents keep an empty one.
    if (date >= 0 && fieldNamed(t, "kundnr") >= 0 && head->isEmpty(date)) {
        head->value(date).integer = currentDate();
        head->markAssigned(date, true);
    }
    return fillRows(head, false);
}

AdkErrorRec AdkSession::fillRows(AdkRecord *head, bool onlyNewArticles)
{
    for (auto &row : head->rows) {
        const TableSchema &rt = *row->schema;
        const int type = fieldNamed(rt, "radtyp");
        const int articleField = fieldNamed(rt, "artnr");
        // Rows without an article number, and rows whose radtyp is "T", have nothing to fetch.
        if (articleField < 0 || row->value(articleField).text.empty() || (type >= 0 && row->value(type).text == "T"))
            continue;
        // During an update only rows with a newly given article are filled, so a text emptied on
        // an older row is not put back.
        if (onlyNewArticles && !row->dirty[static_cast<std::size_t>(articleField)])
            continue;
        AdkRecord article(AdkSchema::instance().byTable(adkcat::atArtiklar), AdkRecord::Kind::Head);
        const int found = loadRegister(*m_store, adkcat::atArtiklar, row->value(articleField).text, article);
        if (found < 0)
            return storeError();
        // An unknown article is not an error here; validate reports it through checkReferences.
        if (found > 0)
            fillEmpty(*row, article, {{"text", "benamning"}, {"enhet", "enhet"}, {"momskod", "momskod"}});
    }
    return ok();
}

// Gives a customer or supplier without a number the next free one: if maxDigits answers 1041, the
// record becomes "1042". named tells add that the number came from here and must be taken back if
// the add fails.
AdkErrorRec AdkSession::numberRegisterRecord(AdkRecord *rec, bool *named)
{
    const TableSchema &t = *rec->schema;
    if (t.table != adkcat::atKunder && t.table != adkcat::atLeverantorer)
        return ok();
    if (!rec->value(0).text.empty())
        return ok();
    const std::int64_t highest = m_store->maxDigits(t, 0);
    if (highest < 0)
        return storeError(&t);
    rec->value(0).text = std::to_string(highest + 1);
    rec->markAssigned(0, true);
    *named = true;
    return ok();
}

// Works out quantity times price less the discount in percent, rounded to cents: 3 at 99.50 with
// 10 percent off gives 268.65. Rows whose table lacks the quantity, price or amount field are
// passed over.
AdkErrorRec AdkSession::computeRows(AdkRecord *head)
{
    for (auto &rowPtr : head->rows) {
        AdkRecord *row = rowPtr.get();
        const TableSchema &rt = *row->schema;
        const int qty = fieldNamed(rt, "antal1");
        const int price = fieldNamed(rt, "pris");
        const int discount = fieldNamed(rt, "rabatt");
        const int amount = fieldNamed(rt, "belopp");
        if (qty < 0 || price < 0 || amount < 0)
            continue;
        // The ERP works out a row's amount unless the caller gave one.
        if (row->value(amount).number == 0 && row->value(price).number != 0) {
            // An amount of 0 counts as not given. A table without a discount field gives the full
            // price.
            const double d = discount >= 0 ? row->value(discount).number : 0;
            const double a = roundCents(row->value(qty).number * row->value(price).number * (1 - d / 100));
            // Huge factors can overflow; such a row stops the write and its amount stays unset.
            if (!std::isfinite(a))
                return makeError(ecInvalidValue, rt.adkId, amount);
            row->value(amount).number = a;
            row->markAssigned(amount, true);
        }
    }
    return ok();
}

// Sums rows, freight and fee, and adds VAT by code. Rows of 100 with code 1 and 50 with code 3
// plus freight of 40 with code 1 give a net of 190, VAT of 25 + 3 + 10 = 38 and a total of 228 at
// the default rates.
AdkErrorRec AdkSession::computeTotals(AdkRecord *head)
{
    const TableSchema &t = *head->schema;
    const int sum = fieldNamed(t, "summa");
    const int vatSum = fieldNamed(t, "summamoms");
    // Tables without both sums are not documents with totals, so callers need not test for that
    // first.
    if (sum < 0 || vatSum < 0)
        return ok();
    const int rate1 = fieldNamed(t, "momssats1");
    // The four rates lie in consecutive fields, so code 3 reads momssats1 plus 2. A rate assigned
    // on the document wins over the default, which keeps an old document at its own rates.
    auto rate = [&](int code) {
        const int f = rate1 + code - 1;
        return (rate1 >= 0 && head->isAssigned(f)) ? head->value(f).number : vatRateOfCode(code);
    };
    double net = 0;
    double vat = 0;
    for (auto &row : head->rows) {
        const int amount = fieldNamed(*row->schema, "belopp");
        const int code = fieldNamed(*row->schema, "momskod");
        if (amount < 0)
            continue;
        const double a = row->value(amount).number;
        net += a;
        vat += a * rate(code >= 0 ? vatCode(row->value(code).text) : 1) / 100;
    }
    const int freight = fieldNamed(t, "frakt");
    const int freightCode = fieldNamed(t, "fraktmomskod");
    const int fee = fieldNamed(t, "expavgift");
    if (freight >= 0) {
        net += head->value(freight).number;
        vat += head->value(freight).number * rate(freightCode >= 0 ? vatCode(head->value(freightCode).text) : 1) / 100;
    }
    if (fee >= 0) {
        net += head->value(fee).number;
        // The fee has no code field of its own and uses the rate of code 1.
        vat += head->value(fee).number * rate(1) / 100;
    }
    // A total that overflows (or sums opposite overflows) is no amount.
    vat = roundCents(vat);
    if (!std::isfinite(vat))
        return makeError(ecInvalidValue, t.adkId, vatSum);
    // The total uses the VAT already rounded, so the two stored figures agree to the cent.
    const double total = roundCents(net + vat);
    if (!std::isfinite(total))
        return makeError(ecInvalidValue, t.adkId, sum);
    // Both values are stored only after both tests, so a refused calculation leaves the old totals
    // in place.
    head->value(vatSum).number = vat;
    head->value(sum).number = total;
    head->markAssigned(vatSum, true);
    head->markAssigned(sum, true);
    return ok();
}

// Inserts the rows in list order with their 0-based position. The head must already have its id,
// and on an update the old rows must be gone. It relies on the caller's transaction to undo a
// partial result.
AdkErrorRec AdkSession::writeRows(AdkRecord *head, std::int64_t headRid)
{
    if (head->schema->rowTable < 0)
        return ok();
    const TableSchema *rt = AdkSchema::instance().byTable(head->schema->rowTable);
    for (std::size_t i = 0; i < head->rows.size(); ++i) {
        if (m_store->insert(*rt, *head->rows[i], headRid, static_cast<int>(i)) <= 0)
            return storeError(rt);
    }
    return ok();
}

void AdkSession::countWrite(const TableSchema &t)
{
    // Counted before the write: a write that fails half-way is counted too.
    ++m_writes[t.adkId];
    // A head's write may replace its rows, so the rows table counts as changed too.
    if (t.rowTable >= 0)
        if (const TableSchema *rows = AdkSchema::instance().byTable(t.rowTable))
            ++m_writes[rows->adkId];
}

// Gives a number to compare with an earlier one: a different value means that the table may have
// changed. The size of the difference has no meaning.
AdkErrorRec AdkSession::changeCount(int adkTableId, std::int64_t *count)
{
    const TableSchema *t = AdkSchema::instance().byAdkId(adkTableId);
    if (!t)
        return makeError(ecInvalidTable, adkTableId);
    if (!isOpen())
        return makeError(ecNotOpen, t->adkId);
    const std::int64_t version = m_store->dataVersion();
    if (version < 0)
        return storeError(t);
    // The version belongs to the whole store, so a change by another writer raises the count for
    // every table. With 2 foreign changes and 3 own writes the answer is 5.
    if (version != m_dataVersion) {
        m_dataVersion = version;
        ++m_foreignChanges;
    }
    // Both parts only grow, so their sum moves whenever either does.
    const auto own = m_writes.find(t->adkId);
    *count = m_foreignChanges + (own == m_writes.end() ? 0 : own->second);
    return ok();
}

// Stores the structure as a new record. The order is fixed: numbers first, then register values,
// rates, rows and totals, then the checks, and only then the insert. Each step uses what the
// earlier ones filled in.
AdkErrorRec AdkSession::add(void *data)
{
    AdkRecord *rec = nullptr;
    AdkErrorRec e = headOf(data, true, &rec);
    if (e.lRc)
        return e;
    const TableSchema &t = *rec->schema;
    if (t.isRowTable())
        return makeError(ecNotSupported, t.adkId); // rows are written with their head
    e = injectedFailure(t, Write::Add);
    if (e.lRc)
        return e;
    e = refuseReadOnly(rec);
    if (e.lRc)
        return e;
    // Numbering, the duplicate check and the write are one transaction, so
    // that two writers of one company never take the same number or key.
    countWrite(t);
    WriteTransaction tx(*m_store);
    if (!tx.open())
        return storeError(&t);
    bool numbered = false;
    // Its destructor runs on every return, so no error path has to take the number back itself. It
    // stays idle until numbered is set, also for tables whose autoNumberField is -1.
    struct Unnumber {
        AdkRecord *rec;
        int field;
        bool *numbered;
        ~Unnumber()
        {
            if (*numbered) { // a failed add leaves the structure without the number it was given
                rec->value(field).number = 0;
                rec->assigned[static_cast<std::size_t>(field)] = 0;
                rec->dirty[static_cast<std::size_t>(field)] = 0;
            }
        }
    } unnumber{rec, t.autoNumberField, &numbered};
    // A settings table takes a record only while it is empty. It has no identity, so validate
    // would not notice a second one.
    if (t.singleRecord) {
        const std::int64_t n = m_store->count(t);
        if (n < 0)
            return storeError(&t);
        if (n > 0)
            return makeError(ecDuplicateKey, t.adkId);
    }
    if (t.autoNumberField >= 0 && rec->value(t.autoNumberField).number == 0) {
        // floor keeps the numbers whole: a highest value of 41.5 gives 42.
        rec->value(t.autoNumberField).number = std::floor(m_store->maxNumber(t, t.autoNumberField)) + 1;
        rec->markAssigned(t.autoNumberField, true);
        numbered = true;
    }
    // A structure that holds no stored record has just the rows it was given. One that was read
    // from the company gets its stored rows first, so adding it again copies the rows too.
    if (rec->rid == 0)
        rec->rowsLoaded = true;
    e = ensureRows(rec);
    struct Unname {
        AdkRecord *rec;
        bool named = false;
        ~Unname()
        {
            if (named) { // as for a document's number: a failed add gives its number back
                rec->value(0).text.clear();
                rec->assigned[0] = 0;
            }
        }
    } unname{rec};
    // Comes before validate, which refuses an empty text key. Each step runs only if the one
    // before it succeeded.
    if (e.lRc == 0)
        e = numberRegisterRecord(rec, &unname.named);
    if (e.lRc == 0)
        e = fillFromRegisters(rec);
    if (e.lRc)
        return e;
    const int rate1 = fieldNamed(t, "momssats1");
    // Rates the caller left out are written into the document, so later totals use the same rates
    // even if the defaults change.
    for (int code = 1; rate1 >= 0 && code <= 4; ++code) {
        if (!rec->isAssigned(rate1 + code - 1)) {
            rec->value(rate1 + code - 1).number = vatRateOfCode(code);
            rec->markAssigned(rate1 + code - 1, true);
        }
    }
    renumberRows(rec);
    e = computeRows(rec);
    if (e.lRc == 0)
        e = computeTotals(rec);
    if (e.lRc == 0)
        e = validate(rec, true, 0);
    if (e.lRc)
        return e;
    // Set after refuseReadOnly has run and without marking the field as changed, since a change
    // time from the caller is refused there.
    if (t.timestampField >= 0)
        rec->value(t.timestampField).integer = currentDateTime();
    // The head goes first because the rows are stored under its id.
    const std::int64_t rid = m_store->insert(t, *rec);
    if (rid <= 0)
        return storeError(&t);
    e = writeRows(rec, rid);
    if (e.lRc)
        return e;
    // The structure takes the record as written before another writer can
    // change it; success is only reported with the commit.
    e = reload(rec, rid, false);
    if (e.lRc)
        return e;
    if (!tx.commit()) {
        // reload has already tied the structure to a record that the failed commit took away, so
        // both links are cut again.
        rec->rid = 0;
        rec->positioned = false;
        return storeError(&t);
    }
    // Disarms the two guards. This must come after the commit, or a failed commit would leave the
    // structure with a number that was never stored.
    numbered = false;
    unname.named = false;
    return ok();
}

// Writes the changed fields of an existing record. The structure is first completed from the
// stored record, then rows and totals are worked out again, and the result is checked, written and
// read back in one transaction.
AdkErrorRec AdkSession::update(void *data)
{
    AdkRecord *rec = nullptr;
    AdkErrorRec e = headOf(data, true, &rec);
    if (e.lRc)
        return e;
    const TableSchema &t = *rec->schema;
    if (t.isRowTable())
        return makeError(ecNotSupported, t.adkId);
    e = injectedFailure(t, Write::Update);
    if (e.lRc)
        return e;
    e = refuseReadOnly(rec);
    if (e.lRc)
        return e;
    // The record is located, checked and written in one transaction: a
    // delete by another writer comes wholly before or wholly after.
    countWrite(t);
    WriteTransaction tx(*m_store);
    if (!tx.open())
        return storeError(&t);
    std::int64_t rid = 0;
    e = locate(rec, &rid);
    if (e.lRc)
        return e;
    // The stored record with this structure's changes: what the totals are
    // computed from.
    AdkRecord stored(&t, AdkRecord::Kind::Head);
    if (!m_store->load(t, rid, stored))
        return makeError(ecNotFound, t.adkId);
    // If the key now names another record than the one loaded, the rows in the structure belong to
    // the old one.
    if (t.rowTable >= 0 && (rec->rid != rid || !rec->rowsLoaded)) {
        // Rows of another structure or not read yet: take the stored ones
        // unless this structure has its own.
        if (!rec->rowsDirty) {
            for (auto &r : rec->rows)
                unregisterTree(r.get());
            const TableSchema *rt = AdkSchema::instance().byTable(t.rowTable);
            const bool loaded = m_store->loadRows(*rt, rid, rec->rows, rec);
            // Registered even when the load failed, so that m_live matches whatever rows the
            // structure now holds.
            for (auto &r : rec->rows)
                registerTree(r.get());
            if (!loaded)
                return storeError(&t);
            rec->rowsLoaded = true;
        }
    }
    // A lower row count without new rows cuts the rows off.
    if (t.rowCountField >= 0 && rec->dirty[static_cast<std::size_t>(t.rowCountField)] && !rec->rowsDirty) {
        // With five rows and a count set to 3, the last two go. A higher count adds nothing, and
        // the true number is written back below.
        const double wanted = rec->value(t.rowCountField).number;
        if (wanted >= 0 && wanted < static_cast<double>(rec->rows.size())) {
            while (static_cast<double>(rec->rows.size()) > wanted) {
                unregisterTree(rec->rows.back().get());
                rec->rows.pop_back();
            }
            rec->rowsDirty = true;
        }
    }
    std::vector<int> fields;
    // Only changed fields are written; the others take the stored value. A change that someone
    // else made to another field since this structure was read therefore survives, and the totals
    // are computed from current figures.
    for (int f = 0; f <= t.lastField; ++f) {
        if (rec->dirty[static_cast<std::size_t>(f)]) {
            fields.push_back(f);
        } else {
            rec->value(f) = stored.value(f);
            rec->markAssigned(f, false);
        }
    }
    if (rec->rowsDirty) {
        // Rows given an article now are filled from it as on adding.
        e = fillRows(rec, true);
        if (e.lRc)
            return e;
        // Comes before the totals and the write, as rows may have been added, removed or cut off
        // above.
        renumberRows(rec);
        e = computeRows(rec);
        if (e.lRc)
            return e;
    }
    const int sum = fieldNamed(t, "summa");
    e = computeTotals(rec);
    if (e.lRc)
        return e;
    // The list of fields was made before the totals were worked out, so computed fields are added
    // by hand; update is told to write only what is listed.
    if (sum >= 0) {
        fields.push_back(sum);
        fields.push_back(fieldNamed(t, "summamoms"));
    }
    if (t.rowCountField >= 0) {
        rec->value(t.rowCountField).number = static_cast<double>(rec->rows.size());
        fields.push_back(t.rowCountField);
    }
    e = validate(rec, false, rid);
    if (e.lRc)
        return e;
    if (t.timestampField >= 0) {
        rec->value(t.timestampField).integer = currentDateTime();
        fields.push_back(t.timestampField);
    }
    // A field can be listed twice, for instance a row count that the caller changed and that was
    // added above: 2, 9, 5, 9 becomes 2, 5, 9.
    std::sort(fields.begin(), fields.end());
    fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
    bool found = true;
    if (!m_store->update(t, rid, *rec, fields, &found))
        return storeError(&t);
    if (!found)
        return makeError(ecNotFound, t.adkId, t.identity.empty() ? ADK_NO_FIELD : t.identity.front());
    // The stored rows are replaced as a whole, because rows may have moved, gone or been added.
    // Unchanged rows are left alone in the store.
    if (rec->rowsDirty) {
        const TableSchema *rt = AdkSchema::instance().byTable(t.rowTable);
        if (!m_store->removeRows(*rt, rid))
            return storeError(rt);
        e = writeRows(rec, rid);
        if (e.lRc)
            return e;
    }
    // Takes the record as stored and drops the rows, which are read again on next use. Row
    // pointers obtained before the update end here.
    e = reload(rec, rid, false);
    if (e.lRc)
        return e;
    if (!tx.commit())
        return storeError(&t);
    return ok();
}

// Deletes the record that the structure's identity names, together with its rows. The structure's
// values stay as they are.
AdkErrorRec AdkSession::remove(void *data)
{
    AdkRecord *rec = nullptr;
    AdkErrorRec e = headOf(data, true, &rec);
    if (e.lRc)
        return e;
    const TableSchema &t = *rec->schema;
    // Rows go with their head or through deleteRow, and a settings table keeps its one record.
    if (t.isRowTable() || t.singleRecord)
        return makeError(ecNotSupported, t.adkId);
    e = injectedFailure(t, Write::Delete);
    if (e.lRc)
        return e;
    countWrite(t);
    WriteTransaction tx(*m_store);
    if (!tx.open())
        return storeError(&t);
    std::int64_t rid = 0;
    e = locate(rec, &rid);
    if (e.lRc)
        return e;
    // The rows go while the head's id is still known to belong to them; a later failure rolls both
    // back.
    if (t.rowTable >= 0 && !m_store->removeRows(*AdkSchema::instance().byTable(t.rowTable), rid))
        return storeError(&t);
    bool found = true;
    if (!m_store->remove(t, rid, &found))
        return storeError(&t);
    if (!found)
        return makeError(ecNotFound, t.adkId, t.identity.empty() ? ADK_NO_FIELD : t.identity.front());
    if (!tx.commit())
        return storeError(&t);
    // The structure keeps its position: the next walk goes on from where the
    // deleted record stood.
    if (rec->rid == rid)
        rec->rid = 0;
    return ok();
}

// ---------------------------------------------------------------- look-ups

AdkErrorRec AdkSession::vatPercent(const std::string &article, double *percent)
{
    if (!m_store)
        return makeError(ecNotOpen);
    const TableSchema &art = *AdkSchema::instance().byTable(adkcat::atArtiklar);
    // Field 0 is the article number. The percentage comes from the article's code and the fixed
    // rates, not from any document.
    const std::int64_t rid = m_store->findText(art, 0, article);
    if (rid <= 0)
        return rid < 0 ? storeError() : makeError(ecNotFound, art.adkId, 0);
    AdkRecord rec(&art, AdkRecord::Kind::Head);
    if (!m_store->load(art, rid, rec))
        return storeError();
    *percent = vatRateOfCode(vatCode(rec.value(fieldNamed(art, "momskod")).text));
    return ok();
}

// Looks for the price in the customer's list first, then in the list named by the settings, and
// last in the article's own price. Discount and VAT are applied to whichever was found.
AdkErrorRec AdkSession::customerPrice(const std::string &customer, const std::string &article, double quantity,
                                      bool invoiceDiscount, bool /*rowDiscount*/, bool includingVat, double *price)
{
    if (!m_store)
        return makeError(ecNotOpen);
    const AdkSchema &schema = AdkSchema::instance();
    const TableSchema &cust = *schema.byTable(adkcat::atKunder);
    const TableSchema &art = *schema.byTable(adkcat::atArtiklar);
    const TableSchema &prm = *schema.byTable(adkcat::atInstallningar);
    AdkRecord c(&cust, AdkRecord::Kind::Head);
    AdkRecord a(&art, AdkRecord::Kind::Head);
    const std::int64_t cr = m_store->findText(cust, 0, customer);
    if (cr <= 0 || !m_store->load(cust, cr, c))
        return cr < 0 ? storeError() : makeError(ecNotFound, cust.adkId, 0);
    const std::int64_t ar = m_store->findText(art, 0, article);
    if (ar <= 0 || !m_store->load(art, ar, a))
        return ar < 0 ? storeError() : makeError(ecNotFound, art.adkId, 0);
    std::string list = c.value(fieldNamed(cust, "prislista")).text;
    if (list.empty()) {
        AdkRecord p(&prm, AdkRecord::Kind::Head);
        // Without a settings record the list stays empty and the article's own price is used.
        const std::int64_t pr = m_store->walkEnd(prm, nullptr, false);
        if (pr > 0 && m_store->load(prm, pr, p))
            list = p.value(fieldNamed(prm, "prislista")).text;
    }
    double value = 0;
    // A list that has no price for this article and quantity also falls back on the article.
    if (list.empty() || !m_store->salesPrice(list, article, quantity, &value))
        value = a.value(fieldNamed(art, "pris")).number;
    // Discount before VAT: 200 with 10 percent off is 180, and with VAT at 25 percent 225. The
    // result is not rounded.
    if (invoiceDiscount)
        value *= 1 - c.value(fieldNamed(cust, "rabatt")).number / 100;
    if (includingVat)
        value *= 1 + vatRateOfCode(vatCode(a.value(fieldNamed(art, "momskod")).text)) / 100;
    *price = value;
    return ok();
}

// A date outside every booking year is not an error: the call succeeds and found is false.
AdkErrorRec AdkSession::bookingYear(std::int32_t date, std::int32_t *yearId, bool *found)
{
    if (!m_store)
        return makeError(ecNotOpen);
    *found = m_store->bookingYear(date, yearId);
    return ok();
}

} // namespace adksim
