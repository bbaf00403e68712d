// The script API: every declaration compiles as registered and reaches its
// operation with its arguments in order, one table over all entries, run by
// scripts against a company of the simulated ERP (the import and main data
// modules are real; the main window's connections, the export operations
// and the plug-in host's rule run are observed where they act).
#include "app/dmpipes.h"
#include "app/mainform.h"
#include "app/progressform.h"
#include "app/progresswindowsink.h"
#include "app/runinterruption.h"
#include "app/runstatus.h"
#include "app/scripthandler.h"
#include "app/startup.h"
#include "automation/dmplugins.h"
#include "automation/enginescripthandler.h"
#include "automation/scriptapi.h"
#include "automation/scriptexportapi.h"
#include "erp/xmlcommandhelper.h"
#include "importfixture.h"
#include "logcapture.h"
#include "platform/script/declaration.h"
#include "platform/script/scriptengine.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each export operation as "Name(arguments)", lists by their comma text.
class RecordingExports : public IScriptExportApi {
public:
    // Calls pile up here in the order they arrive. run() empties the list just before it executes
    // a script, so after a run it holds that run's calls and no earlier row's.
    QStringList calls;

    // A null pointer becomes "nil" and an existing list its comma text in brackets, so "no list"
    // and "empty list" stay apart: the ExportArticlesFromList3 row passes nil and expects "nil",
    // while GetCustomersByTimeStamp passes a fresh list and expects "[]".
    static QString l(const script::TStringList *list)
    {
        return list ? QLatin1Char('[') + list->commaText() + QLatin1Char(']') : QStringLiteral("nil");
    }
    void add(const char *name, const QStringList &args = {})
    {
        // The parentheses are written even without arguments. The rows look for their text
        // anywhere in the run's result, and "ExportArticles()" cannot be found inside
        // "ExportArticlesFromList([A1,A2])", as the bare name could.
        calls << QString::fromLatin1(name) + QLatin1Char('(') + args.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    // Two fixed decimals, independent of the locale, so an expectation can spell a number exactly:
    // 44000.5 gives "44000.50" and 2 gives "2.00".
    static QString n(double v) { return QString::number(v, 'f', 2); }

    void ExportArticles() override { add("ExportArticles"); }
    void ExportArticlesFromList(script::TStringList *i) override { add("ExportArticlesFromList", {l(i)}); }
    // The three overloads are recorded under one name, so the number of arguments tells which was
    // reached. The script has a name of its own for each: ExportArticlesFromList2 must end here
    // with four arguments, and ExportArticlesFromList3 in the overload below with five.
    void ExportArticlesFromList(script::TStringList *i, script::TStringList *p, int q, int s) override
    {
        add("ExportArticlesFromList", {l(i), l(p), QString::number(q), QString::number(s)});
    }
    void ExportArticlesFromList(script::TStringList *i, script::TStringList *p, int q, int s, int t) override
    {
        add("ExportArticlesFromList", {l(i), l(p), QString::number(q), QString::number(s), QString::number(t)});
    }
    void ExportCustomers() override { add("ExportCustomers"); }
    void ExportCustomersFromList(script::TStringList *i) override { add("ExportCustomersFromList", {l(i)}); }
    void ExportContacts() override { add("ExportContacts"); }
    void ExportSuppliers() override { add("ExportSuppliers"); }
    void ExportBest() override { add("ExportBest"); }
    void ExportBestFromList(script::TStringList *i) override { add("ExportBestFromList", {l(i)}); }
    void ExportOrders() override { add("ExportOrders"); }
    void ExportOrdersFromList(script::TStringList *i) override { add("ExportOrdersFromList", {l(i)}); }
    void ExportOffers() override { add("ExportOffers"); }
    void ExportOffersFromList(script::TStringList *i) override { add("ExportOffersFromList", {l(i)}); }
    void ExportInvoices() override { add("ExportInvoices"); }
    void ExportInvoicesFromList(script::TStringList *i) override { add("ExportInvoicesFromList", {l(i)}); }
    void ExportSupplierInvoices() override { add("ExportSupplierInvoices"); }
    void ExportSupplierInvoicesFromList(script::TStringList *i) override
    {
        add("ExportSupplierInvoicesFromList", {l(i)});
    }
    // Recorded under the interface's spelling. The script entry is ExportPricelists with a small
    // l, and its row therefore expects "ExportPriceLists()".
    void ExportPriceLists() override { add("ExportPriceLists"); }
    void ExportSQL(const QString &q, const QString &f) override { add("ExportSQL", {q, f}); }
    void ExportSQLFromList(const QString &q, const QString &f, script::TStringList *i) override
    {
        add("ExportSQLFromList", {q, f, l(i)});
    }
    double GetLastTimeStamp() override
    {
        add("GetLastTimeStamp");
        // A value with a fraction, so that a result cut to an integer on its way to the script
        // would show: the row prints Trunc(45000.5 * 10) and expects 450005, where a cut value
        // would give 450000.
        return 45000.5;
    }
    void GetArticlesByTimeStamp(script::TStringList *i, double from, const QString &q) override
    {
        // Recorded before the list is changed, so the text shows the list as the script passed it:
        // the row adds A0 and expects "[A0]", not "[A0,A1]".
        add("GetArticlesByTimeStamp", {l(i), n(from), q});
        // Writes into the script's own list, as the operation fills the list it is given rather
        // than returning a new one.
        i->add(QStringLiteral("A1"));
    }
    void GetCustomersByTimeStamp(script::TStringList *i, double from, const QString &q) override
    {
        add("GetCustomersByTimeStamp", {l(i), n(from), q});
    }
    void GetDocumentsBySQL(script::TStringList *i, const QString &q) override { add("GetDocumentsBySQL", {l(i), q}); }
    void GetOrdersByTimeStamp(script::TStringList *i, double from, const QString &q) override
    {
        add("GetOrdersByTimeStamp", {l(i), n(from), q});
    }
    void GetInvoicesByTimeStamp(script::TStringList *i, double from, const QString &q) override
    {
        add("GetInvoicesByTimeStamp", {l(i), n(from), q});
    }
    void GetSupplierInvoicesByTimeStamp(script::TStringList *i, double from, const QString &q) override
    {
        add("GetSupplierInvoicesByTimeStamp", {l(i), n(from), q});
    }
    void ExportAccountPlan(const QString &year) override { add("ExportAccountPlan", {year}); }
};

// One fixture serves all rows of a test: the script engine is new in each run, but the data
// module, the form, the folders and any XML loaded stay from row to row. A row must therefore cope
// with what the rows before it left behind.
class ScriptApi : public importtest::ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function. Without this check
        // the lines below would go on with a data module that may not have been made.
        if (HasFatalFailure())
            return;
        // The run status and the startup parameters belong to the process, not to the fixture, so
        // they are cleared here lest a test see what an earlier one left. The exit code checked in
        // the cancel test depends on it.
        RunStatus::reset();
        StartupParams.clear();
        // Every module reports to the window, as in the program.
        dm->SetProgress(&windowSink);
        form = std::make_unique<TMainForm>();
        form->SetProgress(&windowSink);
        // The services are replaced before FormCreate is called, so whatever the form starts from
        // there already meets these functions. Each one appends a word to steps, and the order of
        // the words shows the order of the calls: InitiateImport must leave "connect open odbc".
        TMainFormServices &s = form->Services;
        s.loadSettings = [] {}; // the fixture's main data module has them
        s.connectSPCS = [this] { steps << QStringLiteral("connect"); };
        s.openADK = [this] { steps << QStringLiteral("open"); };
        s.connectODBC = [this] { steps << QStringLiteral("odbc"); };
        s.closeADK = [this] { steps << QStringLiteral("close"); };
        s.disconnectODBC = [this] { steps << QStringLiteral("closeodbc"); };
        s.disconnectSPCSSRC = [this] { steps << QStringLiteral("disconnect"); };
        form->FormCreate();
        plugins = std::make_unique<TDMPlugins>();
        plugins->SetProgress(&windowSink);
        // The API is handed over as a plain pointer to a member of this fixture. The fixture keeps
        // the ownership, and TearDown has to take the pointer back.
        SetScriptExportApi(&exports);
        obe = dm->getWorkFolder(1, QStringLiteral("obehandlade"));
        // The scripts' MakeFile saves straight to a path and makes no folders, so the folder has
        // to exist before the first row writes to it.
        QDir().mkpath(obe);
    }
    void TearDown() override
    {
        // A handler a failed test left never outlives the sink it was given.
        SetScriptHandlerFactory(nullptr);
        // The registered pointer leads into this fixture, so it is withdrawn before the fixture
        // and its exports member go away.
        SetScriptExportApi(nullptr);
        plugins.reset();
        // The form's services write to steps, which is declared after form and would be destroyed
        // before it. Letting go of the form here, while all members still live, keeps those
        // functions from outliving what they write to.
        form.reset();
        RunStatus::reset();
        ImportTest::TearDown();
    }

    // The folders a script or an expectation names: %OBE% ("obehandlade"),
    // %WORK% (the import area, with a trailing delimiter), %TMP%.
    QString expand(QString text) const
    {
        // %OBE% and %TMP% are put in without a trailing delimiter and %WORK% with one, so a row
        // writes "%OBE%/a.xml" but "%WORK%felaktiga/a.xml".
        text.replace(QStringLiteral("%OBE%"), obe);
        text.replace(QStringLiteral("%TMP%"), temp);
        text.replace(QStringLiteral("%WORK%"), dm->getWorkFolder(1, QString()));
        return text;
    }

    // Runs the body in a script with a few helpers; everything the run left
    // to see, one text: its output, its error, the progress window, the
    // import module's lines, the main window's connection steps and the
    // export calls.
    QString run(const QString &body)
    {
        QString source = QStringLiteral("var l, r: TStringList;\n"
                                        "procedure MakeFile(const path, text: string);\n"
                                        "begin\n"
                                        "  l := TStringList.Create;\n"
                                        "  try l.Text := text; l.SaveToFile(path); finally l.Free; end;\n"
                                        "end;\n"
                                        "procedure Say(b: boolean);\n"
                                        "begin if b then WriteLn('true') else WriteLn('false'); end;\n"
                                        "begin\n")
            + body + QStringLiteral("\nend.\n");
        // The whole source is expanded, not only the body, and the rows' expectations go through
        // the same function, so both sides name the same paths.
        source = expand(source);
        script::ScriptEngine engine;
        // Names and types have to be known while the script is compiled, so the variables and the
        // API are registered from this callback. The engine takes no declarations outside a
        // compilation.
        engine.setOnCompile([](script::ScriptEngine &e) {
            e.addVariable(QStringLiteral("FLAG_IMPORT"), QStringLiteral("integer"));
            e.addVariable(QStringLiteral("FLAG_EXPORT"), QStringLiteral("integer"));
            RegisterScriptApi(e);
        });
        // The flags get their values only when the script executes; the compile callback above
        // merely declared them.
        engine.setOnExecute([](script::ScriptEngine &e) {
            e.setVariable(QStringLiteral("FLAG_IMPORT"), qint64(1));
            e.setVariable(QStringLiteral("FLAG_EXPORT"), qint64(0));
        });
        QString out;
        engine.setOutputHandler([&](const QString &t) { out += t; });
        engine.setScript(source);
        // A script that does not compile gives a text instead of an assertion, so the row fails
        // with the compiler's messages in its output and the rows after it still run.
        if (!engine.compile())
            return QStringLiteral("COMPILE: ") + engine.compilerMessages().join(QLatin1Char('\n'));
        // Emptied after the compilation and right before the execution. The recorders outlive a
        // run, and without this a row could find its expected text among the traces of the row
        // before it.
        rec.clear();
        steps.clear();
        exports.calls.clear();
        ProgressForm->Clear();
        // Leaks are looked at only after a run that ended well. An error skips the Free calls that
        // follow it, so objects left after one say nothing about the operation.
        if (!engine.execute())
            out += QStringLiteral("ERROR: ") + engine.lastError() + QLatin1Char('\n');
        else if (engine.lastRunLeakedObjects() != 0)
            out += QStringLiteral("LEAKED\n");
        // The script's own output comes first, and the test with the command lines relies on that
        // by checking how the text starts. The events are followed by a newline even when there
        // are none: the CustomImportOrderAvstamning row expects "false", an empty line and then
        // the first line of rec.dump().
        return out + rec.events.join(QLatin1Char('\n')) + QLatin1Char('\n') + rec.dump() + ProgressForm->Model().dump()
            + steps.join(QLatin1Char(' ')) + QLatin1Char('\n') + exports.calls.join(QLatin1Char('\n'));
    }

    ui::TestDialogService dialogs;
    // Declared after dialogs because it is given a reference to it: members are destroyed in
    // reverse order, so this one goes first.
    ui::ScopedDialogService scoped{dialogs};
    TDMPipes pipes;
    // Declared before the form and the plug-in module, which get its address in SetUp, so it is
    // still there when they go.
    TProgressWindowSink windowSink;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<TDMPlugins> plugins;
    RecordingExports exports;
    QStringList steps;
    QString obe;
};

