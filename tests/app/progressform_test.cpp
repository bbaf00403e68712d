// The progress window: the tree's shape and marks, the log copy of the
// report codes, the footer indicators and the file lines.
#include "app/nestednode.h"
#include "app/progressform.h"
#include "app/progresswindowsink.h"
#include "app/runstatus.h"
#include "logcapture.h"
#include "testenv.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override { RunStatus::reset(); }
    void TearDown() override { RunStatus::reset(); }
    TProgressForm form;
    TProgressModel &m = form.Model();
};

TEST_F(ProgressTest, SiblingChainClosesToWhereItStarted)
{
    form.addEventItem(QStringLiteral("A"), true);
    form.addEventItem(QStringLiteral("B"), false);
    form.addEventItem(QStringLiteral("C"), false);
    form.CloseNestedEventItem();
    EXPECT_EQ(form.currentItem(), nullptr);
    form.addEventItem(QStringLiteral("D"), false);
    EXPECT_EQ(m.dump(), QStringLiteral("A [1]\n  B [1]\n  C [1]\nD [1]\n"));

    // A nested section closes back to the one it was opened in.
    form.Clear();
    form.addEventItem(QStringLiteral("F"), true);
    form.addEventItem(QStringLiteral("O"), true);
    form.CloseNestedEventItem();
    ASSERT_NE(form.currentItem(), nullptr);
    EXPECT_EQ(form.currentItem()->text(), QStringLiteral("F"));
    form.reportError(QStringLiteral("line"), 1);
    form.CloseNestedEventItem();
    EXPECT_EQ(form.currentItem(), nullptr);
    form.CloseNestedEventItem(); // nothing open: nothing happens
    EXPECT_EQ(m.dump(), QStringLiteral("F [1]\n  O [1]\n  line [1]\n"));
}

TEST_F(ProgressTest, ErrorMarksEverySectionAboveAndShowsTheIndicator)
{
    form.addEventItem(QStringLiteral("F"), true);
    form.addEventItem(QStringLiteral("O"), true);
    EXPECT_FALSE(form.LabelErrors->isVisibleTo(&form));
    form.reportError(QStringLiteral("E"), 2);
    EXPECT_EQ(m.dump(), QStringLiteral("F [2]\n  O - E [2]\n    E [2]\n"));
    EXPECT_TRUE(form.LabelErrors->isVisibleTo(&form));
    EXPECT_TRUE(form.ImageErrors->isVisibleTo(&form));
    EXPECT_FALSE(form.WarningLabel->isVisibleTo(&form));
    EXPECT_EQ(form.LabelErrors->text(), QStringLiteral("Det finns fel"));
    // A level-2 report makes a command-line run end with code 2.
    EXPECT_EQ(RunStatus::exitCode(), 2);
}

TEST_F(ProgressTest, ErrorMarkIsNeverReplacedByWarning)
{
    form.addEventItem(QStringLiteral("F"), true);
    form.addEventItem(QStringLiteral("S"), true);
    form.reportError(QStringLiteral("w1"), 3);
    form.reportError(QStringLiteral("w2"), 3);
    form.reportError(QStringLiteral("e1"), 2);
    form.reportError(QStringLiteral("e2"), 2);
    form.reportError(QStringLiteral("w3"), 3);
    // The section's text keeps the warnings before the first error, then that error.
    EXPECT_EQ(m.dump(),
              QStringLiteral("F [2]\n"
                             "  S - w1 - w2 - e1 [2]\n"
                             "    w1 [3]\n    w2 [3]\n    e1 [2]\n    e2 [2]\n    w3 [3]\n"));
    EXPECT_TRUE(form.WarningLabel->isVisibleTo(&form));
    EXPECT_EQ(form.WarningLabel->text(), QStringLiteral("Det finns varningar"));
    EXPECT_TRUE(form.LabelErrors->isVisibleTo(&form));

    // A warning in a new section under an error-marked parent.
    form.CloseNestedEventItem();
    form.addEventItem(QStringLiteral("T"), true);
    form.reportError(QStringLiteral("w4"), 3);
    EXPECT_TRUE(m.dump().startsWith(QStringLiteral("F [2]\n")));
    EXPECT_TRUE(m.dump().endsWith(QStringLiteral("  T - w4 [3]\n    w4 [3]\n")));
}

