// Projects imported into a simulated company: found by code in either letter
// case, the customer resolved through the key table (both spellings of the
// attribute), and the existence options.
#include "import/keytable.h"
#include "importfixture.h"
#include "platform/sql/adoquery.h"

namespace {

// Imports projects from small XML documents and checks three places: the company's project
// records, the values the import writes back into the document, and the lines and events in rec.
// The fixture describes the project fields to the importer and registers one customer key; each
// test then loads its document, fills in the key again where it is used, and runs the import or
// the check. Results are read by project code, by a count in the database and by child position in
// the loaded document.
class Projects : public importtest::ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so it has to be
        // asked for here. Going on would use objects that may not have been created.
        if (HasFatalFailure())
            return;
        // Each entry ties an element name to a field index of the project table: 0 is the code, 1
        // the name and 2 the customer number. The same indexes are passed to project() below.
        addConstants({
            QStringLiteral("atProjekt;;0;PROJECT_CODE_OF_PROJECT"),
            QStringLiteral("atProjekt;;1;PROJECT_NAME"),
            QStringLiteral("atProjekt;;2;PROJECT_CUSTOMER_NUMBER"),
        });
        keytable::Register(*imp->ValidCustomerKyes, QStringLiteral("kund1"), QString());
        keytable::StoreVismaKeyValue(*imp->ValidCustomerKyes, QStringLiteral("kund1"), QStringLiteral("K1001"),
                                     QString());
    }
    QString project(const QString &code, int field) { return erpText(*dm->ADKProjekt, asProjektkod, code, field); }
    // Counts in the database, so a second record with the same code would show where a lookup by
    // code would not. The query belongs to the importer: it is closed before its SQL is replaced
    // and closed again afterwards.
    int projectCount()
    {
        sql::TADOQuery &q = imp->qArtikelUrval();
        q.Close();
        q.SetSQL(QStringLiteral("select count(*) from projekt"));
        q.Open();
        const int n = q.Fields(0).AsInteger();
        q.Close();
        return n;
    }
    // The index counts child nodes of every kind, comments included, starting at 0. An element at
    // index i is therefore the one reported as #i+1, so index 3 matches #4.
    xml::XmlNode element(int i) const
    {
        return imp->XMLDocument1.documentElement().firstChildElement(QStringLiteral("projects")).child(i);
    }
};

TEST_F(Projects, NewAndExistingByCodeInEitherCase)
{
    ASSERT_TRUE(load("<r><projects>"
                     "<atProjekt key=' p1 ' customerkey='KUND1'><PROJECT_NAME>Nytt namn</PROJECT_NAME></atProjekt>"
                     "<other key='P5'/><!-- a note -->"
                     "<atProjekt customerKey='kund1'><PROJECT_CODE_OF_PROJECT>P9</PROJECT_CODE_OF_PROJECT>"
                     "<PROJECT_NAME>Tillbyggnad</PROJECT_NAME></atProjekt>"
                     "<atProjekt key='P10'><PROJECT_NAME>Utan kund</PROJECT_NAME></atProjekt>"
                     "</projects></r>"));
    // Filled in again after the load, so the test does not rest on whether the entries from SetUp
    // are still there.
    keytable::Register(*imp->ValidCustomerKyes, QStringLiteral("kund1"), QString());
    keytable::StoreVismaKeyValue(*imp->ValidCustomerKyes, QStringLiteral("kund1"), QStringLiteral("K1001"), QString());
    // Three projects are imported but the count may rise by two: P9 and P10 are new, while p1 must
    // be recognised as the existing P1.
    const int before = projectCount();
    ASSERT_TRUE(imp->ImportProjects()) << rec.dump().toStdString();

    // The demo's P1, named "p1" in the file, is edited and keeps its code.
    EXPECT_EQ(projectCount(), before + 2);
    EXPECT_EQ(project(QStringLiteral("P1"), 0), QStringLiteral("P1"));
    EXPECT_EQ(project(QStringLiteral("P1"), 1), QStringLiteral("Nytt namn"));
    EXPECT_EQ(project(QStringLiteral("P9"), 1), QStringLiteral("Tillbyggnad"));
    EXPECT_EQ(project(QStringLiteral("P9"), 2), QStringLiteral("K1001"));
    EXPECT_EQ(project(QStringLiteral("P10"), 1), QStringLiteral("Utan kund"));

    // The document gets the company's own spelling, P1, as vismakey, while the code element
    // further down is filled from the trimmed key and stays p1.
    EXPECT_EQ(element(0).attribute(QStringLiteral("vismakey")), QStringLiteral("P1"));
    EXPECT_EQ(element(0).firstChildElement(QStringLiteral("PROJECT_CUSTOMER_NUMBER")).text(), QStringLiteral("K1001"));
    EXPECT_EQ(element(0).firstChildElement(QStringLiteral("PROJECT_CODE_OF_PROJECT")).text(), QStringLiteral("p1"));
    // An element of another name is passed over without a trace, although it takes up number 2 in
    // the count.
    EXPECT_FALSE(element(1).hasAttribute(QStringLiteral("vismakey")));
    EXPECT_EQ(element(3).attribute(QStringLiteral("vismakey")), QStringLiteral("P9"));
    EXPECT_EQ(element(4).attribute(QStringLiteral("vismakey")), QStringLiteral("P10"));
    // The other element and the comment count in the numbering.
    EXPECT_TRUE(rec.events.contains(QStringLiteral("PROJEKT - #1")));
    EXPECT_TRUE(rec.events.contains(QStringLiteral("PROJEKT - #4")));
    EXPECT_TRUE(rec.events.contains(QStringLiteral("PROJEKT - #5")));
    EXPECT_FALSE(rec.events.contains(QStringLiteral("PROJEKT - #2")));
    EXPECT_TRUE(rec.has(QStringLiteral("Skapade/Uppdaterade projekt: P1"), level::Record));
    EXPECT_EQ(rec.headers, QStringList{QStringLiteral("Importerar projekt.")});
    EXPECT_EQ(rec.open, 0);
}

