// The exported functions of libadk.so: the ERP integration library's C
// interface (platform/adkcatalog/adkapi.h), with C linkage under the plain
// names. Texts cross as Windows-1252; nothing thrown leaves the library.
#include "platform/adk/adkdate.h"
#include "platform/adk/adkerror.h"
#include "platform/adk/adkexports.h"
#include "platform/adk/adkschema.h"
#include "platform/adk/adksession.h"
#include "platform/adk/adktext.h"
#include "platform/adk/adkversion.h"
#include "platform/adkcatalog/adkapi.h"

#include <cstring>
#include <exception>

// C linkage keeps the plain symbol names a client looks up, and default visibility exports them
// even when the library is built with hidden symbols.
#define ADK_EXPORT extern "C" __attribute__((visibility("default")))

using adksim::AdkSession;
using adksim::ecInvalidValue;
using adksim::makeError;

namespace {

// One session serves the whole process: the open company and the handles of every export below go
// through this object.
AdkSession &session() { return AdkSession::instance(); }

// Runs an error-reporting call; an exception becomes a general error.
template <typename F>
AdkErrorRec guarded(F &&f) noexcept
{
    // The function is noexcept, so an exception that got past the handler would end the process.
    // Catching everything here also covers failed allocations while texts are converted.
    try {
        return f();
    } catch (...) {
        // An exception names no table or field, so the record carries none.
        return makeError(adksim::ecGeneral);
    }
}

// Writes a UTF-8 text into the caller's buffer of size characters plus the
// terminating zero, in Windows-1252.
AdkErrorRec putText(const std::string &utf8, char **buffer, int32_t size)
{
    // The interface passes the address of the buffer pointer, so both levels are checked. The
    // pointer itself is not changed.
    if (!buffer || !*buffer || size < 0)
        return makeError(ecInvalidValue);
    // Converted before it is cut: in Windows-1252 a character is one byte, so size counts
    // characters and the cut cannot split one, as it could in UTF-8.
    std::string ansi = adksim::utf8ToAnsi(utf8);
    // A text that is too long is shortened and still reported as success: size 5 turns "Leverans"
    // into "Lever".
    if (ansi.size() > static_cast<std::size_t>(size))
        ansi.resize(static_cast<std::size_t>(size));
    // The extra byte is the terminating zero, so a buffer for size 5 must have room for 6 bytes.
    std::memcpy(*buffer, ansi.c_str(), ansi.size() + 1);
    return adksim::ok();
}

void clearText(char **buffer, int32_t size)
{
    // Called before the work, so a call that fails later leaves an empty text and not the caller's
    // old one. Size 0 still has room for the zero. An unusable buffer is passed over here and
    // reported by putText.
    if (buffer && *buffer && size >= 0)
        **buffer = '\0';
}

AdkErrorRec walk(void *data, AdkSession::Walk how, int32_t fetchRows)
{
    // The eight First, Last, Next and Previous exports meet here; they differ only in direction
    // and in whether the document's rows are fetched too.
    return guarded([&] { return session().walk(data, how, fetchRows != 0); });
}

AdkErrorRec programInfo(int32_t *programCode, char **programName, int32_t size)
{
    // The code is required. The name buffer is checked only by putText, after the code has been
    // written, so a bad buffer gives an error with the code filled in.
    if (!programCode)
        return makeError(ecInvalidValue);
    clearText(programName, size);
    // Edition and name are given only while a company is open; otherwise the code is left as it
    // was and the name is empty.
    if (!session().isOpen())
        return makeError(adksim::ecNotOpen);
    *programCode = session().edition();
    return putText(session().programName(), programName, size);
}

} // namespace

ADK_EXPORT AdkErrorRec AdkOpen(const char *systemPath, const char *companyPath)
{
    // The null pointer tells the session that no user name was given, unlike AdkOpen2, which
    // passes the address of one even if it is empty.
    return guarded(
        [&] { return session().open(adksim::ansiToUtf8(systemPath), adksim::ansiToUtf8(companyPath), nullptr); });
}

ADK_EXPORT AdkErrorRec AdkOpenEx(const char *systemPath, const char *companyPath, int32_t /*logging*/)
{
    // The logging argument has no effect; the call equals AdkOpen.
    return AdkOpen(systemPath, companyPath);
}