// One call (or a few) per entry, and what shows that it reached its
// operation; "a|b" accepts either (the timestamp store may not be there).
struct Row {
    // The script's name for the entry, compared without regard to letter case against the
    // registered declarations. It also labels the row in a failure.
    const char *name;
    const char *body;
    // Looked for anywhere in the text run() returns, after the placeholders are expanded. An
    // "ERROR:" in any of the alternatives also lifts the rule that the run must end without an
    // error, so it belongs only in rows where an error is an accepted outcome.
    const char *expected;
};

// The rows run from top to bottom in one fixture, so their order counts. FindFiles expects exactly
// two XML files in %OBE% although its list held "stale", so no row above may leave one there, and
// the list must be emptied by the call. SetCancelling puts the flag back to false for the rows
// below. GetChunk counts chunks from zero: chunk 1 of size 2 in a,b,c,d,e starts at index 2 and
// gives c,d.
const Row kRows[] = {
    {"InitiateImport", "InitiateImport;", "connect open odbc"},
    {"FinalizeImport", "FinalizeImport;", "close"},
    {"FindFiles",
     "MakeFile('%OBE%/b.xml', 'x'); MakeFile('%OBE%/a.xml', 'x'); r := TStringList.Create; r.Add('stale');\n"
     "FindFiles('*.xml', r, FLAG_IMPORT, ''); WriteLn(IntToStr(r.Count) + ':' + ExtractFileName(r[0]) + ',' + "
     "ExtractFileName(r[1])); r.Free;",
     "2:a.xml,b.xml"},
    {"getCommandLineSelection",
     "r := getCommandLineSelection(-1); l := getCommandLineSelection(12345);\n"
     "WriteLn('sel ' + IntToStr(r.Count) + '/' + IntToStr(l.Count)); r.Free; l.Free;",
     "sel 0/0"},
    {"CheckBest", "Say(CheckBest);", "Kontrollerar beställningar"},
    {"ImportBest", "Say(ImportBest);", "Importerar beställningar"},
    {"CheckArticles", "Say(CheckArticles);", "Kontrollerar artiklar"},
    {"ImportArticles", "Say(ImportArticles);", "Importerar artiklar"},
    {"CheckCustomers", "Say(CheckCustomers);", "Kontrollerar kunder"},
    {"ImportCustomers", "Say(ImportCustomers);", "Importerar kunder"},
    {"CheckOrders", "Say(CheckOrders);", "Kontrollerar order"},
    {"ImportOrders", "Say(ImportOrders);", "Importerar order"},
    {"LoadXML", "MakeFile('%TMP%/bad.xml', '<a>'); Say(LoadXML('%TMP%/bad.xml'));", "false"},
    {"CheckSuppliers", "Say(CheckSuppliers);", "Kontrollerar leverantörer"},
    {"ImportSuppliers", "Say(ImportSuppliers);", "Importerar leverantörer"},
    {"CheckSupplierInvoices", "Say(CheckSupplierInvoices);", "Kontrollerar leverantörsfakturor"},
    {"CheckAgreements", "Say(CheckAgreements);", "Kontrollerar avtal"},
    {"ImportAgreements", "Say(ImportAgreements);", "Importerar avtal"},
    {"CheckInvoices", "Say(CheckInvoices);", "Kontrollerar fakturor"},
    {"ImportInvoices", "Say(ImportInvoices);", "Importerar fakturor"},
    {"ImportSupplierInvoices", "Say(ImportSupplierInvoices);", "Importerar leverantörsfaktura"},
    {"CheckCustomerPayments", "Say(CheckCustomerPayments);", "Kontrollerar kundinbetalningar"},
    {"ImportCustomerPayments", "Say(ImportCustomerPayments);", "Importerar kundinbetalningar"},
    {"CheckOffers", "Say(CheckOffers);", "Kontrollerar offerter"},
    {"ImportOffers", "Say(ImportOffers);", "Importerar offert"},
    {"CheckManualDeliveryIn", "Say(CheckManualDeliveryIn);", "Kontrollerar manuella inleveranser"},
    {"ImportManualDeliveryIn", "Say(ImportManualDeliveryIn);", "Importerar manuella inleveranser"},
    {"CheckManualDeliveryOut", "Say(CheckManualDeliveryOut);", "Kontrollerar manuella utleveranser"},
    {"ImportManualDeliveryOut", "Say(ImportManualDeliveryOut);", "Importerar manuella utleveranser"},
    {"CheckDeliveryNotes", "Say(CheckDeliveryNotes);", "Kontrollerar följesedlar"},
    {"ImportDeliveryNotes", "Say(ImportDeliveryNotes);", "Importerar följesedlar"},
    {"CheckContacts", "Say(CheckContacts);", "Kontrollerar kontakter."},
    {"ImportContacts", "Say(ImportContacts);", "Importerar kontakter."},
    {"CheckPurchasePrices", "Say(CheckPurchasePrices);", "Kontrollerar inköpspriser"},
    {"ImportPurchasePrices", "Say(ImportPurchasePrices);", "Importerar inköpspriser"},
    {"ImportPurchasePrices2", "Say(ImportPurchasePrices2(true));", "Importerar inköpspriser"},
    {"CheckSalesPrices", "Say(CheckSalesPrices);", "Kontrollerar försäljningspriser"},
    {"ImportSalesPrices", "Say(ImportSalesPrices);", "Importerar försäljningspriser"},
    {"CheckProjects", "Say(CheckProjects);", "Kontrollerar projekt."},
    {"ImportProjects", "Say(ImportProjects);", "Importerar projekt."},
    {"TID_CheckCustomers", "Say(TID_CheckCustomers);", "3 Tid import ej aktiverad"},
    {"TID_ImportCustomers", "Say(TID_ImportCustomers);", "true"},
    {"ImportAuxillary", "Say(ImportAuxillary);", "Importerar övriga register"},
    // This row leaves its file loaded; the checks and imports above run with
    // none, so each shows its event even where the kind has nothing to say.
    {"CustomImportOrderAvstamning",
     "MakeFile('%TMP%/o.xml', '<r><orders><order><atOrder "
     "key=\"x\"><OOI_HEAD_DOCUMENT_NUMBER>999999</OOI_HEAD_DOCUMENT_NUMBER>'\n"
     "  + '</atOrder></order></orders></r>'); LoadXML('%TMP%/o.xml'); Say(CustomImportOrderAvstamning);",
     "false\n\n2 Okänt fel: Felaktigt XML format saknar huvud eller rader order #0"},
    {"ArchiveCompleteFile",
     "MakeFile('%OBE%/done.xml', 'x'); ArchiveCompleteFile('%OBE%/done.xml', 'sub', FLAG_IMPORT, false);\n"
     "Say(FileExists('%OBE%/done.xml'));",
     "Arkiverar [%OBE%/done.xml] [1]\n  Arkiverade fil : +[%WORK%behandlade/sub/done.xml] [8]"},
    {"ArchiveFailedFile",
     "MakeFile('%OBE%/bad.xml', 'x'); ArchiveFailedFile('%OBE%/bad.xml', '', FLAG_IMPORT); "
     "Say(FileExists('%OBE%/bad.xml'));",
     "Arkiverar [%OBE%/bad.xml] [1]\n  Arkiverade fil : +[%WORK%felaktiga/bad.xml] [8]"},
    {"ExportArticles", "ExportArticles;", "ExportArticles()"},
    {"ExportArticlesFromList", "r := TStringList.Create; r.Add('A1'); r.Add('A2'); ExportArticlesFromList(r); r.Free;",
     "ExportArticlesFromList([A1,A2])"},
    {"ExportArticlesFromList2",
     "r := TStringList.Create; r.Add('A1'); l := TStringList.Create; l.Add('P'); ExportArticlesFromList2(r, l, 1, 0); "
     "r.Free; l.Free;",
     "ExportArticlesFromList([A1],[P],1,0)"},
    {"ExportArticlesFromList3",
     "r := TStringList.Create; r.Add('A1'); ExportArticlesFromList3(r, nil, 0, 1, 2); r.Free;",
     "ExportArticlesFromList([A1],nil,0,1,2)"},
    {"ExportCustomers", "ExportCustomers;", "ExportCustomers()"},
    {"ExportCustomersFromList", "r := TStringList.Create; r.Add('K1'); ExportCustomersFromList(r); r.Free;",
     "ExportCustomersFromList([K1])"},
    {"ExportContacts", "ExportContacts;", "ExportContacts()"},
    {"ExportSuppliers", "ExportSuppliers;", "ExportSuppliers()"},
    {"ExportBest", "ExportBest;", "ExportBest()"},
    {"ExportBestFromList", "r := TStringList.Create; r.Add('7'); ExportBestFromList(r); r.Free;",
     "ExportBestFromList([7])"},
    {"ExportOrders", "ExportOrders;", "ExportOrders()"},
    {"ExportOrdersFromList", "r := TStringList.Create; r.Add('8'); ExportOrdersFromList(r); r.Free;",
     "ExportOrdersFromList([8])"},
    {"ExportOffers", "ExportOffers;", "ExportOffers()"},
    {"ExportOffersFromList", "r := TStringList.Create; r.Add('9'); ExportOffersFromList(r); r.Free;",
     "ExportOffersFromList([9])"},
    {"ExportInvoices", "ExportInvoices;", "ExportInvoices()"},
    {"ExportInvoicesFromList", "r := TStringList.Create; r.Add('10'); ExportInvoicesFromList(r); r.Free;",
     "ExportInvoicesFromList([10])"},
    {"ExportSupplierInvoices", "ExportSupplierInvoices;", "ExportSupplierInvoices()"},
    {"ExportSupplierInvoicesFromList",
     "r := TStringList.Create; r.Add('11'); ExportSupplierInvoicesFromList(r); r.Free;",
     "ExportSupplierInvoicesFromList([11])"},
    {"ExportPricelists", "ExportPricelists;", "ExportPriceLists()"},
    {"ExportSQL", "ExportSQL('q1', 'f1.xml');", "ExportSQL(q1,f1.xml)"},
    {"ExportSQLFromList", "r := TStringList.Create; r.Add('x'); ExportSQLFromList('q2', 'f2.xml', r); r.Free;",
     "ExportSQLFromList(q2,f2.xml,[x])"},
    {"RunRule", "RunRule('ingen_regel');", "ERROR: Kunde inte hitta efterfrågad regel 'ingen_regel'"},
    {"GFXSetFileName", "GFXSetFileName('order1.xml');", "order1.xml"},
    {"GFXCloseSection", "GFXSetFileName('a.xml'); GFXCloseSection; GFXSetFileName('b.xml');", "a.xml [1]\nb.xml [1]"},
    {"InitiateExport", "InitiateExport;", "connect open odbc"},
    {"FinalizeExport", "FinalizeExport;", "close"},
    {"AddImportedItem", "AddImportedItem('ORD-1'); r := GetImportedItems; WriteLn('items ' + r.CommaText); r.Free;",
     "items ORD-1"},
    {"ClearImportedItems",
     "AddImportedItem('x'); ClearImportedItems('ignored'); r := GetImportedItems; WriteLn('items ' + "
     "IntToStr(r.Count)); r.Free;",
     "items 0"},
    {"GetImportedItems",
     "AddImportedItem('a'); AddImportedItem('b'); r := GetImportedItems; l := GetImportedItems; r.Add('c');\n"
     "WriteLn(r.CommaText + '/' + l.CommaText); r.Free; l.Free;",
     "a,b,c/a,b"},
    {"GetCancelling", "Say(GetCancelling);", "false"},
    {"SetCancelling", "SetCancelling(true); Say(GetCancelling); SetCancelling(false);", "true"},
    {"RunProgram",
     "RunProgram('/usr/bin/touch', '\"%TMP%/a b\" %TMP%/c', '%TMP%'); Say(FileExists('%TMP%/a b') and "
     "FileExists('%TMP%/c'));\n"
     "RunProgram('/bin/echo', 'x; touch %TMP%/inj $(touch %TMP%/inj2)', '%TMP%'); Say(FileExists('%TMP%/inj') or "
     "FileExists('%TMP%/inj2'));",
     "true\nfalse"},
    {"CleanUpXFormed",
     "MakeFile('%OBE%/xformed_a.xml', 'x'); CleanUpXFormed(FLAG_IMPORT); Say(FileExists('%OBE%/xformed_a.xml'));\n"
     "Say(FileExists('%WORK%felaktiga/xformed_a.xml'));",
     "false\ntrue"},
    {"GetExtraParams", "r := GetExtraParams; WriteLn('extra ' + IntToStr(r.Count)); r.Free;", "extra 0"},
    {"GetTimestampByName", "WriteLn(IntToStr(Trunc(GetTimestampByName('ingen', 2.5) * 10)));",
     "25|ERROR: GetTimestampByName är inte tillgänglig i denna version"},
    {"SaveTimestampByName",
     "SaveTimestampByName('t', 44000.25); WriteLn(IntToStr(Trunc(GetTimestampByName('t', 1) * 100)));",
     "4400025|ERROR: SaveTimestampByName är inte tillgänglig i denna version"},
    {"GetLastTimestamp", "WriteLn('last ' + IntToStr(Trunc(GetLastTimestamp * 10)));", "last 450005"},
    {"GetArticlesByTimeStamp",
     "r := TStringList.Create; r.Add('A0'); GetArticlesByTimeStamp(r, 44000.5, 'qa'); WriteLn('got ' + r.CommaText); "
     "r.Free;",
     "GetArticlesByTimeStamp([A0],44000.50,qa)"},
    {"GetCustomersByTimeStamp", "r := TStringList.Create; GetCustomersByTimeStamp(r, 1.25, 'qc'); r.Free;",
     "GetCustomersByTimeStamp([],1.25,qc)"},
    {"GetDocumentsBySQL", "r := TStringList.Create; GetDocumentsBySQL(r, 'qd'); r.Free;", "GetDocumentsBySQL([],qd)"},
    {"GetOrdersByTimeStamp", "r := TStringList.Create; GetOrdersByTimeStamp(r, 2, 'qo'); r.Free;",
     "GetOrdersByTimeStamp([],2.00,qo)"},
    {"GetInvoicesByTimeStamp", "r := TStringList.Create; GetInvoicesByTimeStamp(r, 3, 'qi'); r.Free;",
     "GetInvoicesByTimeStamp([],3.00,qi)"},
    {"GetSupplierInvoicesByTimeStamp", "r := TStringList.Create; GetSupplierInvoicesByTimeStamp(r, 4, 'qs'); r.Free;",
     "GetSupplierInvoicesByTimeStamp([],4.00,qs)"},
    {"ExportAccountPlan", "ExportAccountPlan('2026');", "ExportAccountPlan(2026)"},
    {"GetChunk",
     "r := TStringList.Create; r.CommaText := 'a,b,c,d,e'; l := GetChunk(r, 1, 2); WriteLn('chunk ' + l.CommaText); "
     "l.Free; r.Free;",
     "chunk c,d"},
};

