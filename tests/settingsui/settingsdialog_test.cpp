// The settings dialog over the main data module's settings: the page tree,
// page switching, OK and Cancel, and the page behaviour that is code.
#include "app/maindm.h"
#include "app/runstatus.h"
#include "automation/dmplugins.h"
#include "foundation/paramstr.h"
#include "platform/dataset/clientdataset.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"
#include "platform/ui/dbcontrols.h"
#include "settingsui/pages.h"
#include "settingsui/settingsdialog.h"
#include "testenv.h"

#include <QDir>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Sets up a main data module and a plug-in module on temporary folders. The tests open the dialog
// over these and then look at the tables and the settings file to see what it did.
class SettingsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = kvltest::makeTempDir(QStringLiteral("base"));
        SetProgramFilePath(kvltest::makeTempDir(QStringLiteral("exe")) + QStringLiteral("/kvarnlink"));
        SetProgramArguments({QStringLiteral("kvarnlink"), QStringLiteral("/workfolder"), base});
        kvltest::writeFile(base + QStringLiteral("/tables/ooi.table"), "atKunder;KUNDNR;0;CUSTOMER_NUMBER\r\n");
        dm = std::make_unique<TMainDM>();
        plugins = std::make_unique<TDMPlugins>();
        // The rule tables belong to the plug-in module. They are handed over before loadSettings,
        // so that loading already has them.
        dm->setRuleTables(plugins->Rules, plugins->RuleItems);
        dm->loadSettings();
    }
    void TearDown() override
    {
        // The hook and the services outlive the fixture, and the tests put in lambdas that capture
        // local variables by reference. They must be gone before the next test opens a dialog.
        TFormSettings::ExecHook() = nullptr;
        SettingsPageServices() = TSettingsPageServices{};
        plugins.reset();
        dm.reset();
        SetProgramArguments(QStringList{QStringLiteral("test")});
        RunStatus::reset();
    }
    // Gives the current record's value as text, including an edit that is not posted yet, so a
    // test that cares about posting has to check State as well.
    QString field(const char *table, const char *name) const
    {
        return dm->settingsTable(QLatin1String(table))->FieldByName(QLatin1String(name))->AsString();
    }
    QByteArray ini() const { return kvltest::readFile(dm->getSettingsFileName()); }
    // Finds a page by its window title and gives null for an unknown caption. Most callers use the
    // result unchecked, so a changed caption shows up as a crash rather than as a failed
    // comparison.
    static QWidget *page(TFormSettings &d, const QString &caption)
    {
        for (QWidget *w : d.Forms())
            if (w->windowTitle() == caption)
                return w;
        return nullptr;
    }
    // Takes direct children only: Export kundprislista, which lies under Export - Kunder, is not
    // among those of Export.
    static QStringList children(QTreeWidgetItem *node)
    {
        QStringList texts;
        for (int i = 0; i < node->childCount(); ++i)
            texts.append(node->child(i)->text(0));
        return texts;
    }

    QString base;
    ui::TestDialogService dialogs;
    ui::ScopedDialogService scoped{dialogs};
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TDMPlugins> plugins;
};

TEST_F(SettingsDialog, TreeAndPageSwitching)
{
    TFormSettings d;
    QStringList top;
    for (int i = 0; i < d.TreeView1->topLevelItemCount(); ++i)
        top.append(d.TreeView1->topLevelItem(i)->text(0));
    EXPECT_EQ(top,
              (QStringList{QStringLiteral("Grundinställningar"), QStringLiteral("Visma"), QStringLiteral("Export"),
                           QStringLiteral("Import"), QStringLiteral("Scripter"), QStringLiteral("Regelmakaren")}));
    EXPECT_EQ(children(d.FindNodeByText(QStringLiteral("Visma"))),
              (QStringList{QStringLiteral("Integrationsmeny"), QStringLiteral("Visma Tid inställningar")}));
    EXPECT_EQ(children(d.FindNodeByText(QStringLiteral("Export"))).size(), 11);
    EXPECT_EQ(children(d.FindNodeByText(QStringLiteral("Import"))).size(), 17);
    EXPECT_EQ(d.FindNodeByText(QStringLiteral("Export kundprislista"))->parent()->text(0),
              QStringLiteral("Export - Kunder"));
    // The number fits the tree: 6 + 2 + 11 + 17 nodes and the nested Export kundprislista make 37,
    // less the groups Visma, Export and Import, which have no page to show.
    EXPECT_EQ(d.Forms().size(), size_t(34));

    // The dialog itself is never shown here, so isVisible would be false for every page. isHidden
    // tells whether the page was hidden by its own state.
    auto visible = [&] {
        QStringList shown;
        for (QWidget *w : d.Forms())
            if (!w->isHidden())
                shown.append(w->windowTitle());
        return shown;
    };
    EXPECT_EQ(visible(), QStringList{QStringLiteral("Grundinställningar")});
    ASSERT_TRUE(d.SelectNode(QStringLiteral("Import - Order")));
    EXPECT_EQ(visible(), QStringList{QStringLiteral("Import - Order")});
    // Selecting a bare group must also hide the page shown before it, not leave it standing under
    // the wrong node.
    for (const char *group : {"Visma", "Export", "Import"}) {
        ASSERT_TRUE(d.SelectNode(QLatin1String(group)));
        EXPECT_TRUE(visible().isEmpty()) << group;
    }
}

