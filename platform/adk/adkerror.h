#pragma once
// Result codes and error texts of the simulated ERP.
#include "platform/adkcatalog/adkapi.h"

#include <string>

namespace adksim {

enum ErrorCode : int {
    ecOk = 0,
    ecGeneral = 1,
    ecNotOpen = 2,
    ecCompanyMissing = 3,
    ecVersion = 76,
    ecSystemPath = 77,
    ecStartOfTable = ADK_ERR_START_OF_TABLE,
    ecEndOfTable = ADK_ERR_END_OF_TABLE,
    ecInvalidStruct = 101,
    ecInvalidField = 102,
    ecNoDate = ADK_ERR_NO_DATE,
    ecWrongType = 104,
    ecReadOnly = 105,
    ecTooLong = 106,
    ecDuplicateKey = 108,
    ecUnknownCustomer = 109,
    ecUnknownSupplier = 110,
    ecUnknownArticle = 111,
    ecInvalidRow = 112,
    ecInvalidSortOrder = 113,
    ecKeyMissing = 114,
    ecNotFound = ADK_ERR_NOT_FOUND,
    ecCompanyPath = 116,
    ecTableUnavailable = 117,
    ecInvalidTable = 118,
    ecInvalidValue = 119,
    ecStorage = 120,
    ecLogin = 121,
    ecNotSupported = 122,
    ecFieldWithoutName = ADK_ERR_FIELD_WITHOUT_NAME,
    ecDateConversion = ADK_ERR_DATE_CONVERSION,
    ecNoTimestampField = ADK_ERR_NO_TIMESTAMP_FIELD,
};

AdkErrorRec makeError(int code, int adkTableId = ADK_NO_TABLE, int field = ADK_NO_FIELD);
inline AdkErrorRec ok() { return makeError(ecOk); }

// Part 0 of an error text: the message of the code (UTF-8). The storage
// error's message carries SQLite's text of the last storage failure.
std::string errorMessage(int code);
// Remembers SQLite's message of a storage failure for that text; a busy or
// locked company says so.
void setStorageDetail(const std::string &sqliteMessage, int sqliteCode);

} // namespace adksim