// Two checks in one: the table and the registered declarations name the same entries, and each
// row's script reaches its operation. A new declaration thus fails here until it has a row and the
// count below is raised.
TEST_F(ScriptApi, EveryEntryCompilesAndReachesItsOperation)
{
    // The table covers every declaration once.
    QSet<QString> declared;
    // The names are put in lower case because the script language does not distinguish letter
    // case, while a QSet of strings does.
    for (const QString &text : ScriptApiDeclarations())
        declared.insert(script::Declaration::parse(text)->name.toLower());
    QSet<QString> covered;
    for (const Row &row : kRows)
        covered.insert(QString::fromLatin1(row.name).toLower());
    // The set folds equal names together, so the count also shows that no two declarations share a
    // name: a pair differing only in letter case would give 90.
    EXPECT_EQ(declared.size(), 91);
    // Compared both ways: a declaration without a row fails, and so does a row whose name no
    // declaration has.
    EXPECT_EQ(covered, declared);

    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        const QString seen = run(QString::fromUtf8(row.body));
        bool matched = false;
        // One alternative is enough. For "25|ERROR: GetTimestampByName ..." the run passes either
        // by printing the value or by saying that the operation is not available.
        for (const QString &alternative : expand(QString::fromUtf8(row.expected)).split(QLatin1Char('|')))
            matched = matched || seen.contains(alternative);
        EXPECT_TRUE(matched) << "expected: " << row.expected << "\nseen:\n" << seen.toStdString();
        // A match alone is not enough, since an operation can report its start, such as
        // "Importerar artiklar", and then fail. A row that does not expect an error must not have
        // one anywhere in its text.
        if (!QString::fromUtf8(row.expected).contains(QLatin1String("ERROR:"))) {
            EXPECT_FALSE(seen.contains(QLatin1String("ERROR:"))) << seen.toStdString();
        }
        // Holds for every row, so a body has to free each list it creates or is given:
        // getCommandLineSelection, GetExtraParams, GetImportedItems and GetChunk hand theirs over
        // to the script.
        EXPECT_FALSE(seen.contains(QLatin1String("LEAKED"))) << seen.toStdString();
    }
}