TEST_F(Projects, ExistenceOptionsAndCustomerKeys)
{
    // For an existing project 1 skips, 2 fails and 3 is refused as an invalid option. For a
    // missing one 1 skips and 2 fails. The last case would create P7, but its unknown customer key
    // stops it.
    struct Case {
        int onExists, onDoesNotExist;
        const char *xml;
        bool result;
        const char *error; // level 2, or nullptr
        bool written;
    } cases[] = {
        {1, 0, "<atProjekt key='P1' customerKey='kund1'><PROJECT_NAME>X</PROJECT_NAME></atProjekt>", true, nullptr,
         false},
        {2, 0, "<atProjekt key='p1'/>", false, "projekt existerar redan: p1.", false},
        {3, 0, "<atProjekt key='P1'/>", false, "Ogiltligt alternativ", false},
        {0, 1, "<atProjekt key='P7'><PROJECT_NAME>X</PROJECT_NAME></atProjekt>", true, nullptr, false},
        {0, 2, "<atProjekt key='P7'/>", false, "projekt: P7 existerar inte ", false},
        {0, 0, "<atProjekt key='P7' customerkey='nope'/>", false, "Nyckeln nope fanns ej i systemet", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        set(dm->CDSImportProjectPrefs, "ON_PROJECT_EXISTS", c.onExists);
        set(dm->CDSImportProjectPrefs, "ON_PROJECT_DOES_NOT_EXIST", c.onDoesNotExist);
        ASSERT_TRUE(load(QByteArray("<r><projects>") + c.xml + "</projects></r>"));
        keytable::Register(*imp->ValidCustomerKyes, QStringLiteral("kund1"), QString());
        keytable::StoreVismaKeyValue(*imp->ValidCustomerKyes, QStringLiteral("kund1"), QStringLiteral("K1001"),
                                     QString());
        rec.clear();
        EXPECT_EQ(imp->ImportProjects(), c.result) << rec.dump().toStdString();
        if (c.error) {
            EXPECT_TRUE(rec.has(QString::fromUtf8(c.error), level::Error)) << rec.dump().toStdString();
        }
        // A failed run reports exactly one error, and a skipped project none.
        EXPECT_EQ(rec.count(level::Error), c.result ? 0 : 1);
        // The attribute marks a project that was written, so a skipped one must not get it. The
        // two lookups below confirm the same in the company: P1 keeps its name and P7 does not
        // exist.
        EXPECT_EQ(element(0).hasAttribute(QStringLiteral("vismakey")), c.written);
        EXPECT_EQ(project(QStringLiteral("P1"), 1), QStringLiteral("Ombyggnad kontor"));
        EXPECT_EQ(project(QStringLiteral("P7"), 0), QStringLiteral("<none>"));
    }
    // A skipped project still gets its customer number in the document.
    set(dm->CDSImportProjectPrefs, "ON_PROJECT_EXISTS", 1);
    ASSERT_TRUE(load("<r><projects><atProjekt key='P1' customerKey=' KUND1 '/></projects></r>"));
    keytable::Register(*imp->ValidCustomerKyes, QStringLiteral("kund1"), QString());
    // The key now leads to K1002 instead of K1001, so the number found in the document must come
    // from this entry. The attribute ' KUND1 ' also needs trimming and a match in the other letter
    // case.
    keytable::StoreVismaKeyValue(*imp->ValidCustomerKyes, QStringLiteral("kund1"), QStringLiteral("K1002"), QString());
    EXPECT_TRUE(imp->ImportProjects());
    EXPECT_EQ(element(0).firstChildElement(QStringLiteral("PROJECT_CUSTOMER_NUMBER")).text(), QStringLiteral("K1002"));

    // The check reads the customer attribute in either spelling too.
    ASSERT_TRUE(load("<r><projects><atProjekt key='P1' customerKey='nope'/></projects></r>"));
    EXPECT_FALSE(imp->CheckProjects());
    ASSERT_TRUE(load("<r><projects><atProjekt key='P1' customerKey='kund1'/></projects></r>"));
    // No number is stored for the key this time. The check asks only whether the customer key is
    // known, since the number may come later from the customer import.
    keytable::Register(*imp->ValidCustomerKyes, QStringLiteral("kund1"), QString());
    EXPECT_TRUE(imp->CheckProjects()) << rec.dump().toStdString();

    // No section: true without a report; an empty one reports at level 1.
    ASSERT_TRUE(load("<r><customers/></r>"));
    rec.clear();
    EXPECT_TRUE(imp->ImportProjects());
    EXPECT_TRUE(rec.lines.empty());
    ASSERT_TRUE(load("<r><projects></projects></r>"));
    EXPECT_TRUE(imp->ImportProjects());
    EXPECT_TRUE(rec.has(QStringLiteral("Inga projekt att importera,"), level::Info));
}

} // namespace
