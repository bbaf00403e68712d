// An export module serves the main data module it was made for, whatever the
// process-wide one is at the time.
#include "app/progressmodel.h"
#include "exportcompany.h"
#include "platform/dataset/clientdataset.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <gtest/gtest.h>

namespace {

class ExportMain : public ExportCompany {
protected:
    void SetUp() override
    {
        ExportCompany::SetUp();
        prepareOrderFiles();
        set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", true);
        TClientDataSet &p = *dm->CDSExportSQLPrefs;
        p.Append();
        p.FieldByName(QStringLiteral("SQL_QUERY_NAME"))->SetAsString(QStringLiteral("kunder"));
        p.FieldByName(QStringLiteral("SQL_QUERY"))->SetAsString(QStringLiteral("select kundnr from kund"));
        p.FieldByName(QStringLiteral("SQL_FILE_MANAGEMENT_TMPL"))->SetAsString(QStringLiteral("kunder.xml"));
        p.Post();
    }
    QString printed() const
    {
        return column(QStringLiteral("select coalesce(f6, 0) from \"atOrder\" order by f0")).join(QString());
    }
};

// The process-wide main is another module, with no company and no settings
// of this one: the selection, file names, work folder, marking and SQL all
// come from the main the export was given.
TEST_F(ExportMain, TheMainItWasGivenAndNotTheProcessOne)
{
    ex.reset();
    TDMExport own(dm.get());
    own.SetProgress(&rec);
    TMainDM elsewhere;
    ASSERT_EQ(MainDM, &elsewhere);
    const auto restore = qScopeGuard([this] { MainDM = dm.get(); });

    own.ExportOrders();
    EXPECT_EQ(printed(), QStringLiteral("11"));
    // The query's run closes the company connection afterwards.
    own.ExportSQL(QStringLiteral("kunder"), QString());

    EXPECT_EQ(exportFiles(),
              (QStringList{QStringLiteral("kunder.xml"), QStringLiteral("ord_1.xml"), QStringLiteral("ord_2.xml")}))
        << progress().toStdString();
    EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
}

// Made for no main, an export follows the process-wide one; with none there
// its operations report that, at error level.
TEST_F(ExportMain, WithoutAMainTheProcessOneOrNone)
{
    ex.reset();
    {
        TDMExport follows;
        follows.SetProgress(&rec);
        follows.ExportOrders();
        EXPECT_EQ(exportFiles(), (QStringList{QStringLiteral("ord_1.xml"), QStringLiteral("ord_2.xml")}));
        EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
    }
    MainDM = nullptr;
    const auto restore = qScopeGuard([this] { MainDM = dm.get(); });
    TDMExport none;
    none.SetProgress(&rec);
    none.ExportOrders();
    EXPECT_TRUE(rec.Model().errorsShown());
    EXPECT_TRUE(progress().contains(QStringLiteral("Huvudmodulen saknas"))) << progress().toStdString();
}

} // namespace