// Where the operations once went their own way: a command line without
// "/id" selects nothing (not the key ''), and only "xformed_" files are
// cleaned up. Each row starts from the command line given ('' for none).
TEST_F(ScriptApi, OperationsKeepTheirDocumentedResults)
{
    // Unlike the rows above, expected is the whole beginning of the result here and has no
    // alternatives. With "/register 12 /id 4711" the id is selected both for register 12 and for
    // -1, but not for register 3.
    struct Case {
        const char *commandLine;
        const char *body;
        const char *expected;
    } cases[] = {
        {"", "r := getCommandLineSelection(-1); WriteLn('sel ' + IntToStr(r.Count)); r.Free;", "sel 0"},
        {"/register 12 /runscript x.pas",
         "r := getCommandLineSelection(-1); l := getCommandLineSelection(12);\n"
         "WriteLn('sel ' + IntToStr(r.Count) + '/' + IntToStr(l.Count)); r.Free; l.Free;",
         "sel 0/0"},
        {"/register 12 /id 4711",
         "r := getCommandLineSelection(-1); l := getCommandLineSelection(12);\n"
         "WriteLn('sel ' + r.CommaText + '/' + l.CommaText); r.Free; l.Free;\n"
         "r := getCommandLineSelection(3); WriteLn('other ' + IntToStr(r.Count)); r.Free;",
         "sel 4711/4711\nother 0"},
        {"",
         "MakeFile('%OBE%/xformed_a.xml', 'x'); MakeFile('%OBE%/xformedb.xml', 'x'); "
         "MakeFile('%OBE%/order_xformed_c.xml', 'x');\n"
         "CleanUpXFormed(FLAG_IMPORT);\n"
         "Say(FileExists('%WORK%felaktiga/xformed_a.xml')); Say(FileExists('%OBE%/xformedb.xml'));\n"
         "Say(FileExists('%OBE%/order_xformed_c.xml'));",
         "true\ntrue\ntrue"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        TXmlCommandHelper command;
        // Empty parts are skipped so that '' gives no arguments at all; a plain split would give
        // one empty argument. The split knows no quotes, so an argument in this table cannot
        // contain a space.
        command.ParseCmdLine(TAdkCommandLine::ParamsText(
            QString::fromLatin1(c.commandLine).split(QLatin1Char(' '), Qt::SkipEmptyParts)));
        // Set for every case, the ones without a command line too, so that the id of the case
        // before does not carry over: the last case follows the one with 4711.
        dm->setLastCommand(command);
        const QString seen = run(QString::fromUtf8(c.body));
        // The newline closes the last expected line. Without it "sel 0" would also accept "sel
        // 0/0" or any longer text that begins the same way.
        EXPECT_TRUE(seen.startsWith(expand(QString::fromUtf8(c.expected)) + QLatin1Char('\n'))) << seen.toStdString();
    }
}

} // namespace

