#pragma once
/*
 * The C interface of the ERP integration library (the "ADK"), as the ERP
 * access layer (erp/adklib) binds it at run time and as the simulated ERP
 * (platform/adk, libadk.so) exports it. Plain C types only; both sides include
 * this header, so a prototype cannot differ between caller and library.
 *
 * Library file: "libadk.so" in the ERP's program folder. Each function is
 * exported with C linkage under its plain name (AdkOpen); the Windows library
 * used decorated stdcall names (_AdkOpen@8), which remain the binding's keys:
 * the ELF name is the decorated name without the leading "_" and the "@n".
 * KVL_ADK_EXPORTS lists all 54 exports with both names.
 *
 * Conventions
 *  - Every error-reporting function returns an AdkErrorRec by value; lRc 0 is
 *    success. lDbTable == ADK_NO_TABLE means no table is involved, lField ==
 *    ADK_NO_FIELD no field (the error text then has no table / field part).
 *  - Texts are zero-terminated 8-bit Windows-1252 strings. Input texts are
 *    const char *. Output texts: the caller passes the address of a buffer
 *    pointer and the text size n; the buffer holds n + 1 bytes, and the library
 *    writes at most n characters and a terminating zero into *buffer.
 *  - Booleans are int32_t 0 / 1 (a getter's "true" is exactly 1).
 *  - Dates are the library's own int32_t date numbers, 0 = no date. They cross
 *    as text only through the conversion functions: AdkLongToDate gives and
 *    AdkDateToLong takes "yyyy-mm-dd"; AdkLongToDateTime gives and
 *    AdkDateTimeToLong takes "yyyy-mm-dd hh:mm:ss". The caller always sends
 *    these forms, whatever its locale. A text the library cannot convert is
 *    refused with lRc ADK_ERR_DATE_CONVERSION (208). The empty date is sent
 *    as "1899-12-30" ("1899-12-30 00:00:00"), which converts to 0 (no date)
 *    with lRc 0; AdkSetDate / AdkGetDate with 0 clear and report no date
 *    (AdkGetDate on an empty field: lRc ADK_ERR_NO_DATE, 103).
 *  - Record buffers and rows buffers are opaque void * handles from
 *    AdkCreateData / AdkCreateDataRow, freed with AdkDeleteStruct. A row
 *    handle from AdkGetDataRow / AdkGetData points into its rows buffer and is
 *    not freed on its own. Row indexes are 0-based.
 *  - Table ids, field indexes and sort ids are those of the catalogue
 *    (platform/adkcatalog/adkcatalog.h).
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AdkErrorRec {
    int32_t lRc;      /* error code, 0 = success */
    int32_t lDbTable; /* table involved, ADK_NO_TABLE when none */
    int32_t lField;   /* field involved, ADK_NO_FIELD when none */
    int32_t lFunction;
    int32_t lProgramPart;
} AdkErrorRec;

#define ADK_NO_TABLE 187
#define ADK_NO_FIELD 188

/* Result codes that Kvarnlink gives a meaning. */
#define ADK_ERR_START_OF_TABLE 78
#define ADK_ERR_END_OF_TABLE 79
#define ADK_ERR_NO_DATE 103
#define ADK_ERR_END_OF_TABLE_READ 107
#define ADK_ERR_NOT_FOUND 115
#define ADK_ERR_FIELD_WITHOUT_NAME 139
#define ADK_ERR_DATE_CONVERSION 208
#define ADK_ERR_NO_TIMESTAMP_FIELD 607

/* Parts of an error text (AdkGetErrorText): the message, the table's file
 * name (with extension), the field's name or index. */
#define ADK_ERRTEXT_MESSAGE 0
#define ADK_ERRTEXT_TABLE 1
#define ADK_ERRTEXT_FIELD 2

/* AdkGetCustomerPrice's currency argument. */
#define ADK_CURRENCY_CUSTOMER 0
#define ADK_CURRENCY_DOMESTIC 1
#define ADK_CURRENCY_RESULTING 2

