// Document exports (orders, invoices) from a company of the simulated ERP,
// compared with whole expected files.
#include "erp/adkdataset.h"
#include "exportcompany.h"
#include "platform/dataset/clientdataset.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

class DocumentExport : public ExportCompany {
protected:
    void SetUp() override
    {
        ExportCompany::SetUp();
        TClientDataSet &c = *dm->CDSTables;
        const struct {
            const char *table, *title;
            int index;
        } map[] = {{"atOrder", "KUNDNR", 14}, {"atOrder", "ORDERNR", 0},     {"atOrderRader", "ARTNR", 0},
                   {"atOrderRader", "ANTAL", 2}, {"atKunder", "NAMN", 1},    {"atArtiklar", "BENAMNING", 1},
                   {"atInstallningar", "ORGNR", 1}, {"atFakturor", "NAMN", 15}, {"atFakturaRader", "ARTNR", 0},
                   {"atPaketArtiklar", "PAKET", 0}, {"atPaketArtiklar", "KOMPONENT", 1}};
        for (const auto &m : map)
            c.AppendRecord({QString::fromLatin1(m.table), QStringLiteral("x"), m.index, QString::fromLatin1(m.title)});
        orders = column(QStringLiteral("select doknr from oof where doktyp = 'O' order by doknr"));
        set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TMPL", QStringLiteral("ord_$ordernr.xml"));
        set(dm->CDSExportOrderPrefs, "ORDER_INCLUDES_CUSTOMERS", true);
        set(dm->CDSExportOrderPrefs, "ORDER_INCLUDES_ARTICLES", true);
        set(dm->CDSExportOrderPrefs, "INCLUDES_FTG_INFO", true);
        set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", true);
        folder = dm->getWorkFolder(0, QStringLiteral("obehandlade"));
    }
    void select(const QStringList &keys)
    {
        TClientDataSet &sel = *ex->CDSOrderUrval;
        sel.EmptyDataSet();
        for (const QString &k : keys) {
            sel.Append();
            sel.Fields(0)->SetAsString(k);
            sel.Post();
        }
    }
    // The export files of the work folder, by name, with their texts and
    // the figures of the computed VAT elements left out.
    QMap<QString, QString> files() const
    {
        QMap<QString, QString> out;
        QDir d(folder);
        for (const QString &name : d.entryList({QStringLiteral("*.xml")}, QDir::Files)) {
            QFile f(d.filePath(name));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            QString text = QString::fromLatin1(f.readAll());
            text.remove(QRegularExpression(QStringLiteral("\\s*<OOI_[A-Z_]+>[^<]*</OOI_[A-Z_]+>")));
            out.insert(name, text);
        }
        return out;
    }
    static QString golden(const char *name)
    {
        QFile f(QStringLiteral(KVL_EXPORT_GOLDEN "/") + QLatin1String(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        return QString::fromUtf8(f.readAll());
    }
    QString printed(const QString &order) const
    {
        return column(QStringLiteral("select f6 from \"atOrder\" where f0 = %1").arg(order)).value(0);
    }

    QStringList orders;
    QString folder;
};

TEST_F(DocumentExport, OrdersInOneFileAndOneFilePerOrder)
{
    ASSERT_EQ(orders.size(), 2);
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 0);
    select({QStringLiteral(" ") + orders.at(0) + QStringLiteral(" "), orders.at(1), orders.at(0)});
    ex->ExportOrders(*ex->CDSOrderUrval);
    QMap<QString, QString> out = files();
    ASSERT_EQ(out.size(), 1) << progress().toStdString();
    EXPECT_EQ(out.first().trimmed().toStdString(), golden("orders-mode0.xml").trimmed().toStdString());
    EXPECT_NE(printed(orders.at(0)), QStringLiteral("0"));
    EXPECT_NE(printed(orders.at(1)), QStringLiteral("0"));
}

TEST_F(DocumentExport, OneFilePerOrderAndAMissingOrderEndsTheRun)
{
    ASSERT_EQ(orders.size(), 2);
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 1);
    select({orders.at(0), QStringLiteral("99999"), orders.at(1)});
    try {
        ex->ExportOrders(*ex->CDSOrderUrval);
        ADD_FAILURE() << "no failure";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Kunde inte hitta order99999");
    }
    // The first order's file stays written, holding only its own customer.
    const QMap<QString, QString> out = files();
    ASSERT_EQ(out.keys(), QStringList{QStringLiteral("ord_1.xml")}) << progress().toStdString();
    const QString one = out.first();
    EXPECT_EQ(one.count(QStringLiteral("<order>")), 1);
    EXPECT_TRUE(one.contains(QStringLiteral("<atKunder key=\"K1001\">")));
    EXPECT_FALSE(one.contains(QStringLiteral("K1002")));
    EXPECT_NE(printed(orders.at(0)), QStringLiteral("0"));
    EXPECT_EQ(printed(orders.at(1)), QStringLiteral("0"));

    select(orders);
    ex->ExportOrders(*ex->CDSOrderUrval);
    EXPECT_EQ(files().keys(), (QStringList{QStringLiteral("ord_1.xml"), QStringLiteral("ord_2.xml")}));
    EXPECT_FALSE(files().value(QStringLiteral("ord_2.xml")).contains(QStringLiteral("K1001")));
    EXPECT_FALSE(QDir(folder).entryList(QDir::Files).join(QLatin1Char(' ')).contains(QStringLiteral("ord_2.xml.")));
}

TEST_F(DocumentExport, MissingOrderInOneFileWritesNothingAndBatchesAreRefused)
{
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 0);
    select({orders.at(0), QStringLiteral("99999")});
    EXPECT_THROW(ex->ExportOrders(*ex->CDSOrderUrval), std::exception);
    EXPECT_TRUE(files().isEmpty());
    EXPECT_EQ(printed(orders.at(0)), QStringLiteral("0"));

    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 2);
    select(orders);
    ex->ExportOrders(*ex->CDSOrderUrval);
    EXPECT_TRUE(files().isEmpty());
    EXPECT_TRUE(progress().contains(QStringLiteral("stöds inte"))) << progress().toStdString();
    EXPECT_TRUE(progress().contains(QStringLiteral("[2]"))) << progress().toStdString();
}

} // namespace
