// The settings dialog driven as an operator does, with clicks and keys on
// the real widgets: rows added through a grid's own commands and typed
// into, errors of a command shown while the program goes on, a refused
// value that says why, and a value with control characters that survives
// OK and a restart.
#include "app/maindm.h"
#include "app/runstatus.h"
#include "automation/dmplugins.h"
#include "automation/formdisplaypluginsettings.h"
#include "foundation/paramstr.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasetmodel.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"
#include "settingsui/rulemaker.h"
#include "progressrecorder.h"
#include "settingsui/settingsdialog.h"
#include "testenv.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What the process writes on stderr while it lives.
class StderrCapture {
public:
    // Points file descriptor 2 at a file, so that output written past the C++ streams, by Qt or a
    // library, is caught too.
    StderrCapture() : m_file(kvltest::makeTempDir(QStringLiteral("stderr")) + QStringLiteral("/err"))
    {
        // Text buffered before the capture still goes to the real stderr instead of into the file.
        std::fflush(stderr);
        // Keeps a second descriptor on the real stderr; take() needs it to undo the redirection.
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(m_file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Puts stderr back also when a test leaves early without calling take().
    ~StderrCapture() { take(); }
    // Ends the capture and returns what was written. It may be called again: the descriptor is
    // restored once, and later calls only read the file.
    QByteArray take()
    {
        if (m_saved >= 0) {
            // Must come before stderr is restored, or text still in the buffer would miss the
            // file.
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
        return kvltest::readFile(m_file);
    }

private:
    QString m_file;
    // -1 when nothing is redirected, either not yet or no longer.
    int m_saved = -1;
};

// Runs the real data modules and the real dialog on temporary folders. A test changes something
// through runDialog(), then calls saveSettings() and start() to see what a new program start would
// find on disk.
class GridEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = kvltest::makeTempDir(QStringLiteral("base"));
        // Program path and arguments are set before start(), since the data modules are made there
        // and have to find this test's folders instead of real ones.
        SetProgramFilePath(kvltest::makeTempDir(QStringLiteral("exe")) + QStringLiteral("/kvarnlink"));
        SetProgramArguments({QStringLiteral("kvarnlink"), QStringLiteral("/workfolder"), base});
        kvltest::writeFile(base + QStringLiteral("/tables/ooi.table"), "atKunder;KUNDNR;0;CUSTOMER_NUMBER\r\n");
        start();
        // Leaves exactly one plug-in to choose from, so a step added with "AddPlugin" is known to
        // become plugin_get_dir.
        plugins->CDSAvailablePlugins.EmptyDataSet();
        plugins->CDSAvailablePlugins.AppendRecord({QString(), QStringLiteral("plugin_get_dir")});
    }
    void TearDown() override
    {
        // The hook of the last runDialog() refers to variables of a call that has ended, so it
        // must not outlive the test.
        TFormSettings::ExecHook() = nullptr;
        plugins.reset();
        dm.reset();
        SetProgramArguments(QStringList{QStringLiteral("test")});
        RunStatus::reset();
    }
    // A program start: the data modules and the settings as they are on disk.
    void start()
    {
        // The old modules go first, so that the new ones can only know what is on disk. Whatever
        // was not stored with saveSettings() before this call is lost, as at a real restart.
        plugins.reset();
        dm.reset();
        dm = std::make_unique<TMainDM>();
        dm->SetProgress(&progress);
        plugins = std::make_unique<TDMPlugins>();
        plugins->SetProgress(&progress);
        // The rule tables belong to the plug-in module, yet loadSettings() fills them, so they
        // have to be handed over before it runs.
        dm->setRuleTables(plugins->Rules, plugins->RuleItems);
        dm->loadSettings();
    }
    // Runs the dialog with `drive` as the operator; true when it ended with OK.
    bool runDialog(const std::function<void(TFormSettings &)> &drive)
    {
        // Takes the place of the dialog's own modal loop. `drive` has to end with a click on OK or
        // Avbryt, since the result that click sets is what decides the return value.
        TFormSettings::ExecHook() = [&](TFormSettings &d) {
            d.show();
            // Focus and key presses need a window that is really on screen.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
            drive(d);
            return d.result();
        };
        return ShowSettingsDialog(nullptr);
    }
    // Finds a grid by the title of its page and its object name. Null when no page has the title
    // or the page has no such grid, which callers check before use.
    static TDBGrid *grid(TFormSettings &d, const QString &page, const QString &name)
    {
        d.SelectNode(page);
        for (QWidget *w : d.Forms())
            if (w->windowTitle() == page)
                return w->findChild<TDBGrid *>(name);
        return nullptr;
    }
    // The same search as grid(), but for the page itself, for its tool bar actions and other
    // controls.
    static QWidget *pageOf(TFormSettings &d, const QString &page)
    {
        d.SelectNode(page);
        for (QWidget *w : d.Forms())
            if (w->windowTitle() == page)
                return w;
        return nullptr;
    }
    // The commands of a grid are found by their Swedish object names, hence UTF-8. A failed ASSERT
    // leaves only this helper, not the test that called it.
    static void clickButton(TDBGrid *g, const char *name)
    {
        QToolButton *b = g->findChild<QToolButton *>(QString::fromUtf8(name));
        ASSERT_TRUE(b) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Clicks the tool bar button of the action rather than triggering the action, so an action
    // that no tool bar offers fails the test.
    static void clickAction(QWidget *page, const char *name)
    {
        auto *action = page->findChild<QAction *>(QLatin1String(name));
        ASSERT_TRUE(action) << name;
        for (QToolBar *bar : page->findChildren<QToolBar *>())
            if (QWidget *button = bar->widgetForAction(action)) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        FAIL() << name << " is on no tool bar";
    }
    // The grid column that shows a field.
    static int columnOf(TDBGrid *g, const char *field)
    {
        for (int c = 0; c < g->Model()->columnCount(); ++c)
            if (g->Model()->fieldAt(c)->FieldName().compare(QLatin1String(field), Qt::CaseInsensitive) == 0)
                return c;
        // With -1 the model gives an invalid index, which typeInto() reports together with the
        // field's name.
        return -1;
    }
    // Key presses that type `text`, letters outside ASCII included.
    static void keyText(QWidget *w, const QString &text)
    {
        // QTest's key click by character takes only ASCII. Letters such as "Å" are sent as an
        // unknown key that carries its text, which is what the editor inserts.
        for (QChar c : text) {
            if (c.unicode() < 0x80)
                QTest::keyClick(w, char(c.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
    // Types into a cell as an operator does: go to it, F2, the text, Return
    // (which posts the row). With `post` false the grid takes the text as
    // a command of the page would, and the row stays pending.
    static void typeInto(TDBGrid *g, int row, const char *field, const QString &text, bool post = true)
    {
        QTableView *view = g->View();
        const QModelIndex index = view->model()->index(row, columnOf(g, field));
        ASSERT_TRUE(index.isValid()) << field;
        view->setFocus();
        view->setCurrentIndex(index);
        QTest::keyClick(view, Qt::Key_F2);
        // The editor that F2 opened in the cell; null when the cell did not go into editing.
        QWidget *editor = view->indexWidget(index);
        ASSERT_TRUE(editor) << field;
        // Selects the old content, so the new text replaces it.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        keyText(editor, text);
        if (post)
            QTest::keyClick(editor, Qt::Key_Return);
        else
            g->CommitEdit();
        // Lets events queued by the closing editor run before the caller looks at cells or states.
        QCoreApplication::processEvents();
    }
    // Reads the cell from the view's model, so it tells what the operator sees, also for a row
    // that is not posted.
    static QString cell(TDBGrid *g, int row, const char *field)
    {
        return g->View()->model()->index(row, columnOf(g, field)).data().toString();
    }
    // A rule of the import area whose one step fetches a file of its own
    // name: the fake module as "plugin_src_get", its settings in the
    // step's folder. Returns the settings file.
    QString ruleWithStep(const QString &rule, int item)
    {
        const QString module = dm->getPluginFolder() + QStringLiteral("plugin_src_get.so");
        QDir().mkpath(dm->getPluginFolder());
        // QFile::copy() does not overwrite, so a module left by an earlier call has to go first.
        QFile::remove(module);
        EXPECT_TRUE(QFile::copy(QStringLiteral(KVL_FAKEPLUGIN), module));
        plugins->Rules.AppendRecord({rule, QString(), 1});
        plugins->RuleItems.AppendRecord(
            {rule, item, QString(), QStringLiteral("get"), QStringLiteral("plugin_src_get"), 1});
        // The settings of a step lie in a folder named by rule and step: rule "R1" with step 7
        // gives "R1/7/plugins.ini" in the rule folder.
        const QString settings =
            dm->getRuleFolder() + rule + QLatin1Char('/') + QString::number(item) + QStringLiteral("/plugins.ini");
        kvltest::writeFile(settings, "files=" + source().toUtf8() + "\n");
        return settings;
    }
    // Shared by ruleWithStep(), which writes this path into the step's settings, and
    // ruleFetches(), which puts the file there.
    QString source() const { return base + QStringLiteral("/source/order.xml"); }
    // Runs the rule on a fresh file: whether its step fetched it.
    bool ruleFetches(const QString &rule)
    {
        const QString fetchedFile = dm->getWorkFolder(1, QStringLiteral("obehandlade")) + QStringLiteral("/order.xml");
        // Removes what an earlier run fetched, so that a file found afterwards can only come from
        // this run.
        QFile::remove(fetchedFile);
        kvltest::writeFile(source(), "<a/>");
        progress.Clear();
        plugins->RunRule(rule);
        const bool fetched = QFileInfo::exists(fetchedFile);
        // File and report must agree: either the file was fetched and the run says it found one,
        // or neither.
        EXPECT_EQ(fetched, progress.Model().dump().contains(QStringLiteral("Hittade 1 filer.")))
            << progress.Model().dump().toStdString();
        return fetched;
    }
    // A step of the real folder-fetch module that fetches from `folder`;
    // returns its settings file.
    QString folderStep(const QString &rule, int item, const QString &folder, int order = 1)
    {
        QDir().mkpath(dm->getPluginFolder());
        const QString module = dm->getPluginFolder() + QStringLiteral("plugin_get_dir.so");
        // Several steps share the one module, so it is copied only for the first.
        if (!QFileInfo::exists(module)) {
            EXPECT_TRUE(QFile::copy(kvltest::binDir() + QStringLiteral("/plugins/plugin_get_dir.so"), module));
        }
        // Comes after the copy, so that the search can find the module.
        plugins->FindPlugins();
        // A second step for the same rule must not add the rule again: steps 1001 and 1003 both
        // belong to one "R1".
        if (!plugins->Rules.Locate(QStringLiteral("RuleName"), rule))
            plugins->Rules.AppendRecord({rule, QString(), 1});
        plugins->RuleItems.AppendRecord(
            {rule, item, QString(), QStringLiteral("get"), QStringLiteral("plugin_get_dir"), order});
        const QString settings =
            dm->getRuleFolder() + rule + QLatin1Char('/') + QString::number(item) + QStringLiteral("/plugins.ini");
        // The settings are written directly to the step's folder, as if its panel had stored them
        // earlier.
        kvltest::writeFile(settings,
                           "[plugin_get_dir]\r\nSOURCE_FOLDER=" + folder.toUtf8() + "\r\nSETTLE_TIME_MS=0\r\n");
        return settings;
    }
    // Runs the rule on a fresh file in `folder`: whether its step fetched it.
    bool fetchesFrom(const QString &rule, const QString &folder)
    {
        // The same proof as in ruleFetches(): the old result is removed first, so the file's
        // presence tells about this run alone.
        const QString fetched = dm->getWorkFolder(1, QStringLiteral("obehandlade")) + QStringLiteral("/in.xml");
        QFile::remove(fetched);
        kvltest::writeFile(folder + QStringLiteral("/in.xml"), "<a/>");
        progress.Clear();
        plugins->RunRule(rule);
        return QFileInfo::exists(fetched);
    }
    // The panel of the selected step, as the operator uses it: what its
    // folder field shows, `folder` typed over it when given, then its OK
    // (or Avbryt).
    QString usePanel(QWidget *page, const QString &folder = QString(), bool ok = true)
    {
        // Returned when no panel opened. It is no folder a test uses, so a comparison with the
        // expected folder then fails.
        QString shown = QStringLiteral("<no panel>");
        plugins->ExecSettingsDialog = [&](TFormDisplayPluginSettings &form) {
            form.show();
            auto *edit = form.DisplayContent->findChild<QLineEdit *>();
            EXPECT_TRUE(edit);
            if (edit) {
                shown = edit->text();
                // A null `folder` means only look; the field is then left untouched.
                if (!folder.isNull()) {
                    edit->setFocus();
                    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
                    keyText(edit, folder);
                }
            }
            QTest::mouseClick(ok ? form.OKButton : form.CancelButton, Qt::LeftButton);
            return form.result();
        };
        // The panel opens and closes within this click, so `shown` is filled in when it returns.
        clickAction(page, "ShowSettings");
        // The command comes back by itself 2.5 seconds later; the test
        // does not wait for it.
        if (auto *maker = qobject_cast<TFormRuleMaker *>(page); maker && maker->GuiTimer->isActive()) {
            // Stops the timer and runs its handler at once, so a test can open the panel again
            // directly, as CancelPutsBackWhatAStepsPanelStored does.
            maker->GuiTimer->stop();
            maker->GuiTimerTimer();
        }
        return shown;
    }
    // Counts the steps stored under a rule name, whether or not that rule exists or is the current
    // one.
    int stepsOf(const QString &rule)
    {
        // Through the master link the table shows only the steps of the current rule. The link is
        // taken off to count over all rows and must be put back, as the steps grid depends on it.
        plugins->RuleItems.SetMasterSource(nullptr);
        int n = 0;
        TField *f = plugins->RuleItems.FieldByName(QStringLiteral("rulename"));
        for (int row = 0; row < plugins->RuleItems.RecordCount(); ++row)
            n += plugins->RuleItems.TextAtRow(row, f->Index()) == rule;
        plugins->RuleItems.SetMasterSource(&plugins->DSRules);
        return n;
    }
    // The texts shown so far, oldest first. They add up over the whole test, also over several
    // dialogs, unless a test clears them.
    QStringList messages() const
    {
        QStringList out;
        for (const auto &m : dialogs.messages)
            out.append(m.text);
        return out;
    }

    QString base;
    // Declared before `scoped`, which refers to it, and so destroyed after it.
    ui::TestDialogService dialogs;
    ui::ScopedDialogService scoped{dialogs};
    // What the modules report, cleared before each run that is read.
    kvltest::ProgressRecorder progress;
    // Both modules hold a pointer to `progress`; declared after it, they are gone before it is.
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TDMPlugins> plugins;
};

// Follows a rule and its step from the operator's clicks through OK and saving to a new program
// start.
TEST_F(GridEntry, RuleAndStepAddedInTheGridsSurviveOk)
{
    EXPECT_TRUE(runDialog([&](TFormSettings &d) {
        TDBGrid *rules = grid(d, QStringLiteral("Regelmakaren"), QStringLiteral("RulesGrid"));
        ASSERT_TRUE(rules);
        clickButton(rules, "Lägg till");
        // The row being added is there to type into.
        ASSERT_EQ(rules->View()->model()->rowCount(), 1);
        EXPECT_EQ(rules->View()->currentIndex().row(), 0);
        // Left unposted on purpose: the grid has to show the text while the table is still in
        // insert, and only "Spara" posts the row.
        typeInto(rules, 0, "RuleName", QStringLiteral("Order in"), false);
        EXPECT_EQ(plugins->Rules.State(), dsInsert);
        EXPECT_EQ(cell(rules, 0, "RuleName"), QStringLiteral("Order in"));
        clickButton(rules, "Spara");
        EXPECT_EQ(plugins->Rules.State(), dsBrowse);
        // Posting a new rule also makes its folder.
        EXPECT_TRUE(QFileInfo(dm->getRuleFolder() + QStringLiteral("Order in")).isDir());

        // A second rule, left by moving back to the first row: moving posts it.
        clickButton(rules, "Lägg till");
        ASSERT_EQ(rules->View()->model()->rowCount(), 2);
        typeInto(rules, 1, "RuleName", QStringLiteral("Alfa"), false);
        // Places the cursor on the new row so that Up really leaves it. The check that follows
        // makes sure this step alone did not post it.
        rules->View()->setCurrentIndex(rules->View()->model()->index(1, columnOf(rules, "RuleName")));
        EXPECT_EQ(plugins->Rules.State(), dsInsert);
        QTest::keyClick(rules->View(), Qt::Key_Up);
        QCoreApplication::processEvents();
        EXPECT_EQ(plugins->Rules.State(), dsBrowse);
        EXPECT_EQ(plugins->Rules.RecordCount(), 2);
        // After the move the table's current record and the view's current row must be the same
        // rule. The row is asked for rather than assumed.
        EXPECT_EQ(plugins->Rules.FieldByName(QStringLiteral("RuleName"))->AsString(),
                  rules->View()
                      ->model()
                      ->index(rules->View()->currentIndex().row(), columnOf(rules, "RuleName"))
                      .data()
                      .toString());

        // A step for "Order in", described in its own grid.
        ASSERT_TRUE(plugins->Rules.Locate(QStringLiteral("RuleName"), QStringLiteral("Order in")));
        QWidget *page = pageOf(d, QStringLiteral("Regelmakaren"));
        clickAction(page, "AddPlugin");
        TDBGrid *items = page->findChild<TDBGrid *>(QStringLiteral("ItemsGrid"));
        ASSERT_EQ(items->View()->model()->rowCount(), 1);
        EXPECT_EQ(cell(items, 0, "RULE_ITEM_PLUGIN_NAME"), QStringLiteral("plugin_get_dir"));
        typeInto(items, 0, "RULE_ITEM_DESCRIPTION", QStringLiteral("Hämtar order"));
        QTest::mouseClick(d.OkButton, Qt::LeftButton);
    }));
    EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
    // OK leaves the changes in the tables; saveSettings() writes them and start() reads them back
    // into new modules.
    dm->saveSettings();
    start();
    EXPECT_EQ(plugins->Rules.RecordCount(), 2);
    // Needed before the steps are counted, since RuleItems shows only those of the current rule.
    ASSERT_TRUE(plugins->Rules.Locate(QStringLiteral("RuleName"), QStringLiteral("Order in")));
    ASSERT_EQ(plugins->RuleItems.RecordCount(), 1);
    EXPECT_EQ(plugins->RuleItems.FieldByName(QStringLiteral("RULE_ITEM_DESCRIPTION"))->AsString(),
              QStringLiteral("Hämtar order"));
}

// A new rule that is refused stays in insert with its row in place, so the operator can correct
// it. An empty name and one with a slash are both tried, by "Spara" and by OK.
TEST_F(GridEntry, RuleWithoutANameSaysSoAndStaysToBeNamed)
{
    bool accepted = runDialog([&](TFormSettings &d) {
        TDBGrid *rules = grid(d, QStringLiteral("Regelmakaren"), QStringLiteral("RulesGrid"));
        ASSERT_TRUE(rules);
        clickButton(rules, "Lägg till");
        clickButton(rules, "Spara");
        EXPECT_EQ(messages(), QStringList{QStringLiteral("Namnet kan inte vara tomt!")});
        EXPECT_EQ(plugins->Rules.State(), dsInsert);
        EXPECT_EQ(rules->View()->model()->rowCount(), 1);

        // OK does not close the dialog over a rule that cannot be stored.
        typeInto(rules, 0, "RuleName", QStringLiteral("a/b"), false);
        QTest::mouseClick(d.OkButton, Qt::LeftButton);
        // The second message comes from OK, which tries to post the pending row and then leaves
        // the dialog open.
        ASSERT_EQ(messages().size(), 2);
        EXPECT_TRUE(messages().at(1).startsWith(QStringLiteral("Ogiltigt namn på regel")));
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(plugins->Rules.State(), dsInsert);

        // Return already posts the row here, so the "Spara" that follows finds nothing pending and
        // must do no harm.
        typeInto(rules, 0, "RuleName", QStringLiteral("Namngiven"));
        clickButton(rules, "Spara");
        EXPECT_EQ(plugins->Rules.State(), dsBrowse);
        QTest::mouseClick(d.OkButton, Qt::LeftButton);
    });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(plugins->Rules.RecordCount(), 1);
    EXPECT_EQ(plugins->Rules.FieldByName(QStringLiteral("RuleName"))->AsString(), QStringLiteral("Namngiven"));
}

TEST_F(GridEntry, RefusedRenameShowsWhyAndKeepsTheName)
{
    plugins->Rules.AppendRecord({QStringLiteral("Order in"), QString(), 1});
    runDialog([&](TFormSettings &d) {
        TDBGrid *rules = grid(d, QStringLiteral("Regelmakaren"), QStringLiteral("RulesGrid"));
        // Used as a folder name, this would lead out of the rule folder.
        typeInto(rules, 0, "RuleName", QStringLiteral("../../../evil"));
        ASSERT_EQ(messages().size(), 1);
        EXPECT_TRUE(messages().at(0).startsWith(QStringLiteral("Ogiltigt namn på regel")))
            << messages().at(0).toStdString();
        // Other than a new row, a refused rename ends the edit: the old name is back and the table
        // browses.
        EXPECT_EQ(cell(rules, 0, "RuleName"), QStringLiteral("Order in"));
        EXPECT_EQ(plugins->Rules.State(), dsBrowse);
        QTest::mouseClick(d.CancelButton, Qt::LeftButton);
    });
    EXPECT_FALSE(QFileInfo::exists(dm->getRuleFolder() + QStringLiteral("../../../evil")));
}

TEST_F(GridEntry, QueryAndPriceListRowAddedInTheGridsSurviveOk)
{
    EXPECT_TRUE(runDialog([&](TFormSettings &d) {
        QWidget *sql = pageOf(d, QStringLiteral("Export - SQL"));
        // The query's name is typed in the grid and its text in a memo beside it. The memo's text
        // is never posted by the test, so leaving the page or OK has to store it.
        clickAction(sql, "AddSQL");
        TDBGrid *queries = sql->findChild<TDBGrid *>();
        ASSERT_EQ(queries->View()->model()->rowCount(), 1);
        typeInto(queries, 0, "SQL_QUERY_NAME", QStringLiteral("Nya kunder"));
        auto *memo = sql->findChild<QPlainTextEdit *>(QStringLiteral("SQL_QUERY"));
        memo->setFocus();
        keyText(memo, QStringLiteral("select kundnr from kund"));

        TDBGrid *prices = grid(d, QStringLiteral("Export kundprislista"), QStringLiteral("XDBGrid1"));
        // Every caption fits its column ("Kundnr - Ean-lokaliseringsnummer").
        for (const char *f : {"customernumber", "customername", "lopnr", "agreementref"})
            EXPECT_GE(prices->View()->columnWidth(columnOf(prices, f)),
                      prices->View()->horizontalHeader()->sectionSizeHint(columnOf(prices, f)))
                << f;
        clickButton(prices, "Lägg till");
        ASSERT_EQ(prices->View()->model()->rowCount(), 1);
        // All digits but an identifier: it is read back as the same text after the restart.
        typeInto(prices, 0, "customernumber", QStringLiteral("7350000000017"));
        typeInto(prices, 0, "customername", QStringLiteral("Åkes Järn"));
        typeInto(prices, 0, "agreementref", QStringLiteral("A-12"));
        EXPECT_EQ(cell(prices, 0, "customername"), QStringLiteral("Åkes Järn"));
        QTest::mouseClick(d.OkButton, Qt::LeftButton);
    }));
    dm->saveSettings();
    start();
    // Asked for after start(), because the tables of the earlier data module went away with it.
    TClientDataSet *queries = dm->settingsTable(QStringLiteral("CDSExportSQLPrefs"));
    ASSERT_EQ(queries->RecordCount(), 1);
    EXPECT_EQ(queries->FieldByName(QStringLiteral("SQL_QUERY_NAME"))->AsString(), QStringLiteral("Nya kunder"));
    EXPECT_EQ(queries->FieldByName(QStringLiteral("SQL_QUERY"))->AsString(), QStringLiteral("select kundnr from kund"));
    TClientDataSet *prices = dm->settingsTable(QStringLiteral("CDSExportCustomerPricelistData"));
    ASSERT_EQ(prices->RecordCount(), 1);
    EXPECT_EQ(prices->FieldByName(QStringLiteral("customernumber"))->AsString(), QStringLiteral("7350000000017"));
    EXPECT_EQ(prices->FieldByName(QStringLiteral("customername"))->AsString(), QStringLiteral("Åkes Järn"));
    EXPECT_EQ(prices->FieldByName(QStringLiteral("agreementref"))->AsString(), QStringLiteral("A-12"));

    // "Lägg till" and OK without typing anything store no empty query.
    EXPECT_TRUE(runDialog([&](TFormSettings &d) {
        // Runs on the reloaded settings. One query is there already, so a count still at 1 shows
        // that the untouched new row was dropped.
        clickAction(pageOf(d, QStringLiteral("Export - SQL")), "AddSQL");
        QTest::mouseClick(d.OkButton, Qt::LeftButton);
    }));
    EXPECT_EQ(queries->RecordCount(), 1);
}

// The text goes in by the clipboard, is saved and loaded again, and must come back with each
// character in place.
TEST_F(GridEntry, PastedControlCharactersSurviveOkAndARestart)
{
    // The underscore and the bracket also end the hex escapes, which would otherwise take in any
    // hex digits that follow. The characters are 0x01, a tab and 0x1B.
    const QString pasted = QStringLiteral("Order\x01_\t$exportdatum\x1b[0m");
    EXPECT_TRUE(runDialog([&](TFormSettings &d) {
        auto *edit = pageOf(d, QStringLiteral("Export - Order"))->findChild<TDBEdit *>(QStringLiteral("DBEdit1"));
        ASSERT_TRUE(edit);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QApplication::clipboard()->setText(pasted);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QTest::mouseClick(d.OkButton, Qt::LeftButton);
    }));
    dm->saveSettings();
    start();
    // A settings file that the control characters had made unreadable would be listed here.
    EXPECT_TRUE(dm->settingsLoadFailures().isEmpty()) << dm->settingsLoadFailures().join('|').toStdString();
    EXPECT_EQ(
        TMainDM::settingText(dm->settingsTable(QStringLiteral("CDSExportOrderPrefs")), "ORDER_FILE_MANAGEMENT_TMPL"),
        pasted);
}

TEST_F(GridEntry, DeletedRuleKeepsItsStepsSettingsUntilOkSavesTheDeletion)
{
    const QString settings = ruleWithStep(QStringLiteral("R1"), 7);
    // The same steps are run twice, closed first with Avbryt and then with OK, so the button is
    // the only difference. Until either is pressed the settings file has to stay.
    auto deleteRule = [&](TFormSettings &d, QPushButton *close) {
        TDBGrid *rules = grid(d, QStringLiteral("Regelmakaren"), QStringLiteral("RulesGrid"));
        // The question comes up during the click, so its answer must be waiting before it.
        dialogs.queueAnswer(ui::mrYes);
        clickButton(rules, "Ta bort");
        EXPECT_TRUE(plugins->Rules.IsEmpty());
        EXPECT_TRUE(QFileInfo::exists(settings));
        QTest::mouseClick(close, Qt::LeftButton);
    };
    EXPECT_FALSE(runDialog([&](TFormSettings &d) { deleteRule(d, d.CancelButton); }));
    EXPECT_TRUE(QFileInfo::exists(settings));
    // Avbryt brings back both the rule and its step, and the rule can still be run.
    ASSERT_TRUE(plugins->Rules.Locate(QStringLiteral("RuleName"), QStringLiteral("R1")));
    EXPECT_EQ(stepsOf(QStringLiteral("R1")), 1);
    EXPECT_TRUE(ruleFetches(QStringLiteral("R1")));

    EXPECT_TRUE(runDialog([&](TFormSettings &d) { deleteRule(d, d.OkButton); }));
    EXPECT_FALSE(QFileInfo::exists(dm->getRuleFolder() + QStringLiteral("R1")));
    // One question for each of the two deletions, and no other message.
    EXPECT_TRUE(messages().size() == 2) << messages().join('|').toStdString(); // the two questions
}

// The tables take a new rule name at once, the folders on disk only with OK. So Avbryt has no
// folders to move back, and a refused name changes nothing.
TEST_F(GridEntry, RenamedRuleTakesItsStepsAlongOrIsRefused)
{
    const QString settings = ruleWithStep(QStringLiteral("R1"), 7);
    // The name tried later as "annan", to show that letter case makes no difference.
    plugins->Rules.AppendRecord({QStringLiteral("Annan"), QString(), 1});
    // A folder that something else left under a name.
    kvltest::writeFile(dm->getRuleFolder() + QStringLiteral("Gammal/3/plugins.ini"), "x");
    const QString renamed = dm->getRuleFolder() + QStringLiteral("R2/7/plugins.ini");

    // Cancel: the tables and the disk as they were.
    EXPECT_FALSE(runDialog([&](TFormSettings &d) {
        TDBGrid *rules = grid(d, QStringLiteral("Regelmakaren"), QStringLiteral("RulesGrid"));
        typeInto(rules, 0, "RuleName", QStringLiteral("R2"));
        // The step already carries the new name in the table, although its folder is still "R1/7".
        EXPECT_EQ(stepsOf(QStringLiteral("R2")), 1);
        QTest::mouseClick(d.CancelButton, Qt::LeftButton);
    }));
    EXPECT_TRUE(QFileInfo::exists(settings));
    EXPECT_FALSE(QFileInfo::exists(dm->getRuleFolder() + QStringLiteral("R2")));
    EXPECT_EQ(stepsOf(QStringLiteral("R1")), 1);

    EXPECT_TRUE(runDialog([&](TFormSettings &d) {
        TDBGrid *rules = grid(d, QStringLiteral("Regelmakaren"), QStringLiteral("RulesGrid"));
        // Another rule's name, letter case aside, and a folder that holds
        // something else are refused; the rule keeps its name.
        for (const char *taken : {"annan", "Gammal"}) {
            typeInto(rules, 0, "RuleName", QLatin1String(taken));
            EXPECT_EQ(cell(rules, 0, "RuleName"), QStringLiteral("R1")) << taken;
        }
        // One message for each refused name, in the order they were tried.
        ASSERT_EQ(messages().size(), 2);
        EXPECT_TRUE(messages().at(0).startsWith(QStringLiteral("Det finns redan en regel")))
            << messages().at(0).toStdString();
        EXPECT_TRUE(messages().at(1).contains(QStringLiteral("Gammal"))) << messages().at(1).toStdString();
        typeInto(rules, 0, "RuleName", QStringLiteral("R2"));
        // The step follows at once; its settings stay where they are until OK.
        ASSERT_TRUE(plugins->Rules.Locate(QStringLiteral("RuleName"), QStringLiteral("R2")));
        // The steps grid follows the renamed rule; with the step still under "R1" it would be
        // empty.
        EXPECT_EQ(pageOf(d, QStringLiteral("Regelmakaren"))
                      ->findChild<TDBGrid *>(QStringLiteral("ItemsGrid"))
                      ->View()
                      ->model()
                      ->rowCount(),
                  1);
        EXPECT_TRUE(QFileInfo::exists(settings));
        QTest::mouseClick(d.OkButton, Qt::LeftButton);
    }));
    // Still the two refusals: neither the rename to "R2" nor OK added a message.
    EXPECT_EQ(messages().size(), 2) << messages().join('|').toStdString();
    EXPECT_TRUE(QFileInfo::exists(renamed));
    EXPECT_FALSE(QFileInfo::exists(dm->getRuleFolder() + QStringLiteral("R1")));
    // The foreign folder keeps its content, since the refused name never touched it.
    EXPECT_TRUE(QFileInfo::exists(dm->getRuleFolder() + QStringLiteral("Gammal/3/plugins.ini")));
    dm->saveSettings();
    start();
    EXPECT_EQ(stepsOf(QStringLiteral("R2")), 1);
    EXPECT_EQ(stepsOf(QStringLiteral("R1")), 0);
    EXPECT_TRUE(ruleFetches(QStringLiteral("R2")));
}

// Escape and Return belong to the row while one is being edited and to the dialog only otherwise.
// The dialog's visibility is checked after each key.
TEST_F(GridEntry, EscapeAndReturnEndTheRowBeingEditedAndLeaveTheDialogOpen)
{
    plugins->Rules.AppendRecord({QStringLiteral("Order in"), QString(), 1});
    const QString tmpl = QStringLiteral("Order_$ordernr.xml");
    EXPECT_TRUE(runDialog([&](TFormSettings &d) {
        // An edit on a page, still pending while the grids are used.
        auto *file = pageOf(d, QStringLiteral("Export - Order"))->findChild<TDBEdit *>(QStringLiteral("DBEdit1"));
        ASSERT_TRUE(file);
        file->setFocus();
        QTest::keyClick(file, Qt::Key_A, Qt::ControlModifier);
        // Not followed by Return, so this edit waits on its own page. The keys used in the grids
        // must not drop it, which the last check after the restart shows.
        keyText(file, tmpl);

        TDBGrid *rules = grid(d, QStringLiteral("Regelmakaren"), QStringLiteral("RulesGrid"));
        QTableView *view = rules->View();
        // Escape in the cell editor of a new row, and on a new row without
        // an editor: the row goes, the dialog stays.
        for (bool inEditor : {true, false}) {
            clickButton(rules, "Lägg till");
            // Ends the cell editor but keeps the row pending, so both rounds start alike. The
            // first round opens an editor again with F2.
            typeInto(rules, 1, "RuleName", QStringLiteral("Ny"), false);
            QWidget *target = view;
            if (inEditor) {
                QTest::keyClick(view, Qt::Key_F2);
                target = view->indexWidget(view->currentIndex());
                ASSERT_TRUE(target);
            }
            QTest::keyClick(target, Qt::Key_Escape);
            QCoreApplication::processEvents();
            EXPECT_TRUE(d.isVisible()) << inEditor;
            EXPECT_EQ(plugins->Rules.State(), dsBrowse) << inEditor;
            // Only "Order in" is left; the new row is gone and not stored half done.
            EXPECT_EQ(plugins->Rules.RecordCount(), 1) << inEditor;
        }
        // Return posts the row being typed into.
        clickButton(rules, "Lägg till");
        typeInto(rules, 1, "RuleName", QStringLiteral("Alfa"));
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(plugins->Rules.State(), dsBrowse);
        EXPECT_EQ(plugins->Rules.RecordCount(), 2);
        // A refused row stays, with its message, and the dialog too.
        clickButton(rules, "Lägg till");
        // Nothing was typed, so Return tries to post a rule without a name. The one message in the
        // list also shows that the steps before it caused none.
        QTest::keyClick(view, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(plugins->Rules.State(), dsInsert);
        EXPECT_EQ(messages(), QStringList{QStringLiteral("Namnet kan inte vara tomt!")});
        // Drops the refused row. Without this the table would still be in insert and the next
        // Return would go to the row instead of to OK.
        QTest::keyClick(view, Qt::Key_Escape);
        EXPECT_TRUE(d.isVisible());
        // Outside an edit, Return is the dialog's: OK.
        QTest::keyClick(view, Qt::Key_Return);
        EXPECT_FALSE(d.isVisible());
    }));
    // "Order in" and "Alfa"; none of the rows ended with Escape came back.
    EXPECT_EQ(plugins->Rules.RecordCount(), 2);
    dm->saveSettings();
    start();
    EXPECT_EQ(
        TMainDM::settingText(dm->settingsTable(QStringLiteral("CDSExportOrderPrefs")), "ORDER_FILE_MANAGEMENT_TMPL"),
        tmpl);
}

// A step renamed in its grid keeps its settings: the panel shows them at
// once, OK moves the step's folder along, and the rule still fetches. A
// name that another step has, of this rule or another, is refused.
TEST_F(GridEntry, RenamedStepKeepsItsSettingsAndTakesNoOtherStepsName)
{
    const QString source = base + QStringLiteral("/inkorg");
    const QString settings = folderStep(QStringLiteral("R1"), 1001, source);
    // Order 2 puts it below step 1001, so it is row 1 of the grid for "R1".
    folderStep(QStringLiteral("R1"), 1003, base + QStringLiteral("/annan"), 2);
    folderStep(QStringLiteral("R2"), 1005, base + QStringLiteral("/tredje"));
    // Kept to show that the settings file arrives in the renamed folder byte for byte.
    const QByteArray before = kvltest::readFile(settings);
    ASSERT_TRUE(plugins->Rules.Locate(QStringLiteral("RuleName"), QStringLiteral("R1")));
    QString shown;
    EXPECT_TRUE(runDialog([&](TFormSettings &d) {
        QWidget *page = pageOf(d, QStringLiteral("Regelmakaren"));
        TDBGrid *items = page->findChild<TDBGrid *>(QStringLiteral("ItemsGrid"));
        ASSERT_EQ(items->View()->model()->rowCount(), 2);
        // 1001 is a step of the same rule and 1005 one of "R2", so names must be unique across all
        // rules. After each refusal row 1 is 1003 again.
        for (const char *taken : {"1001", "1005"}) {
            typeInto(items, 1, "RULE_ITEM_NAME", QLatin1String(taken));
            EXPECT_EQ(cell(items, 1, "RULE_ITEM_NAME"), QStringLiteral("1003")) << taken;
        }
        ASSERT_EQ(messages().size(), 2);
        for (const QString &m : messages())
            EXPECT_TRUE(m.startsWith(QStringLiteral("Det finns redan ett steg med namnet 10"))) << m.toStdString();
        typeInto(items, 0, "RULE_ITEM_NAME", QStringLiteral("2001"));
        EXPECT_EQ(cell(items, 0, "RULE_ITEM_NAME"), QStringLiteral("2001"));
        // The panel opens for the selected step, so the renamed one is selected first.
        items->View()->setCurrentIndex(items->View()->model()->index(0, columnOf(items, "RULE_ITEM_NAME")));
        // Opened only to read its folder and closed with Avbryt, so that the panel itself stores
        // nothing.
        shown = usePanel(page, QString(), false);
        QTest::mouseClick(d.OkButton, Qt::LeftButton);
    }));
    EXPECT_EQ(shown, source);
    EXPECT_EQ(messages().size(), 2) << messages().join('|').toStdString();
    // The folder was moved and not copied: "R1/1001" is gone and "R1/2001" holds the settings.
    EXPECT_FALSE(QFileInfo::exists(dm->getRuleFolder() + QStringLiteral("R1/1001")));
    EXPECT_EQ(kvltest::readFile(dm->getRuleFolder() + QStringLiteral("R1/2001/plugins.ini")), before);
    dm->saveSettings();
    start();
    ASSERT_TRUE(plugins->Rules.Locate(QStringLiteral("RuleName"), QStringLiteral("R1")));
    EXPECT_TRUE(plugins->RuleItems.Locate(QStringLiteral("RULE_ITEM_NAME"), 2001));
    EXPECT_TRUE(fetchesFrom(QStringLiteral("R1"), source));
}

// What a step's panel stores while the dialog is open is the dialog's: its
// Cancel leaves the step's settings file as it was and no lock file beside
// it; its OK writes the panel's values.
TEST_F(GridEntry, CancelPutsBackWhatAStepsPanelStored)
{
    const QString source = base + QStringLiteral("/inkorg");
    const QString elsewhere = base + QStringLiteral("/elsewhere");
    const QString settings = folderStep(QStringLiteral("R1"), 1001, source);
    const QString stepFolder = QFileInfo(settings).absolutePath();
    const QByteArray before = kvltest::readFile(settings);
    // Takes the button as a pointer to member, since the dialog it belongs to exists only while
    // runDialog() runs.
    auto changeFolder = [&](QPushButton *(TFormSettings::*close)) {
        return runDialog([&](TFormSettings &d) {
            QWidget *page = pageOf(d, QStringLiteral("Regelmakaren"));
            // Returns the folder shown before typing, so the expected value is the old one even
            // though the panel's OK stores the new one.
            EXPECT_EQ(usePanel(page, elsewhere), source);
            // Shown again in the same dialog: what the panel stored.
            EXPECT_EQ(usePanel(page, QString(), false), elsewhere);
            QTest::mouseClick(d.*close, Qt::LeftButton);
        });
    };
    EXPECT_FALSE(changeFolder(&TFormSettings::CancelButton));
    EXPECT_EQ(kvltest::readFile(settings), before);
    // Hidden files are listed too, so a lock file with a leading dot would be noticed.
    EXPECT_EQ(QDir(stepFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("plugins.ini")});
    // Nothing the dialog may have set aside meanwhile is left in the temporary folder either.
    EXPECT_TRUE(QDir(dm->getPluginTmpFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(fetchesFrom(QStringLiteral("R1"), source));

    EXPECT_TRUE(changeFolder(&TFormSettings::OkButton));
    const QString after = QString::fromUtf8(kvltest::readFile(settings));
    EXPECT_TRUE(after.contains(QStringLiteral("SOURCE_FOLDER=") + elsewhere)) << after.toStdString();
    // The rewritten settings file must be readable by neither group nor others.
    EXPECT_EQ(QFile::permissions(settings) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    EXPECT_TRUE(fetchesFrom(QStringLiteral("R1"), elsewhere));
}

// A rule deleted takes its steps along; a new rule of that name starts
// without steps, also where an older file still holds some; and a step
// without settings is an error of the run that names the rule and the step.
TEST_F(GridEntry, ANewRuleNamedLikeADeletedOneStartsWithoutSteps)
{
    ruleWithStep(QStringLiteral("R1"), 7);
    EXPECT_TRUE(runDialog([&](TFormSettings &d) {
        TDBGrid *rules = grid(d, QStringLiteral("Regelmakaren"), QStringLiteral("RulesGrid"));
        dialogs.queueAnswer(ui::mrYes);
        clickButton(rules, "Ta bort");
        QTest::mouseClick(d.OkButton, Qt::LeftButton);
    }));
    EXPECT_EQ(stepsOf(QStringLiteral("R1")), 0);
    dm->saveSettings();
    const QString itemsFile = dm->getDataFolder() + QStringLiteral("/ruleitems.txt");
    // Each step is a line that begins with its rule's name and a semicolon, as in the file written
    // below.
    EXPECT_FALSE(kvltest::readFile(itemsFile).contains("R1;")) << kvltest::readFile(itemsFile).constData();

    // A file written before rules took their steps along.
    kvltest::writeFile(itemsFile, "R1;7;;get;plugin_src_get;1\r\nR1;8;;get;plugin_src_get;2\r\n");
    start();
    // Makes sure the old steps were really loaded, though no rule "R1" exists. Otherwise the empty
    // grid below would prove nothing.
    ASSERT_EQ(stepsOf(QStringLiteral("R1")), 2);
    EXPECT_TRUE(runDialog([&](TFormSettings &d) {
        TDBGrid *rules = grid(d, QStringLiteral("Regelmakaren"), QStringLiteral("RulesGrid"));
        clickButton(rules, "Lägg till");
        typeInto(rules, 0, "RuleName", QStringLiteral("R1"));
        EXPECT_EQ(pageOf(d, QStringLiteral("Regelmakaren"))
                      ->findChild<TDBGrid *>(QStringLiteral("ItemsGrid"))
                      ->View()
                      ->model()
                      ->rowCount(),
                  0);
        QTest::mouseClick(d.OkButton, Qt::LeftButton);
    }));
    // Counted without the master link, so the old steps are gone from the table and not just
    // hidden in the grid.
    EXPECT_EQ(stepsOf(QStringLiteral("R1")), 0);

    // A step whose panel never stored anything.
    plugins->RuleItems.AppendRecord(
        {QStringLiteral("R1"), 9, QString(), QStringLiteral("get"), QStringLiteral("plugin_get_dir"), 1});
    // Clears the status of earlier work, so the exit code 2 checked below comes from this run.
    RunStatus::reset();
    progress.Clear();
    plugins->RunRule(QStringLiteral("R1"));
    const QString lines = progress.Model().dump();
    EXPECT_TRUE(lines.contains(QStringLiteral("Regeln 'R1': steget 9 (plugin_get_dir) har inga inställningar: ")
                               + dm->getRuleFolder() + QStringLiteral("R1/9/plugins.ini finns inte")))
        << lines.toStdString();
    EXPECT_EQ(RunStatus::exitCode(), 2);
}

// A value a cell cannot take is told under the column's caption.
TEST_F(GridEntry, RefusedValuesNameTheColumn)
{
    ruleWithStep(QStringLiteral("R1"), 7);
    runDialog([&](TFormSettings &d) {
        TDBGrid *prices = grid(d, QStringLiteral("Export kundprislista"), QStringLiteral("XDBGrid1"));
        clickButton(prices, "Lägg till");
        // Return posts the row, so the refusal that follows is about one cell of an existing row.
        typeInto(prices, 0, "customernumber", QStringLiteral("7350000000017"));
        TDBGrid *items = grid(d, QStringLiteral("Regelmakaren"), QStringLiteral("ItemsGrid"));
        struct Case {
            TDBGrid *grid;
            const char *field;
            const char *typed;
            const char *message;
        };
        // Text that is no number and a number that is too large get different messages:
        // 99999999999 is well formed but above 2147483647, so the allowed range is told. "Löpnr"
        // and "Namn" are the captions, not the field names.
        const Case cases[] = {
            {prices, "lopnr", "12abc", "'12abc' är inget giltigt heltal för fältet 'Löpnr'"},
            {items, "RULE_ITEM_NAME", "12abc", "'12abc' är inget giltigt heltal för fältet 'Namn'"},
            {items, "RULE_ITEM_NAME", "99999999999",
             "99999999999 är inget giltigt värde för fältet 'Namn'. Det ska ligga mellan -2147483648 och 2147483647"},
        };
        for (const Case &c : cases) {
            // Each case is compared with exactly one message, so the ones before it have to go.
            dialogs.messages.clear();
            if (c.grid == items)
                d.SelectNode(QStringLiteral("Regelmakaren"));
            else
                d.SelectNode(QStringLiteral("Export kundprislista"));
            typeInto(c.grid, 0, c.field, QString::fromUtf8(c.typed));
            EXPECT_EQ(messages(), QStringList{QString::fromUtf8(c.message)}) << c.typed;
        }
        QTest::mouseClick(d.CancelButton, Qt::LeftButton);
    });
}

// Tab from the name of a query just typed goes on to its SQL text, on the
// same row, and never wraps to the first query.
TEST_F(GridEntry, TabFromAQuerysNameGoesToItsSqlText)
{
    // This query takes row 0, the row that a Tab wrapping round would land on.
    dm->CDSExportSQLPrefs->AppendRecord(
        {QStringLiteral("Första"), QStringLiteral("select 1"), QString(), QString(), false});
    EXPECT_TRUE(runDialog([&](TFormSettings &d) {
        QWidget *sql = pageOf(d, QStringLiteral("Export - SQL"));
        clickAction(sql, "AddSQL");
        TDBGrid *queries = sql->findChild<TDBGrid *>();
        ASSERT_EQ(queries->View()->model()->rowCount(), 2);
        QTableView *view = queries->View();
        const QModelIndex index = view->model()->index(1, columnOf(queries, "SQL_QUERY_NAME"));
        view->setCurrentIndex(index);
        QTest::keyClick(view, Qt::Key_F2);
        // typeInto() is not used here, as it would end the edit with Return and the test is about
        // Tab.
        QWidget *editor = view->indexWidget(index);
        ASSERT_TRUE(editor);
        keyText(editor, QStringLiteral("Andra"));
        QTest::keyClick(editor, Qt::Key_Tab);
        QCoreApplication::processEvents();
        auto *memo = sql->findChild<QPlainTextEdit *>(QStringLiteral("SQL_QUERY"));
        EXPECT_EQ(QApplication::focusWidget(), memo);
        EXPECT_EQ(view->currentIndex().row(), 1);
        // Typed wherever the focus is, as an operator would. Had the focus or the row been wrong,
        // the text would be missing from "Andra" when the rows are read below.
        keyText(QApplication::focusWidget(), QStringLiteral("select 2"));
        QTest::mouseClick(d.OkButton, Qt::LeftButton);
    }));
    TClientDataSet *queries = dm->CDSExportSQLPrefs;
    QStringList rows;
    for (queries->First(); !queries->Eof(); queries->Next())
        rows << queries->FieldByName(QStringLiteral("SQL_QUERY_NAME"))->AsString() + QLatin1Char('=')
                + queries->FieldByName(QStringLiteral("SQL_QUERY"))->AsString();
    // Sorted because the test is about which text belongs to which name, not about the order of
    // the rows.
    rows.sort();
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Andra=select 2"), QStringLiteral("Första=select 1")}));
}

// A cell edit ended with Return, taken or refused, writes nothing on
// stderr.
TEST_F(GridEntry, ReturnInACellWritesNothingOnStderr)
{
    ruleWithStep(QStringLiteral("R1"), 7);
    runDialog([&](TFormSettings &d) {
        TDBGrid *rules = grid(d, QStringLiteral("Regelmakaren"), QStringLiteral("RulesGrid"));
        TDBGrid *items = grid(d, QStringLiteral("Regelmakaren"), QStringLiteral("ItemsGrid"));
        // What opening the two grids still has queued is done before the capture, so only the cell
        // edits are measured.
        QCoreApplication::processEvents();
        StderrCapture err;
        typeInto(rules, 0, "RuleName", QStringLiteral("R2"));
        typeInto(items, 0, "RULE_ITEM_DESCRIPTION", QStringLiteral("Hämtar"));
        // The refused edit of the three: its message goes to the dialog service, and stderr has to
        // stay empty here too.
        typeInto(items, 0, "RULE_ITEM_NAME", QStringLiteral("12abc"));
        // Gives warnings that come a moment after the editor closes time to be caught.
        QTest::qWait(20);
        // take() puts the real stderr back before the comparison, so later output no longer goes
        // to the file.
        EXPECT_EQ(QString::fromUtf8(err.take()).toStdString(), "");
        EXPECT_EQ(cell(rules, 0, "RuleName"), QStringLiteral("R2"));
        EXPECT_EQ(cell(items, 0, "RULE_ITEM_DESCRIPTION"), QStringLiteral("Hämtar"));
        EXPECT_EQ(messages().size(), 1) << messages().join('|').toStdString();
        QTest::mouseClick(d.CancelButton, Qt::LeftButton);
    });
}

} // namespace