ADK_EXPORT AdkErrorRec AdkOpen2(const char *systemPath, const char *companyPath, const char *userName,
                                const char * /*password*/)
{
    return guarded([&] {
        // Held in a local because the session takes its address; it lives until open returns.
        const std::string user = adksim::ansiToUtf8(userName);
        return session().open(adksim::ansiToUtf8(systemPath), adksim::ansiToUtf8(companyPath), &user);
    });
}

ADK_EXPORT int32_t AdkClose(void)
{
    // Returns a bare code, not an error record, so guarded cannot be used and the exception is
    // translated here.
    try {
        return session().close();
    } catch (...) {
        return adksim::ecGeneral;
    }
}

ADK_EXPORT void *AdkCreateData(int32_t tableId)
{
    // The handle is the only result, so an exception shows as null and gives no reason.
    try {
        return session().createData(tableId);
    } catch (...) {
        return nullptr;
    }
}

ADK_EXPORT void *AdkCreateDataRow(int32_t tableId, int32_t rowCount)
{
    try {
        return session().createRows(tableId, rowCount);
    } catch (...) {
        return nullptr;
    }
}

ADK_EXPORT void *AdkGetDataRow(void *rows, int32_t rowIndex)
{
    // As with the create functions, an exception becomes a null handle.
    try {
        return session().rowOf(rows, rowIndex);
    } catch (...) {
        return nullptr;
    }
}

ADK_EXPORT AdkErrorRec AdkResetStruct(void *data)
{
    return guarded([&] { return session().resetStruct(data); });
}

ADK_EXPORT AdkErrorRec AdkDeleteStruct(void *data)
{
    return guarded([&] { return session().deleteStruct(data); });
}

ADK_EXPORT AdkErrorRec AdkLongToDate(int32_t dateNumber, char **buffer, int32_t size)
{
    return guarded([&] {
        // Emptied first, so an impossible date such as 20190230 gives an error and an empty text.
        clearText(buffer, size);
        std::string text;
        // 0 is no date and becomes an empty text; dateNumberToText would refuse it.
        if (dateNumber != 0 && !adksim::dateNumberToText(dateNumber, &text))
            return makeError(adksim::ecDateConversion);
        return putText(text, buffer, size);
    });
}

ADK_EXPORT AdkErrorRec AdkDateToLong(const char *text, int32_t *dateNumber)
{
    return guarded([&] {
        if (!dateNumber)
            return makeError(ecInvalidValue);
        // Parsed into a local, so the caller's number changes only on success. Blank text succeeds
        // and gives 0.
        std::int32_t n = 0;
        if (!adksim::dateTextToNumber(adksim::ansiToUtf8(text), &n))
            return makeError(adksim::ecDateConversion);
        *dateNumber = n;
        return adksim::ok();
    });
}

ADK_EXPORT AdkErrorRec AdkLongToDateTime(int32_t dateNumber, char **buffer, int32_t size)
{
    return guarded([&] {
        clearText(buffer, size);
        std::string text;
        // 0 must be held back here, since the conversion would write it as 1970-01-01 00:00:00.
        // Every other 32-bit number has a text, so there is no error to handle.
        if (dateNumber != 0)
            adksim::dateTimeNumberToText(dateNumber, &text);
        return putText(text, buffer, size);
    });
}

ADK_EXPORT AdkErrorRec AdkDateTimeToLong(const char *text, int32_t *dateNumber)
{
    return guarded([&] {
        if (!dateNumber)
            return makeError(ecInvalidValue);
        // As in AdkDateToLong, the caller's value is replaced only when the text is valid; a time
        // part may be left out and then means midnight.
        std::int32_t n = 0;
        if (!adksim::dateTimeTextToNumber(adksim::ansiToUtf8(text), &n))
            return makeError(adksim::ecDateConversion);
        *dateNumber = n;
        return adksim::ok();
    });
}

ADK_EXPORT AdkErrorRec AdkGetStr(void *data, int32_t field, char **buffer, int32_t size)
{
    return guarded([&] {
        clearText(buffer, size);
        std::string text;
        AdkErrorRec e = session().getText(data, field, &text);
        // The session's record is passed on whole, so its table and field numbers reach the
        // caller. The buffer is already empty by then.
        if (e.lRc)
            return e;
        return putText(text, buffer, size);
    });
}