TEST_F(ProgressTest, WarningMarksParentsThatHaveNoError)
{
    form.addEventItem(QStringLiteral("F"), true);
    form.addEventItem(QStringLiteral("S"), true);
    form.reportError(QStringLiteral("w"), 3);
    EXPECT_EQ(m.dump(), QStringLiteral("F [3]\n  S - w [3]\n    w [3]\n"));
    EXPECT_EQ(RunStatus::exitCode(), 0);
}

TEST_F(ProgressTest, ReportWithoutSectionGoesTopLevelAndMarksNothing)
{
    form.reportError(QStringLiteral("e"), 2);
    form.reportError(QStringLiteral("m"), 5);
    form.reportError(QStringLiteral("odd"), 12);
    EXPECT_EQ(m.dump(), QStringLiteral("e [2]\nm [5]\nodd [12]\n"));
    EXPECT_TRUE(form.LabelErrors->isVisibleTo(&form));
}

TEST_F(ProgressTest, CodesGoToTheLogAtTheirLevel)
{
    LogCapture log;
    form.addEventItem(QStringLiteral("Sektion"), false);
    const struct {
        int code;
        const char *expected; // empty: not logged
    } cases[] = {
        {1, "INFO|c1"}, {2, "ERROR| c2"}, {3, "WARN| c3"}, {4, ""}, {5, ""},  {6, ""},
        {7, ""},        {8, "DEBUG| c8"}, {9, "DEBUG|c9"}, {0, ""}, {12, ""},
    };
    QStringList expected{QStringLiteral("INFO|Sektion")};
    for (const auto &c : cases) {
        form.reportError(QStringLiteral("c%1").arg(c.code), c.code);
        if (*c.expected)
            expected << QString::fromUtf8(c.expected);
    }
    form.logOrderMessage(QStringLiteral("quiet"), 2);
    form.reportFilename(QStringLiteral("fil"), 3, QStringLiteral("/x/y.xml"));
    expected << QStringLiteral("DEBUG|  fil");
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(ProgressTest, UnloggedLineMarksSectionsButNotTheFooter)
{
    form.addEventItem(QStringLiteral("F"), true);
    form.logOrderMessage(QStringLiteral("gissar"), 2);
    EXPECT_EQ(m.dump(), QStringLiteral("F - gissar [2]\n  gissar [2]\n"));
    EXPECT_FALSE(form.LabelErrors->isVisibleTo(&form));
    EXPECT_FALSE(m.errorsShown());
}

TEST_F(ProgressTest, ClearEmptiesTreeAndIndicators)
{
    form.addEventItem(QStringLiteral("F"), true);
    form.setEventCount(3);
    form.StepIt();
    form.reportError(QStringLiteral("e"), 2);
    form.reportError(QStringLiteral("w"), 3);
    form.Clear();
    EXPECT_EQ(m.tree()->rowCount(), 0);
    EXPECT_EQ(form.currentItem(), nullptr);
    EXPECT_FALSE(form.LabelErrors->isVisibleTo(&form));
    EXPECT_FALSE(form.WarningLabel->isVisibleTo(&form));
    EXPECT_EQ(form.ProgressBar1->value(), 0);
    form.reportError(QStringLiteral("next"), 3);
    EXPECT_EQ(m.dump(), QStringLiteral("next [3]\n"));
}

TEST_F(ProgressTest, HeaderAndProgressBar)
{
    EXPECT_EQ(form.idx(), -1);
    EXPECT_EQ(form.Label2->text(), QStringLiteral("Ansluter till Visma Administration"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Händelseförlopp"));
    form.nextEvent(QStringLiteral("Importerar kunder"), 4);
    EXPECT_EQ(form.idx(), 4);
    EXPECT_EQ(form.Label2->text(), QStringLiteral("Importerar kunder"));
    EXPECT_FALSE(form.Image1->pixmap().isNull());
    EXPECT_EQ(m.tree()->rowCount(), 0); // no tree item
    form.setEventCount(3);
    form.StepIt();
    form.StepIt();
    EXPECT_EQ(form.ProgressBar1->maximum(), 3);
    EXPECT_EQ(form.ProgressBar1->value(), 2);
    form.setEventCount(5);
    EXPECT_EQ(form.ProgressBar1->value(), 0);
    EXPECT_FALSE(form.CloseButton->isEnabled());
    EXPECT_FALSE(form.btnCancel->isEnabled());
}

TEST_F(ProgressTest, DoubleClickOpensOnlyExistingFiles)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("files"));
    const QString kept = dir + QStringLiteral("/kept.xml");
    const QString moved = dir + QStringLiteral("/moved.xml");
    kvltest::writeFile(kept, "<a/>");
    kvltest::writeFile(moved, "<a/>");
    QStringList opened;
    form.OpenExplorer = [&](const QString &f) { opened << f; };
    form.addEventItem(QStringLiteral("F"), true);
    form.reportFilename(QStringLiteral("kept"), 1, kept);
    form.reportFilename(QStringLiteral("moved"), 2, moved);
    form.reportError(QStringLiteral("plain"), 1);
    QFile::remove(moved);
    EXPECT_EQ(m.dump(), QStringLiteral("F - moved [2]\n  kept [1]\n  moved [2]\n  plain [1]\n"));

    // A window that was never shown keeps its tree out of the work; shown,
    // the tree holds every line reported before.
    QTreeView *tree = form.Statustree;
    EXPECT_EQ(tree->model()->rowCount(), 0);
    form.show();
    const QModelIndex section = tree->model()->index(0, 0);
    EXPECT_EQ(tree->model()->rowCount(section), 3);
    for (int row = 0; row < 3; ++row) {
        tree->setCurrentIndex(tree->model()->index(row, 0, section));
        EXPECT_EQ(form.StatustreeDblClick(), row == 0) << row;
    }
    EXPECT_EQ(opened, QStringList{kept});
    // The tree shows each line's state icon.
    EXPECT_FALSE(tree->model()->index(1, 0, section).data(Qt::DecorationRole).isNull());
}

TEST_F(ProgressTest, ClosingTellsTheOwner)
{
    int closed = 0;
    QObject::connect(&form, &TProgressForm::FormClose, [&](TProgressForm *) { ++closed; });
    form.show();
    form.CloseButton->setEnabled(true);
    form.CloseButton->click();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(form.isVisible());
}

} // namespace

