// Change-time selections against a company of the simulated ERP, which sets
// a record's change time (seconds of the local clock) on every write.
#include "exportcompany.h"
#include "app/progressmodel.h"
#include "export/scriptexportbinding.h"
#include "erp/adklib.h"
#include "platform/adkcatalog/adkcatalog.h"
#include "platform/dataset/clientdataset.h"
#include "platform/script/stringlist.h"
#include "platform/sql/adoquery.h"
#include "platform/win/datetime.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <cmath>
#include <gtest/gtest.h>

namespace {

class ChangeTimes : public ExportCompany {
protected:
    void exec(const QString &statement)
    {
        sql::TADOQuery q(dm->adminODBC);
        q.SetSQL(statement);
        q.ExecSQL();
    }
    static TDateTime unixTime(double seconds) { return win::kUnixDateDelta + seconds / 86400.0; }
    // Sets the change time of one order (seconds since 1970).
    void changed(const QString &order, const QString &seconds)
    {
        exec(QStringLiteral("update \"atOrder\" set f137 = %1 where f0 = %2").arg(seconds, order));
    }
    // One run of the incremental export script: the orders it exported.
    QStringList run()
    {
        const QString folder = dm->getWorkFolder(0, QStringLiteral("obehandlade"));
        for (const QString &f : exportFiles())
            QFile::remove(folder + QLatin1Char('/') + f);
        QStringList items;
        ex->GetOrdersByTimeStamp(items, dm->GetTimestampByName(QStringLiteral("orders"), 0), QString());
        if (!items.isEmpty()) {
            ex->ExportOrdersFromList(&items);
            dm->SaveTimestampByName(QStringLiteral("orders"), ex->GetLastTimeStamp());
        }
        items.sort();
        return items;
    }
};

TEST_F(ChangeTimes, IncrementalOrderExportWithTheTimestampStore)
{
    prepareOrderFiles();
    const QStringList orders = column(QStringLiteral("select doknr from oof where doktyp = 'O' order by doknr"));
    ASSERT_EQ(orders.size(), 2);
    // The first order changed last.
    exec(QStringLiteral("update \"atOrder\" set f137 = 1700000000 + 100 * (f0 = %1)").arg(orders.at(0)));

    const QString folder = dm->getWorkFolder(0, QStringLiteral("obehandlade"));
    // One run as an incremental export script makes it.
    auto run = [&] {
        for (const QString &f : exportFiles())
            QFile::remove(folder + QLatin1Char('/') + f);
        QStringList items;
        ex->GetOrdersByTimeStamp(items, dm->GetTimestampByName(QStringLiteral("orders"), 0), QString());
        ex->ExportOrdersFromList(&items);
        dm->SaveTimestampByName(QStringLiteral("orders"), ex->GetLastTimeStamp());
        return items;
    };

    EXPECT_EQ(run(), (QStringList{orders.at(1), orders.at(0)})); // ascending change time
    EXPECT_EQ(exportFiles(), (QStringList{QStringLiteral("ord_1.xml"), QStringLiteral("ord_2.xml")}));
    EXPECT_DOUBLE_EQ(ex->GetLastTimeStamp(), unixTime(1700000100));

    EXPECT_EQ(run(), QStringList());
    EXPECT_TRUE(exportFiles().isEmpty());
    EXPECT_TRUE(progress().contains(QStringLiteral("Inga order att exportera")));
    EXPECT_DOUBLE_EQ(ex->GetLastTimeStamp(), dm->GetTimestampByName(QStringLiteral("orders"), 0));

    // A write through the ERP changes the second order.
    TClientDataSet &sel = *ex->CDSOrderUrval;
    sel.EmptyDataSet();
    sel.Append();
    sel.Fields(0)->SetAsString(orders.at(1));
    sel.Post();
    set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", true);
    ex->onPrintOrder(sel, 0);
    set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", false);

    // An export that fails stores no time past the order: the next run takes it again.
    const TDateTime stored = dm->GetTimestampByName(QStringLiteral("orders"), 0);
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 7);
    EXPECT_EQ(run(), QStringList{orders.at(1)});
    EXPECT_TRUE(rec.Model().errorsShown());
    EXPECT_TRUE(exportFiles().isEmpty());
    EXPECT_EQ(ex->GetLastTimeStamp(), 0);
    EXPECT_EQ(dm->GetTimestampByName(QStringLiteral("orders"), 0), stored);

    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 1);
    rec.Clear();
    EXPECT_EQ(run(), QStringList{orders.at(1)});
    EXPECT_EQ(exportFiles(), QStringList{QStringLiteral("ord_%1.xml").arg(orders.at(1))});
    EXPECT_GT(ex->GetLastTimeStamp(), unixTime(1700000100));
    EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
    EXPECT_EQ(run(), QStringList());
}

