/*
 * Keeps one table that pairs the text of each script declaration with the C++ operation behind it,
 * and gives it out either registered with an engine or as plain texts. The table is built anew for
 * each request, so both outputs come from the same entries. When a script calls an entry, bind
 * converts the arguments for a small lambda, which fetches its module through an accessor and
 * forwards the call; findFiles works on the raw HostCall instead. Modules are fetched inside the
 * lambdas, so the table can be built before they exist. Lists that functions return are new
 * objects.
 */
#include "automation/scriptapi.h"

#include "app/maindm.h"
#include "app/mainform.h"
#include "automation/dmplugins.h"
#include "automation/scriptexportapi.h"
#include "import/dmimport.h"
#include "platform/script/hostbinding.h"
#include "platform/script/scripterror.h"
#include "platform/script/stringlist.h"

#include <memory>
#include <vector>

using script::HostCall;
using script::HostFunction;
using script::TStringList;

namespace {

// The module instances as they are when a script calls: every one exists
// from program start, but a host made without them (a test, a tool) gets a
// script error instead of a crash.
template <class T>
T &instance(T *module, const char *name)
{
    // Checked before the reference is formed, so no member is ever reached through null. The text
    // names the module: for a null MainForm it reads "MainForm finns inte i denna körning".
    if (!module)
        throw script::EScriptError(QStringLiteral("%1 finns inte i denna körning").arg(QLatin1String(name)));
    return *module;
}
// The accessors read the global pointer again at each call. Call them inside the lambdas and do
// not keep the reference, or an entry would stay tied to the module that existed at registration.
TMainForm &form() { return instance(MainForm, "MainForm"); }
TDMImport &importer() { return instance(DMImport, "DMImport"); }
TMainDM &mainDM() { return instance(MainDM, "MainDM"); }
TDMPlugins &plugins() { return instance(DMPlugins, "DMPlugins"); }
// Needs no null check, since ScriptExportApi() always refers to some object; with none installed,
// the error comes from the operation called.
IScriptExportApi &exporter() { return ScriptExportApi(); }

// A new list for a function that returns one: the script owns and frees it.
std::unique_ptr<TStringList> newList(const QStringList &items)
{
    // The unique_ptr owns the list until the binding takes it over, so an exception on the way
    // does not leak it.
    auto list = std::make_unique<TStringList>();
    list->setItems(items);
    return list;
}

// The items of a list a script passed (nil reads as empty).
QStringList itemsOf(const TStringList *list) { return list ? list->items() : QStringList(); }

// FindFiles fills the list the script passed (cleared first, also when the
// listing raises); for a nil variable it makes one the script then owns.
void findFiles(HostCall &c)
{
    const QString mask = c.stringArg(0);
    // Null when the script's variable is nil. Both cases are handled below, so a script may pass a
    // list it has created or leave that to this function.
    TStringList *files = c.objectArg<TStringList>(1);
    if (files)
        files->clear();
    // The importer fills a QStringList, not the script's list type, so the result is collected
    // here and reaches the script only once the listing has succeeded.
    QStringList found;
    // A missing DMImport also raises here, after the clearing above, so a script that catches the
    // error finds its list empty and not holding names from an earlier search.
    importer().FindFiles(mask, found, int(c.intArg(2)), c.stringArg(3));
    // An existing list is filled in place and not replaced, so other script variables that refer
    // to it see the result too. A list of 5 old names and a search with 2 hits ends with 2 items.
    // Only a nil variable is assigned a new object.
    if (files)
        files->setItems(found);
    else
        c.setObjectArg(1, newList(found));
}

// One row of the table. The declaration points at a string literal, which lives as long as the
// program, so copying an Entry copies no text.
struct Entry {
    const char *declaration;
    HostFunction operation;
};

// Makes the lambda for an importer operation without arguments: KVL_CHECK(CheckBest) becomes one
// that returns importer().CheckBest(). It serves the Import functions as well as the Check ones.
// The name must be that of a TDMImport method callable without arguments, otherwise the table does
// not compile.
#define KVL_CHECK(name) [] { return importer().name(); }

// Returned by value, so each caller has its own operations and may move them out. The rows pass
// through an initializer list, which copies them, so an operation must be copyable; the lambdas
// here capture nothing. To add an entry, keep the parameter order and types of its declaration and
// lambda in step, since the text is not checked against the lambda when this is compiled.
std::vector<Entry> entries()
{
    using script::bind;
    return {
        {" procedure InitiateImport();", bind([] { form().InitiateImport(); })},
        {"procedure FinalizeImport();", bind([] { form().FinalizeImport(); })},
        {" procedure FindFiles(const mask: string; var files: TStringList; IMPORT_EXPORT: Integer; const directory: "
         "string);",
         findFiles},
        {" function getCommandLineSelection(registry: Integer): TStringList;",
         bind([](int registry) { return newList(mainDM().getCommandLineSelection(registry)); })},
        {" function CheckBest(): boolean;", bind(KVL_CHECK(CheckBest))},
        {" function ImportBest(): boolean;", bind(KVL_CHECK(ImportBest))},
        {" function CheckArticles(): boolean;", bind(KVL_CHECK(CheckArticles))},
        {" function ImportArticles(): boolean;", bind(KVL_CHECK(ImportArticles))},
        {" function CheckCustomers(): boolean;", bind(KVL_CHECK(CheckCustomers))},
        {" function ImportCustomers(): boolean;", bind(KVL_CHECK(ImportCustomers))},
        {" function CheckOrders(): boolean;", bind(KVL_CHECK(CheckOrders))},
        {" function ImportOrders(): boolean;", bind(KVL_CHECK(ImportOrders))},
        {"function LoadXML(filename : string) : boolean;",
         bind([](const QString &filename) { return importer().LoadXML(filename); })},
        {" function CheckSuppliers() : boolean", bind(KVL_CHECK(CheckSuppliers))},
        {" function ImportSuppliers() : boolean", bind(KVL_CHECK(ImportSuppliers))},
        {"   function CheckSupplierInvoices(): boolean;", bind(KVL_CHECK(CheckSupplierInvoices))},
        {" function CheckAgreements(): boolean;", bind(KVL_CHECK(CheckAgreements))},
        {" function ImportAgreements() : boolean", bind(KVL_CHECK(ImportAgreements))},
        {" function CheckInvoices(): boolean;", bind(KVL_CHECK(CheckInvoices))},
        {" function ImportInvoices() : boolean", bind(KVL_CHECK(ImportInvoices))},
        {" function ImportSupplierInvoices() : boolean", bind(KVL_CHECK(ImportSupplierInvoices))},
        {" function CustomImportOrderAvstamning() : boolean", bind(KVL_CHECK(CustomImportOrderAvstamning))},
        {" function CheckCustomerPayments(): boolean;", bind(KVL_CHECK(CheckCustomerPayments))},
        {" function ImportCustomerPayments(): boolean;", bind(KVL_CHECK(ImportCustomerPayments))},
        {" function CheckOffers(): boolean;", bind(KVL_CHECK(CheckOffers))},
        {" function ImportOffers(): boolean;", bind(KVL_CHECK(ImportOffers))},
        {" function CheckManualDeliveryIn(): boolean;", bind(KVL_CHECK(CheckManualDeliveryIn))},
        {" function ImportManualDeliveryIn(): boolean;", bind(KVL_CHECK(ImportManualDeliveryIn))},
        {" function CheckManualDeliveryOut(): boolean;", bind(KVL_CHECK(CheckManualDeliveryOut))},
        {" function ImportManualDeliveryOut(): boolean;", bind(KVL_CHECK(ImportManualDeliveryOut))},
        {" function CheckDeliveryNotes(): boolean;", bind(KVL_CHECK(CheckDeliveryNotes))},
        {" function ImportDeliveryNotes(): boolean;", bind(KVL_CHECK(ImportDeliveryNotes))},
        {" function CheckContacts(): boolean;", bind(KVL_CHECK(CheckContacts))},
        {" function ImportContacts(): boolean;", bind(KVL_CHECK(ImportContacts))},
        {" function CheckPurchasePrices(): boolean;", bind(KVL_CHECK(CheckPurchasePrices))},
        {" function ImportPurchasePrices(): boolean; overload; ", bind(KVL_CHECK(ImportPurchasePrices))},
        {" function ImportPurchasePrices2(ignorefailures : boolean): boolean; overload; ",
         bind([](bool ignorefailures) { return importer().ImportPurchasePrices2(ignorefailures); })},
        {" function CheckSalesPrices(): boolean;", bind(KVL_CHECK(CheckSalesPrices))},
        {" function ImportSalesPrices(): boolean;", bind(KVL_CHECK(ImportSalesPrices))},
        {" function CheckProjects(): boolean;", bind(KVL_CHECK(CheckProjects))},
        {" function ImportProjects(): boolean;", bind(KVL_CHECK(ImportProjects))},
        {" function TID_CheckCustomers(): boolean;", bind(KVL_CHECK(TID_CheckCustomers))},
        {" function TID_ImportCustomers(): boolean;", bind(KVL_CHECK(TID_ImportCustomers))},
        {" function ImportAuxillary() : boolean", bind(KVL_CHECK(ImportAuxillary))},
        {"procedure ArchiveCompleteFile(filename, subfolder: string; flag: integer; overwrite_existing : boolean);",
         bind([](const QString &filename, const QString &subfolder, int flag, bool overwrite) {
             // The declaration gives overwrite_existing no default, so a script has to pass all
             // four arguments.
             mainDM().ArchiveCompleteFile(filename, subfolder, flag, overwrite);
         })},
        {"procedure ArchiveFailedFile(filename, subfolder: string; flag : integer);",
         bind([](const QString &filename, const QString &subfolder, int flag) {
             mainDM().ArchiveFailedFile(filename, subfolder, flag);
         })},
        {"procedure ExportArticles();", bind([] { exporter().ExportArticles(); })},
        {"procedure ExportArticlesFromList(items : TStringList); overload;",
         bind([](TStringList *items) { exporter().ExportArticlesFromList(items); })},
        {"procedure ExportArticlesFromList2(items : TStringList; pricelists: TStringList; includeQuantityPrices: "
         "integer; includeSupplierPrices: integer); overload;",
         bind([](TStringList *items, TStringList *pricelists, int quantity, int supplier) {
             // The 2 and 3 in the script names tell the variants apart for scripts; in C++ the
             // number of arguments picks the overload, four here. The lists are passed on as
             // pointers without a check, so the export operation decides what a nil list means.
             exporter().ExportArticlesFromList(items, pricelists, quantity, supplier);
         })},
        {"procedure ExportArticlesFromList3(items : TStringList; pricelists: TStringList; includeQuantityPrices: "
         "integer; includeSupplierPrices: integer; includeTranslations : integer); overload;",
         bind([](TStringList *items, TStringList *pricelists, int quantity, int supplier, int translations) {
             // The fifth argument selects the overload with translations; dropping it would still
             // compile but would call the variant above.
             exporter().ExportArticlesFromList(items, pricelists, quantity, supplier, translations);
         })},
        {"procedure ExportCustomers();", bind([] { exporter().ExportCustomers(); })},
        {"procedure ExportCustomersFromList(items : TStringList);",
         bind([](TStringList *items) { exporter().ExportCustomersFromList(items); })},
        {"procedure ExportContacts();", bind([] { exporter().ExportContacts(); })},
        {"procedure ExportSuppliers();", bind([] { exporter().ExportSuppliers(); })},
        {"procedure ExportBest(); overload", bind([] { exporter().ExportBest(); })},
        {"procedure ExportBestFromList(items: TStringList); overload",
         bind([](TStringList *items) { exporter().ExportBestFromList(items); })},
        {"procedure ExportOrders(); overload", bind([] { exporter().ExportOrders(); })},
        {"procedure ExportOrdersFromList(items: TStringList); overload",
         bind([](TStringList *items) { exporter().ExportOrdersFromList(items); })},
        {"procedure ExportOffers(); overload", bind([] { exporter().ExportOffers(); })},
        {"procedure ExportOffersFromList(items: TStringList); overload",
         bind([](TStringList *items) { exporter().ExportOffersFromList(items); })},
        {"procedure ExportInvoices();", bind([] { exporter().ExportInvoices(); })},
        {"procedure ExportInvoicesFromList(items : TStringList);",
         bind([](TStringList *items) { exporter().ExportInvoicesFromList(items); })},
        {"procedure ExportSupplierInvoices();", bind([] { exporter().ExportSupplierInvoices(); })},
        {"procedure ExportSupplierInvoicesFromList(items : TStringList);",
         bind([](TStringList *items) { exporter().ExportSupplierInvoicesFromList(items); })},
        {"procedure ExportPricelists(); overload", bind([] { exporter().ExportPriceLists(); })},
        {"procedure ExportSQL(const SQL_QUERY_NAME: string; SQL_FILENAME: string);",
         bind([](const QString &query, const QString &file) { exporter().ExportSQL(query, file); })},
        {"procedure ExportSQLFromList(const SQL_QUERY_NAME: string; SQL_FILENAME: string; items: TStringList);",
         bind([](const QString &query, const QString &file, TStringList *items) {
             // Hands over the script's own list, not a copy, so changes the operation makes to it
             // are visible to the script afterwards.
             exporter().ExportSQLFromList(query, file, items);
         })},
        {"procedure RunRule(rulename: string);", bind([](const QString &rulename) { plugins().RunRule(rulename); })},
        {"procedure GFXSetFileName(filename : string);",
         bind([](const QString &filename) { form().GFXSetFileName(filename); })},
        {"procedure GFXCloseSection();", bind([] { form().GFXCloseSection(); })},
        // An export script opens and closes its run through the same operations.
        {"procedure InitiateExport();", bind([] { form().InitiateImport(); })},
        {"procedure FinalizeExport();", bind([] { form().FinalizeImport(); })},
        {"procedure AddImportedItem(str : string);", bind([](const QString &str) { importer().AddImportedItem(str); })},
        {"procedure ClearImportedItems(str : string);",
         bind([](const QString &str) { importer().clearImportedItems(str); })},
        {"function GetImportedItems() : TStringList;", bind([] { return newList(importer().getImportedItems()); })},
        {"function GetCancelling() : boolean;", bind([] { return mainDM().getCancelling(); })},
        {"procedure SetCancelling(const cancel :boolean);", bind([](bool cancel) { mainDM().setCancelling(cancel); })},
        {" procedure RunProgram(pathprogram: String; parameters: String; Directory: String);",
         bind([](const QString &program, const QString &parameters, const QString &directory) {
             // The parameters are split into arguments, never given to a shell.
             TMainDM::RunProgram(program, parameters, directory);
         })},
        {" procedure CleanUpXFormed(flag: integer);", bind([](int flag) { mainDM().CleanUpXFormed(flag); })},
        {" function GetExtraParams(): TStringList;", bind([] { return newList(TMainDM::GetExtraParams()); })},
        {"function GetTimestampByName(tname : string; defValue : TDateTime) : TDateTime;",
         bind([](const QString &name, double defValue) { return mainDM().GetTimestampByName(name, defValue); })},
        {" procedure SaveTimestampByName(tname: string; value: TDateTime); ",
         bind([](const QString &name, double value) { mainDM().SaveTimestampByName(name, value); })},
        {"function GetLastTimestamp() : TDateTime;", bind([] { return exporter().GetLastTimeStamp(); })},
        {" procedure GetArticlesByTimeStamp(items : TStringList; startfrom : TDateTime; query : string); ",
         bind([](TStringList *items, double from, const QString &query) {
             // The result goes into a list the script has created, unlike GetImportedItems, which
             // returns a new one to be freed. The start time is a double because a TDateTime
             // counts days with the time as fraction: 2.25 is 06:00 on 1 January 1900.
             exporter().GetArticlesByTimeStamp(items, from, query);
         })},
        {" procedure GetCustomersByTimeStamp(items : TStringList; startfrom : TDateTime; query : string); ",
         bind([](TStringList *items, double from, const QString &query) {
             exporter().GetCustomersByTimeStamp(items, from, query);
         })},
        {" procedure GetDocumentsBySQL(items : TStringList; query : string); ",
         bind([](TStringList *items, const QString &query) { exporter().GetDocumentsBySQL(items, query); })},
        {" procedure GetOrdersByTimeStamp(items : TStringList; startfrom : TDateTime; query : string); ",
         bind([](TStringList *items, double from, const QString &query) {
             exporter().GetOrdersByTimeStamp(items, from, query);
         })},
        {" procedure GetInvoicesByTimeStamp(items : TStringList; startfrom : TDateTime; query : string); ",
         bind([](TStringList *items, double from, const QString &query) {
             exporter().GetInvoicesByTimeStamp(items, from, query);
         })},
        {" procedure GetSupplierInvoicesByTimeStamp(items : TStringList; startfrom : TDateTime; query : string); ",
         bind([](TStringList *items, double from, const QString &query) {
             exporter().GetSupplierInvoicesByTimeStamp(items, from, query);
         })},
        {"procedure ExportAccountPlan(const year : string); overload",
         bind([](const QString &year) { exporter().ExportAccountPlan(year); })},
        {"function GetChunk(const source: TStringList; chunkno : integer; size : integer): TStringList ",
         bind([](TStringList *source, int chunkno, int size) {
             // Works on the source's items as a QStringList and returns a separate list, so the
             // script has both to free. A nil source gives GetChunk an empty list. The call is
             // static and therefore works without a MainDM instance.
             return newList(TMainDM::GetChunk(itemsOf(source), chunkno, size));
         })},
    };
}

#undef KVL_CHECK

} // namespace