namespace {

// A burst of lines in a shown window: the tree holds every line at once,
// paints again once the burst has been taken in (nothing stays frozen), ends
// scrolled to the newest line, and a long line reads whole in its tooltip.
TEST_F(ProgressTest, BurstOfLinesIsShownAfterwardsWithTheNewestInView)
{
    form.resize(400, 300);
    form.show();
    form.addEventItem(QStringLiteral("Kör regel: R"), true);
    const QString longLine = QStringLiteral("Flyttar : ") + QString(300, QLatin1Char('x'));
    for (int i = 0; i < 2000; ++i)
        form.reportError(i == 1999 ? longLine : QStringLiteral("rad %1").arg(i), 9);
    EXPECT_EQ(m.tree()->item(0)->rowCount(), 2000);
    // The event loop takes the burst in.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return form.Statustree->updatesEnabled() && form.ProgressBar1->updatesEnabled(); }, 5000));
    const QModelIndex last = form.Statustree->model()->index(1999, 0, form.Statustree->model()->index(0, 0));
    EXPECT_TRUE(form.Statustree->isExpanded(last.parent()));
    EXPECT_TRUE(form.Statustree->viewport()->rect().intersects(form.Statustree->visualRect(last)));
    EXPECT_EQ(last.data(Qt::ToolTipRole).toString(), longLine);
}

// The window's sink, which the import, exports and rules are given: it
// reaches the window while there is one, its section closes however the scope is left,
// and without a window it is silent and says that its lines are not logged.
TEST_F(ProgressTest, SinkReachesTheWindowAndItsSectionClosesOnAnException)
{
    TProgressWindowSink sink;
    EXPECT_TRUE(sink.logsReports());
    try {
        TNestedEvent section(sink, QStringLiteral("S"));
        sink.reportError(QStringLiteral("e"), level::Error);
        throw std::runtime_error("stopped");
    } catch (const std::runtime_error &) {
    }
    sink.reportFilename(QStringLiteral("fil"), level::Info, QStringLiteral("/x/y.xml"));
    EXPECT_EQ(m.dump(), QStringLiteral("S - e [2]\n  e [2]\nfil [1]\n"));
    EXPECT_EQ(sink.errorCount(), 1);

    {
        TProgressForm other;
    } // the window that was made last is gone: no window
    sink.reportError(QStringLiteral("lost"), level::Error);
    EXPECT_FALSE(sink.logsReports());
    EXPECT_EQ(sink.errorCount(), 0);
    EXPECT_FALSE(m.dump().contains(QStringLiteral("lost")));
}

} // namespace