ADK_EXPORT AdkErrorRec AdkGetBool(void *data, int32_t field, int32_t *value)
{
    return guarded([&] {
        if (!value)
            return makeError(ecInvalidValue);
        // The value is written even when the read fails, so it must start as false.
        bool b = false;
        AdkErrorRec e = session().getBool(data, field, &b);
        *value = b ? 1 : 0;
        return e;
    });
}

ADK_EXPORT AdkErrorRec AdkGetData(void *data, int32_t field, int32_t rowIndex, void **row)
{
    return guarded([&] {
        // Only the pointer is checked here; the session writes the row handle through it.
        if (!row)
            return makeError(ecInvalidValue);
        return session().getRow(data, field, rowIndex, row);
    });
}

ADK_EXPORT AdkErrorRec AdkGetDouble(void *data, int32_t field, double *value)
{
    return guarded([&] {
        if (!value)
            return makeError(ecInvalidValue);
        *value = 0;
        // Set to 0 beforehand, so a read that fails without writing does not leave the caller's
        // old number standing.
        return session().getDouble(data, field, value);
    });
}

ADK_EXPORT AdkErrorRec AdkGetDate(void *data, int32_t field, int32_t *dateNumber)
{
    return guarded([&] {
        if (!dateNumber)
            return makeError(ecInvalidValue);
        *dateNumber = 0;
        // The value beforehand is 0, which stands for no date.
        return session().getDate(data, field, dateNumber);
    });
}

ADK_EXPORT AdkErrorRec AdkSetStr(void *data, int32_t field, const char *value)
{
    // Counterpart of AdkGetStr: the text comes in as Windows-1252 and is UTF-8 from here on.
    return guarded([&] { return session().setText(data, field, adksim::ansiToUtf8(value)); });
}

ADK_EXPORT AdkErrorRec AdkSetBool(void *data, int32_t field, int32_t value)
{
    // Any nonzero value counts as true, while AdkGetBool gives back exactly 1 or 0.
    return guarded([&] { return session().setBool(data, field, value != 0); });
}

ADK_EXPORT AdkErrorRec AdkSetData(void *data, int32_t field, void *nested)
{
    return guarded([&] { return session().setRows(data, field, nested); });
}

ADK_EXPORT AdkErrorRec AdkSetDouble(void *data, int32_t field, double value)
{
    return guarded([&] { return session().setDouble(data, field, value); });
}

ADK_EXPORT AdkErrorRec AdkSetDate(void *data, int32_t field, int32_t dateNumber)
{
    return guarded([&] { return session().setDate(data, field, dateNumber); });
}

ADK_EXPORT AdkErrorRec AdkGetType(void *data, int32_t field, int32_t *fieldType)
{
    return guarded([&] {
        if (!fieldType)
            return makeError(ecInvalidValue);
        const adksim::FieldDef *f = nullptr;
        AdkErrorRec e = session().fieldInfo(data, field, &f);
        // The definition is read only after success; until then the pointer may still be null. The
        // enumerator's number goes straight to the client, so the values of FieldType are part of
        // the interface and must not be renumbered.
        if (e.lRc == 0)
            *fieldType = static_cast<int32_t>(f->type);
        return e;
    });
}

ADK_EXPORT AdkErrorRec AdkGetLength(void *data, int32_t field, int32_t *length)
{
    return guarded([&] {
        if (!length)
            return makeError(ecInvalidValue);
        const adksim::FieldDef *f = nullptr;
        AdkErrorRec e = session().fieldInfo(data, field, &f);
        // On an error the caller's length stays as it was.
        if (e.lRc == 0)
            *length = f->length;
        return e;
    });
}

ADK_EXPORT AdkErrorRec AdkGetDecimals(void *data, int32_t field, int32_t *decimals)
{
    return guarded([&] {
        if (!decimals)
            return makeError(ecInvalidValue);
        const adksim::FieldDef *f = nullptr;
        AdkErrorRec e = session().fieldInfo(data, field, &f);
        // Decimals do not come from the field's definition: a Double field reports 2, other types
        // 0.
        if (e.lRc == 0)
            *decimals = f->type == adksim::FieldType::Double ? 2 : 0;
        return e;
    });
}

