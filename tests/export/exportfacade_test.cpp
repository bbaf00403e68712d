// The export operations the scripts call: sections, selections, warnings
// and failures that are reported instead of raised.
#include "app/progressmodel.h"
#include "exportcompany.h"
#include "foundation/exceptiontext.h"
#include "platform/dataset/clientdataset.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Uses the company without added documents, so there are just the demo orders, and one unmarked
// file for each order exported.
class ExportFacade : public ExportCompany {
protected:
    void SetUp() override
    {
        ExportCompany::SetUp();
        prepareOrderFiles();
        orders = column(QStringLiteral("select doknr from oof where doktyp = 'O' order by doknr"));
    }
    QStringList orders;
};

TEST_F(ExportFacade, OrdersOfTheSelectionSettings)
{
    rec.addEventItem(QStringLiteral("Skript"), true);
    // The section opened by the caller. Each operation opens its own below it and must come back
    // to this one, or the caller's later lines would end up in the wrong place.
    const auto *top = rec.Model().currentItem();
    ASSERT_NE(top, nullptr);
    ex->ExportOrders();
    EXPECT_EQ(exportFiles(), (QStringList{QStringLiteral("ord_1.xml"), QStringLiteral("ord_2.xml")}))
        << progress().toStdString();
    const QString p = progress();
    EXPECT_TRUE(p.contains(QStringLiteral("Exporterar order"))) << p.toStdString();
    EXPECT_TRUE(p.contains(QStringLiteral("Hämtar order")));
    EXPECT_FALSE(rec.Model().errorsShown()) << p.toStdString();
    EXPECT_EQ(rec.Model().currentItem(), top); // the section is closed again
}

// A null list and an empty one are treated alike, as a warning. Bad keys are errors that show up
// in the progress lines, and the call still returns normally.
TEST_F(ExportFacade, ListsOfKeys)
{
    const QStringList empty;
    // Blanks around a number are ignored: " 2 " gives ord_2.xml.
    const QStringList withBlanks{QStringLiteral(" ") + orders.at(1) + QStringLiteral(" ")};
    // The first key is a valid order, yet no file is expected: a list with a key that isn't a
    // number is refused before anything is written.
    const QStringList notANumber{orders.at(0), QStringLiteral("12A")};
    const QStringList unknown{QStringLiteral("99999")};
    const struct {
        const QStringList *items;
        QStringList files;
        const char *report; // in the progress window
        bool error;
    } cases[] = {
        {nullptr, {}, "Inga order att exportera", false},
        {&empty, {}, "Inga order att exportera", false},
        {&withBlanks, {QStringLiteral("ord_%1.xml").arg(orders.at(1))}, "Använder egendefinerat urval", false},
        {&notANumber, {}, "12A", true},
        {&unknown, {}, "Kunde inte hitta order99999", true},
    };
    const QString folder = dm->getWorkFolder(0, QStringLiteral("obehandlade"));
    for (const auto &c : cases) {
        // Files of the case before would otherwise be counted for this one.
        for (const QString &f : exportFiles())
            QFile::remove(folder + QLatin1Char('/') + f);
        rec.Clear();
        rec.addEventItem(QStringLiteral("Skript"), true);
        const auto *top = rec.Model().currentItem();
        ex->ExportOrdersFromList(c.items);
        const QString p = progress();
        EXPECT_EQ(exportFiles(), c.files) << c.report << p.toStdString();
        EXPECT_TRUE(p.contains(QString::fromUtf8(c.report))) << c.report << p.toStdString();
        EXPECT_EQ(rec.Model().errorsShown(), c.error) << c.report << p.toStdString();
        EXPECT_EQ(rec.Model().currentItem(), top) << c.report;
    }
    // The empty list is a warning, not an error.
    rec.Clear();
    ex->ExportOffersFromList(&empty);
    EXPECT_TRUE(rec.Model().warningsShown());
    EXPECT_TRUE(progress().contains(QStringLiteral("Inga offerter att exportera")));
}

TEST_F(ExportFacade, InvoiceStartValueMovesOnlyAfterACompleteExport)
{
    set(dm->CDSExportInvoicesPrefs, "INVOICE_SELECTION_TYPE", QStringLiteral("SQL"));
    set(dm->CDSExportInvoicesPrefs, "INVOICE_SELECTION_SQL",
        QStringLiteral("select doknr from oof where doktyp = 'F' and doknr > :startvalue"));
    set(dm->CDSExportInvoicesPrefs, "EXPORT_START_VALUE", QStringLiteral("0"));
    // Reads the setting anew at each call, so the checks see the current value.
    auto startValue = [&] { return TMainDM::settingText(dm->CDSExportInvoicesPrefs, "EXPORT_START_VALUE"); };

    // A failing start query: reported, nothing selected, the value kept.
    set(dm->CDSExportInvoicesPrefs, "EXPORT_START_QUERY", QStringLiteral("select nosuch from oof"));
    ex->ExportInvoices();
    EXPECT_TRUE(progress().contains(QStringLiteral("Misslyckades att hämta senaste fråga: ")))
        << progress().toStdString();
    EXPECT_EQ(startValue(), QStringLiteral("0"));
    // The run stops before the selection is made, so no invoice is exported against a start value
    // that couldn't be renewed.
    EXPECT_EQ(ex->CDSFakturaUrval->RecordCount(), 0);

    // A writer that fails (no file name template) keeps the value too.
    set(dm->CDSExportInvoicesPrefs, "EXPORT_START_QUERY", QStringLiteral("select 1234"));
    set(dm->CDSExportInvoicesPrefs, "INVOICE_FILE_MANAGEMENT_TYPE", 7);
    rec.Clear();
    // The start query now works and gives 1234, but mode 7 is not one the writer knows. The new
    // value must not be kept, or the invoices not exported would be passed over next time.
    ex->ExportInvoices();
    EXPECT_TRUE(rec.Model().errorsShown()) << progress().toStdString();
    EXPECT_EQ(startValue(), QStringLiteral("0"));

    set(dm->CDSExportInvoicesPrefs, "INVOICE_FILE_MANAGEMENT_TYPE", 0);
    set(dm->CDSExportInvoicesPrefs, "INVOICE_FILE_MANAGEMENT_TMPL", QStringLiteral("fakturor.xml"));
    rec.Clear();
    // The start value is still "0", so the statement selects the invoices numbered above 0. After
    // the file is written, the 1234 from the start query becomes the new start value.
    ex->ExportInvoices();
    EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
    EXPECT_TRUE(exportFiles().contains(QStringLiteral("fakturor.xml")));
    EXPECT_EQ(startValue(), QStringLiteral("1234"));
    // Saved at once.
    QFile ini(dm->getSettingsFileName());
    // Checked in the settings file itself, since a value held only in memory would be lost when
    // the program ends.
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("EXPORT_START_VALUE=1234"));
}

} // namespace