// The reference list: the 91 texts trimmed and sorted ignoring case, made
// anew at every registration (also outside a compilation, where the engine
// takes none of them).
TEST(ScriptApiReferenceList, HoldsEveryDeclarationTrimmedAndSortedAfterEveryCompile)
{
    script::ScriptEngine engine;
    QStringList list;
    // The callback replaces the list at each compilation, so the checks below see what that
    // compilation registered.
    engine.setOnCompile([&](script::ScriptEngine &e) { list = RegisterScriptApi(e); });
    engine.setScript(QStringLiteral("begin end."));
    // The second round shows that the list is made anew: one that was added to would hold 182
    // texts after it.
    for (int compile = 0; compile < 2; ++compile) {
        ASSERT_TRUE(engine.compile()) << engine.compilerMessages().join(QLatin1Char('\n')).toStdString();
        ASSERT_EQ(list.size(), 91);
        // Read through as_const so that the loop does not detach the implicitly shared list and
        // copy it.
        for (const QString &line : std::as_const(list))
            EXPECT_EQ(line, line.trimmed());
        // A sorted copy is compared with the list itself, so any text out of place fails, and the
        // failure prints both lists.
        QStringList sorted = list;
        sorted.sort(Qt::CaseInsensitive);
        EXPECT_EQ(list, sorted);
        // The texts carry an empty pair of parentheses and the closing semicolon even for a
        // procedure without parameters, and whoever looks one up in the list has to use that form.
        EXPECT_TRUE(list.contains(QStringLiteral("procedure InitiateExport();")));
        EXPECT_TRUE(list.contains(QStringLiteral("procedure InitiateImport();")));
    }
    // Called outside a compilation, the function still returns the same full list.
    EXPECT_EQ(RegisterScriptApi(engine), list);
}