typedef AdkErrorRec (*AdkOpenFn)(const char *systemPath, const char *companyPath);
typedef AdkErrorRec (*AdkOpenExFn)(const char *systemPath, const char *companyPath, int32_t logging);
typedef AdkErrorRec (*AdkOpen2Fn)(const char *systemPath, const char *companyPath, const char *userName,
                                  const char *password);
typedef int32_t (*AdkCloseFn)(void);
typedef void *(*AdkCreateDataFn)(int32_t tableId);
typedef void *(*AdkCreateDataRowFn)(int32_t tableId, int32_t rowCount);
typedef void *(*AdkGetDataRowFn)(void *rows, int32_t rowIndex);
typedef AdkErrorRec (*AdkResetStructFn)(void *data);
typedef AdkErrorRec (*AdkDeleteStructFn)(void *data);
typedef AdkErrorRec (*AdkLongToDateFn)(int32_t dateNumber, char **buffer, int32_t size);
typedef AdkErrorRec (*AdkDateToLongFn)(const char *text, int32_t *dateNumber);
typedef AdkErrorRec (*AdkGetStrFn)(void *data, int32_t field, char **buffer, int32_t size);
typedef AdkErrorRec (*AdkGetBoolFn)(void *data, int32_t field, int32_t *value);
typedef AdkErrorRec (*AdkGetDataFn)(void *data, int32_t field, int32_t rowIndex, void **row);
typedef AdkErrorRec (*AdkGetDoubleFn)(void *data, int32_t field, double *value);
typedef AdkErrorRec (*AdkGetDateFn)(void *data, int32_t field, int32_t *dateNumber);
typedef AdkErrorRec (*AdkSetStrFn)(void *data, int32_t field, const char *value);
typedef AdkErrorRec (*AdkSetBoolFn)(void *data, int32_t field, int32_t value);
typedef AdkErrorRec (*AdkSetDataFn)(void *data, int32_t field, void *nested);
typedef AdkErrorRec (*AdkSetDoubleFn)(void *data, int32_t field, double value);
typedef AdkErrorRec (*AdkSetDateFn)(void *data, int32_t field, int32_t dateNumber);
typedef AdkErrorRec (*AdkGetTypeFn)(void *data, int32_t field, int32_t *fieldType);
typedef AdkErrorRec (*AdkGetLengthFn)(void *data, int32_t field, int32_t *length);
typedef AdkErrorRec (*AdkGetDecimalsFn)(void *data, int32_t field, int32_t *decimals);
typedef int32_t (*AdkIsReadWriteFn)(void *data, int32_t field);
typedef AdkErrorRec (*AdkDataFn)(void *data); /* AdkAdd, AdkUpdate, AdkFirst, AdkLast, AdkNext,
                                                 AdkPrevious, AdkFind, AdkDelete */
typedef AdkErrorRec (*AdkDeleteRowFn)(void *data, int32_t rowIndex);
typedef AdkErrorRec (*AdkGetErrorTextFn)(const AdkErrorRec *error, int32_t part, char **buffer, int32_t size);
typedef AdkErrorRec (*AdkSetSortOrderFn)(void *data, int32_t sortId);
typedef AdkErrorRec (*AdkGetFieldNameFn)(int32_t tableId, int32_t field, char **buffer, int32_t size);
typedef AdkErrorRec (*AdkGetAdmSizeFn)(int32_t *programCode, char **programName, int32_t size);
typedef AdkErrorRec (*AdkDataFetchFn)(void *data, int32_t fetchRows); /* AdkFindEx, AdkNextEx,
                                         AdkPreviousEx, AdkFirstEx, AdkLastEx, AdkFind2 */
