/*
 * Builds the error records handed to clients and turns their codes into Swedish messages. A record
 * holds only numbers, so SQLite's own text of a storage failure is kept aside by setStorageDetail
 * and joined in when errorMessage is asked for ecStorage. That detail is one text for the whole
 * process, so it must be set at the failure and read before another one replaces it.
 */
#include "platform/adk/adkerror.h"

#include <sqlite3.h>

namespace adksim {
namespace {

std::string &storageDetail()
{
    // Created on first use, so it is ready whichever other static object needs it first.
    static std::string detail;
    return detail;
}

} // namespace

void setStorageDetail(const std::string &sqliteMessage, int sqliteCode)
{
    // The low byte of an extended SQLite code is its primary code: SQLITE_BUSY_SNAPSHOT, 517,
    // masks to 5, SQLITE_BUSY. Without the mask the extended variants would miss the message about
    // another process.
    if ((sqliteCode & 0xff) == SQLITE_BUSY || (sqliteCode & 0xff) == SQLITE_LOCKED)
        storageDetail() = "företaget används av en annan process: " + sqliteMessage;
    else
        storageDetail() = sqliteMessage;
}

AdkErrorRec makeError(int code, int adkTableId, int field)
{
    AdkErrorRec e{};
    e.lRc = code;
    // Success carries no table or field, even when the caller passed them.
    e.lDbTable = code == ecOk ? ADK_NO_TABLE : adkTableId;
    e.lField = code == ecOk ? ADK_NO_FIELD : field;
    e.lFunction = 0;
    e.lProgramPart = 0;
    return e;
}

std::string errorMessage(int code)
{
    switch (code) {
    case ecOk: return "";
    case ecGeneral: return "Ett okänt fel har inträffat";
    case ecNotOpen: return "Inget företag är öppnat";
    case ecCompanyMissing: return "Företaget kunde inte öppnas";
    case ecVersion: return "Företaget har skapats med en annan version av programmet";
    case ecSystemPath: return "Sökvägen till systemfilerna finns inte";
    case ecStartOfTable: return "Början av tabellen";
    case ecEndOfTable: return "Slutet av tabellen";
    case ecInvalidStruct: return "Ogiltig datastruktur";
    case ecInvalidField: return "Ogiltigt fältnummer";
    case ecNoDate: return "Fältet innehåller inget datum";
    case ecWrongType: return "Fältet har fel typ för funktionen";
    case ecReadOnly: return "Fältet är skrivskyddat";
    case ecTooLong: return "Texten är för lång för fältet";
    case ecDuplicateKey: return "Posten finns redan";
    case ecUnknownCustomer: return "Kunden finns inte";
    case ecUnknownSupplier: return "Leverantören finns inte";
    case ecUnknownArticle: return "Artikeln finns inte";
    case ecInvalidRow: return "Ogiltigt radnummer";
    case ecInvalidSortOrder: return "Sorteringsordningen kan inte användas på tabellen";
    case ecKeyMissing: return "Nyckelfältet saknar värde";
    case ecNotFound: return "Posten hittades inte";
    case ecCompanyPath: return "Sökvägen till företaget är felaktig";
    case ecTableUnavailable: return "Tabellen är inte tillgänglig i denna programversion";
    case ecInvalidTable: return "Ogiltigt tabellnummer";
    case ecInvalidValue: return "Ogiltigt värde";
    case ecStorage:
        // The detail is looked up now, not when the record was made, so an old ecStorage record
        // shows the latest failure. Before a detail is set, the plain message is used.
        return storageDetail().empty() ? "Fel i företagets databas"
                                       : "Fel i företagets databas (" + storageDetail() + ")";
    case ecLogin: return "Felaktigt användarnamn eller lösenord";
    case ecNotSupported: return "Funktionen stöds inte";
    case ecFieldWithoutName: return "Fältet saknar namn";
    case ecDateConversion: return "Datumet kunde inte konverteras";
    case ecNoTimestampField: return "Tabellen saknar tidsstämpel";
    // A code without a text of its own still shows its number.
    default: return "Fel " + std::to_string(code);
    }
}

} // namespace adksim