namespace {

// A window nobody will show (a command-line run's) holds only its open
// sections, however many documents the run reports: each report is still
// logged, counted and marks the sections above it, and a section goes once it
// is closed or followed by a sibling. Shown after all, it keeps lines again.
TEST_F(ProgressTest, AWindowNobodyShowsKeepsOnlyItsOpenSections)
{
    LogCapture log;
    m.setKeepsLines(false);
    form.addEventItem(QStringLiteral("fil.xml"), true);
    form.addEventItem(QStringLiteral("Importerar order"), true);
    for (int i = 1; i <= 1000; ++i) {
        form.addEventItem(QStringLiteral("Order - #%1").arg(i), false);
        form.reportError(QStringLiteral("Lägger till rad."), level::Detail);
        form.reportFilename(QStringLiteral("fil"), level::Info, QStringLiteral("/x/y.xml"));
        if (i == 500)
            form.reportError(QStringLiteral("fel"), level::Error);
    }
    form.reportError(QStringLiteral("varning"), level::Warning);
    EXPECT_EQ(m.dump(), QStringLiteral("fil.xml [2]\n  Importerar order [2]\n    Order - #1000 - varning [3]\n"));
    EXPECT_EQ(m.errorCount(), 1);
    EXPECT_EQ(RunStatus::exitCode(), 2);
    EXPECT_TRUE(form.LabelErrors->isVisibleTo(&form));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("INFO|Order - #500")));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("ERROR| fel")));
    EXPECT_EQ(log.lines().count(QStringLiteral("DEBUG| Lägger till rad.")), 1000);

    form.CloseNestedEventItem(); // the order chain, back to the file
    EXPECT_EQ(m.dump(), QStringLiteral("fil.xml [2]\n"));
    form.CloseNestedEventItem();
    form.reportError(QStringLiteral("utanför"), level::Info);
    EXPECT_EQ(m.tree()->rowCount(), 0);

    form.show();
    form.addEventItem(QStringLiteral("Avslutad"), false);
    form.reportError(QStringLiteral("rad"), level::Info);
    EXPECT_EQ(m.dump(), QStringLiteral("Avslutad [1]\n  rad [1]\n"));
}

// The open path of a model that keeps every line, in the form of dump().
QString openPath(const TProgressModel &model)
{
    QStringList lines;
    int depth = 0;
    for (const QStandardItem *s = model.currentItem(); s; s = s->parent())
        lines.prepend(s->text() + QStringLiteral(" [") + QString::number(TProgressModel::stateOf(s))
                      + QStringLiteral("]\n"));
    QString out;
    for (const QString &line : lines)
        out += QString(2 * depth++, QLatin1Char(' ')) + line;
    return out;
}

