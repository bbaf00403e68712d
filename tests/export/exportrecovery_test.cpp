// Each document exactly once when a run dies or fails half way: a run
// killed after some of its files (kill -9, in a child process), or one whose
// export fails, is followed by a run that writes every other document once
// and none a second time.
#include "exportcompany.h"
#include "app/progressmodel.h"
#include "erp/adklib.h"
#include "export/incrementalexports.h"
#include "platform/adkcatalog/adkcatalog.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoquery.h"
#include "platform/win/datetime.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kAdded = 20;

class ExportRecovery : public ExportCompany {
protected:
    void SetUp() override
    {
        ExportCompany::SetUp();
        prepareOrderFiles();
        // Orders 3 to 22 besides the demo's two.
        for (int i = 0; i < kAdded; ++i) {
            TAdkData head = AdkCreateData(adkcat::tableInfo(adkcat::atOrder)->adkId);
            EXPECT_EQ(AdkSetStr(head, 14, "K1001").lRc, 0);
            EXPECT_EQ(AdkAdd(head).lRc, 0);
            AdkDeleteStruct(head);
        }
        orders = column(QStringLiteral("select doknr from oof where doktyp = 'O' order by doknr"));
        ASSERT_EQ(orders.size(), kAdded + 2);
        // Every order changed at its own second, in number order.
        exec(QStringLiteral("update \"atOrder\" set f137 = 1700000000 + f0"));
        set(dm->CDSExportOrderPrefs, "ORDER_SELECTION_TYPE", QStringLiteral("SQL"));
        set(dm->CDSExportOrderPrefs, "ORDER_SELECTION_SQL",
            QStringLiteral("select f0 from \"atOrder\" where coalesce(f6, 0) = 0 order by f0"));
    }

    void exec(const QString &statement)
    {
        sql::TADOQuery q(dm->adminODBC);
        q.SetSQL(statement);
        q.ExecSQL();
    }

    QStringList smartRun() { return incrementalOrderRun(); }

    // Runs body in a child process that is killed (SIGKILL) when the
    // progress window shows the nth line containing text.
    void killedAt(const QString &text, int nth, const std::function<void()> &body)
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int seen = 0;
            QObject::connect(&rec.Model(), &TProgressModel::itemAdded, [&](const QModelIndex &index) {
                if (index.data().toString().contains(text) && ++seen == nth)
                    ::raise(SIGKILL);
            });
            body();
            ::_exit(3); // not killed: the test fails
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }

    // The order numbers of the export files, each once; a second file of an
    // order (a counter in its name) is a failure.
    QStringList exported() const
    {
        QStringList out;
        static const QRegularExpression once(QStringLiteral("^ord_(\\d+)\\.xml$"));
        for (const QString &f : exportFiles()) {
            const QRegularExpressionMatch m = once.match(f);
            EXPECT_TRUE(m.hasMatch()) << "a second file: " << f.toStdString();
            if (m.hasMatch())
                out << m.captured(1);
        }
        std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
        return out;
    }
    QStringList printed() const
    {
        return column(QStringLiteral("select f0 from \"atOrder\" where f6 = 1 order by f0"));
    }

    QStringList orders;
};

// Killed while it writes its files, before any of them took its name (the
// files of a batch take their names together, once their intents are
// recorded): the next run exports them all, each once.
TEST_F(ExportRecovery, KilledBeforeTheMarksThenTheNextRunWritesEachOnce)
{
    set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", true);
    killedAt(QStringLiteral("Exporterar order "), 8, [&] { ex->ExportOrders(); });
    EXPECT_EQ(exportFiles().size(), 0);
    EXPECT_TRUE(printed().isEmpty());

    ex->ExportOrders();
    EXPECT_EQ(exported(), orders);
    EXPECT_EQ(printed(), orders);
    EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
    ex->ExportOrders();
    EXPECT_EQ(exported(), orders);
}

// The incremental export with marking, killed while it marks, and without
// marking, killed after some files: the next run exports nothing twice.
TEST_F(ExportRecovery, IncrementalExportKilledThenTheNextRunWritesEachOnce)
{
    const struct {
        bool marking;
        const char *killAt;
        int nth;
    } cases[] = {{true, "Markerar flaggor på order", 5}, {false, "Exporterar order ", 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.killAt);
        QDir(dm->getWorkFolder(0, QStringLiteral("obehandlade"))).removeRecursively();
        QFile::remove(dm->getTimestampFile());
        exec(QStringLiteral("update \"atOrder\" set f6 = 0, f137 = 1700000000 + f0"));
        set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", c.marking);
        killedAt(QString::fromUtf8(c.killAt), c.nth, [&] { smartRun(); });
        const int written = exportFiles().size();
        EXPECT_EQ(written, c.marking ? orders.size() : 0);

        EXPECT_EQ(smartRun().size(), orders.size() - written);
        EXPECT_EQ(exported(), orders);
        if (c.marking) {
            EXPECT_EQ(printed(), orders);
        }
        EXPECT_EQ(smartRun(), QStringList());
        EXPECT_EQ(exported(), orders);
        EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
    }
}

// An incremental export that fails half way (an order deleted while it
// runs) stores no new time; the orders it wrote are not exported again.
TEST_F(ExportRecovery, FailedIncrementalExportThenTheNextRunWritesEachOnce)
{
    for (const bool marking : {false, true}) {
        SCOPED_TRACE(marking ? "marking" : "no marking");
        QDir(dm->getWorkFolder(0, QStringLiteral("obehandlade"))).removeRecursively();
        QFile::remove(dm->getTimestampFile());
        exec(QStringLiteral("update \"atOrder\" set f6 = 0, f137 = 1700000000 + f0"));
        set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", marking);
        rec.Clear();
        const QString gone = orders.at(12);
        const auto deleting = QObject::connect(&rec.Model(), &TProgressModel::itemAdded, [&](const QModelIndex &index) {
            if (index.data().toString() == QStringLiteral("Exporterar order ") + orders.at(10))
                exec(QStringLiteral("delete from \"atOrder\" where f0 = %1").arg(gone));
        });
        EXPECT_EQ(smartRun().size(), orders.size());
        QObject::disconnect(deleting);
        EXPECT_TRUE(progress().contains(QStringLiteral("Kunde inte hitta order") + gone)) << progress().toStdString();
        EXPECT_EQ(exported(), orders.mid(0, 12));
        EXPECT_EQ(ex->GetLastTimeStamp(), 0);

        rec.Clear();
        QStringList rest = orders.mid(13);
        EXPECT_EQ(smartRun(), rest);
        EXPECT_EQ(exported(), orders.mid(0, 12) + rest);
        EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
        EXPECT_EQ(smartRun(), QStringList());
        orders.removeOne(gone);
    }
}

// Change times ahead of this machine's clock (the ERP's clock runs ahead):
// exported once, not on every run.
TEST_F(ExportRecovery, ChangeTimesAheadOfTheClockAreExportedOnce)
{
    const qint64 ahead = TIncrementalExports::nowSecond() + 30;
    exec(QStringLiteral("update \"atOrder\" set f137 = %1 + (f0 > 2)").arg(ahead));
    EXPECT_EQ(smartRun().size(), orders.size());
    for (int run = 0; run < 2; ++run) {
        QDir(dm->getWorkFolder(0, QStringLiteral("obehandlade"))).removeRecursively();
        EXPECT_EQ(smartRun(), QStringList()) << run;
        EXPECT_TRUE(exportFiles().isEmpty());
    }
    EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
}

} // namespace
