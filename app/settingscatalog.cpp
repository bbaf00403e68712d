/*
 * Describes as data the tables that hold the program's settings: their fields, sizes, defaults and
 * secret marks, and the section or file each belongs to. The lists are built once, at first use,
 * and then handed out by const reference. Find() looks a description up by name, CreateTable()
 * turns it into an empty data set with its index, and AssignDefaults() writes the defaults into
 * the data set's current record. CreateTable() comes before AssignDefaults(), which looks up by
 * name the fields the former adds.
 */
#include "app/settingscatalog.h"

#include "platform/dataset/clientdataset.h"

namespace {

using Field = TSettingsCatalog::Field;
using Table = TSettingsCatalog::Table;

// These short makers fill a Field by position: name, type, size, default, secret. A change to the
// order of Field's members must be followed in all six. A default is given as text whatever the
// type and is converted only in AssignDefaults(); null means the field has none.
Field S(const char *name, int size, const char *def = nullptr) { return {name, ftString, size, def, false}; }
// The default is a number in text form, such as "10" or "-32". Text that is no number still
// compiles and turns into 0 when it is assigned.
Field I(const char *name, const char *def = nullptr) { return {name, ftInteger, 0, def, false}; }
// Takes no default, so AssignDefaults() passes these fields by.
Field L(const char *name) { return {name, ftLargeint, 0, nullptr, false}; }
// Only the exact text "true" gives a true default; "True" or "1" would be assigned as false.
Field B(const char *name, const char *def = nullptr) { return {name, ftBoolean, 0, def, false}; }
// Default and size come in the opposite order to S(): a size alone is written M(name, nullptr,
// 2048). The size stays in the description, since CreateTable() passes a size on for string fields
// only.
Field M(const char *name, const char *def = nullptr, int size = 0) { return {name, ftMemo, size, def, false}; }
// The one maker that sets the secret mark. It takes no default, so a password can't get one from
// the catalogue.
Field P(const char *name, int size) { return {name, ftString, size, nullptr, true}; }

// Makes a table that belongs to a named section. It sets neither a file name nor an index; the
// fields keep the order they are written in, which is also the order CreateTable() adds them in.
Table section(const char *name, const char *section, std::vector<Field> fields)
{
    Table t{name};
    t.section = section;
    t.fields = std::move(fields);
    return t;
}

// Makes a table that belongs to a file of its own instead of a section. An index is not a
// parameter here: a table that needs one gets it set on the returned value before it goes into the
// list.
Table file(const char *name, const char *fileName, bool header, std::vector<Field> fields)
{
    Table t{name};
    t.fileName = fileName;
    t.header = header;
    t.fields = std::move(fields);
    return t;
}

// Table names must stay unique across this list, the file tables and the constants table, also
// when case is ignored: Find() returns the first match, so a second table of the same name could
// never be reached by it. Field names need to be unique only within their table; SELECTION_TYPE,
// for one, occurs in several.
std::vector<Table> makeSectionTables()
{
    std::vector<Table> t;
    // One of the two tables with secret fields: both passwords are made with P(), which makes
    // hasSecrets() true for the whole table. CompanySQLAuthMode has the only default here; the
    // other fields are left alone by AssignDefaults().
    t.push_back(section("InstallningarCDS", "general",
                        {
                            S("SPCSPathSRC", 1024),
                            S("SPCSPathDEST", 1024),
                            I("METHOD_OF_SELECTION_ORDER"),
                            I("METHOD_OF_SELECTION_INVOICE"),
                            I("METHOD_OF_SELECTION_ARTICLES"),
                            S("ImportSource", 1024),
                            B("ON_ORDER_EXPORT"),
                            B("DEBUG_MODE"),
                            I("DEBUG_LOG_LEVEL_SCREEN"),
                            I("DEBUG_LOG_LEVEL_LOGFILE"),
                            S("DEBUG_LOG_TO_FILE", 1024),
                            S("LastWebUpdate", 16),
                            S("WebUpdateURL", 1024),
                            S("FORCED_WORKFOLDER", 1024),
                            S("CompanyUsername", 30),
                            P("CompanyPassword", 30),
                            S("CompanySQLUsername", 255),
                            P("CompanySQLPassword", 255),
                            I("CompanySQLAuthMode", "0"),
                        }));
    // The selection type is text while the file management type is a number, a pattern the other
    // export tables follow. Writing one as if it were the other would go through a conversion.
    t.push_back(section("CDSExportArticlesPrefs", "exportarticles",
                        {
                            S("SELECTION_TYPE", 50),
                            I("FILE_MANAGEMENT_TYPE"),
                            S("FILE_MANAGEMENT_TMPL", 256),
                            I("SELECTION_INTERVAL_START"),
                            I("SELECTION_INTERVAL_STOP"),
                            S("FILE_DATE_FORMAT", 30),
                            S("FILE_ARTNR_FORMAT", 30),
                            S("FILE_IDENTITY_FORMAT", 30),
                            M("SELECTION_SQL"),
                            B("INCLUDE_PACKAGE_ARTICLES"),
                            I("INCLUDE_ACCOUNTING_CODES"),
                            I("INCLUDE_ARTICLE_TRANSLATIONS"),
                            I("MAX_ITEMS"),
                        }));
    // The names carry the prefix BEST_, so code written for the unprefixed export tables can't
    // find its fields here. BEST_INCLUDES_FTG_INFO is an integer, although the two BEST_INCLUDES_
    // fields for articles and customers are Boolean.
    t.push_back(section("CDSExportBestPrefs", "exportbest",
                        {
                            S("BEST_SELECTION_TYPE", 50),
                            I("BEST_FILE_MANAGEMENT_TYPE"),
                            S("BEST_FILE_MANAGEMENT_TMPL", 256, "Best_$exportdatum.xml"),
                            I("BEST_SELECTION_INTERVAL_START"),
                            I("BEST_SELECTION_INTERVAL_STOP"),
                            B("BEST_INCLUDES_ARTICLES"),
                            B("BEST_INCLUDES_CUSTOMERS"),
                            S("BEST_FILE_DATE_FORMAT", 30),
                            S("BEST_FILE_ORDERNR_FORMAT", 30),
                            S("BEST_FILE_IDENTITY_FORMAT", 30),
                            I("BEST_FILE_INTERVAL_TYPE"),
                            M("BEST_SELECTION_SQL"),
                            I("BEST_INCLUDES_FTG_INFO"),
                            I("BEST_MARK_PRINTED"),
                        }));
    // INCLUDES_FTG_INFO is an integer here but Boolean under the same name in the order and offer
    // exports, so code shared between these tables has to go by the field's type and not by its
    // name.
    t.push_back(section("CDSExportCustomersPrefs", "exportcustomers",
                        {
                            S("SELECTION_TYPE", 50),
                            I("FILE_MANAGEMENT_TYPE"),
                            S("FILE_MANAGEMENT_TMPL", 256),
                            I("SELECTION_INTERVAL_START"),
                            I("SELECTION_INTERVAL_STOP"),
                            S("FILE_DATE_FORMAT", 30),
                            S("FILE_CUSTNR_FORMAT", 30),
                            S("FILE_IDENTITY_FORMAT", 30),
                            M("SELECTION_SQL"),
                            I("INCLUDES_PRICE_LIST"),
                            I("INCLUDES_FTG_INFO"),
                            I("INCLUDES_ART_INFO"),
                            I("INCLUDES_PRICELIST_META_DATA"),
                        }));
    // The default query returns kontaktid under the column name key. The default file name has no
    // $ part, unlike Best_$exportdatum.xml of the purchase order export.
    t.push_back(section("CDSExportContactsPrefs", "exportcontacts",
                        {
                            S("SELECTION_TYPE", 50),
                            I("FILE_MANAGEMENT_TYPE"),
                            S("FILE_MANAGEMENT_TMPL", 256, "kontakter.xml"),
                            I("SELECTION_INTERVAL_START"),
                            I("SELECTION_INTERVAL_STOP"),
                            S("FILE_DATE_FORMAT", 30),
                            S("FILE_CUSTNR_FORMAT", 30),
                            S("FILE_IDENTITY_FORMAT", 30),
                            M("SELECTION_SQL", " select kontaktid as [key] from kontakt "),
                            I("INCLUDES_FTG_INFO"),
                        }));
    // Has the same selection and file fields as the customer export, with FILE_SUPPLIER_FORMAT in
    // place of FILE_CUSTNR_FORMAT, but none of its INCLUDES_ fields.
    t.push_back(section("CDSExportSuppliersPrefs", "exportsuppliers",
                        {
                            S("SELECTION_TYPE", 50),
                            I("FILE_MANAGEMENT_TYPE"),
                            S("FILE_MANAGEMENT_TMPL", 256),
                            I("SELECTION_INTERVAL_START"),
                            I("SELECTION_INTERVAL_STOP"),
                            S("FILE_DATE_FORMAT", 30),
                            S("FILE_SUPPLIER_FORMAT", 30),
                            S("FILE_IDENTITY_FORMAT", 30),
                            M("SELECTION_SQL"),
                        }));
    // ORDER_SELECTION_TYPE is a text that tells how orders are picked: with "SQL" the query goes
    // in ORDER_SELECTION_SQL, as the screenshot program sets it. INCLUDES_FTG_INFO lacks the
    // ORDER_ prefix of the other fields and must be looked up without it.
    t.push_back(section("CDSExportOrderPrefs", "exportorders",
                        {
                            S("ORDER_SELECTION_TYPE", 50),
                            I("ORDER_FILE_MANAGEMENT_TYPE"),
                            S("ORDER_FILE_MANAGEMENT_TMPL", 256),
                            I("ORDER_SELECTION_INTERVAL_START"),
                            I("ORDER_SELECTION_INTERVAL_STOP"),
                            B("ORDER_INCLUDES_ARTICLES"),
                            B("ORDER_INCLUDES_CUSTOMERS"),
                            S("ORDER_FILE_DATE_FORMAT", 30),
                            S("ORDER_FILE_ORDERNR_FORMAT", 30),
                            B("ORDER_PRINT_ON_EXPORT"),
                            B("ORDER_PLOCKLISTA_ON_EXPORT"),
                            S("ORDER_FILE_IDENTITY_FORMAT", 30),
                            I("ORDER_FILE_INTERVAL_TYPE"),
                            M("ORDER_SELECTION_SQL"),
                            B("INCLUDES_FTG_INFO"),
                            I("ORDER_INCLUDES_KOLLI"),
                            I("ORDER_FS_ON_EXPORT"),
                        }));
    // The order export's settings without the ORDER_ prefix, less ORDER_PLOCKLISTA_ON_EXPORT and
    // ORDER_INCLUDES_KOLLI. The two tables are separate, so a setting added to one does not appear
    // in the other.
    t.push_back(section("CDSExportOfferPrefs", "exportoffers",
                        {
                            S("SELECTION_TYPE", 50),
                            I("FILE_MANAGEMENT_TYPE"),
                            S("FILE_MANAGEMENT_TMPL", 256),
                            I("SELECTION_INTERVAL_START"),
                            I("SELECTION_INTERVAL_STOP"),
                            B("INCLUDES_ARTICLES"),
                            B("INCLUDES_CUSTOMERS"),
                            S("FILE_DATE_FORMAT", 30),
                            S("FILE_ORDERNR_FORMAT", 30),
                            B("PRINT_ON_EXPORT"),
                            S("FILE_IDENTITY_FORMAT", 30),
                            I("FILE_INTERVAL_TYPE"),
                            M("SELECTION_SQL"),
                            B("INCLUDES_FTG_INFO"),
                            I("FS_ON_EXPORT"),
                        }));
    // Three names lack the INVOICE_ prefix: INCLUDES_FTG_INFO, EXPORT_START_VALUE and
    // EXPORT_START_QUERY. The start query is a string of at most 1024, while INVOICE_SELECTION_SQL
    // is a memo, which gets no size limit from the catalogue.
    t.push_back(section("CDSExportInvoicesPrefs", "exportinvoices",
                        {
                            S("INVOICE_SELECTION_TYPE", 50),
                            I("INVOICE_FILE_MANAGEMENT_TYPE"),
                            S("INVOICE_FILE_MANAGEMENT_TMPL", 256),
                            I("INVOICE_SELECTION_INTERVAL_START"),
                            I("INVOICE_SELECTION_INTERVAL_STOP"),
                            B("INVOICE_INCLUDES_CUSTOMERS"),
                            B("INVOICE_INCLUDES_ARTICLES"),
                            S("INVOICE_FILE_DATE_FORMAT", 30),
                            S("INVOICE_FILE_INVOICE_FORMAT", 30),
                            S("INVOICE_FILE_IDENTITY_FORMAT", 30),
                            M("INVOICE_SELECTION_SQL"),
                            I("INCLUDES_FTG_INFO"),
                            I("INVOICE_SET_PRINTED"),
                            S("EXPORT_START_VALUE", 30),
                            S("EXPORT_START_QUERY", 1024),
                        }));
    // The only export section without a FILE_IDENTITY_FORMAT; the table of running numbers below
    // has no counter named for price lists either.
    t.push_back(section("CDSExportPricelistsPrefs", "exportpricelists",
                        {
                            S("SELECTION_TYPE", 50),
                            I("FILE_MANAGEMENT_TYPE"),
                            S("FILE_MANAGEMENT_TMPL", 256),
                            I("SELECTION_INTERVAL_START"),
                            I("SELECTION_INTERVAL_STOP"),
                            S("FILE_DATE_FORMAT", 30),
                            M("SELECTION_SQL"),
                            B("EXCLUDE_ZERO_PRICE"),
                        }));
    // Repeats the three INCLUDE_ fields of the article export with the same names and types; they
    // are values of this table alone and don't follow the article export's.
    t.push_back(section("CDSExportAccountingPlanPrefs", "exportaccountplan",
                        {
                            S("SELECTION_TYPE", 50),
                            I("FILE_MANAGEMENT_TYPE"),
                            S("FILE_MANAGEMENT_TMPL", 256, "kontoplan.xml"),
                            I("SELECTION_INTERVAL_START"),
                            I("SELECTION_INTERVAL_STOP"),
                            S("FILE_DATE_FORMAT", 30),
                            S("FILE_IDENTITY_FORMAT", 30),
                            M("SELECTION_SQL"),
                            B("INCLUDE_PACKAGE_ARTICLES"),
                            I("INCLUDE_ACCOUNTING_CODES"),
                            I("INCLUDE_ARTICLE_TRANSLATIONS"),
                        }));
    // The prefix is SUPINV_ here but SUPINVOICE or SUPINVOIC in the import table, so a field name
    // can't be carried over from one direction to the other.
    t.push_back(section("CDSExportSupplierInvoicePrefs", "exportsupplierinvoices",
                        {
                            S("SUPINV_SELECTION_TYPE", 50),
                            I("SUPINV_FILE_MANAGEMENT_TYPE"),
                            S("SUPINV_FILE_MANAGEMENT_TMPL", 256),
                            I("SUPINV_SELECTION_INTERVAL_START"),
                            I("SUPINV_SELECTION_INTERVAL_STOP"),
                            B("SUPINV_INCLUDES_SUPPLIERS"),
                            S("SUPINV_FILE_DATE_FORMAT", 30),
                            S("SUPINV_FILE_SUPINV_FORMAT", 30),
                            S("SUPINV_FILE_IDENTITY_FORMAT", 30),
                            M("SUPINV_SELECTION_SQL"),
                        }));
    // The index default is negative; AssignDefaults() reads it with its sign, so "-32" is stored
    // as -32.
    t.push_back(section("CDSImportAgreementPrefs", "importagreements",
                        {
                            I("ON_AGREEMENT_EXIST"),
                            I("ON_AGREEMENT_DOES_NOT_EXIST"),
                            I("AGREEMENT_ROWS_MANAGEMENT"),
                            I("SEARCH_AGREEMENT_MODE"),
                            I("SEARCH_AGREEMENT_CDX", "-32"),
                            M("SEARCH_AGREEMENT_SQL", " select doknr from avtal where ... "),
                        }));
    // Of the search settings only the index number has a default. SEARCH_ARTICLE_MODE and
    // SEARCH_ARTICLE_SQL stay as the record has them until something else sets them.
    t.push_back(section("CDSImportArticlesPrefs", "importarticles",
                        {
                            I("ON_ARTICLE_EXIST"),
                            I("ON_ARTICLE_DOES_NOT_EXIST"),
                            I("SEARCH_ARTICLE_MODE"),
                            I("SEARCH_ARTICLE_CDX", "17"),
                            M("SEARCH_ARTICLE_SQL"),
                            S("SUPPLIER_NUMBER", 16),
                        }));
    // The default sits on the "does not exist" choice, where the order, offer, invoice and
    // supplier invoice imports have theirs on the "exists" choice. The screenshot program sets
    // ON_BEST_DOES_NOT_EXIST to 0 before its demo import, so it does not run on this default.
    t.push_back(section("CDSImportBestPrefs", "importbest",
                        {
                            I("ON_BEST_EXIST"),
                            I("ON_BEST_DOES_NOT_EXIST", "1"),
                            I("BEST_ROWS_MANAGEMENT"),
                            B("IGNORE_EMPTY_TEXTROWS", "true"),
                            I("SEARCH_MODE"),
                            I("SEARCH_CDX"),
                            M("SEARCH_SQL"),
                        }));
    t.push_back(section("CDSImportCustomersPrefs", "importcustomers",
                        {
                            I("ON_CUSTOMER_EXISTS"),
                            I("ON_CUSTOMER_DOES_NOT_EXIST"),
                            I("SEARCH_CUSTOMER_MODE"),
                            M("SEARCH_CUSTOMER_SQL"),
                            I("SEARCH_CUSTOMER_CDX", "1"),
                            I("FORCE_IGNORE_ORGNR"),
                        }));
    t.push_back(section("CDSImportSuppliersPrefs", "importsuppliers",
                        {
                            I("ON_SUPPLIER_EXISTS"),
                            I("ON_SUPPLIER_DOES_NOT_EXIST"),
                            I("SEARCH_SUPPLIER_MODE"),
                            I("SEARCH_SUPPLIER_CDX", "3"),
                            M("SEARCH_SUPPLIER_SQL"),
                        }));
    // ON_IMPORT_RUN_RULE holds the name of a rule, and its size of 50 equals that of RuleName in
    // the Rules table, so a full-length name fits; keep the two in step. The default query reads
    // the same table, oof, as the offer import and differs in doktyp, 'O' here and 'OF' there. It
    // takes the value searched for as :param1.
    t.push_back(
        section("CDSImportOrderPrefs", "importorders",
                {
                    I("ON_ORDER_EXIST", "1"),
                    I("ON_ORDER_DOES_NOT_EXIST"),
                    I("ORDER_ROWS_MANAGEMENT"),
                    B("ON_IMPORT_SET_PRINTED"),
                    B("ON_IMPORT_SET_DELIVERED"),
                    S("ON_IMPORT_RUN_RULE", 50),
                    B("ON_IMPORT_SET_NOT_DONE"),
                    B("IGNORE_EMPTY_TEXTROWS", "true"),
                    I("SEARCH_ORDER_MODE"),
                    I("SEARCH_ORDER_CDX", "10"),
                    M("SEARCH_ORDER_SQL", "select doknr from oof where doktyp='O' and doknr = val ( :param1 ) "),
                    I("ON_UPDATE_GUESS_ROW"),
                    I("CHECK_CUSTOMER_ON_IMPORT", "1"),
                    I("ON_IMPORT_SET_PICKLIST"),
                }));
    // Close to the order import but with unprefixed names: ON_EXIST here is ON_ORDER_EXIST there.
    // The doktyp='OF' condition in the default query keeps orders, which lie in the same table,
    // out of the search.
    t.push_back(section("CDSImportOffersPrefs", "importoffers",
                        {
                            I("ON_EXIST", "1"),
                            I("ON_DOES_NOT_EXIST"),
                            I("ROWS_MANAGEMENT"),
                            B("ON_IMPORT_SET_PRINTED"),
                            B("ON_IMPORT_SET_DELIVERED"),
                            S("ON_IMPORT_RUN_RULE", 50),
                            B("ON_IMPORT_SET_NOT_DONE"),
                            B("IGNORE_EMPTY_TEXTROWS", "true"),
                            I("SEARCH_MODE"),
                            I("SEARCH_CDX", "10"),
                            M("SEARCH_SQL", "select doknr from oof where doktyp='OF' and doknr = val ( :param1 ) "),
                        }));
    // ON_IMPORT_SET_PRINTED is an integer here but Boolean in the order, offer and delivery note
    // imports. A Boolean default text such as "true" would become 0 in this field.
    t.push_back(section("CDSImportInvoicesPrefs", "importinvoices",
                        {
                            I("ON_INVOICE_EXIST", "1"),
                            I("ON_INVOICE_DOES_NOT_EXIST"),
                            I("INVOICE_ROWS_MANAGEMENT"),
                            I("SEARCH_INVOICE_MODE"),
                            I("SEARCH_INVOICE_CDX", "13"),
                            M("SEARCH_INVOICE_SQL"),
                            I("ON_IMPORT_SET_PRINTED"),
                            I("UPDATE_IGNORES_PRINTED"),
                        }));
    // Two fields are spelled ON_SUPINVOIC_ and two ON_SUPINVOICE_. The names are the lookup keys,
    // and the screenshot program sets ON_SUPINVOIC_GUESS_BESTROW and ON_SUPINVOIC_ARTICLE_BASIS by
    // exactly these spellings, so a change here has to be made at such callers too.
    t.push_back(section("CDSImportSupplierInvoicePrefs", "importsupplierinvoices",
                        {
                            I("ON_SUPINVOICE_EXIST", "1"),
                            I("ON_SUPINVOICE_DOES_NOT_EXIST"),
                            I("SUPINVOICE_ROWS_MANAGEMENT"),
                            B("ON_SUPINVOIC_GUESS_BESTROW"),
                            I("ON_SUPINVOIC_ARTICLE_BASIS"),
                        }));
    // The three search fields have the same names, and the index the same default of 13, as in the
    // invoice import. They are still settings of their own: changing how invoices are found there
    // leaves payments as they were.
    t.push_back(section("CDSImportCustomerPaymentsPrefs", "importcustomerpayments",
                        {
                            I("SEARCH_INVOICE_MODE"),
                            I("SEARCH_INVOICE_CDX", "13"),
                            M("SEARCH_INVOICE_SQL"),
                            I("ON_INVOICE_DOES_NOT_EXIST"),
                            I("ON_ERROR_CONTINUE"),
                        }));
    // Has no search fields, unlike the customer and supplier imports, so code that loops over
    // import tables can't count on finding a search mode in each.
    t.push_back(section("CDSImportProjectPrefs", "importprojects",
                        {
                            S("ON_IMPORT_RUN_RULE", 50),
                            I("ON_PROJECT_EXISTS"),
                            I("ON_PROJECT_DOES_NOT_EXIST"),
                        }));
    // Unlike the earlier import tables, this one and the five that follow have names without the
    // ending Prefs. Find() compares whole names, so the ending must not be added when looking them
    // up.
    t.push_back(section("CDSImportContacts", "importcontacts",
                        {
                            I("ON_ITEM_EXIST"),
                            I("ON_ITEM_DOES_NOT_EXIST"),
                            I("SEARCH_MODE"),
                            I("SEARCH_CDX"),
                            M("SEARCH_SQL"),
                        }));
    // Has the same fields as the table for the other direction below; the index default is what
    // differs, 104 here and 103 there.
    t.push_back(section("CDSImportManualDeliveryIn", "importmanualdeliveryin",
                        {
                            I("ON_EXIST"),
                            I("ON_DOES_NOT_EXIST"),
                            I("SEARCH_MODE"),
                            I("SEARCH_CDX", "104"),
                            M("SEARCH_SQL"),
                            I("ON_ERROR_CONTINUE"),
                        }));
    t.push_back(section("CDSImportManualDeliveryOut", "importmanualdeliveryout",
                        {
                            I("ON_EXIST"),
                            I("ON_DOES_NOT_EXIST"),
                            I("SEARCH_MODE"),
                            I("SEARCH_CDX", "103"),
                            M("SEARCH_SQL"),
                            I("ON_ERROR_CONTINUE"),
                        }));
    // The offer import's fields plus ON_ERROR_CONTINUE, but without any default.
    // IGNORE_EMPTY_TEXTROWS in particular is not set to true by AssignDefaults() here, as it is
    // for purchase orders, orders and offers.
    t.push_back(section("CDSImportInkFS", "importdeliverynote",
                        {
                            I("ON_EXIST"),
                            I("ON_DOES_NOT_EXIST"),
                            I("ROWS_MANAGEMENT"),
                            B("ON_IMPORT_SET_PRINTED"),
                            B("ON_IMPORT_SET_DELIVERED"),
                            S("ON_IMPORT_RUN_RULE", 50),
                            B("ON_IMPORT_SET_NOT_DONE"),
                            B("IGNORE_EMPTY_TEXTROWS"),
                            I("SEARCH_MODE"),
                            I("SEARCH_CDX"),
                            M("SEARCH_SQL"),
                            I("ON_ERROR_CONTINUE"),
                        }));
    t.push_back(section("CDSImportPurchasePrices", "importpurchaseprices",
                        {
                            I("ON_PP_EXIST"),
                            I("ON_PP_DOES_NOT_EXIST"),
                        }));
    // Holds two pairs of choices, one named SP and one SPLIST, so the "exists" answer for the
    // first does not settle the second.
    t.push_back(section("CDSImportSalesPrices", "importsalesprices",
                        {
                            I("ON_SP_EXIST"),
                            I("ON_SP_DOES_NOT_EXIST"),
                            I("ON_SPLIST_EXIST"),
                            I("ON_SPLIST_DOES_NOT_EXIST"),
                            I("CLEAR_OLD_QTY_PRICES"),
                        }));
    // The second table with a secret field. TIDDBPassword is made with P(), so code that asks
    // hasSecrets() treats this section like the general one.
    t.push_back(section("CDSTidPrefs", "visma_tid_settings",
                        {
                            S("TIDDBServer", 128),
                            S("TIDDBName", 128),
                            S("TIDDBUser", 64),
                            P("TIDDBPassword", 64),
                            B("TIDActivated"),
                            I("TIDDefaultUserId"),
                        }));
    // Running numbers are 64-bit, so they can pass 2147483647, the limit of an integer field. None
    // has a default: AssignDefaults() changes nothing in this table and can't set a counter back.
    t.push_back(section("CDSLopnr", "identities",
                        {
                            L("LOPNR_EXPORT_ORDER"),
                            L("LOPNR_EXPORT_ARTIKLAR"),
                            L("LOPNR_EXPORT_FAKTUROR"),
                            L("LOPNR_EXPORT_LEVFAKTURA"),
                            L("LOPNR_EXPORT_LEVERANTORER"),
                            L("LOPNR_EXPORT_BEST"),
                            L("LOPNR_EXPORT_KUNDER"),
                            L("LOPNR_EXPORT_OFFER"),
                            // Counters of the supplier-invoice, contact and account-plan file names.
                            L("LOPNR_EXPORT_SUPINV"),
                            L("LOPNR_EXPORT_KONTAKTER"),
                            L("LOPNR_EXPORT_ACCOUNTPLAN"),
                        }));
    return t;
}

// Tables that can hold many records, such as one per query or rule, each with a file to itself.
// Two of them are built in a variable first, because file() has no parameters for an index.
std::vector<Table> makeFileTables()
{
    std::vector<Table> t;
    // The memo's 2048 is a figure in the description only: CreateTable() gives the data set size 0
    // for it, so the data set does not learn of that length.
    Table sql = file("CDSExportSQLPrefs", "sqlqueries.txt", false,
                     {
                         S("SQL_QUERY_NAME", 50),
                         M("SQL_QUERY", nullptr, 2048),
                         S("SQL_FILE_MANAGEMENT_TMPL", 1024),
                         S("SQL_FILE_DATE_FORMAT", 30),
                         B("SQL_INCLUDE_METADATA"),
                     });
    // The query name is the key. The index is unique, so two queries can't share a name.
    sql.indexName = "ixSqlQueryName";
    sql.indexFields = "SQL_QUERY_NAME";
    sql.indexUnique = true;
    // The variable is moved from here and must not be used after this line.
    t.push_back(std::move(sql));
    t.push_back(file("Rules", "rules.txt", false,
                     {
                         S("RuleName", 50),
                         S("RULE_DESCRIPTION", 1024),
                         I("RULE_IMPORT_OR_EXPORT"),
                     }));
    // Items are tied to their rule by the rule's name, not by a number, so renaming a rule means
    // renaming it in its items as well. RULE_ITEM_NAME is an integer in spite of its name.
    Table items = file("RuleItems", "ruleitems.txt", false,
                       {
                           S("rulename", 30),
                           I("RULE_ITEM_NAME"),
                           S("RULE_ITEM_DESCRIPTION", 255),
                           S("RULE_ITEM_PLUGIN_TYPE", 30),
                           S("RULE_ITEM_PLUGIN_NAME", 255),
                           I("RULE_ITEM_ORDER"),
                       });
    // Sorts the items by rule and, within a rule, by step. The screenshot program's items 1204,
    // 877 and 2315 have the orders 1, 2 and 3 and so come in that sequence, not by their numbers.
    // Uniqueness is not asked for, unlike for the query names.
    items.indexName = "ixRuleItems";
    items.indexFields = "rulename;rule_item_order";
    t.push_back(std::move(items));
    // The only table described with header true.
    t.push_back(file("CDSExportCustomerPricelistData", "exportcustomerpricelist.txt", true,
                     {
                         S("customernumber", 30),
                         S("customername", 60),
                         L("lopnr"),
                         S("agreementref", 30),
                     }));
    return t;
}

// Kept apart from the file tables although it also has a file, so code that walks FileTables()
// does not meet it. Find() therefore needs a step of its own for it.
Table makeConstantsTable()
{
    return file("CDSTables", "ooi.table", false,
                {
                    S("const_table", 256),
                    S("const_string", 256),
                    I("const_value"),
                    S("const_title", 256),
                });
}

} // namespace

