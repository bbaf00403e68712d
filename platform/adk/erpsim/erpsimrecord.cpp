/*
 * Wraps the record and rows buffers of the ERP's C library so that callers can chain setters and
 * finish with add or update. Setters convert their value, call the library and pass the returned
 * error record to check, which throws ErpError, so a chain stops at its first failing field.
 * Constructors refuse a null handle and destructors free the buffer, so a constructed object has a
 * handle for its whole life.
 */
#include "platform/adk/erpsim/erpsimrecord.h"

#include "platform/adk/adkexports.h"
#include "platform/adk/adktext.h"

#include <vector>

namespace erpsim {
namespace {

std::string part(const AdkErrorRec &e, int which)
{
    // One byte more than the 100 characters asked for, for the terminating zero. The buffer starts
    // zeroed, so a part the library leaves unwritten reads as empty and errorText drops it.
    std::vector<char> buf(101);
    char *p = buf.data();
    AdkGetErrorText(&e, which, &p, 100);
    return adksim::ansiToUtf8(buf.data());
}

} // namespace

std::string errorText(const AdkErrorRec &e)
{
    std::string text = "ERP error " + std::to_string(e.lRc) + ": " + part(e, ADK_ERRTEXT_MESSAGE);
    const std::string table = part(e, ADK_ERRTEXT_TABLE);
    if (!table.empty())
        text += ", table " + table;
    const std::string field = part(e, ADK_ERRTEXT_FIELD);
    if (!field.empty())
        text += ", field " + field;
    return text;
}

void check(const AdkErrorRec &e, const std::string &what)
{
    if (e.lRc != 0)
        throw ErpError(what + ": " + errorText(e));
}

ErpRecord::ErpRecord(int adkTableId) : m_table(adkTableId), m_data(AdkCreateData(adkTableId))
{
    // Throwing here skips the destructor, which is fine as there is no buffer to free.
    if (!m_data)
        throw ErpError("table " + std::to_string(adkTableId) + " cannot be opened");
}

ErpRecord::~ErpRecord() { AdkDeleteStruct(m_data); }

ErpRecord &ErpRecord::text(int field, const std::string &utf8)
{
    check(AdkSetStr(m_data, field, adksim::utf8ToAnsi(utf8).c_str()), "field " + std::to_string(field));
    return *this;
}

ErpRecord &ErpRecord::number(int field, double value)
{
    check(AdkSetDouble(m_data, field, value), "field " + std::to_string(field));
    return *this;
}

ErpRecord &ErpRecord::flag(int field, bool value)
{
    check(AdkSetBool(m_data, field, value ? 1 : 0), "field " + std::to_string(field));
    return *this;
}

ErpRecord &ErpRecord::date(int field, const std::string &isoDate)
{
    int32_t n = 0;
    // The text must be yyyy-mm-dd. One that cannot be converted throws with the date in the
    // message, before the field is touched.
    check(AdkDateToLong(isoDate.c_str(), &n), "date " + isoDate);
    check(AdkSetDate(m_data, field, n), "field " + std::to_string(field));
    return *this;
}

std::string ErpRecord::text(int field) const
{
    // Reads at most 200 characters, plus the terminating zero.
    std::vector<char> buf(201);
    char *p = buf.data();
    check(AdkGetStr(m_data, field, &p, 200), "field " + std::to_string(field));
    return adksim::ansiToUtf8(buf.data());
}

void ErpRecord::add() { check(AdkAdd(m_data), "add"); }

void ErpRecord::update() { check(AdkUpdate(m_data), "update"); }

void ErpRecord::setRows(int rowsField, const Rows &rows) { check(AdkSetData(m_data, rowsField, rows.data()), "rows"); }

ErpRecord::Rows::Rows(int rowsTableId, int count) : m_data(AdkCreateDataRow(rowsTableId, count))
{
    if (!m_data)
        throw ErpError("rows of table " + std::to_string(rowsTableId) + " cannot be created");
}

ErpRecord::Rows::~Rows() { AdkDeleteStruct(m_data); }

void *ErpRecord::Rows::row(int index) const
{
    // The handle points into the rows buffer, so it is not freed on its own and must not outlive
    // it.
    void *r = AdkGetDataRow(m_data, index);
    if (!r)
        throw ErpError("no row " + std::to_string(index));
    return r;
}

void ErpRecord::Rows::text(int index, int field, const std::string &utf8)
{
    check(AdkSetStr(row(index), field, adksim::utf8ToAnsi(utf8).c_str()), "row field " + std::to_string(field));
}

void ErpRecord::Rows::number(int index, int field, double value)
{
    check(AdkSetDouble(row(index), field, value), "row field " + std::to_string(field));
}

} // namespace erpsim