TEST_F(ChangeTimes, NoChangeAfterTheNewestSeenIsPassed)
{
    prepareOrderFiles();
    const QStringList o = column(QStringLiteral("select doknr from oof where doktyp = 'O' order by doknr"));
    changed(o.at(0), QStringLiteral("1700000100"));
    changed(o.at(1), QStringLiteral("1700000000"));
    EXPECT_EQ(run(), o);
    // Each change comes in the second of the newest change the previous run
    // saw, or one second after it.
    const struct {
        int order;
        const char *at;
    } changes[] = {{1, "1700000200"}, {0, "1700000200"}, {1, "1700000201"}, {0, "1700000202"}};
    for (const auto &c : changes) {
        changed(o.at(c.order), QString::fromLatin1(c.at));
        EXPECT_EQ(run(), QStringList{o.at(c.order)}) << c.at;
        EXPECT_EQ(run(), QStringList()) << c.at;
    }
    EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
}

// Marking on: the marking's own change does not make an order changed; a
// change by someone else, before or after the marking, does.
TEST_F(ChangeTimes, MarkedOrdersAreNotExportedAgain)
{
    prepareOrderFiles();
    set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", true);
    const QStringList o = column(QStringLiteral("select doknr from oof where doktyp = 'O' order by doknr"));
    changed(o.at(0), QStringLiteral("1700000100"));
    changed(o.at(1), QStringLiteral("1700000000"));
    // A write by another user of the ERP, in a later second than the
    // export's last write (within one second the two cannot be told apart
    // by their change times).
    auto touch = [](const QString &order) {
        const TDateTime from = win::Now();
        while (std::floor(win::Now() * 86400) == std::floor(from * 86400))
            QThread::msleep(10);
        TAdkData d = AdkCreateData(adkcat::tableInfo(adkcat::atOrder)->adkId);
        EXPECT_EQ(AdkSetSortOrder(d, adkcat::adkSortId(adkcat::asOrderNr)).lRc, 0);
        EXPECT_EQ(AdkSetDouble(d, 0, order.toDouble()).lRc, 0);
        EXPECT_EQ(AdkFindEx(d, true).lRc, 0);
        EXPECT_EQ(AdkSetStr(d, 27, "andrad").lRc, 0);
        EXPECT_EQ(AdkUpdate(d).lRc, 0);
        AdkDeleteStruct(d);
    };

    EXPECT_EQ(run(), o);
    EXPECT_EQ(column(QStringLiteral("select f6 from \"atOrder\" order by f0")), (QStringList{"1", "1"}));
    EXPECT_EQ(run(), QStringList());
    EXPECT_EQ(run(), QStringList());

    touch(o.at(0));
    EXPECT_EQ(run(), QStringList{o.at(0)});
    EXPECT_EQ(run(), QStringList());

    // Both orders change; while the run marks the first, someone changes the
    // second, which was exported but is not marked yet.
    touch(o.at(0));
    touch(o.at(1));
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 0);
    bool changedWhileMarking = false;
    QObject::connect(&rec.Model(), &TProgressModel::itemAdded, [&](const QModelIndex &index) {
        if (!changedWhileMarking
            && index.data().toString().contains(QStringLiteral("Markerar flaggor på order [%1]").arg(o.at(0)))) {
            changedWhileMarking = true;
            touch(o.at(1));
        }
    });
    EXPECT_EQ(run(), o);
    EXPECT_TRUE(changedWhileMarking);
    EXPECT_EQ(run(), QStringList{o.at(1)});
    EXPECT_EQ(run(), QStringList());
    EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
}