// Tells whether a table needs the handling of secrets at all, by looking for one marked field; a
// table without fields gives false.
bool TSettingsCatalog::Table::hasSecrets() const
{
    for (const Field &f : fields)
        if (f.secret)
            return true;
    return false;
}

// Compares without regard to case, so "companypassword" finds CompanyPassword. The result points
// into the table's own field list: it is null when no name matches, and it is valid only as long
// as that table is neither destroyed nor given other fields.
const TSettingsCatalog::Field *TSettingsCatalog::Table::field(const QString &fieldName) const
{
    for (const Field &f : fields)
        if (fieldName.compare(QLatin1String(f.name), Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

const std::vector<Table> &TSettingsCatalog::SectionTables()
{
    // Built by the first call, once even when several threads call at the same time, and kept
    // until the program ends. References and pointers into the list, such as those Find() returns,
    // stay valid for that time because nothing adds to it afterwards.
    static const std::vector<Table> tables = makeSectionTables();
    return tables;
}

const std::vector<Table> &TSettingsCatalog::FileTables()
{
    static const std::vector<Table> tables = makeFileTables();
    return tables;
}

const Table &TSettingsCatalog::ConstantsTable()
{
    // The same build at first use as for the two lists, so the order in which other static objects
    // start does not matter.
    static const Table table = makeConstantsTable();
    return table;
}

// Searches the section tables, then the file tables, then the constants table, ignoring case. Null
// means that the name is not in the catalogue, which a caller must check before it uses the
// result.
const Table *TSettingsCatalog::Find(const QString &tableName)
{
    // Goes through pointers to the two lists, so neither is copied; a pointer into a copy would
    // dangle as soon as this function returned.
    for (const auto *list : {&SectionTables(), &FileTables()})
        for (const Table &t : *list)
            if (tableName.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0)
                return &t;
    if (tableName.compare(QLatin1String(ConstantsTable().name), Qt::CaseInsensitive) == 0)
        return &ConstantsTable();
    return nullptr;
}

// Expects a data set without fields, since it adds the table's own to whatever is there. The order
// matters: fields first, as the data set is created from them, and the index last, as it refers to
// those fields. No record is added and no default set.
void TSettingsCatalog::CreateTable(TClientDataSet &dataSet, const Table &table)
{
    // The data set gets the catalogue's name, so its description can be found again with Find().
    // Names are read as Latin-1 here and in the lookups and should therefore stay plain ASCII.
    dataSet.SetName(QLatin1String(table.name));
    // Only a string field passes its size on: CompanyUsername gets 30, while SQL_QUERY, a memo
    // described with 2048, gets 0 like the integers.
    for (const Field &f : table.fields)
        dataSet.AddField(QLatin1String(f.name), f.type, f.type == ftString ? f.size : 0);
    dataSet.CreateDataSet();
    // A table without an index name skips this and keeps the order its records are added in.
    if (table.indexName) {
        dataSet.AddIndex(QLatin1String(table.indexName), QLatin1String(table.indexFields),
                         table.indexUnique ? TIndexOptions(ixUnique) : TIndexOptions());
        // Adding an index does not put it to use; naming it as the current one does, and the
        // records then come in its order.
        dataSet.SetIndexName(QLatin1String(table.indexName));
    }
}

// Works on the data set's current record and neither opens it for editing nor posts it: both are
// left to the caller. A value already in a field with a default is overwritten, so stored settings
// have to be read in after this call, not before.
void TSettingsCatalog::AssignDefaults(TClientDataSet &dataSet, const Table &table)
{
    for (const Field &f : table.fields) {
        // Null means no default, which differs from a default of 0 or false: the field is not
        // touched at all.
        if (!f.defaultValue)
            continue;
        TField *field = dataSet.FieldByName(QLatin1String(f.name));
        // Read as UTF-8, unlike the names, so a default may hold Swedish letters.
        const QString value = QString::fromUtf8(f.defaultValue);
        switch (f.type) {
        // Exact and case-sensitive: any other text than "true" stores false and reports nothing.
        case ftBoolean: field->SetAsBoolean(value == QLatin1String("true")); break;
        case ftInteger:
        // Both integer types share the 64-bit conversion: "104" becomes 104, and text that can't
        // be read becomes 0 without an error. A default for an ordinary integer field must itself
        // fit in 32 bits.
        case ftLargeint: field->SetAsLargeInt(value.toLongLong()); break;
        // Strings and memos end up here with their text unchanged, leading and trailing blanks
        // included, as in the default contact query. A new field type also lands here until it
        // gets a case of its own.
        default: field->SetAsString(value); break;
        }
    }
}
