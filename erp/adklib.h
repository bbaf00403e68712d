#pragma once
// Binding of the ERP integration library (the ADK) and one wrapper per ADK
// function.
//
// The library, "libadk.so" in the ERP's program folder, is loaded at run time
// once per process (LoadAdkLibrary) and each export is bound by its decorated
// name with the lowest library version on which it must exist. The Linux
// library exports the plain C names (AdkOpen for "_AdkOpen@8"), see
// platform/adkcatalog/adkapi.h for the C prototypes.
//
// Wrappers take and give 8-bit texts (QByteArray in the Windows-1252 code
// page; callers convert), own the text buffers the library fills, turn date
// numbers into TDateTime values and back, and turn any failure inside a call
// into EAdkException ("Error occured in <wrapper>:\r\n\r\n<reason>"). Calling
// a wrapper whose export is not bound raises EAdkException too; optional
// exports are tested first with AdkEntries().
//
// Everything runs on the main thread; the binding state is process-wide and
// not locked.
#include "erp/adkexception.h"
#include "platform/adkcatalog/adkapi.h"
#include "platform/win/datetime.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// AdkErrorRec, the ADK's error record (five 32-bit fields: lRc, lDbTable,
// lField, lFunction, lProgramPart), comes from the C interface.

// Handle of one ADK record buffer or rows buffer.
struct TAdkData {
    std::int32_t DatabaseID = -1; // ADK table id the structure belongs to
    void *Ptr = nullptr;          // the library's opaque pointer
};
bool AdkDataAssigned(const TAdkData &data);
void AdkDataClear(TAdkData &data);

// A library version as one number: major in the high 16 bits, minor in the
// low 16 bits (4.2 is 4 * 65536 + 2).
constexpr std::uint32_t AdkVersionNumber(std::uint32_t major, std::uint32_t minor)
{
    return (major << 16) | (minor & 0xFFFFu);
}

// The bound entry points; null = not bound. Valid while the library is
// loaded; all null after FreeAdkLibrary.
struct TAdkEntries {
#define KVL_ADK_ENTRY(name, decorated, type) type name = nullptr;
    KVL_ADK_EXPORTS(KVL_ADK_ENTRY)
#undef KVL_ADK_ENTRY
};
const TAdkEntries &AdkEntries();

// The library's file in a folder: the folder with a trailing "/" + "libadk.so".
QString AdkLibraryFileName(const QString &adkFolder);
// "_AdkOpen@8" -> "AdkOpen".
QByteArray AdkElfExportName(const QByteArray &decoratedName);

// Loads and binds. Raises Exception when the library is older than
// requiredVersion (a version text; empty = any) or an export the installed
// version must have is missing; after such a failure nothing stays loaded.
// False when the library cannot be loaded (AdkLoadErrorText says why). True
// when loaded and bound, or when a library is loaded already (nothing is bound
// again).
bool LoadAdkLibrary(const QString &adkFolder, const QString &requiredVersion);
// The loader's text for the last failed load.
QString AdkLoadErrorText();
// The binding rule for one export of the load in progress: null when the
// installed version is below minVersion or the export is missing on exactly
// that version; raises Exception when it is missing on a newer one.
// Outside a load (no library being bound) the result is null.
void *BindAdkFunction(const char *exportName, std::uint32_t minVersion);
bool AdkLibraryLoaded();
// Frees the library and clears the handle and every entry point, in every
// case; raises Exception when the loader reports an error.
void FreeAdkLibrary();

// The library's file version, as read for the last load: the version number
// (major, minor) and the version text "major.minor.release.build" (empty when
// the file has no version information).
std::uint32_t AdkInstalledVersion();
QString AdkVersionText();

// Reads a program file's version (major, minor, release, build); false when
// the file has none. The default reads the version the file carries; tests
// replace it to give a fake library any version. An empty function restores
// the default.
using TAdkFileVersionReader = std::function<bool(const QString &fileName, int parts[4])>;
void SetAdkFileVersionReader(TAdkFileVersionReader reader);

// --- Wrappers (every one returns the call's error record unless noted) ---

AdkErrorRec AdkOpen(const QByteArray &systemPath, const QByteArray &companyPath);
AdkErrorRec AdkOpenEx(const QByteArray &systemPath, const QByteArray &companyPath, bool logging);
AdkErrorRec AdkOpen2(const QByteArray &systemPath, const QByteArray &companyPath, const QByteArray &userName,
                     const QByteArray &password);
// The library's own result; no error record.
std::int32_t AdkClose();

// New record buffer / rows buffer of a table; no error record.
TAdkData AdkCreateData(std::int32_t tableId);
TAdkData AdkCreateDataRow(std::int32_t tableId, std::int32_t rowCount);
// One row of a rows buffer (0-based); keeps rows.DatabaseID; no error record.
TAdkData AdkGetDataRow(const TAdkData &rows, std::int32_t rowIndex);
// Frees the structure, then clears data.
AdkErrorRec AdkDeleteStruct(TAdkData &data);

AdkErrorRec AdkLongToDate(std::int32_t dateNumber, QByteArray &text);
AdkErrorRec AdkDateToLong(const QByteArray &text, std::int32_t &dateNumber);
AdkErrorRec AdkLongToDateTime(std::int32_t dateNumber, QByteArray &text);
AdkErrorRec AdkDateTimeToLong(const QByteArray &text, std::int32_t &dateNumber);

