// Named SQL queries exported as XML, and the tries of the settings pages.
#include "exportcompany.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoconnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Exports named SQL queries to XML files and checks the file, the progress log and the state of
// the connection afterwards. A test first stores a definition in the settings dataset, then calls
// the export module with its name, and reads the result from a temporary directory. Exports report
// failures in the progress log, while the tries of the settings pages and the document lookup
// raise them, so the tests look in different places. The log gathers messages until cleared, so
// loops clear it before each case.
class ExportSql : public ExportCompany {
protected:
    // Appends one definition to the settings dataset. With no template given, an export called
    // without a file name falls back to the default file.
    void define(const QString &name, const QString &sql, const QString &tmpl = QString())
    {
        TClientDataSet &p = *dm->CDSExportSQLPrefs;
        p.Append();
        p.FieldByName(QStringLiteral("SQL_QUERY_NAME"))->SetAsString(name);
        p.FieldByName(QStringLiteral("SQL_QUERY"))->SetAsString(sql);
        p.FieldByName(QStringLiteral("SQL_FILE_MANAGEMENT_TMPL"))->SetAsString(tmpl);
        p.Post();
    }
    static QString read(const QString &file)
    {
        // Latin-1 turns each byte into one character, so comparing the strings compares the bytes.
        // A file that cannot be opened reads as an empty string, which then fails the checks on
        // content.
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }

    // Created anew for each test and removed with it, so a file found here was written by that
    // test.
    QTemporaryDir out;
};

