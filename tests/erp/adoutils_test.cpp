// Company database connection strings.
#include "erp/adoutils.h"
#include "testenv.h"

#include <gtest/gtest.h>

TEST(AdoUtils, SetConnectionStringValue)
{
    // Each row sets one key and compares the whole string, so changes to other items show up too.
    // The key may be the last word of a longer name: "Source" finds "Data Source". The key keeps
    // its spelling in the string, so setting "B" turns "b=2" into "b=x". Quotes inside a quoted
    // value are doubled.
    struct Case {
        QString in, key, value, out;
    } cases[] = {
        {SqlServerIntegratedTemplate, "Initial Catalog", "FTG1",
         "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=FTG1;Data Source="},
        // The last item, without a trailing ";".
        {"A=1;Data Source=old", "Source", "srv01\\SQLEXPRESS", "A=1;Data Source=srv01\\SQLEXPRESS"},
        // A key that is not there is not added; key names ignore case.
        {"A=1;B=2", "C", "3", "A=1;B=2"},
        {"A=1;b=2;", "B", "x", "A=1;b=x;"},
        // Risky values are quoted and cannot add or change keys.
        {"Password=;User ID=", "Password", "p;User ID=sa", "Password=\"p;User ID=sa\";User ID="},
        {"Password=;User ID=", "Password", "say \"hi\"", "Password=\"say \"\"hi\"\"\";User ID="},
        {"Password=;User ID=", "Password", " pad", "Password=\" pad\";User ID="},
        // A quoted value is replaced whole, its ";" included.
        {"Password=\"a;b\";User ID=u", "Password", "c", "Password=c;User ID=u"},
        {OleDbCompanyTemplate, "Password", "",
         "Provider=VFPOLEDB.1;Data Source=;Password=;Collating Sequence=SWEFIN;VARCHARMAPPING=True"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SetConnectionStringValue(c.in, c.key, c.value), c.out) << c.in.toStdString();
}

TEST(AdoUtils, SqlServerStrings)
{
    // With integrated security the password and user arguments are dropped. Otherwise both are
    // written, and the template differs.
    EXPECT_EQ(BuildSqlServerConnectionString(QString(), "srv", "FTG1", true, "ignored", "ignored"),
              "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=FTG1;"
              "Data Source=srv");
    EXPECT_EQ(BuildSqlServerConnectionString(QString(), "srv", "FTG1", false, "pw", "sa"),
              "Provider=SQLOLEDB.1;Password=pw;Persist Security Info=False;User ID=sa;Initial Catalog=FTG1;"
              "Data Source=srv");
    // A password with ";" stays one value.
    EXPECT_EQ(BuildSqlServerConnectionString(QString(), "srv", "FTG1", false, "a;Data Source=evil", "sa"),
              "Provider=SQLOLEDB.1;Password=\"a;Data Source=evil\";Persist Security Info=False;User ID=sa;"
              "Initial Catalog=FTG1;Data Source=srv");
}

TEST(AdoUtils, CompanyStrings)
{
    // The last argument chooses the kind of connection: 0 is OLE DB on the folder and 1 is ODBC.
    // An empty password is written here as a pair of quotes.
    EXPECT_EQ(BuildCompanyConnectionString(QString(), "/data/Ftg1", 0),
              "Provider=VFPOLEDB.1;Data Source=/data/Ftg1;Password=\"\";Collating Sequence=SWEFIN;VARCHARMAPPING=True");
    const QString odbc = BuildCompanyConnectionString(QString(), "C:\\Data\\Ftg1", 1);
    EXPECT_TRUE(
        odbc.contains("Extended Properties=\"DSN=Visual FoxPro Tables;UID=;SourceDB=C:\\Data\\Ftg1;SourceType=DBF;"))
        << odbc.toStdString();
    // Inside the quoted extended properties a risky folder is single-quoted.
    EXPECT_TRUE(BuildCompanyConnectionString(QString(), "/data/a;b", 1).contains("SourceDB='/data/a;b';SourceType"));
    // For a kind it does not know, the function hands back the string it was given, which may be
    // empty.
    EXPECT_EQ(BuildCompanyConnectionString("X=1", "/data", 7), "X=1");
    EXPECT_EQ(BuildCompanyConnectionString(QString(), "/data", 7), QString());

    const QString folder = kvltest::makeTempDir("ftg");
    // Kind 2 uses the folder only to find Ftg.ini, which names the server instance and the
    // database.
    kvltest::writeFile(folder + "/Ftg.ini", "[DataSource]\r\nDBInstance=srv01\\SQLEXPRESS\r\nDBName=FTG_1\r\n");
    EXPECT_EQ(BuildCompanyConnectionString(QString(), folder, 2),
              "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=FTG_1;"
              "Data Source=srv01\\SQLEXPRESS");
    // Without the ini file there is no error: the template comes back with server and database
    // still empty.
    EXPECT_EQ(BuildCompanyConnectionString(QString(), folder + "/none", 2), SqlServerIntegratedTemplate);
}