TEST_F(SettingsDialog, CancelRestoresEveryTableAndOkWritesEditsAndRunningNumbers)
{
    // Gives the page a query to remove. Saving it first makes the file's bytes a baseline that a
    // later save after Cancel can be compared with.
    dm->CDSExportSQLPrefs->AppendRecord(
        {QStringLiteral("Q1"), QStringLiteral("select 1"), QString(), QString(), false});
    dm->saveSettings();
    const QByteArray before = ini();
    // Answers one folder question. The second run of edit asks again, so another answer is queued
    // before it.
    dialogs.queueFolder(QStringLiteral("/valt/av/operatorn"));
    // Sends the page's folder question to the dialog service, where the queued answer waits.
    SettingsPageServices().browseForFolder = [](const QString &t, const QString &s) {
        return ui::dialogService().browseForFolder(t, s, true);
    };

    // Shared by the Cancel run and the OK run. It makes changes of different kinds: one left open
    // in the dataset, two posted at once, and one typed into a running number.
    auto edit = [](TFormSettings &d) {
        d.SelectNode(QStringLiteral("Import - Order"));
        QWidget *p = page(d, QStringLiteral("Import - Order"));
        p->findChild<TDBRadioGroup *>(QStringLiteral("ON_ORDER_EXIST"))->Choose(2);
        // Posted at once by the page: a picked folder, a removed query.
        p = page(d, QStringLiteral("Grundinställningar"));
        p->findChild<QPushButton *>(QStringLiteral("SelectForcedFolder"))->click();
        page(d, QStringLiteral("Export - SQL"))->findChild<QAction *>(QStringLiteral("RemoveSQL"))->trigger();
        auto *numbers = p->findChild<TDBEdit *>(QStringLiteral("LOPNR_EXPORT_ORDER"));
        numbers->setText(QStringLiteral("4711"));
        // setText does not send textEdited, which Qt keeps for changes made by the user, so the
        // signal is sent by hand to make this count as typing.
        emit numbers->textEdited(numbers->text());
    };

    // Runs in place of the modal loop, and its return value becomes the dialog's result. Checks
    // made here see the tables while the dialog is still open.
    TFormSettings::ExecHook() = [&](TFormSettings &d) {
        edit(d);
        EXPECT_EQ(field("CDSImportOrderPrefs", "ON_ORDER_EXIST"), QStringLiteral("2"));
        // The value 2 is already readable although the record is still being edited. Cancel
        // therefore has to undo open edits as well as posted ones.
        EXPECT_EQ(dm->CDSImportOrderPrefs->State(), dsEdit);
        EXPECT_EQ(field("InstallningarCDS", "FORCED_WORKFOLDER"), QStringLiteral("/valt/av/operatorn"));
        EXPECT_TRUE(dm->CDSExportSQLPrefs->IsEmpty());
        // Rules live in the plug-in module, outside the settings tables, and Cancel has to take
        // them back too.
        plugins->Rules.AppendRecord({QStringLiteral("Ny regel"), QString(), 1});
        plugins->RuleItems.AppendRecord({QStringLiteral("Ny regel"), 12, QString(), QString(), QStringLiteral("p"), 1});
        return int(QDialog::Rejected);
    };
    EXPECT_FALSE(ShowSettingsDialog(nullptr));
    EXPECT_EQ(field("CDSImportOrderPrefs", "ON_ORDER_EXIST"), QStringLiteral("1"));
    EXPECT_TRUE(field("InstallningarCDS", "FORCED_WORKFOLDER").isEmpty());
    EXPECT_EQ(dm->CDSExportSQLPrefs->RecordCount(), 1);
    EXPECT_TRUE(plugins->Rules.IsEmpty());
    // RuleItems shows the steps of the current rule, and with no rules left it would look empty
    // even if the step had stayed behind. Without its master it shows all rows; the link is put
    // back afterwards.
    plugins->RuleItems.SetMasterSource(nullptr);
    EXPECT_TRUE(plugins->RuleItems.IsEmpty());
    plugins->RuleItems.SetMasterSource(&plugins->DSRules);
    // Whether the number was missing or zero before is no matter; what counts is that the typed
    // 4711 is gone.
    EXPECT_TRUE(field("CDSLopnr", "LOPNR_EXPORT_ORDER").isEmpty()
                || field("CDSLopnr", "LOPNR_EXPORT_ORDER") == QLatin1String("0"));
    dm->saveSettings();
    // Nothing of the cancelled session may leak out in a later save.
    EXPECT_EQ(ini(), before);

    dialogs.queueFolder(QStringLiteral("/valt/av/operatorn"));
    TFormSettings::ExecHook() = [&](TFormSettings &d) {
        edit(d);
        return int(QDialog::Accepted);
    };
    EXPECT_TRUE(ShowSettingsDialog(nullptr));
    // OK leaves the values in the tables; the file is checked after this separate save.
    dm->saveSettings(); // as the main window does after OK
    const QString after = QString::fromUtf8(ini());
    EXPECT_TRUE(after.contains(QStringLiteral("ON_ORDER_EXIST=2"))) << after.toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("FORCED_WORKFOLDER=/valt/av/operatorn")));
    EXPECT_TRUE(after.contains(QStringLiteral("LOPNR_EXPORT_ORDER=4711")));
    // OK has posted the edit that the radio group left open.
    EXPECT_EQ(dm->CDSImportOrderPrefs->State(), dsBrowse);

    // Numbers left alone are not written back over numbers another run drew meanwhile.
    QByteArray drawn = ini();
    // Changes the file past the module, where 4711 was saved a moment ago. If the accepted dialog
    // wrote its own copy back, 4711 would return and numbers up to 4800 could be handed out twice.
    drawn.replace("LOPNR_EXPORT_ORDER=4711", "LOPNR_EXPORT_ORDER=4800");
    kvltest::writeFile(dm->getSettingsFileName(), drawn);
    TFormSettings::ExecHook() = [](TFormSettings &) { return int(QDialog::Accepted); };
    EXPECT_TRUE(ShowSettingsDialog(nullptr));
    dm->saveSettings();
    EXPECT_TRUE(ini().contains("LOPNR_EXPORT_ORDER=4800"));
}