// The program's script host offers the API; an entry whose module does not
// exist in the run says so instead of crashing.
TEST(ScriptApiHost, TheEngineHostRegistersTheApi)
{
    // A plain TEST without the fixture: no main form is made here, and the last statement of the
    // script depends on that.
    const QString file = kvltest::makeTempDir(QStringLiteral("apihost")) + QStringLiteral("/t.pas");
    kvltest::writeFile(file,
                       "var r, c: TStringList;\n"
                       "begin\n"
                       "  r := TStringList.Create; r.CommaText := 'a,b,c';\n"
                       "  c := GetChunk(r, 0, 2); WriteLn(c.CommaText); c.Free; r.Free;\n"
                       "  InitiateImport;\n"
                       "end.\n");
    TEngineScriptHandler h;
    h.LoadScript(file);
    // The compilation has to succeed although the form is missing, since the declarations do not
    // depend on the modules. The absence is noticed only when the call is executed.
    ASSERT_TRUE(h.Compile()) << h.CompilerMessages().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(h.Execute());
    EXPECT_EQ(h.ExecErrorText(), QStringLiteral("[Runtime error] (5:3): MainForm finns inte i denna körning"));
}

namespace {

// The operator's "Avbryt" ends the run it was pressed in; the next "Import"
// of the same session, with the shipped script, takes every file waiting.
TEST_F(ScriptApi, ARunAfterACancelledOneImports)
{
    // The installed factory uses this fixture's sink, so it is taken away at the end of the test,
    // or in TearDown if an assertion leaves the test early.
    UseEngineScriptHandler(windowSink);
    form->show();
    for (const char *name : {"01_register.xml", "02_order.xml"})
        kvltest::writeFile(
            obe + QLatin1Char('/') + QLatin1String(name),
            kvltest::readFile(kvltest::fixture(QStringLiteral("import/samples/") + QLatin1String(name))));
    const QString script = kvltest::binDir() + QStringLiteral("/scripts/import/default_import.pas");
    // Checked by itself, so that a script not copied to the program's folder is reported as that
    // and not as an import that took no files.
    ASSERT_TRUE(QFileInfo::exists(script)) << script.toStdString();
    const QString done = dm->getWorkFolder(1, QStringLiteral("behandlade"));
    auto waiting = [](const QString &folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); };