AdkErrorRec AdkGetStr(const TAdkData &data, std::int32_t field, QByteArray &value);
// Value is true exactly when the library gives 1.
AdkErrorRec AdkGetBool(const TAdkData &data, std::int32_t field, bool &value);
// One row of a head's rows field; row keeps data.DatabaseID.
AdkErrorRec AdkGetData(const TAdkData &data, std::int32_t field, std::int32_t rowIndex, TAdkData &row);
AdkErrorRec AdkGetDouble(const TAdkData &data, std::int32_t field, double &value);
// Date fields: 0 = no date. A field without a date returns code 103 with 0.
AdkErrorRec AdkGetDate(const TAdkData &data, std::int32_t field, TDateTime &value);
AdkErrorRec AdkGetDateTime(const TAdkData &data, std::int32_t field, TDateTime &value);

AdkErrorRec AdkSetStr(const TAdkData &data, std::int32_t field, const QByteArray &value);
AdkErrorRec AdkSetBool(const TAdkData &data, std::int32_t field, bool value);
AdkErrorRec AdkSetData(const TAdkData &data, std::int32_t field, const TAdkData &nested);
AdkErrorRec AdkSetDouble(const TAdkData &data, std::int32_t field, double value);
// A date the library cannot convert returns code 208 and leaves the field as
// it was. AdkSetDateTime raises Exception when a real date (value
// above 1.0) converts to a number below 1.
AdkErrorRec AdkSetDate(const TAdkData &data, std::int32_t field, TDateTime value);
AdkErrorRec AdkSetDateTime(const TAdkData &data, std::int32_t field, TDateTime value);

AdkErrorRec AdkGetType(const TAdkData &data, std::int32_t field, std::int32_t &fieldType);
AdkErrorRec AdkGetLength(const TAdkData &data, std::int32_t field, std::int32_t &length);
// No error record.
bool AdkIsReadWrite(const TAdkData &data, std::int32_t field);

AdkErrorRec AdkAdd(const TAdkData &data);
AdkErrorRec AdkUpdate(const TAdkData &data);
AdkErrorRec AdkFirst(const TAdkData &data);
AdkErrorRec AdkLast(const TAdkData &data);
AdkErrorRec AdkNext(const TAdkData &data);
AdkErrorRec AdkPrevious(const TAdkData &data);
AdkErrorRec AdkFind(const TAdkData &data);
AdkErrorRec AdkDelete(const TAdkData &data);
AdkErrorRec AdkDeleteRow(const TAdkData &data, std::int32_t rowIndex);
AdkErrorRec AdkFindEx(const TAdkData &data, bool fetchRows);
AdkErrorRec AdkNextEx(const TAdkData &data, bool fetchRows);
AdkErrorRec AdkPreviousEx(const TAdkData &data, bool fetchRows);
AdkErrorRec AdkFirstEx(const TAdkData &data, bool fetchRows);
AdkErrorRec AdkLastEx(const TAdkData &data, bool fetchRows);
AdkErrorRec AdkFind2(const TAdkData &data, bool fetchRows);

// sortId from the catalogue (adkcat::adkSortId).
AdkErrorRec AdkSetSortOrder(const TAdkData &data, std::int32_t sortId);
// Takes the table id, not a structure.
AdkErrorRec AdkGetFieldName(std::int32_t tableId, std::int32_t field, QByteArray &name);
AdkErrorRec AdkGetAdmSize(std::int32_t &programCode, QByteArray &programName);
AdkErrorRec AdkGetAdmSizeEx(std::int32_t &programCode, QByteArray &programName);
AdkErrorRec AdkGetVatpercentOnArticle(const QByteArray &articleNo, double &percent);
// currency: ADK_CURRENCY_CUSTOMER, _DOMESTIC or _RESULTING.
AdkErrorRec AdkGetCustomerPrice(const QByteArray &customerNo, const QByteArray &articleNo, double quantity,
                                bool useInvoiceDiscount, bool useRowDiscount, bool includingVat, std::int32_t currency,
                                double &price);
// folder: the ERP's common-files folder.
AdkErrorRec AdkGetVariant(std::int32_t &programCode, std::int32_t &secondCode, QByteArray &programName,
                          const QByteArray &folder);
// Code 607 without calling anything when the export is not bound.
AdkErrorRec AdkGetTimestampField(const TAdkData &data, std::int32_t &field);
// The table's change count (AdkGetChangeCount of platform/adkcatalog/adkapi.h)
// with the connection it was read on: while both stay the same, what was read
// of the table still holds. False when the library has no such count or could
// not give it; then nothing read from the table may be kept.
struct TAdkChangeCount {
    std::uint64_t connection = 0;
    std::int64_t count = -1;
    bool operator==(const TAdkChangeCount &) const = default;
};
bool AdkChangeCount(std::int32_t tableId, TAdkChangeCount &count);
// No error record.
std::int32_t AdkGetVersion(std::int32_t &major, std::int32_t &minor);

// --- Error texts ---

// Empty for lRc 0; else "Visma Integration felkod <lRc>: <extra> <message>."
// followed by the table part and the field part when the record names them.
// fieldNames, when given, turns a numeric field text into a caption.
QString FormatAdkError(const AdkErrorRec &err, const QString &extra, const QStringList *fieldNames = nullptr);
// The table named by the record (its file name without extension); empty for
// ADK_NO_TABLE.
QString AdkErrorTableName(const AdkErrorRec &err);
// The field named by the record; empty for ADK_NO_FIELD.
QString AdkErrorFieldName(const AdkErrorRec &err);