TEST_F(SettingsDialog, ExportSelectionPanelsFollowTheChoice)
{
    TFormSettings d;
    QWidget *invoices = page(d, QStringLiteral("Export - Fakturor"));
    auto *combo = invoices->findChild<TDBPickCombo *>(QStringLiteral("DBPickCombo2"));
    QWidget *sql = invoices->findChild<QWidget *>(QStringLiteral("SubPanelSelectSQL"));
    // The group box is looked up by object name, which here is the same as its caption, colon
    // included.
    QWidget *start = invoices->findChild<QGroupBox *>(QStringLiteral("Börja från värde:"));
    ASSERT_TRUE(combo && sql && start);
    EXPECT_TRUE(sql->isHidden());
    EXPECT_TRUE(start->isHidden());
    // One choice does two things: it stores the text SQL in the field and brings out both the
    // query panel and the start value. Choosing entry 0 below must reverse both.
    combo->Choose(1);
    EXPECT_EQ(field("CDSExportInvoicesPrefs", "INVOICE_SELECTION_TYPE"), QStringLiteral("SQL"));
    EXPECT_FALSE(sql->isHidden());
    EXPECT_FALSE(start->isHidden());
    combo->Choose(0);
    EXPECT_EQ(field("CDSExportInvoicesPrefs", "INVOICE_SELECTION_TYPE"), QStringLiteral("Alla"));
    EXPECT_TRUE(sql->isHidden());
    EXPECT_TRUE(start->isHidden());

    // A stored SQL selection shows its panel when the page opens; a text the
    // radio group does not know shows the "all" panel.
    dm->CDSExportOrderPrefs->Edit();
    // Written in lower case, unlike the "SQL" that the combo stores, so the comparison has to
    // ignore case.
    dm->CDSExportOrderPrefs->FieldByName(QStringLiteral("ORDER_SELECTION_TYPE"))->SetAsString(QStringLiteral("sql"));
    dm->CDSExportOrderPrefs->Post();
    dm->CDSExportSuppliersPrefs->Edit();
    dm->CDSExportSuppliersPrefs->FieldByName(QStringLiteral("SELECTION_TYPE"))->SetAsString(QStringLiteral("Okänt"));
    dm->CDSExportSuppliersPrefs->Post();
    // A second dialog is needed, because this part is about which panel a page shows when it is
    // built over values that are already stored.
    TFormSettings again;
    EXPECT_FALSE(page(again, QStringLiteral("Export - Order"))
                     ->findChild<QWidget *>(QStringLiteral("SubPanelSelectSQL"))
                     ->isHidden());
    QWidget *suppliers = page(again, QStringLiteral("Export - Leverantörer"));
    EXPECT_FALSE(suppliers->findChild<QWidget *>(QStringLiteral("SubPanelSelectAll"))->isHidden());
    EXPECT_TRUE(suppliers->findChild<QWidget *>(QStringLiteral("SubPanelSelectInterval"))->isHidden());
    // After the unknown text, a real choice must still switch the panels: all goes and interval
    // comes.
    suppliers->findChild<TDBRadioGroup *>(QStringLiteral("DBRadioGroup1"))->Choose(1);
    EXPECT_TRUE(suppliers->findChild<QWidget *>(QStringLiteral("SubPanelSelectAll"))->isHidden());
    EXPECT_FALSE(suppliers->findChild<QWidget *>(QStringLiteral("SubPanelSelectInterval"))->isHidden());
}