TEST_F(ChangeTimes, DefaultStatementsOfEveryKind)
{
    const struct {
        void (TDMExport::*lookup)(QStringList &, TDateTime, const QString &);
        const char *keys;
    } kinds[] = {
        {&TDMExport::GetArticlesByTimeStamp, "select artnr from art"},
        {&TDMExport::GetCustomersByTimeStamp, "select kundnr from kund"},
        {&TDMExport::GetOrdersByTimeStamp, "select doknr from oof where doktyp = 'O'"},
        {&TDMExport::GetInvoicesByTimeStamp, "select doknr from oof where doktyp = 'F'"},
        {&TDMExport::GetSupplierInvoicesByTimeStamp, "select doknr from oof where doktyp = 'LF'"},
    };
    for (const auto &k : kinds) {
        QStringList items;
        (ex.get()->*k.lookup)(items, 0, QString());
        QStringList expected = column(QString::fromLatin1(k.keys));
        items.sort();
        expected.sort();
        EXPECT_EQ(items, expected) << k.keys;
        // Nothing changed after now: the start time comes back.
        const TDateTime now = win::Now() + 1;
        items.clear();
        (ex.get()->*k.lookup)(items, now, QString());
        EXPECT_TRUE(items.isEmpty()) << k.keys;
        EXPECT_EQ(ex->GetLastTimeStamp(), now) << k.keys;
    }
}

TEST_F(ChangeTimes, OwnStatementsBindingAndConversion)
{
    EXPECT_EQ(ex->GetLastTimeStamp(), 0);
    // 00:01 after 1970 is bound as 60 seconds; 120 seconds is 00:02. Keys
    // come back whole, after what the list held; equal latest times are both kept.
    QStringList items{QStringLiteral("kvar")};
    const QString longKey = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXY");
    ex->GetArticlesByTimeStamp(items, unixTime(60),
                               QStringLiteral("select '%1' as k, 120 as t where :startvalue = 60 "
                                              "union all select 'kvar', 120 where :startvalue = 60 "
                                              "union all select 'C', 30")
                                   .arg(longKey));
    EXPECT_EQ(items, (QStringList{QStringLiteral("kvar"), longKey, QStringLiteral("kvar"), QStringLiteral("C")}));
    EXPECT_DOUBLE_EQ(ex->GetLastTimeStamp(), unixTime(120));

    // A start time of 0 is the beginning (before 1970); a text column is
    // read as a date.
    items.clear();
    ex->GetCustomersByTimeStamp(items, 0, QStringLiteral("select 'K' as k, '2024-01-01' as t where :startvalue < 0"));
    EXPECT_EQ(items, QStringList{QStringLiteral("K")});
    EXPECT_DOUBLE_EQ(ex->GetLastTimeStamp(), win::EncodeDate(2024, 1, 1));

    // A failing statement: reported, raised, the list unchanged, no last time.
    items = QStringList{QStringLiteral("kvar")};
    EXPECT_TRUE(failure([&] {
                    ex->GetOrdersByTimeStamp(items, 0, QStringLiteral("select nosuch from oof"));
                }).contains(QStringLiteral("nosuch")));
    EXPECT_EQ(items, QStringList{QStringLiteral("kvar")});
    EXPECT_EQ(ex->GetLastTimeStamp(), 0);
    EXPECT_TRUE(rec.Model().errorsShown());
    EXPECT_TRUE(progress().contains(QStringLiteral("nosuch")));
}

TEST_F(ChangeTimes, ScriptsReachTheExportModule)
{
    TScriptExportBinding binding(*ex);
    SetScriptExportApi(&binding);
    script::TStringList list;
    list.add(QStringLiteral("kvar"));
    ScriptExportApi().GetOrdersByTimeStamp(&list, 0, QString());
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.strings(0), QStringLiteral("kvar"));
    ScriptExportApi().GetDocumentsBySQL(&list, QStringLiteral("select 'x'"));
    EXPECT_EQ(list.strings(3), QStringLiteral("x"));
    EXPECT_GT(ScriptExportApi().GetLastTimeStamp(), 0);
    EXPECT_THROW(ScriptExportApi().GetOrdersByTimeStamp(&list, 0, QStringLiteral("select nosuch")), std::exception);
    EXPECT_EQ(list.count(), 4);
    SetScriptExportApi(nullptr);
}

} // namespace