TEST_F(ExportSql, ResultAsXmlFile)
{
    // Values are trimmed, a null gives an empty element, a value with
    // markup characters stays text.
    define(QStringLiteral("kunder"),
           QStringLiteral("select kundnr, namn, '  <a&b>  ' as tecken, null as tom from kund "
                          "where kundnr in ('K1001', 'K1002') order by kundnr"));
    define(QStringLiteral("inga"), QStringLiteral("select kundnr from kund where kundnr = 'saknas'"));
    const QString file = out.filePath(QStringLiteral("kunder.xml"));
    ex->ExportSQL(QStringLiteral("kunder"), file);

    QFile g(QStringLiteral(KVL_EXPORT_GOLDEN "/sqlquery.xml"));
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    EXPECT_EQ(read(file), QString::fromLatin1(g.readAll())) << progress().toStdString();
    EXPECT_TRUE(progress().contains(QStringLiteral("Exporterar sql-fråga kunder")));
    EXPECT_TRUE(progress().contains(QStringLiteral("Exporterar: ") + file));
    EXPECT_FALSE(rec.Model().errorsShown());
    EXPECT_FALSE(ex->XMLDocument1.Active());

    // No row: the count 0 and an empty rows element. The definition's
    // template is empty: custom.xml in the export work folder.
    ex->ExportSQL(QStringLiteral("inga"), QString());
    const QString text = read(dm->getWorkFolder(0, QStringLiteral("obehandlade")) + QStringLiteral("/custom.xml"));
    EXPECT_TRUE(text.contains(QStringLiteral("<numresult>0</numresult>"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<rows/>"))) << text.toStdString();
}

TEST_F(ExportSql, OneResultPerListItemWithTheItemBound)
{
    define(QStringLiteral("kund"), QStringLiteral("select kundnr from kund where kundnr = :nr"));
    // The middle item would, if pasted into the statement, turn the condition into one that is
    // true for every customer. Bound as a value it matches none, hence two results with one row
    // and one with zero.
    const QString file = out.filePath(QStringLiteral("lista.xml"));
    // A key with a quote is a value, never SQL.
    const QStringList items{QStringLiteral("K1002"), QStringLiteral("x' or '1'='1"), QStringLiteral("K1001")};
    ex->ExportSQLFromList(QStringLiteral("kund"), file, &items);
    const QString text = read(file);
    EXPECT_EQ(text.count(QStringLiteral("<metadata>")), 3) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("<numresult>1</numresult>")), 2);
    EXPECT_EQ(text.count(QStringLiteral("<numresult>0</numresult>")), 1);
    // K1002 was listed before K1001, so results follow the list and not the order of the keys.
    EXPECT_LT(text.indexOf(QStringLiteral("K1002")), text.indexOf(QStringLiteral("K1001")));

    const QStringList empty;
    // A missing list and an empty one must behave alike. The cast is needed because a bare nullptr
    // and a pointer give the braces no common element type.
    for (const QStringList *items : {static_cast<const QStringList *>(nullptr), &empty}) {
        rec.Clear();
        const QString none = out.filePath(QStringLiteral("ingen.xml"));
        ex->ExportSQLFromList(QStringLiteral("kund"), none, items);
        EXPECT_TRUE(progress().contains(QStringLiteral("Inget utrval, avbryter .. "))) << progress().toStdString();
        EXPECT_FALSE(QFileInfo::exists(none));
        // Nothing selected is an ordinary outcome: it is announced and no file is written, but it
        // is not shown as an error.
        EXPECT_FALSE(rec.Model().errorsShown());
    }
}

TEST_F(ExportSql, FailuresAreReportedAndWriteNothing)
{
    // The column alias contains a blank, which an XML element name cannot hold, so the query
    // itself runs and the export fails on its result.
    define(QStringLiteral("blank"), QStringLiteral("select kundnr as \"kund nr\" from kund"));
    define(QStringLiteral("fel"), QStringLiteral("select nosuchcolumn from kund"));
    define(QStringLiteral("utan"), QStringLiteral("select kundnr from kund"));
    // The list flag picks the call. "utan" is a valid query that fails only from a list, because
    // it has no parameter to take the item.
    const struct {
        const char *name;
        bool list;
        const char *message;
    } cases[] = {
        {"saknas", false, "Saknar definition för saknas"},
        {"blank", false, "kund nr"},
        {"fel", false, "nosuchcolumn"},
        {"utan", true, "ingen parameter"},
    };
    // Starts the cases with the connection closed, so that finding it closed after each one shows
    // that a failed export leaves none open.
    dm->disconnectODBC();
    const QStringList one{QStringLiteral("K1001")};
    for (const auto &c : cases) {
        rec.Clear();
        const QString file = out.filePath(QStringLiteral("fel.xml"));
        if (c.list)
            ex->ExportSQLFromList(QString::fromUtf8(c.name), file, &one);
        else
            ex->ExportSQL(QString::fromUtf8(c.name), file);
        EXPECT_TRUE(rec.Model().errorsShown()) << c.name;
        EXPECT_TRUE(progress().contains(QString::fromUtf8(c.message))) << c.name << progress().toStdString();
        // All cases use the same file name, so a file left by one would also fail those after it.
        EXPECT_FALSE(QFileInfo::exists(file)) << c.name;
        EXPECT_FALSE(ex->XMLDocument1.Active()) << c.name;
        EXPECT_FALSE(dm->adminODBC->Connected()) << c.name;
    }
}

TEST_F(ExportSql, TriesReportTheDatabaseMessageAndCloseTheConnection)
{
    define(QStringLiteral("kunder"), QStringLiteral("select kundnr from kund"));
    define(QStringLiteral("fel"), QStringLiteral("select * from nosuchtable"));
    const int customers = int(column(QStringLiteral("select kundnr from kund")).size());
    // Values no try can yield, so the checks below show that both were really set.
    int rows = -1, ms = -1;
    ex->TestSQL(QStringLiteral("kunder"), rows, ms);
    EXPECT_EQ(rows, customers);
    EXPECT_GE(ms, 0);
    EXPECT_FALSE(dm->adminODBC->Connected());

    EXPECT_TRUE(failure([&] { ex->TestSQL(QStringLiteral("fel"), rows, ms); }).contains(QStringLiteral("nosuchtable")));
    EXPECT_FALSE(dm->adminODBC->Connected());
    EXPECT_EQ(failure([&] { ex->TestSQL(QStringLiteral("saknas"), rows, ms); }),
              QStringLiteral("Saknar definition för saknas"));
    EXPECT_TRUE(
        failure([&] { ex->TestSQLText(QStringLiteral("select from"), rows, ms); }).contains(QStringLiteral("syntax")));
    EXPECT_FALSE(dm->adminODBC->Connected());
    // A try changes nothing: a statement that would write is refused.
    EXPECT_TRUE(failure([&] {
                    ex->TestSQLText(QStringLiteral("delete from \"atKunder\""), rows, ms);
                }).contains(QStringLiteral("skulle ändra i företaget")));
    EXPECT_FALSE(dm->adminODBC->Connected());
    // The try left the connection closed, and the count has to be read through it. An unchanged
    // number shows that the delete took no effect.
    dm->connectODBC();
    EXPECT_EQ(int(column(QStringLiteral("select kundnr from kund")).size()), customers);
    dm->disconnectODBC();
    EXPECT_TRUE(progress().isEmpty() || !rec.Model().errorsShown()); // the tries report nothing themselves

    // Later work that needs the company database opens it again.
    QStringList docs{QStringLiteral("a"), QStringLiteral("b")};
    // Found keys are added after those already in the list: two held, two orders and the literal x
    // make five. The x also shows that keys are taken as text here, while an order selection
    // demands numbers.
    ex->GetDocumentsBySQL(docs, QStringLiteral("select doknr from oof where doktyp = 'O' union all select 'x'"));
    EXPECT_EQ(docs.size(), 5);
    EXPECT_EQ(docs.first(), QStringLiteral("a"));
    // Closed once more, so that the selection below has to open the connection itself.
    dm->disconnectODBC();
    set(dm->CDSExportOrderPrefs, "ORDER_SELECTION_TYPE", QStringLiteral("SQL"));
    set(dm->CDSExportOrderPrefs, "ORDER_SELECTION_SQL", QStringLiteral("select doknr from oof where doktyp = 'O'"));
    ex->getSelectionOrders(*ex->CDSOrderUrval);
    EXPECT_EQ(keys(*ex->CDSOrderUrval).size(), 2);
}

// An export only reads the company: a definition, a selection or a script's
// statement that would write is refused with a clear error; the company
// and the file system stay as they were.
TEST_F(ExportSql, WritingStatementsAreRefused)
{
    const QString offers = QStringLiteral("select count(*) from \"atOfferter\"");
    const QString before = column(offers).value(0);
    // With no offers at the start, a delete that went through would leave the count unchanged and
    // pass unnoticed.
    ASSERT_NE(before, QStringLiteral("0"));
    // Attaching a database that does not exist would create its file, so the file's absence at the
    // end shows that the statement never ran.
    const QString attached = out.filePath(QStringLiteral("attached.db"));
    const QStringList writers{QStringLiteral("delete from \"atOfferter\""),
                              QStringLiteral("attach database '%1' as x").arg(attached),
                              QStringLiteral("update \"atOfferter\" set f1 = 'x'"), QStringLiteral("drop view kund")};
    int n = 0;
    for (const QString &statement : writers) {
        rec.Clear();
        // Names run from w1 to w4, so each statement has its own definition and its own output
        // file.
        const QString name = QStringLiteral("w%1").arg(++n);
        define(name, statement);
        ex->ExportSQL(name, out.filePath(name + QStringLiteral(".xml")));
        EXPECT_TRUE(rec.Model().errorsShown()) << statement.toStdString();
        EXPECT_TRUE(progress().contains(QStringLiteral("skulle ändra i företaget"))) << progress().toStdString();
        EXPECT_FALSE(QFileInfo::exists(out.filePath(name + QStringLiteral(".xml"))));
        // Opened again before counting, as an export may have closed the connection.
        dm->connectODBC();
        EXPECT_EQ(column(offers).value(0), before) << statement.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(attached));
    // Reads through the view that the last statement tried to drop; a count above zero shows that
    // it still exists.
    EXPECT_EQ(column(QStringLiteral("select count(*) from kund")).value(0).toInt() > 0, true);

    // A selection statement and a script's own statement likewise.
    set(dm->CDSExportOfferPrefs, "SELECTION_TYPE", QStringLiteral("SQL"));
    set(dm->CDSExportOfferPrefs, "SELECTION_SQL", QStringLiteral("delete from \"atOfferter\" returning f0"));
    // The statement set above deletes but also returns rows, so it could pass for a selection. It
    // must be refused for what it does, not for lacking a result.
    rec.Clear();
    ex->ExportOffers();
    EXPECT_TRUE(progress().contains(QStringLiteral("skulle ändra i företaget"))) << progress().toStdString();
    QStringList items;
    // This lookup raises instead of only reporting, so the test looks for a non-empty failure
    // text.
    EXPECT_NE(failure([&] { ex->GetDocumentsBySQL(items, QStringLiteral("delete from \"atOfferter\"")); }), QString());
    EXPECT_EQ(column(offers).value(0), before);

    // Reading goes on as before on the same connection.
    define(QStringLiteral("las"), QStringLiteral("select kundnr from kund"));
    rec.Clear();
    ex->ExportSQL(QStringLiteral("las"), out.filePath(QStringLiteral("las.xml")));
    // A refusal must not leave the connection in a state that blocks ordinary queries.
    EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
}

// More than one statement: the cause, without SQLite's "not an error".
TEST_F(ExportSql, MultipleStatementsNameTheCause)
{
    define(QStringLiteral("tva"), QStringLiteral("select 1; select 2"));
    ex->ExportSQL(QStringLiteral("tva"), out.filePath(QStringLiteral("tva.xml")));
    EXPECT_TRUE(progress().contains(QStringLiteral("Unable to execute multiple statements at a time")))
        << progress().toStdString();
    // SQLite gives this text when its own status is OK, so showing it beside the real cause would
    // mislead the user.
    EXPECT_FALSE(progress().contains(QStringLiteral("not an error"))) << progress().toStdString();
}

} // namespace