    // Avbryt as soon as the run offers it.
    QTimer operatorHand;
    int clicks = 0;
    // DefaultImport does not return until the run is over, so the click has to come from a timer
    // while the run handles events. The timer stops after its one click; otherwise it would cancel
    // the second import as well.
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        if (ProgressForm->btnCancel->isEnabled()) {
            ProgressForm->btnCancel->click();
            ++clicks;
            operatorHand.stop();
        }
    });
    operatorHand.start(0);
    form->DefaultImport(script, false);
    // Also stops the timer when the button was never enabled, so that it cannot reach into the
    // next run.
    operatorHand.stop();
    // Fatal, because without a cancelled first run the rest of the test would show nothing.
    ASSERT_EQ(clicks, 1);
    // Both files are still waiting: the cancel came before either was taken, so the second run has
    // the full work to do.
    EXPECT_EQ(waiting(obe).size(), 2);

    // Nothing is reset between the two calls, so the new run has to drop the earlier cancel by
    // itself. Were the flag still set, it would stop at once and leave the files waiting.
    form->DefaultImport(script, false);
    // Each file was taken and archived (this fixture's company refuses
    // their records, so both go to "felaktiga"); nothing was cut short.
    const QString lines = ProgressForm->Model().dump();
    EXPECT_TRUE(waiting(obe).isEmpty()) << lines.toStdString();
    // The two folders are counted together, as the test asks only that both files were taken and
    // archived, not how their records fared.
    EXPECT_EQ(waiting(done).size() + waiting(dm->getWorkFolder(1, QStringLiteral("felaktiga"))).size(), 2);
    EXPECT_TRUE(lines.contains(QStringLiteral("01_register.xml")) && lines.contains(QStringLiteral("02_order.xml")));
    EXPECT_FALSE(lines.contains(QStringLiteral("avbröts"))) << lines.toStdString();
    SetScriptHandlerFactory(nullptr);
}