// Builds and uses up its own table, so it can be called again for each compilation.
QStringList RegisterScriptApi(script::ScriptEngine &engine)
{
    QStringList registredMethods;
    for (Entry &e : entries()) {
        const QString declaration = QString::fromUtf8(e.declaration);
        // The engine gets the text untrimmed, while the operation is moved out of its row; the row
        // is not used for calls afterwards, as the table is dropped after the loop.
        engine.addFunction(declaration, std::move(e.operation));
        // Trimmed for the reference list only: " function CheckBest(): boolean;" loses its leading
        // blank here. With the blanks left in, those entries would sort ahead of the ones stored
        // without.
        registredMethods << declaration.trimmed();
    }
    // The texts start with their keyword, so the functions come before the procedures, each group
    // by name. Ignoring case puts getCommandLineSelection between GetChunk and GetExtraParams; a
    // case-sensitive sort would put it after TID_ImportCustomers.
    registredMethods.sort(Qt::CaseInsensitive);
    return registredMethods;
}

// Needs no engine and touches no module: the operations are built with the table but never called.
// The texts keep their blanks, so they do not match the trimmed ones from RegisterScriptApi
// character for character.
QStringList ScriptApiDeclarations()
{
    QStringList out;
    for (const Entry &e : entries())
        out << QString::fromUtf8(e.declaration);
    return out;
}
