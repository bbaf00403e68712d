// The 91 declaration texts the script API registers, exactly as stored:
// each parses into its name, parameters and result, all of them register
// in one compilation, and scripts call them.
#include "scriptfixture.h"

#include "platform/script/declaration.h"
#include "platform/script/scriptengine.h"
#include "platform/script/stringlist.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace script;

namespace {

struct Entry {
    const char *text;
    const char *name;
    const char *params; // "mode name:type" separated by ';'; mode v/c/r (value, const, var)
    const char *result; // empty for procedures
};

const Entry kApi[] = {
    {" procedure InitiateImport();", "InitiateImport", "", ""},
    {"procedure FinalizeImport();", "FinalizeImport", "", ""},
    {" procedure FindFiles(const mask: string; var files: TStringList; IMPORT_EXPORT: Integer; const directory: "
     "string);",
     "FindFiles", "c mask:string;r files:TStringList;v IMPORT_EXPORT:Integer;c directory:string", ""},
    {" function getCommandLineSelection(registry: Integer): TStringList;", "getCommandLineSelection",
     "v registry:Integer", "TStringList"},
    {" function CheckBest(): boolean;", "CheckBest", "", "boolean"},
    {" function ImportBest(): boolean;", "ImportBest", "", "boolean"},
    {" function CheckArticles(): boolean;", "CheckArticles", "", "boolean"},
    {" function ImportArticles(): boolean;", "ImportArticles", "", "boolean"},
    {" function CheckCustomers(): boolean;", "CheckCustomers", "", "boolean"},
    {" function ImportCustomers(): boolean;", "ImportCustomers", "", "boolean"},
    {" function CheckOrders(): boolean;", "CheckOrders", "", "boolean"},
    {" function ImportOrders(): boolean;", "ImportOrders", "", "boolean"},
    {"function LoadXML(filename : string) : boolean;", "LoadXML", "v filename:string", "boolean"},
    {" function CheckSuppliers() : boolean", "CheckSuppliers", "", "boolean"},
    {" function ImportSuppliers() : boolean", "ImportSuppliers", "", "boolean"},
    {"   function CheckSupplierInvoices(): boolean;", "CheckSupplierInvoices", "", "boolean"},
    {" function CheckAgreements(): boolean;", "CheckAgreements", "", "boolean"},
    {" function ImportAgreements() : boolean", "ImportAgreements", "", "boolean"},
    {" function CheckInvoices(): boolean;", "CheckInvoices", "", "boolean"},
    {" function ImportInvoices() : boolean", "ImportInvoices", "", "boolean"},
    {" function ImportSupplierInvoices() : boolean", "ImportSupplierInvoices", "", "boolean"},
    {" function CustomImportOrderAvstamning() : boolean", "CustomImportOrderAvstamning", "", "boolean"},
    {" function CheckCustomerPayments(): boolean;", "CheckCustomerPayments", "", "boolean"},
    {" function ImportCustomerPayments(): boolean;", "ImportCustomerPayments", "", "boolean"},
    {" function CheckOffers(): boolean;", "CheckOffers", "", "boolean"},
    {" function ImportOffers(): boolean;", "ImportOffers", "", "boolean"},
    {" function CheckManualDeliveryIn(): boolean;", "CheckManualDeliveryIn", "", "boolean"},
    {" function ImportManualDeliveryIn(): boolean;", "ImportManualDeliveryIn", "", "boolean"},
    {" function CheckManualDeliveryOut(): boolean;", "CheckManualDeliveryOut", "", "boolean"},
    {" function ImportManualDeliveryOut(): boolean;", "ImportManualDeliveryOut", "", "boolean"},
    {" function CheckDeliveryNotes(): boolean;", "CheckDeliveryNotes", "", "boolean"},
    {" function ImportDeliveryNotes(): boolean;", "ImportDeliveryNotes", "", "boolean"},
    {" function CheckContacts(): boolean;", "CheckContacts", "", "boolean"},
    {" function ImportContacts(): boolean;", "ImportContacts", "", "boolean"},
    {" function CheckPurchasePrices(): boolean;", "CheckPurchasePrices", "", "boolean"},
    {" function ImportPurchasePrices(): boolean; overload; ", "ImportPurchasePrices", "", "boolean"},
    {" function ImportPurchasePrices2(ignorefailures : boolean): boolean; overload; ", "ImportPurchasePrices2",
     "v ignorefailures:boolean", "boolean"},
    {" function CheckSalesPrices(): boolean;", "CheckSalesPrices", "", "boolean"},
    {" function ImportSalesPrices(): boolean;", "ImportSalesPrices", "", "boolean"},
    {" function CheckProjects(): boolean;", "CheckProjects", "", "boolean"},
    {" function ImportProjects(): boolean;", "ImportProjects", "", "boolean"},
    {" function TID_CheckCustomers(): boolean;", "TID_CheckCustomers", "", "boolean"},
    {" function TID_ImportCustomers(): boolean;", "TID_ImportCustomers", "", "boolean"},
    {" function ImportAuxillary() : boolean", "ImportAuxillary", "", "boolean"},
    {"procedure ArchiveCompleteFile(filename, subfolder: string; flag: integer; overwrite_existing : boolean);",
     "ArchiveCompleteFile", "v filename:string;v subfolder:string;v flag:integer;v overwrite_existing:boolean", ""},
    {"procedure ArchiveFailedFile(filename, subfolder: string; flag : integer);", "ArchiveFailedFile",
     "v filename:string;v subfolder:string;v flag:integer", ""},
    {"procedure ExportArticles();", "ExportArticles", "", ""},
    {"procedure ExportArticlesFromList(items : TStringList); overload;", "ExportArticlesFromList",
     "v items:TStringList", ""},
    {"procedure ExportArticlesFromList2(items : TStringList; pricelists: TStringList; includeQuantityPrices: integer; "
     "includeSupplierPrices: integer); overload;",
     "ExportArticlesFromList2",
     "v items:TStringList;v pricelists:TStringList;v includeQuantityPrices:integer;v includeSupplierPrices:integer",
     ""},
    {"procedure ExportArticlesFromList3(items : TStringList; pricelists: TStringList; includeQuantityPrices: integer; "
     "includeSupplierPrices: integer; includeTranslations : integer); overload;",
     "ExportArticlesFromList3",
     "v items:TStringList;v pricelists:TStringList;v includeQuantityPrices:integer;v includeSupplierPrices:integer;v "
     "includeTranslations:integer",
     ""},
    {"procedure ExportCustomers();", "ExportCustomers", "", ""},
    {"procedure ExportCustomersFromList(items : TStringList);", "ExportCustomersFromList", "v items:TStringList", ""},
    {"procedure ExportContacts();", "ExportContacts", "", ""},
    {"procedure ExportSuppliers();", "ExportSuppliers", "", ""},
    {"procedure ExportBest(); overload", "ExportBest", "", ""},
    {"procedure ExportBestFromList(items: TStringList); overload", "ExportBestFromList", "v items:TStringList", ""},
    {"procedure ExportOrders(); overload", "ExportOrders", "", ""},
    {"procedure ExportOrdersFromList(items: TStringList); overload", "ExportOrdersFromList", "v items:TStringList", ""},
    {"procedure ExportOffers(); overload", "ExportOffers", "", ""},
    {"procedure ExportOffersFromList(items: TStringList); overload", "ExportOffersFromList", "v items:TStringList", ""},
    {"procedure ExportInvoices();", "ExportInvoices", "", ""},
    {"procedure ExportInvoicesFromList(items : TStringList);", "ExportInvoicesFromList", "v items:TStringList", ""},
    {"procedure ExportSupplierInvoices();", "ExportSupplierInvoices", "", ""},
    {"procedure ExportSupplierInvoicesFromList(items : TStringList);", "ExportSupplierInvoicesFromList",
     "v items:TStringList", ""},
    {"procedure ExportPricelists(); overload", "ExportPricelists", "", ""},
    {"procedure ExportSQL(const SQL_QUERY_NAME: string; SQL_FILENAME: string);", "ExportSQL",
     "c SQL_QUERY_NAME:string;v SQL_FILENAME:string", ""},
    {"procedure ExportSQLFromList(const SQL_QUERY_NAME: string; SQL_FILENAME: string; items: TStringList);",
     "ExportSQLFromList", "c SQL_QUERY_NAME:string;v SQL_FILENAME:string;v items:TStringList", ""},
    {"procedure RunRule(rulename: string);", "RunRule", "v rulename:string", ""},
    {"procedure GFXSetFileName(filename : string);", "GFXSetFileName", "v filename:string", ""},
    {"procedure GFXCloseSection();", "GFXCloseSection", "", ""},
    {"procedure InitiateExport();", "InitiateExport", "", ""},
    {"procedure FinalizeExport();", "FinalizeExport", "", ""},
    {"procedure AddImportedItem(str : string);", "AddImportedItem", "v str:string", ""},
    {"procedure ClearImportedItems(str : string);", "ClearImportedItems", "v str:string", ""},
    {"function GetImportedItems() : TStringList;", "GetImportedItems", "", "TStringList"},
    {"function GetCancelling() : boolean;", "GetCancelling", "", "boolean"},
    {"procedure SetCancelling(const cancel :boolean);", "SetCancelling", "c cancel:boolean", ""},
    {" procedure RunProgram(pathprogram: String; parameters: String; Directory: String);", "RunProgram",
     "v pathprogram:String;v parameters:String;v Directory:String", ""},
    {" procedure CleanUpXFormed(flag: integer);", "CleanUpXFormed", "v flag:integer", ""},
    {" function GetExtraParams(): TStringList;", "GetExtraParams", "", "TStringList"},
    {"function GetTimestampByName(tname : string; defValue : TDateTime) : TDateTime;", "GetTimestampByName",
     "v tname:string;v defValue:TDateTime", "TDateTime"},
    {" procedure SaveTimestampByName(tname: string; value: TDateTime); ", "SaveTimestampByName",
     "v tname:string;v value:TDateTime", ""},
    {"function GetLastTimestamp() : TDateTime;", "GetLastTimestamp", "", "TDateTime"},
    {" procedure GetArticlesByTimeStamp(items : TStringList; startfrom : TDateTime; query : string); ",
     "GetArticlesByTimeStamp", "v items:TStringList;v startfrom:TDateTime;v query:string", ""},
    {" procedure GetCustomersByTimeStamp(items : TStringList; startfrom : TDateTime; query : string); ",
     "GetCustomersByTimeStamp", "v items:TStringList;v startfrom:TDateTime;v query:string", ""},
    {" procedure GetDocumentsBySQL(items : TStringList; query : string); ", "GetDocumentsBySQL",
     "v items:TStringList;v query:string", ""},
    {" procedure GetOrdersByTimeStamp(items : TStringList; startfrom : TDateTime; query : string); ",
     "GetOrdersByTimeStamp", "v items:TStringList;v startfrom:TDateTime;v query:string", ""},
    {" procedure GetInvoicesByTimeStamp(items : TStringList; startfrom : TDateTime; query : string); ",
     "GetInvoicesByTimeStamp", "v items:TStringList;v startfrom:TDateTime;v query:string", ""},
    {" procedure GetSupplierInvoicesByTimeStamp(items : TStringList; startfrom : TDateTime; query : string); ",
     "GetSupplierInvoicesByTimeStamp", "v items:TStringList;v startfrom:TDateTime;v query:string", ""},
    {"procedure ExportAccountPlan(const year : string); overload", "ExportAccountPlan", "c year:string", ""},
    {"function GetChunk(const source: TStringList; chunkno : integer; size : integer): TStringList ", "GetChunk",
     "c source:TStringList;v chunkno:integer;v size:integer", "TStringList"},
};

QString describeParams(const Declaration &d)
{
    QStringList parts;
    for (const ParamDecl &p : d.params) {
        const char mode = p.mode == ParamDecl::Mode::Const ? 'c' : p.mode == ParamDecl::Mode::Var ? 'r' : 'v';
        parts << QStringLiteral("%1 %2:%3").arg(QChar::fromLatin1(mode), p.name, p.typeName);
    }
    return parts.join(QLatin1Char(';'));
}

TEST(ScriptApiDeclarations, EveryTextParsesIntoNameParametersAndResult)
{
    EXPECT_EQ(std::size(kApi), 91u);
    QSet<QString> names;
    for (const Entry &e : kApi) {
        SCOPED_TRACE(e.text);
        QString err;
        auto d = Declaration::parse(QString::fromLatin1(e.text), &err);
        ASSERT_TRUE(d.has_value()) << err.toStdString();
        EXPECT_EQ(d->name, QString::fromLatin1(e.name));
        EXPECT_EQ(describeParams(*d), QString::fromLatin1(e.params));
        EXPECT_EQ(d->resultType, QString::fromLatin1(e.result));
        EXPECT_EQ(d->isFunction(), *e.result != 0);
        names.insert(d->name.toLower());
    }
    EXPECT_EQ(names.size(), 91);
}

TEST(ScriptApiDeclarations, AllRegisterAndScriptsCallThem)
{
    ScriptEngine engine;
    QStringList calls;
    engine.setOnCompile([&](ScriptEngine &e) {
        for (const Entry &entry : kApi) {
            const QString name = QString::fromLatin1(entry.name);
            ASSERT_TRUE(e.addFunction(QString::fromLatin1(entry.text), [&calls, name](HostCall &c) {
                calls << QStringLiteral("%1/%2").arg(name).arg(c.count());
                if (name == QLatin1String("GetChunk")
                    || (name.startsWith(QLatin1String("Get")) && name.endsWith(QLatin1String("Params"))))
                    c.setObject(std::make_unique<TStringList>());
                else if (name == QLatin1String("CheckSuppliers"))
                    c.setBool(true);
            })) << entry.text;
        }
        e.addVariable(QStringLiteral("FLAG_IMPORT"), QStringLiteral("integer"));
        e.addVariable(QStringLiteral("FLAG_EXPORT"), QStringLiteral("integer"));
    });
    engine.setScript(QStringLiteral("var items, chunk, extra: TStringList;\n"
                                    "begin\n"
                                    "  items := TStringList.Create;\n"
                                    "  if checksuppliers then ImportSuppliers;\n"
                                    "  ExportBest;\n"
                                    "  ExportArticlesFromList(items);\n"
                                    "  ExportArticlesFromList2(items, items, 1, 0);\n"
                                    "  ExportArticlesFromList3(items, items, 1, 0, 1);\n"
                                    "  FindFiles('*.xml', items, FLAG_IMPORT, '');\n"
                                    "  SaveTimestampByName('orders', Now);\n"
                                    "  chunk := GetChunk(items, 0, 10);\n"
                                    "  extra := GetExtraParams;\n"
                                    "  chunk.Free; extra.Free; items.Free;\n"
                                    "end."));
    ASSERT_TRUE(engine.compile()) << engine.compilerMessages().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(engine.execute()) << engine.lastErrorText().toStdString();
    EXPECT_EQ(calls,
              (QStringList{QStringLiteral("CheckSuppliers/0"), QStringLiteral("ImportSuppliers/0"),
                           QStringLiteral("ExportBest/0"), QStringLiteral("ExportArticlesFromList/1"),
                           QStringLiteral("ExportArticlesFromList2/4"), QStringLiteral("ExportArticlesFromList3/5"),
                           QStringLiteral("FindFiles/4"), QStringLiteral("SaveTimestampByName/2"),
                           QStringLiteral("GetChunk/3"), QStringLiteral("GetExtraParams/0")}));
    // Compiling again registers the same 91 again without complaint.
    EXPECT_TRUE(engine.compile());
    EXPECT_EQ(engine.lastRunLeakedObjects(), 0);
}

} // namespace