// "Avbryt" on a script that never reads the cancel flag stops it before its
// next statement, and the log says that it was the operator's cancel, as it
// says a signal or a time limit.
TEST_F(ScriptApi, ACancelOfAScriptThatIgnoresTheFlagIsLoggedAsTheOperators)
{
    UseEngineScriptHandler(windowSink);
    form->show();
    const QString script = temp + QStringLiteral("/endless.pas");
    kvltest::writeFile(script, "var n: Integer;\nbegin\n  while True do\n    n := n + 1;\nend.\n");
    QTimer operatorHand;
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        if (ProgressForm->btnCancel->isEnabled()) {
            // A mouse press and release sent to the button, the way an operator's click arrives,
            // rather than a direct call of click().
            QTest::mouseClick(ProgressForm->btnCancel, Qt::LeftButton);
            operatorHand.stop();
        }
    });
    operatorHand.start(20);
    // Made before the run starts, so that the line the run logs as it ends is captured.
    LogCapture log;
    // Should the click never arrive, the time limit ends the run with another text.
    const RunInterruption::Deadline bound(120);
    form->DefaultImport(script, false);
    operatorHand.stop();
    // The whole line is compared, level, position and reason, because the reason is what tells an
    // operator's cancel from a time limit.
    EXPECT_TRUE(
        log.lines().contains(QStringLiteral("ERROR|[Runtime error] (4:5): Avbrutet: operatören tryckte på Avbryt")))
        << log.text().toStdString();
    // A cancelled run counts as failed for the process. The status was reset in SetUp, so the 1
    // comes from this run.
    EXPECT_EQ(RunStatus::exitCode(), 1);
    RunInterruption::beginRun(); // the cancel ends only its own run
    SetScriptHandlerFactory(nullptr);
}

} // namespace