ADK_EXPORT int32_t AdkIsReadWrite(void *data, int32_t field)
{
    try {
        const adksim::FieldDef *f = nullptr;
        // The order matters: the definition is looked at only if the lookup succeeded. A bad
        // handle or field number gives 0, the same answer as a read-only field.
        return session().fieldInfo(data, field, &f).lRc == 0 && !f->readOnly() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

ADK_EXPORT AdkErrorRec AdkAdd(void *data)
{
    return guarded([&] { return session().add(data); });
}

ADK_EXPORT AdkErrorRec AdkUpdate(void *data)
{
    return guarded([&] { return session().update(data); });
}

ADK_EXPORT AdkErrorRec AdkDelete(void *data)
{
    return guarded([&] { return session().remove(data); });
}

ADK_EXPORT AdkErrorRec AdkDeleteRow(void *data, int32_t rowIndex)
{
    return guarded([&] { return session().deleteRow(data, rowIndex); });
}

// The plain walking calls fetch the rows as well; a caller who wants the head alone uses the Ex
// form with 0.
ADK_EXPORT AdkErrorRec AdkFirst(void *data) { return walk(data, AdkSession::Walk::First, 1); }

ADK_EXPORT AdkErrorRec AdkLast(void *data) { return walk(data, AdkSession::Walk::Last, 1); }

ADK_EXPORT AdkErrorRec AdkNext(void *data) { return walk(data, AdkSession::Walk::Next, 1); }

ADK_EXPORT AdkErrorRec AdkPrevious(void *data) { return walk(data, AdkSession::Walk::Previous, 1); }

ADK_EXPORT AdkErrorRec AdkFind(void *data)
{
    // Fetches the rows too, like AdkFindEx with a nonzero argument.
    return guarded([&] { return session().find(data, true); });
}

ADK_EXPORT AdkErrorRec AdkFirstEx(void *data, int32_t fetchRows)
{
    return walk(data, AdkSession::Walk::First, fetchRows);
}

ADK_EXPORT AdkErrorRec AdkLastEx(void *data, int32_t fetchRows)
{
    return walk(data, AdkSession::Walk::Last, fetchRows);
}

ADK_EXPORT AdkErrorRec AdkNextEx(void *data, int32_t fetchRows)
{
    return walk(data, AdkSession::Walk::Next, fetchRows);
}

ADK_EXPORT AdkErrorRec AdkPreviousEx(void *data, int32_t fetchRows)
{
    return walk(data, AdkSession::Walk::Previous, fetchRows);
}

ADK_EXPORT AdkErrorRec AdkFindEx(void *data, int32_t fetchRows)
{
    return guarded([&] { return session().find(data, fetchRows != 0); });
}

ADK_EXPORT AdkErrorRec AdkFind2(void *data, int32_t fetchRows)
{
    // Does the same as AdkFindEx; a change to one belongs in the other.
    return guarded([&] { return session().find(data, fetchRows != 0); });
}

ADK_EXPORT AdkErrorRec AdkSetSortOrder(void *data, int32_t sortId)
{
    return guarded([&] { return session().setSortOrder(data, sortId); });
}

ADK_EXPORT AdkErrorRec AdkGetErrorText(const AdkErrorRec *error, int32_t part, char **buffer, int32_t size)
{
    return guarded([&] {
        // Emptied before the checks, so an unknown part or a missing record also leaves an empty
        // text. The returned record is about this call, not about the error being described.
        clearText(buffer, size);
        if (!error)
            return makeError(ecInvalidValue);
        std::string text;
        switch (part) {
        // Built from the code alone; for a storage error it includes the detail remembered last.
        case ADK_ERRTEXT_MESSAGE: text = adksim::errorMessage(error->lRc); break;
        case ADK_ERRTEXT_TABLE:
            if (error->lDbTable != ADK_NO_TABLE) {
                // A table number the schema does not know leaves the text empty and is not an
                // error.
                if (const adksim::TableSchema *t = adksim::AdkSchema::instance().byAdkId(error->lDbTable))
                    text = t->fileName();
            }
            break;
        case ADK_ERRTEXT_FIELD:
            if (error->lField != ADK_NO_FIELD)
                text = std::to_string(error->lField);
            break;
        default: return makeError(ecInvalidValue);
        }
        return putText(text, buffer, size);
    });
}

ADK_EXPORT AdkErrorRec AdkGetFieldName(int32_t tableId, int32_t field, char **buffer, int32_t size)
{
    return guarded([&] {
        clearText(buffer, size);
        // Answered from the schema and not the session, so it does not check for an open company.
        const adksim::TableSchema *t = adksim::AdkSchema::instance().byAdkId(tableId);
        // The three failures have separate codes, and the record names the table and, once that is
        // known, the field that was asked for.
        if (!t)
            return makeError(adksim::ecInvalidTable, tableId);
        const adksim::FieldDef *f = t->field(field);
        if (!f)
            return makeError(adksim::ecInvalidField, tableId, field);
        // The field exists but has no name, which a caller listing the fields by number can tell
        // from a number out of range.
        if (f->name.empty())
            return makeError(adksim::ecFieldWithoutName, tableId, field);
        return putText(f->name, buffer, size);
    });
}

ADK_EXPORT AdkErrorRec AdkGetAdmSize(int32_t *programCode, char **programName, int32_t size)
{
    return guarded([&] { return programInfo(programCode, programName, size); });
}

ADK_EXPORT AdkErrorRec AdkGetAdmSizeEx(int32_t *programCode, char **programName, int32_t size)
{
    // Same answer as AdkGetAdmSize.
    return guarded([&] { return programInfo(programCode, programName, size); });
}

ADK_EXPORT AdkErrorRec AdkGetVariant(int32_t *programCode, int32_t *secondCode, char **programName, int32_t size,
                                     const char * /*commonFilesFolder*/)
{
    return guarded([&] {
        // The second code may be left out. It is set to 0 before the program is looked up, so it
        // is written even when no company is open.
        if (secondCode)
            *secondCode = 0;
        return programInfo(programCode, programName, size);
    });
}

ADK_EXPORT AdkErrorRec AdkGetVatpercentOnArticle(const char *articleNo, double *percent)
{
    return guarded([&] {
        // The result pointer is checked first, since the session writes the percentage through it.
        if (!percent)
            return makeError(ecInvalidValue);
        return session().vatPercent(adksim::ansiToUtf8(articleNo), percent);
    });
}

ADK_EXPORT AdkErrorRec AdkGetCustomerPrice(const char *customerNo, const char *articleNo, double quantity,
                                           int32_t useInvoiceDiscount, int32_t useRowDiscount, int32_t includingVat,
                                           int32_t /*currency*/, double *price)
{
    return guarded([&] {
        if (!price)
            return makeError(ecInvalidValue);
        // The currency argument is not passed on, so it does not affect the price. The three
        // switches count as set for any nonzero value.
        return session().customerPrice(adksim::ansiToUtf8(customerNo), adksim::ansiToUtf8(articleNo), quantity,
                                       useInvoiceDiscount != 0, useRowDiscount != 0, includingVat != 0, price);
    });
}

ADK_EXPORT AdkErrorRec AdkGetSie(const char * /*fileName*/, int32_t /*kind*/, int32_t /*fromDate*/, int32_t /*toDate*/)
{
    // Reads none of its arguments and creates no file; callers get ecNotSupported every time.
    return makeError(adksim::ecNotSupported);
}

ADK_EXPORT AdkErrorRec AdkGetTimestampField(void *data, int32_t *field)
{
    return guarded([&] {
        if (!field)
            return makeError(ecInvalidValue);
        // Written back even on an error, so -1 tells the caller that no field was found; 0 could
        // not, being a valid field number.
        int f = -1;
        AdkErrorRec e = session().timestampField(data, &f);
        *field = f;
        return e;
    });
}

ADK_EXPORT AdkErrorRec AdkGetBookingYearId(int32_t dateNumber, int32_t *yearId, int32_t *found)
{
    return guarded([&] {
        // Both results are required: the year id means something only together with found.
        if (!yearId || !found)
            return makeError(ecInvalidValue);
        bool hit = false;
        AdkErrorRec e = session().bookingYear(dateNumber, yearId, &hit);
        *found = hit ? 1 : 0;
        return e;
    });
}

ADK_EXPORT AdkErrorRec AdkGetChangeCount(int32_t tableId, int64_t *count)
{
    return guarded([&] {
        if (!count)
            return makeError(ecInvalidValue);
        // A failed count also reaches the caller, as 0 unless the session set it, so the record
        // must be checked before the number is used.
        std::int64_t n = 0;
        AdkErrorRec e = session().changeCount(tableId, &n);
        *count = n;
        return e;
    });
}

ADK_EXPORT int32_t AdkGetVersion(int32_t *major, int32_t *minor)
{
    const adksim::AdkFileVersion v = adksim::adkFileVersion();
    // Either pointer may be null when the caller wants only the other half.
    if (major)
        *major = v.major;
    if (minor)
        *minor = v.minor * 10 + v.release;
    return 0;
}
