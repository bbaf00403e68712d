/*
 * Checks the database layer from connection string to field text. The first tests only split, mask
 * and map strings to a driver; the others share a fixture that opens a SQLite database in a
 * temporary folder through the same mapping, then run commands and queries on it. Expected texts
 * with a decimal comma depend on the process-wide format settings, so a test that changes those
 * has to put them back.
 */
#include "platform/sql/adoconnection.h"
#include "platform/sql/adoquery.h"
#include "platform/sql/connectionstring.h"
#include "platform/sql/sqlerror.h"
#include "platform/win/formatsettings.h"
#include "testenv.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

using namespace sql;

namespace {

TEST(ConnectionString, ParsesQuotedValuesAndMasksPasswords)
{
    // The quoted password holds both separators, ';' and '='. Splitting without regard to quotes
    // would give more than the five items expected below and cut the password short.
    const QString text = QStringLiteral(
        "Provider=SQLOLEDB.1;Password=\"se;cr=et\";User ID=sa;Initial Catalog=FTG1;Data Source=srv\\inst");
    const auto items = parseConnectionString(text);
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(connectionValue(items, QStringLiteral("password")), QStringLiteral("se;cr=et"));
    EXPECT_EQ(connectionValue(items, QStringLiteral("Data Source")), QStringLiteral("srv\\inst"));

    // Both halves of the password are checked, because masking only up to the inner semicolon
    // would leave "cr=et" readable.
    const QString masked = maskConnectionString(text);
    EXPECT_FALSE(masked.contains(QLatin1String("se;cr"))) << masked.toStdString();
    EXPECT_FALSE(masked.contains(QLatin1String("cr=et")));
    EXPECT_TRUE(masked.contains(QLatin1String("Password=***")));
    EXPECT_TRUE(masked.contains(QLatin1String("User ID=sa")));
    // Passwords inside nested properties are masked too.
    EXPECT_FALSE(maskConnectionString(QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DSN=x;PWD=top;\""))
                     .contains(QLatin1String("top")));
}

TEST(ConnectionString, MapsProvidersToDrivers)
{
    const QString company = kvltest::makeTempDir(QStringLiteral("ftg"));
    // The folder becomes a SQLite target with company.db inside it as the database name, so the
    // file is created before mapping.
    kvltest::writeFile(company + QStringLiteral("/company.db"), QByteArray());

    const DriverTarget vfp = mapConnectionString(
        QStringLiteral("Provider=VFPOLEDB.1;Data Source=%1;Password=\"\";Collating Sequence=SWEFIN;VARCHARMAPPING=True")
            .arg(company));
    EXPECT_EQ(vfp.kind, DriverKind::Sqlite);
    EXPECT_EQ(vfp.databaseName, company + QStringLiteral("/company.db"));

    // The same provider as the next case; what differs is the DSN and the SourceDB folder, and
    // these lead to SQLite instead of ODBC.
    const DriverTarget foxDsn =
        mapConnectionString(QStringLiteral("Provider=MSDASQL.1;Persist Security Info=False;Extended "
                                           "Properties=\"DSN=Visual FoxPro Tables;UID=;SourceDB=%1;SourceType=DBF;\"")
                                .arg(company));
    EXPECT_EQ(foxDsn.kind, DriverKind::Sqlite);

    // User and password are taken out of the nested properties: databaseName keeps only "DSN=Erp",
    // and the password travels in its own field.
    const DriverTarget dsn =
        mapConnectionString(QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DSN=Erp;UID=u;PWD=p\""));
    EXPECT_EQ(dsn.kind, DriverKind::Odbc);
    EXPECT_EQ(dsn.databaseName, QStringLiteral("DSN=Erp"));
    EXPECT_EQ(dsn.password, QStringLiteral("p"));

    const DriverTarget tds =
        mapConnectionString(QStringLiteral("Provider=SQLOLEDB.1;Password=\"a;b\";Persist Security Info=False;User "
                                           "ID=sa;Initial Catalog=FTG1;Data Source=db1"));
    EXPECT_EQ(tds.kind, DriverKind::Odbc);
    EXPECT_TRUE(tds.databaseName.startsWith(QLatin1String("DRIVER={FreeTDS};SERVER=db1;DATABASE=FTG1")));
    EXPECT_FALSE(tds.databaseName.contains(QLatin1String("a;b")));
    EXPECT_EQ(tds.password, QStringLiteral("a;b"));

    const DriverTarget trusted = mapConnectionString(QStringLiteral(
        "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=F;Data Source=s"));
    EXPECT_TRUE(trusted.databaseName.contains(QLatin1String("Trusted_Connection=Yes")));

    // An unknown provider and a folder that does not exist both throw instead of returning a
    // target.
    EXPECT_THROW(mapConnectionString(QStringLiteral("Provider=Other.1;Data Source=x")), ESqlError);
    EXPECT_THROW(mapConnectionString(QStringLiteral("Provider=VFPOLEDB.1;Data Source=/nonexistent")), ESqlError);
}