typedef AdkErrorRec (*AdkGetVatpercentOnArticleFn)(const char *articleNo, double *percent);
typedef AdkErrorRec (*AdkGetCustomerPriceFn)(const char *customerNo, const char *articleNo, double quantity,
                                             int32_t useInvoiceDiscount, int32_t useRowDiscount, int32_t includingVat,
                                             int32_t currency, double *price);
typedef AdkErrorRec (*AdkGetVariantFn)(int32_t *programCode, int32_t *secondCode, char **programName, int32_t size,
                                       const char *commonFilesFolder);
typedef AdkErrorRec (*AdkGetSieFn)(const char *fileName, int32_t kind, int32_t fromDate, int32_t toDate);
typedef AdkErrorRec (*AdkLongToDateTimeFn)(int32_t dateNumber, char **buffer, int32_t size);
typedef AdkErrorRec (*AdkDateTimeToLongFn)(const char *text, int32_t *dateNumber);
typedef AdkErrorRec (*AdkGetTimestampFieldFn)(void *data, int32_t *field);
typedef AdkErrorRec (*AdkGetBookingYearIdFn)(int32_t dateNumber, int32_t *yearId, int32_t *found);
typedef int32_t (*AdkGetVersionFn)(int32_t *major, int32_t *minor);

/* Every export: X(plain name, decorated name, function type). */
#define KVL_ADK_EXPORTS(X)                                                                                             \
    X(AdkOpen, "_AdkOpen@8", AdkOpenFn)                                                                                \
    X(AdkOpenEx, "_AdkOpenEx@12", AdkOpenExFn)                                                                         \
    X(AdkOpen2, "_AdkOpen2@16", AdkOpen2Fn)                                                                            \
    X(AdkClose, "_AdkClose@0", AdkCloseFn)                                                                             \
    X(AdkCreateData, "_AdkCreateData@4", AdkCreateDataFn)                                                              \
    X(AdkCreateDataRow, "_AdkCreateDataRow@8", AdkCreateDataRowFn)                                                     \
    X(AdkGetDataRow, "_AdkGetDataRow@8", AdkGetDataRowFn)                                                              \
    X(AdkResetStruct, "_AdkResetStruct@4", AdkResetStructFn)                                                           \
    X(AdkDeleteStruct, "_AdkDeleteStruct@4", AdkDeleteStructFn)                                                        \
    X(AdkLongToDate, "_AdkLongToDate@12", AdkLongToDateFn)                                                             \
    X(AdkDateToLong, "_AdkDateToLong@8", AdkDateToLongFn)                                                              \
    X(AdkGetStr, "_AdkGetStr@16", AdkGetStrFn)                                                                         \
    X(AdkGetBool, "_AdkGetBool@12", AdkGetBoolFn)                                                                      \
    X(AdkGetData, "_AdkGetData@16", AdkGetDataFn)                                                                      \
    X(AdkGetDouble, "_AdkGetDouble@12", AdkGetDoubleFn)                                                                \
    X(AdkGetDate, "_AdkGetDate@12", AdkGetDateFn)                                                                      \
    X(AdkSetStr, "_AdkSetStr@12", AdkSetStrFn)                                                                         \
    X(AdkSetBool, "_AdkSetBool@12", AdkSetBoolFn)                                                                      \
    X(AdkSetData, "_AdkSetData@12", AdkSetDataFn)                                                                      \
    X(AdkSetDouble, "_AdkSetDouble@16", AdkSetDoubleFn)                                                                \
    X(AdkSetDate, "_AdkSetDate@12", AdkSetDateFn)                                                                      \
    X(AdkGetType, "_AdkGetType@12", AdkGetTypeFn)                                                                      \
    X(AdkGetLength, "_AdkGetLength@12", AdkGetLengthFn)                                                                \
    X(AdkGetDecimals, "_AdkGetDecimals@12", AdkGetDecimalsFn)                                                          \
    X(AdkIsReadWrite, "_AdkIsReadWrite@8", AdkIsReadWriteFn)                                                           \
    X(AdkAdd, "_AdkAdd@4", AdkDataFn)                                                                                  \
    X(AdkUpdate, "_AdkUpdate@4", AdkDataFn)                                                                            \
    X(AdkFirst, "_AdkFirst@4", AdkDataFn)                                                                              \
    X(AdkLast, "_AdkLast@4", AdkDataFn)                                                                                \
    X(AdkNext, "_AdkNext@4", AdkDataFn)                                                                                \
    X(AdkPrevious, "_AdkPrevious@4", AdkDataFn)                                                                        \
    X(AdkFind, "_AdkFind@4", AdkDataFn)                                                                                \
    X(AdkDelete, "_AdkDelete@4", AdkDataFn)                                                                            \
    X(AdkDeleteRow, "_AdkDeleteRow@8", AdkDeleteRowFn)                                                                 \
    X(AdkGetErrorText, "_AdkGetErrorText@16", AdkGetErrorTextFn)                                                       \
    X(AdkSetSortOrder, "_AdkSetSortOrder@8", AdkSetSortOrderFn)                                                        \
    X(AdkGetFieldName, "_AdkGetFieldName@16", AdkGetFieldNameFn)                                                       \
    X(AdkGetAdmSize, "_AdkGetAdmSize@12", AdkGetAdmSizeFn)                                                             \
    X(AdkGetAdmSizeEx, "_AdkGetAdmSizeEx@12", AdkGetAdmSizeFn)                                                         \
    X(AdkFindEx, "_AdkFindEx@8", AdkDataFetchFn)                                                                       \
    X(AdkNextEx, "_AdkNextEx@8", AdkDataFetchFn)                                                                       \
    X(AdkPreviousEx, "_AdkPreviousEx@8", AdkDataFetchFn)                                                               \
    X(AdkFirstEx, "_AdkFirstEx@8", AdkDataFetchFn)                                                                     \
    X(AdkLastEx, "_AdkLastEx@8", AdkDataFetchFn)                                                                       \
    X(AdkGetVatpercentOnArticle, "_AdkGetVatpercentOnArticle@8", AdkGetVatpercentOnArticleFn)                          \
    X(AdkGetCustomerPrice, "_AdkGetCustomerPrice@36", AdkGetCustomerPriceFn)                                           \
    X(AdkGetVariant, "_AdkGetVariant@20", AdkGetVariantFn)                                                             \
    X(AdkGetSie, "_AdkGetSie@16", AdkGetSieFn)                                                                         \
    X(AdkFind2, "_AdkFind2@8", AdkDataFetchFn)                                                                         \
    X(AdkLongToDateTime, "_AdkLongToDateTime@12", AdkLongToDateTimeFn)                                                 \
    X(AdkDateTimeToLong, "_AdkDateTimeToLong@8", AdkDateTimeToLongFn)                                                  \
    X(AdkGetTimestampField, "_AdkGetTimestampField@8", AdkGetTimestampFieldFn)                                         \
    X(AdkGetBookingYearId, "_AdkGetBookingYearId@12", AdkGetBookingYearIdFn)                                           \
    X(AdkGetVersion, "_AdkGetVersion@8", AdkGetVersionFn)

/*
 * Beyond the 54: the simulated library also exports AdkGetChangeCount, which
 * the ERP's own library does not have; the binding looks it up on its own
 * and does without it when it is missing.
 *
 * AdkGetChangeCount(tableId, count): *count differs from the number given
 * before whenever the records of the table (or its rows) may have changed in
 * between: a write of this process to the table, a commit of any other
 * connection to the company, or another company opened. A reader may keep
 * what it read of the table while the number stays the same.
 */
typedef AdkErrorRec (*AdkGetChangeCountFn)(int32_t tableId, int64_t *count);
#define KVL_ADK_CHANGE_COUNT_EXPORT "AdkGetChangeCount"

#ifdef __cplusplus
}
#endif