TEST_F(SettingsDialog, PlaceholderDoubleClickGoesInFrontOrReplacesTheSelection)
{
    struct Case {
        int selStart, selLength;
        const char *result;
    };
    // A start of -1 means no selection, and the placeholder goes in front. "Order_" is 6
    // characters and "$exportdatum" 12, so {6, 12} replaces exactly the old placeholder. {0, 5}
    // covers "Order" and leaves the underscore.
    const Case cases[] = {
        {-1, 0, "$kundnrOrder_$exportdatum"},
        {6, 12, "Order_$kundnr"},
        {0, 5, "$kundnr_$exportdatum"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(
            InsertPlaceholder(QStringLiteral("Order_$exportdatum"), c.selStart, c.selLength, QStringLiteral("$kundnr")),
            QLatin1String(c.result));

    TFormSettings d;
    QWidget *orders = page(d, QStringLiteral("Export - Order"));
    auto *edit = orders->findChild<TDBEdit *>(QStringLiteral("DBEdit1"));
    auto *list = orders->findChild<QListWidget *>(QStringLiteral("ListBox1"));
    ASSERT_TRUE(edit && list);
    // The template is set through the dataset before the selection is made, since new text in the
    // edit would clear a selection.
    dm->CDSExportOrderPrefs->Edit();
    dm->CDSExportOrderPrefs->FieldByName(QStringLiteral("ORDER_FILE_MANAGEMENT_TMPL"))
        ->SetAsString(QStringLiteral("Order_$exportdatum"));
    dm->CDSExportOrderPrefs->Post();
    edit->setSelection(6, 12);
    QListWidgetItem *kundnr = list->findItems(QStringLiteral("$kundnr"), Qt::MatchExactly).first();
    // Sent straight from the list, with no mouse position involved. The page then has to combine
    // the item's text with the selection in the edit, which is {6, 12} again.
    emit list->itemDoubleClicked(kundnr);
    EXPECT_EQ(field("CDSExportOrderPrefs", "ORDER_FILE_MANAGEMENT_TMPL"), QStringLiteral("Order_$kundnr"));
    EXPECT_EQ(dm->CDSExportOrderPrefs->State(), dsBrowse); // posted
}

TEST_F(SettingsDialog, ImportPagesStoreTheirCodes)
{
    TFormSettings d;
    // The agreements default -32 is no value of the page: no entry; the pick stores 224.
    auto *agreement = page(d, QStringLiteral("Import - Avtal"))->findChild<TDBPickCombo *>(QStringLiteral("ComboCDX"));
    EXPECT_EQ(agreement->currentIndex(), -1);
    agreement->Choose(0);
    EXPECT_EQ(field("CDSImportAgreementPrefs", "SEARCH_AGREEMENT_CDX"), QStringLiteral("224"));

    QWidget *orders = page(d, QStringLiteral("Import - Order"));
    auto *cdx = orders->findChild<TDBPickCombo *>(QStringLiteral("ComboCDX"));
    // The entry is found by its text, so the test does not depend on the order of the list. What
    // gets stored is the entry's code, -73, not its position.
    cdx->Choose(cdx->Items().indexOf(QStringLiteral("asOrderEjFakturerade")));
    EXPECT_EQ(field("CDSImportOrderPrefs", "SEARCH_ORDER_CDX"), QStringLiteral("-73"));
    // The click leaves "0" in this field, while the one after it leaves "False" in the other. Each
    // field has its own way of writing an unticked box, and code that reads them must not expect a
    // common one.
    orders->findChild<TDBCheckBox *>(QStringLiteral("CHECK_CUSTOMER_ON_IMPORT"))->click();
    EXPECT_EQ(field("CDSImportOrderPrefs", "CHECK_CUSTOMER_ON_IMPORT"), QStringLiteral("0"));
    orders->findChild<TDBCheckBox *>(QStringLiteral("IGNORE_EMPTY_TEXTROWS"))->click();
    EXPECT_EQ(field("CDSImportOrderPrefs", "IGNORE_EMPTY_TEXTROWS"), QStringLiteral("False"));

    // The rule list: the rules plus an empty first row that clears the rule.
    dm->CDSImportOrderPrefs->Post();
    plugins->Rules.AppendRecord({QStringLiteral("Efter order"), QString(), 1});
    // Opened after the rule was added, so that its list is filled with the rule in place.
    TFormSettings fresh;
    auto *rules = page(fresh, QStringLiteral("Import - Order"))
                      ->findChild<TDBLookupCombo *>(QStringLiteral("DBCRegelUrvalOrderImporterad"));
    // One rule and the empty row make 2. The test stops here on another count, because the rows
    // chosen below would then mean something else.
    ASSERT_EQ(rules->count(), 2);
    EXPECT_TRUE(rules->itemText(0).isEmpty());
    rules->Choose(1);
    EXPECT_EQ(field("CDSImportOrderPrefs", "ON_IMPORT_RUN_RULE"), QStringLiteral("Efter order"));
    // The empty row stores an empty text, which is how an operator takes away a rule chosen
    // earlier.
    rules->Choose(0);
    EXPECT_TRUE(field("CDSImportOrderPrefs", "ON_IMPORT_RUN_RULE").isEmpty());

    // Sales prices: four radio groups, four fields.
    QWidget *sales = page(fresh, QStringLiteral("Import - Försäljningspriser"));
    int n = 0;
    for (const char *f : {"ON_SPLIST_DOES_NOT_EXIST", "ON_SPLIST_EXIST", "ON_SP_EXIST", "ON_SP_DOES_NOT_EXIST"}) {
        // n runs from 1 to 4, so the choices are 1, 2, 0 and 1. Neighbouring groups get different
        // values, and a group tied to the next one's field would be noticed.
        sales->findChild<TDBRadioGroup *>(QLatin1String(f))->Choose(++n % 3);
        EXPECT_EQ(field("CDSImportSalesPrices", f), QString::number(n % 3)) << f;
    }
}

TEST_F(SettingsDialog, QueryTestsReportInTheResultLabel)
{
    TFormSettings d;
    QWidget *sqlPage = page(d, QStringLiteral("Export - SQL"));
    auto *result = sqlPage->findChild<QLabel *>(QStringLiteral("lblQueryResult"));
    QAction *test = sqlPage->findChild<QAction *>(QStringLiteral("TestQuery"));
    // No testSql service has been set at this point. The page must turn that into a text in the
    // label rather than let an error out of the action.
    test->trigger();
    EXPECT_TRUE(result->text().startsWith(QStringLiteral("Query failed: ")));
    // Gives the number of records and the time, shown below as 3 and 12. It throws for any name
    // but "Q", so a good result also proves that the page passed on the name of the current query.
    // The return type is spelled out because a braced list cannot be deduced.
    SettingsPageServices().testSql = [](const QString &name) -> std::pair<int, int> {
        if (name != QLatin1String("Q"))
            throw std::runtime_error("Frågan finns inte");
        return {3, 12};
    };
    dm->CDSExportSQLPrefs->AppendRecord({QStringLiteral("Q"), QStringLiteral("select 1"), QString(), QString(), false});
    test->trigger();
    EXPECT_EQ(result->text(), QStringLiteral("Query ok. 3 records, time: 12sms"));
    // "Ta bort" on an empty table does nothing.
    QAction *remove = sqlPage->findChild<QAction *>(QStringLiteral("RemoveSQL"));
    // The first trigger removes Q and the second meets the empty table.
    remove->trigger();
    remove->trigger();
    EXPECT_TRUE(dm->CDSExportSQLPrefs->IsEmpty());
}

} // namespace

namespace {

TEST_F(SettingsDialog, OpenFindsTheTableFolderAndStartsOnlyAConfiguredProgram)
{
    const QString root = kvltest::makeTempDir(QStringLiteral("ftg"));
    // DEMO directly holds a table file, its folder sub holds just a text file, and tom/inner holds
    // nothing, so each case below has a known place where the search can end.
    kvltest::writeFile(root + QStringLiteral("/DEMO/KUND.DBF"), "x");
    kvltest::writeFile(root + QStringLiteral("/DEMO/sub/readme.txt"), "x");
    QDir().mkpath(root + QStringLiteral("/tom/inner"));
    struct Case {
        QString path;
        QString folder;
    };
    // What follows the last slash counts as a name, not as a folder to search. "/DEMO/sub/" starts
    // in sub, finds no table and moves up to DEMO. "/DEMO" without a slash starts in the root
    // above it, and the search does not go down again. A result has no slash at its end.
    const Case cases[] = {
        {root + QStringLiteral("/DEMO/"), root + QStringLiteral("/DEMO")},     // the folder itself first
        {root + QStringLiteral("/DEMO/sub/"), root + QStringLiteral("/DEMO")}, // then upwards
        {root + QStringLiteral("/DEMO"), QString()},                           // starts at the parent
        {root + QStringLiteral("/tom/inner/"), QString()},                     // no table anywhere
        {root + QStringLiteral("/saknas/"), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CompanyTableFolder(c.path), c.folder) << c.path.toStdString();

    QStringList started;
    // Records the program and its arguments in one flat list and reports success, so nothing is
    // really started.
    SettingsPageServices().startProgram = [&](const QString &program, const QStringList &args) {
        started << program << args;
        return true;
    };
    TFormSettings d;
    QWidget *general = page(d, QStringLiteral("Grundinställningar"));
    auto *edit = general->findChild<TDBEdit *>(QStringLiteral("DBEdit1"));
    auto *open = general->findChild<QPushButton *>(QStringLiteral("tryOpenSPCS"));
    // The path is put into the box and nothing is posted before the click, so the button has to
    // cope with a path that has not been saved.
    edit->setText(root + QStringLiteral("/tom/inner/"));
    open->click();
    ASSERT_EQ(dialogs.messages.size(), size_t(1));
    EXPECT_EQ(dialogs.messages.back().text, QStringLiteral("Fel uppstod när mapp skulle hämtas"));
    edit->setText(root + QStringLiteral("/DEMO/"));
    open->click();
    ASSERT_EQ(dialogs.messages.size(), size_t(2));
    // The folder is accepted now, and the second obstacle is reported: no administration program
    // is configured. An unusable folder was reported before that was looked at.
    EXPECT_TRUE(dialogs.messages.back().text.startsWith(QStringLiteral("Inget administrationsprogram")));
    EXPECT_TRUE(started.isEmpty());
    SettingsPageServices().adminProgram = [] { return QStringLiteral("/opt/erp/spcsadm"); };
    // The program gets the path as it stands in the box, with its last slash, and not the shorter
    // form that CompanyTableFolder returns.
    open->click();
    EXPECT_EQ(started,
              (QStringList{QStringLiteral("/opt/erp/spcsadm"), QStringLiteral("/f"), root + QStringLiteral("/DEMO/")}));
    SettingsPageServices().adminProgram = [] { return QStringLiteral("spcsadm"); }; // not absolute
    // Cleared so that the last check speaks of this click alone. A bare name is refused, as what
    // it starts would depend on the search path.
    started.clear();
    open->click();
    EXPECT_TRUE(started.isEmpty());
}

} // namespace