// Whatever the window is told, one that keeps no lines holds exactly the
// open sections, texts and marks, that a window keeping every line has open;
// so does one that stops keeping lines midway, and either one shown keeps
// them as its tree.
TEST_F(ProgressTest, AWindowNobodyShowsHoldsTheOpenSectionsAShownOneHas)
{
    const struct {
        char op; // n nested, s sibling, c close, e error, w warning, i info, f file line
        const char *text;
    } steps[] = {
        {'n', "fil1.xml"}, {'n', "Kontrollerar"}, {'w', "saknas"},     {'c', ""},         {'n', "Importerar"},
        {'s', "Order #1"}, {'i', "rad"},          {'s', "Order #2"},   {'w', "varning"},  {'e', "fel"},
        {'w', "senare"},   {'s', "Order #3"},     {'f', "arkiv"},      {'c', ""},         {'c', ""},
        {'e', "utanför"},  {'s', "Avslutad"},     {'n', "Under"},      {'c', ""},         {'c', ""},
        {'c', ""},         {'n', "fil2.xml"},     {'n', "Importerar"}, {'s', "Order #1"}, {'e', "fel"},
    };
    TProgressForm keeping, stopping;
    m.setKeepsLines(false);
    const int stopAt = 9;
    int step = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(step);
        if (step++ == stopAt)
            stopping.Model().setKeepsLines(false);
        const QString text = QString::fromUtf8(s.text);
        for (TProgressForm *f : {&form, &keeping, &stopping}) {
            switch (s.op) {
            case 'n': f->addEventItem(text, true); break;
            case 's': f->addEventItem(text, false); break;
            case 'c': f->CloseNestedEventItem(); break;
            case 'e': f->reportError(text, level::Error); break;
            case 'w': f->reportError(text, level::Warning); break;
            case 'i': f->reportError(text, level::Info); break;
            case 'f': f->reportFilename(text, level::Info, QStringLiteral("/x/y.xml")); break;
            }
        }
        const QString open = openPath(keeping.Model());
        EXPECT_EQ(m.dump(), open);
        EXPECT_EQ(openPath(m), open);
        EXPECT_EQ(m.itemCount(), open.count(QLatin1Char('\n')));
        if (step > stopAt) {
            EXPECT_EQ(stopping.Model().dump(), open);
        }
        EXPECT_EQ(m.errorCount(), keeping.Model().errorCount());
    }
    EXPECT_EQ(m.dump(), QStringLiteral("fil2.xml [2]\n  Importerar [2]\n    Order #1 - fel [2]\n"));
    const QString open = m.dump();
    form.nextEvent(QStringLiteral("Importerar order"), 3);
    form.show();
    EXPECT_TRUE(m.keepsLines());
    EXPECT_EQ(form.Label2->text(), QStringLiteral("Importerar order"));
    EXPECT_FALSE(form.Image1->pixmap().isNull());
    EXPECT_EQ(m.dump(), open);
    EXPECT_EQ(m.itemCount(), 3);
    EXPECT_FALSE(m.tree()->item(0)->isEditable());
    form.reportError(QStringLiteral("rad"), level::Info);
    EXPECT_EQ(m.dump(), open + QStringLiteral("      rad [1]\n"));
}

// A shown window over a long run keeps at most its bound of items: the
// oldest closed files go whole (their file records too), a first line says
// how many, and the open sections, their marks, the newest lines and the
// indicators stay.
TEST_F(ProgressTest, AShownWindowKeepsItsBoundAndSaysWhatItDropped)
{
    form.show();
    m.setItemLimit(100);
    form.addEventItem(QStringLiteral("Importerar"), true);
    for (int i = 1; i <= 1000; ++i) {
        form.addEventItem(QStringLiteral("fil%1.xml").arg(i), true);
        form.reportError(QStringLiteral("Kontrollerar order"), level::Info);
        form.reportFilename(QStringLiteral("Arkiverar"), level::Info, QStringLiteral("/x/%1.xml").arg(i));
        if (i == 3)
            form.reportError(QStringLiteral("fel"), level::Error);
        if (i < 1000)
            form.CloseNestedEventItem();
        EXPECT_LE(m.itemCount(), 100) << i;
    }
    form.reportError(QStringLiteral("sista"), level::Warning);
    QCoreApplication::processEvents();
    EXPECT_EQ(m.itemCount(), m.tree()->rowCount() + m.tree()->item(1)->rowCount() * 3 + 1);
    const QString dump = m.dump();
    EXPECT_TRUE(dump.startsWith(QStringLiteral("%1 äldre rader visas inte längre här; loggen har dem alla. [1]\n"
                                               "Importerar [2]\n")
                                    .arg(m.droppedCount())))
        << dump.toStdString();
    EXPECT_GT(m.droppedCount(), 2800);
    EXPECT_TRUE(dump.endsWith(QStringLiteral("  fil1000.xml - sista [3]\n    Kontrollerar order [1]\n"
                                             "    Arkiverar [1]\n    sista [3]\n")))
        << dump.toStdString();
    EXPECT_FALSE(dump.contains(QStringLiteral("fil3.xml")));
    EXPECT_TRUE(form.LabelErrors->isVisibleTo(&form));
    // The newest file line keeps its file record.
    const QAbstractItemModel *shown = form.Statustree->model();
    const QModelIndex run = shown->index(1, 0);
    const QModelIndex newest = shown->index(shown->rowCount(run) - 1, 0, run);
    const TLogItemFile *record = TProgressModel::fileRecord(shown->index(1, 0, newest));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->FFilename, QStringLiteral("/x/1000.xml"));
    form.Clear();
    EXPECT_EQ(m.itemCount(), 0);
    EXPECT_EQ(m.droppedCount(), 0);
}

} // namespace