// Gives each test its own folder, open connection and empty kund table, so rows never carry over
// between tests.
class SqliteCompany : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = kvltest::makeTempDir(QStringLiteral("company"));
        conn.ConnectionString = QStringLiteral("Provider=VFPOLEDB.1;Data Source=%1;Password=\"\"").arg(folder);
        // SQLite accepts a zero-length file as an empty database, so the table can be created
        // right after Open.
        kvltest::writeFile(folder + QStringLiteral("/company.db"), QByteArray());
        conn.Open();
        conn.Execute(QStringLiteral("create table kund(kundnr text, namn text, saldo real, antal integer)"));
    }
    QString folder;
    TADOConnection conn;
};

TEST_F(SqliteCompany, ParametersBindByPositionAndNameAndRowsAreRead)
{
    TADOCommand insert;
    insert.Connection = &conn;
    insert.SetCommandText(QStringLiteral("insert into kund values (:nr, :namn, :saldo, :antal)"));
    // The parameters exist as soon as the text is set, before anything is executed.
    ASSERT_EQ(insert.Parameters.Count(), 4);
    const struct {
        const char *nr;
        const char *namn;
        double saldo;
        // The rows cover a quote and a colon inside a value, very small and very large reals, and
        // customer numbers that sort differently as text and as numbers.
        int antal;
    } rows[] = {{"10", "Åkesson ':x'", 12.5, 3}, {"2", "Berg", 0.0001, 0}, {"abc", "Cederlund", 1e20, 7}};
    // One command serves all rows; each pass overwrites the four values, and Execute returns the
    // number of rows inserted. NAMN finds :namn, so parameter names ignore case.
    for (const auto &r : rows) {
        insert.Parameters[0].Value = QString::fromUtf8(r.nr);
        insert.Parameters.ParamByName(QStringLiteral("NAMN")).Value = QString::fromUtf8(r.namn);
        insert.Parameters[2].Value = r.saldo;
        insert.Parameters[3].Value = r.antal;
        EXPECT_EQ(insert.Execute(), 1);
    }

    TADOQuery q(&conn);
    // A name used twice is one parameter; a colon inside quotes is text.
    q.SetSQL(
        QStringLiteral("select * from kund where (kundnr = :key or namn = :key) and namn <> ':nope' order by kundnr"));
    ASSERT_EQ(q.Parameters.Count(), 1);
    q.Parameters[0].Value = QStringLiteral("10");
    q.Open();
    // Only the first row has "10" as number or name, so a single Next reaches the end.
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.FieldByName(QStringLiteral("NAMN")).AsString(), QStringLiteral("Åkesson ':x'"));
    EXPECT_EQ(q.FieldByName(QStringLiteral("saldo")).AsString(), QStringLiteral("12,5"));
    EXPECT_EQ(q.Fields(3).AsString(), QStringLiteral("3"));
    q.Next();
    EXPECT_TRUE(q.Eof());

    // val() reads the number at the start of a text, as the company database does.
    q.SetSQL(QStringLiteral("select kundnr from kund where val(kundnr) > 5 order by val(kundnr)"));
    q.Open();
    // By value 10 passes, 2 does not, and "abc" has no leading number to exceed 5, which leaves
    // one row.
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.Fields(0).AsString(), QStringLiteral("10"));
}

TEST_F(SqliteCompany, DecimalsTakeTheCapturedSeparator)
{
    conn.Execute(QStringLiteral("insert into kund values ('1', 'x', 0.25, 1)"));
    TADOQuery q(&conn);
    q.SetSQL(QStringLiteral("select saldo from kund"));
    q.Open();
    EXPECT_EQ(q.Fields(0).AsString(), QStringLiteral("0,25"));
    // The separator is applied when AsString is called: the row already open reads "0,25" and then
    // "0.25" without a new query. EXPECT does not leave the test on failure, so the restoring line
    // is still reached.
    const win::FormatSettings saved = win::FormatSettings::current();
    win::FormatSettings::setCurrent(win::FormatSettings::fromLocale(QLocale(QStringLiteral("en_US"))));
    EXPECT_EQ(q.Fields(0).AsString(), QStringLiteral("0.25"));
    win::FormatSettings::setCurrent(saved);
}

TEST_F(SqliteCompany, TransactionsRollBackAndErrorsCarryTheDatabaseMessage)
{
    // The table was created before the transaction began, so the rollback removes only the row and
    // the count can still be queried.
    conn.BeginTrans();
    conn.Execute(QStringLiteral("insert into kund values ('1', 'x', 1, 1)"));
    conn.RollbackTrans();
    TADOQuery q(&conn);
    q.SetSQL(QStringLiteral("select count(*) from kund"));
    q.Open();
    EXPECT_EQ(q.Fields(0).AsInteger(), 0);

    q.SetSQL(QStringLiteral("select * from nosuchtable"));
    // A plain EXPECT_THROW could not look at the message, which must name the missing table.
    try {
        q.Open();
        FAIL() << "expected an error";
    } catch (const ESqlError &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("nosuchtable"))) << e.message().toStdString();
    }
    EXPECT_THROW(q.FieldByName(QStringLiteral("none")), ESqlError);
}

} // namespace
