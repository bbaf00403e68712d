// The register imports against a simulated company: customers, suppliers,
// articles with translations, contacts and records of named tables, run as
// a script runs them (checks first, registers before what refers to them).
#include "import/keytable.h"
#include "importfixture.h"
#include "platform/win/exception.h"

#include <QFile>
#include <sqlite3.h>

namespace {

// Feeds XML files to the importer and then looks at each place where an import leaves its mark:
// the ERP record, the key table that links a file's key to an ERP number, the store of known keys,
// the attributes written back into the XML, and the log. Checks run before imports, and customers
// and suppliers are written before the contacts that refer to them by key. Preferences set on dm
// stay for the rest of a test, so the loops over existence options set them anew in each round.
// The log is cleared before its lines are counted again.
class Registers : public importtest::ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        // An assertion that fails in the base SetUp returns only from there, so the rest of this
        // method has to be skipped by hand.
        if (HasFatalFailure())
            return;
        QFile f(kvltest::fixture(QStringLiteral("import/constants.table")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Blank lines, such as the one after a last line break, are dropped; they would otherwise
        // be passed on as constants.
        addConstants(QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        // Each line gives table, field, index and XML element. The index is the one the tests pass
        // to FieldByAdkIndex: ARTICLE_MAIN_SUPPLIER is 19, and field 19 of A900 is read to see its
        // supplier. An element that has no line here or in the fixture's file, and that an import
        // does not read by itself, is reported as unknown and its record refused.
        addConstants({
            QStringLiteral("atKunder;ejorgnr;93;CUSTOMER_NO_ORGNR_CHECK"),
            QStringLiteral("atLeverantorer;levnr;0;SUPPLIER_NUMBER"),
            QStringLiteral("atLeverantorer;namn;1;SUPPLIER_NAME"),
            QStringLiteral("atArtiklar;artnr;0;ARTICLE_NUMBER"),
            QStringLiteral("atArtiklar;benamning;1;ARTICLE_NAME"),
            QStringLiteral("atArtiklar;pris;9;ARTICLE_PRICE"),
            QStringLiteral("atArtiklar;huvudlev;19;ARTICLE_MAIN_SUPPLIER"),
            QStringLiteral("atArtiklar;webshop;71;ARTICLE_WEBSHOP"),
            QStringLiteral("atKontakter;kontaktid;0;CONTACTS_ID"),
            QStringLiteral("atKontakter;namn;2;CONTACTS_NAME"),
            QStringLiteral("atKontakter;kundnr;3;CONTACTS_CUSTOMER_NUMBER"),
            QStringLiteral("atKontakter;levnr;4;CONTACTS_SUPPLIER_NUMBER"),
            QStringLiteral("atResultatenheter;aar;0;RE_YEAR"),
            QStringLiteral("atResultatenheter;kod;1;RE_CODE"),
            QStringLiteral("atResultatenheter;namn;2;RE_NAME"),
        });
        // Contacts are searched by name.
        set(dm->CDSImportContacts, "SEARCH_CDX", int(asKontakt));
    }

    // The checks and imports of a script, in its order; false when one failed.
    bool runAll()
    {
        // The &= operator evaluates its right side even when ok is already false, so one failing
        // step does not keep the later ones from running. A chain of && would stop at the first.
        bool ok = true;
        ok &= imp->CheckCustomers();
        ok &= imp->CheckSuppliers();
        ok &= imp->CheckArticles();
        ok &= imp->CheckContacts();
        // Writing begins after the four checks. The contact import looks up customerKey and
        // supplierKey among the numbers that the customer and supplier imports stored, so it has
        // to follow them; articles likewise name suppliers.
        ok &= imp->ImportCustomers();
        ok &= imp->ImportSuppliers();
        ok &= imp->ImportArticles();
        ok &= imp->ImportContacts();
        ok &= imp->ImportAuxillary();
        return ok;
    }
    xml::XmlNode section(const char *name)
    {
        // The root element is taken as it is, so its name plays no part.
        return imp->XMLDocument1.documentElement().firstChildElement(QString::fromLatin1(name));
    }
    QString attr(const char *sectionName, int child, const char *name)
    {
        // The index counts nodes, not records. An XML comment between two customers takes a place
        // of its own, which makes the second customer of kFile child 2.
        return section(sectionName).child(child).attribute(QString::fromLatin1(name));
    }
    // The names of an article's translations, "code=name/name2" in ERP order.
    QStringList translations(const QString &artnr)
    {
        TAdkDataSet &ds = *dm->AdkArtikelSprak;
        if (!ds.Active())
            ds.MakeOpen();
        QStringList out;
        // Rows held from an earlier search are dropped first, so what is read below comes from
        // this one.
        ds.EmptyDataSet();
        // The find already stands on the first hit, so the loop reads a row before it moves on.
        // Without a hit the list stays empty.
        if (ds.AdkNavFind(artnr, false, false))
            do {
                // The walk can go past the article's last translation into those of the next
                // article, so the number is compared for each row.
                if (ds.FieldByAdkIndex(1)->AsString() != artnr)
                    break;
                out << ds.FieldByAdkIndex(0)->AsString() + QLatin1Char('=') + ds.FieldByAdkIndex(2)->AsString()
                        + QLatin1Char('/') + ds.FieldByAdkIndex(3)->AsString();
            } while (ds.AdkNavNext(false));
        return out;
    }
    void failNext(const char *what)
    {
        // The text is table, operation and code, as in "atLeverantorer,add,-1". It makes one such
        // call fail and is then used up: of two suppliers added after it, the second is stored.
        erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("FailNext"),
                             QString::fromLatin1(what));
    }
};

// One file for the whole chain. A key is written with blanks and later in another case (' Ny1 '
// and 'NY1'), existing records carry a number that must not be taken over (K9 and A999), the
// contact has a wrong customer number beside the right key, and nodes that are no records stand
// among the others.
const QByteArray kFile =
    "<r><customers>"
    "<atKunder key='K1001'><CUSTOMER_NUMBER>K9</CUSTOMER_NUMBER><CUSTOMER_CITY>Uppsala</CUSTOMER_CITY></atKunder>"
    "<!-- a comment -->"
    "<atKunder key=' Ny1 '><CUSTOMER_NUMBER>K5000</CUSTOMER_NUMBER><CUSTOMER_NAME>Ny Kund AB</CUSTOMER_NAME></atKunder>"
    "</customers><suppliers>"
    "<s key='L201'><SUPPLIER_NAME>Grossist Norden</SUPPLIER_NAME></s>"
    "<s key='lev9' option='autocreate'><SUPPLIER_NUMBER>L900</SUPPLIER_NUMBER><SUPPLIER_NAME>Ny Lev</SUPPLIER_NAME></s>"
    "</suppliers><articles>"
    "<atArtiklar key='A100'><ARTICLE_NUMBER>A999</ARTICLE_NUMBER><ARTICLE_NAME>Skruv</ARTICLE_NAME>"
    "<SUPPLIER_ARTICLE_NUMBER>GN-NY</SUPPLIER_ARTICLE_NUMBER><languages>"
    "<l><CODE_OF_ARTICLE_NAME_LANGUAGE_CODE>en</CODE_OF_ARTICLE_NAME_LANGUAGE_CODE><CODE_OF_ARTICLE_NAME_NAME>Screw</"
    "CODE_OF_ARTICLE_NAME_NAME></l>"
    "<l><CODE_OF_ARTICLE_NAME_LANGUAGE_CODE> de "
    "</CODE_OF_ARTICLE_NAME_LANGUAGE_CODE><CODE_OF_ARTICLE_NAME_NAME>Schraube</CODE_OF_ARTICLE_NAME_NAME>"
    "<CODE_OF_ARTICLE_NAME_NAME2>4x40</CODE_OF_ARTICLE_NAME_NAME2></l></languages></atArtiklar>"
    "<atArtiklar key='art9'><ARTICLE_NUMBER>A900</ARTICLE_NUMBER><ARTICLE_NAME>Ny artikel</ARTICLE_NAME>"
    "<ARTICLE_MAIN_SUPPLIER>L900</ARTICLE_MAIN_SUPPLIER><SUPPLIER_ARTICLE_NUMBER>X-1</"
    "SUPPLIER_ARTICLE_NUMBER><languages>"
    "<l><CODE_OF_ARTICLE_NAME_LANGUAGE_CODE>EN</CODE_OF_ARTICLE_NAME_LANGUAGE_CODE><CODE_OF_ARTICLE_NAME_NAME>New</"
    "CODE_OF_ARTICLE_NAME_NAME></l>"
    "<l><CODE_OF_ARTICLE_NAME_LANGUAGE_CODE>fi</CODE_OF_ARTICLE_NAME_LANGUAGE_CODE><CODE_OF_ARTICLE_NAME_NAME>Uusi</"
    "CODE_OF_ARTICLE_NAME_NAME></l>"
    "</languages></atArtiklar>"
    "</articles><contacts>"
    "<atKontakter key='kon1' customerKey='NY1' supplierKey='LEV9'><CONTACTS_NAME>Eva Ek</CONTACTS_NAME>"
    "<CONTACTS_CUSTOMER_NUMBER>fel</CONTACTS_CUSTOMER_NUMBER></atKontakter>"
    "<other key='x'/>"
    "</contacts><aux>"
    "<notATable/><atResultatenheter "
    "key='RE1'><RE_YEAR>1</RE_YEAR><RE_CODE>RE1</RE_CODE><RE_NAME>Syd</RE_NAME></atResultatenheter>"
    "<atResultatenheter key='RE1'><RE_NAME>Södra</RE_NAME></atResultatenheter>"
    "</aux></r>";

TEST_F(Registers, OneFileWithEveryRegister)
{
    ASSERT_TRUE(load(kFile));
    // The result is true although the contacts hold an element named other and the last section
    // one named notATable: both are passed over without counting as a failure.
    ASSERT_TRUE(runAll()) << rec.dump().toStdString();
    EXPECT_EQ(rec.count(2), 0) << rec.dump().toStdString();

    // Customers: the existing one keeps its number, the new one gets the file's.
    EXPECT_EQ(erpText(*dm->AdkKunder, asKundnr, QStringLiteral("K1001"), 7), QStringLiteral("Uppsala"));
    EXPECT_EQ(erpText(*dm->AdkKunder, asKundnr, QStringLiteral("K9"), 0), QStringLiteral("<none>"));
    EXPECT_EQ(erpText(*dm->AdkKunder, asKundnr, QStringLiteral("K5000"), 1), QStringLiteral("Ny Kund AB"));
    EXPECT_EQ(attr("customers", 0, "visma_customer_number"), QStringLiteral("K1001"));
    EXPECT_EQ(attr("customers", 2, "visma_customer_number"), QStringLiteral("K5000"));
    // The key was ' Ny1 ' in the file and is looked up as ny1, so the table goes by neither blanks
    // nor case. The contact's customerKey NY1 depends on that.
    EXPECT_EQ(keytable::VismaValue(*imp->ValidCustomerKyes, QStringLiteral("ny1")), QStringLiteral("K5000"));

    // Suppliers: in the ERP, in the key table and in the known-key store.
    EXPECT_EQ(erpText(*dm->ADKLeverantorer, asLevNr, QStringLiteral("L201"), 1), QStringLiteral("Grossist Norden"));
    EXPECT_EQ(erpText(*dm->ADKLeverantorer, asLevNr, QStringLiteral("L900"), 1), QStringLiteral("Ny Lev"));
    EXPECT_EQ(keys->GetVismaValue(QStringLiteral("L201"), TKnownKey_Supplier), QStringLiteral("L201"));
    // Key and number differ here, lev9 and L900, so this shows that the store links the two. For
    // L201 they are the same text.
    EXPECT_EQ(keys->GetVismaValue(QStringLiteral("lev9"), TKnownKey_Supplier), QStringLiteral("L900"));
    EXPECT_EQ(attr("suppliers", 1, "visma_supplier_number"), QStringLiteral("L900"));

    // Articles, their purchase-price rows and two translations each.
    EXPECT_EQ(erpText(*dm->ADKArtiklar, asArtikelnr, QStringLiteral("A100"), 1), QStringLiteral("Skruv"));
    EXPECT_EQ(erpText(*dm->ADKArtiklar, asArtikelnr, QStringLiteral("A999"), 0), QStringLiteral("<none>"));
    // L900 is created in this same run; the article can name it because suppliers are imported
    // first.
    EXPECT_EQ(erpText(*dm->ADKArtiklar, asArtikelnr, QStringLiteral("A900"), 19), QStringLiteral("L900"));
    EXPECT_EQ(attr("articles", 0, "vismakey"), QStringLiteral("A100"));
    EXPECT_EQ(attr("articles", 1, "vismakey"), QStringLiteral("A900"));
    // A900 had no purchase-price row. One is created from its supplier article number X-1 and its
    // main supplier.
    EXPECT_EQ(erpText(*dm->AdkInkPris, asInkopspriserArtnrAlla, QStringLiteral("A900"), 4), QStringLiteral("X-1"));
    EXPECT_EQ(erpText(*dm->AdkInkPris, asInkopspriserArtnrAlla, QStringLiteral("A900"), 1), QStringLiteral("L900"));
    // The existing base price of A100 and L201 gets the new number; no second row.
    EXPECT_EQ(erpText(*dm->AdkInkPris, asInkopspriserArtnrAlla, QStringLiteral("A100"), 4), QStringLiteral("GN-NY"));
    // The file gives no purchase price, so the 45 already stored has to survive the change of the
    // number.
    EXPECT_EQ(erpText(*dm->AdkInkPris, asInkopspriserArtnrAlla, QStringLiteral("A100"), 3), QStringLiteral("45"));
    // The codes are trimmed and put in upper case, so ' de ' becomes DE. The file has en first,
    // but the list comes in the order of the codes.
    EXPECT_EQ(translations(QStringLiteral("A100")),
              (QStringList{QStringLiteral("DE=Schraube/4x40"), QStringLiteral("EN=Screw/")}));
    EXPECT_EQ(translations(QStringLiteral("A900")),
              (QStringList{QStringLiteral("EN=New/"), QStringLiteral("FI=Uusi/")}));

    // The contact refers to the new customer and the new supplier.
    const QString id = attr("contacts", 0, "vismakey");
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(erpText(*dm->ADKKontakter, asKontaktID, id, 2), QStringLiteral("Eva Ek"));
    // The file has the text fel as customer number. The number behind customerKey replaces it.
    EXPECT_EQ(erpText(*dm->ADKKontakter, asKontaktID, id, 3), QStringLiteral("K5000"));
    EXPECT_EQ(erpText(*dm->ADKKontakter, asKontaktID, id, 4), QStringLiteral("L900"));
    EXPECT_TRUE(rec.events.contains(QStringLiteral("KONTAKTER - #1")));
    EXPECT_EQ(keys->GetVismaValue(QStringLiteral("kon1"), TKnownKey_Contacts), id);

    // The named table: the second record of the same key changes the first.
    EXPECT_TRUE(rec.has(QStringLiteral("Lägger till atResultatenheter/RE1"), 8));
    EXPECT_TRUE(rec.has(QStringLiteral("Ändrar atResultatenheter/RE1"), 8));
    // Child 0 is notATable, so the first record that is written is child 1.
    EXPECT_EQ(attr("aux", 1, "vismakey"), QStringLiteral("RE1"));
    // This dataset has no table of its own: it still stands on atResultatenheter from the import
    // that has just run. Emptying it makes the find below search anew.
    dm->ADKAux->EmptyDataSet();
    ASSERT_TRUE(dm->ADKAux->AdkNavFind(QStringLiteral("RE1"), true, false));
    EXPECT_EQ(dm->ADKAux->FieldByAdkIndex(2)->AsString(), QStringLiteral("Södra"));

    // Imported items in the order written.
    const QStringList items = imp->getImportedItems();
    // Customers, suppliers and articles give two items each, in that order. Anything added after
    // these six is not compared.
    EXPECT_EQ(items.mid(0, 6),
              (QStringList{QStringLiteral("K1001"), QStringLiteral("K5000"), QStringLiteral("L201"),
                           QStringLiteral("L900"), QStringLiteral("A100"), QStringLiteral("A900")}));
}

TEST_F(Registers, OptionsAndExistenceOptions)
{
    // The two numbers are the existence options: 0 writes, 1 skips and leaves the result true, 2
    // fails with a line, and 7 stands for a value that is none of these. The record's own option
    // goes before them: noedit writes nothing, and autocreate treats the record as new even if the
    // number is already there.
    struct Case {
        const char *name;
        const char *key; // K1001 exists in the ERP, the others not
        const char *option;
        int onExist, onNotExist;
        bool result;
        const char *city;  // the ERP customer's city afterwards; nullptr: no such customer
        const char *error; // a level-2 line; nullptr: none
    } cases[] = {
        {"edit, found, write", "K1001", "edit", 0, 0, true, "Case1", nullptr},
        {"found, skip", "K1001", "", 1, 0, true, "Case1", nullptr},
        {"found, fail", "K1001", "", 2, 0, false, "Case1", "Kund existerar redan K1001"},
        {"found, invalid", "K1001", "", 7, 0, false, "Case1", "Ogiltligt alternativ"},
        {"noedit, found", "K1001", "noedit", 0, 0, true, "Case1", nullptr},
        {"not found, write", "K7001", "", 0, 0, true, "Case6", nullptr},
        {"not found, skip", "K7002", "", 0, 1, true, nullptr, nullptr},
        {"not found, fail", "K7003", "", 0, 2, false, nullptr, "Kund existerar inte K7003"},
        {"noedit, not found", "K7004", "noedit", 0, 0, true, nullptr, nullptr},
        {"autocreate, not searched", "K7005", "autocreate", 2, 0, true, "Case10", nullptr},
        // Found by the search but autocreate: counts as new, and the ERP refuses the second K1001.
        {"autocreate of an existing number", "K1001", "autocreate", 0, 0, false, "Case1", nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The number becomes part of the city, so a city tells which case wrote it. Case 1 writes
        // Case1 to K1001; cases 2 to 5 and 11 use K1001 as well and must still find Case1 there.
        ++n;
        SCOPED_TRACE(c.name);
        rec.clear();
        set(dm->CDSImportCustomersPrefs, "ON_CUSTOMER_EXISTS", c.onExist);
        set(dm->CDSImportCustomersPrefs, "ON_CUSTOMER_DOES_NOT_EXIST", c.onNotExist);
        // Key and option fill %1 and %2 in one call, and the number then fills the placeholder
        // that is left, %3.
        const QString xml = QStringLiteral("<r><customers><c key='%1' option='%2'><CUSTOMER_NUMBER>%1</CUSTOMER_NUMBER>"
                                           "<CUSTOMER_CITY>Case%3</CUSTOMER_CITY></c></customers></r>")
                                .arg(QString::fromLatin1(c.key), QString::fromLatin1(c.option))
                                .arg(n);
        ASSERT_TRUE(load(xml.toUtf8()));
        // The check passes in each case, also where the import fails: the existence options are
        // applied when writing, not here.
        ASSERT_TRUE(imp->CheckCustomers());
        EXPECT_EQ(imp->ImportCustomers(), c.result) << rec.dump().toStdString();
        // A null city means that the customer must not exist at all, which is more than a city
        // that was not written.
        EXPECT_EQ(erpText(*dm->AdkKunder, asKundnr, QString::fromLatin1(c.key), 7),
                  c.city ? QString::fromLatin1(c.city) : QStringLiteral("<none>"));
        // The last case expects false but names no line, so the wording of the ERP's refusal is
        // left open.
        if (c.error) {
            EXPECT_TRUE(rec.has(QString::fromUtf8(c.error), 2)) << rec.dump().toStdString();
        }
        if (c.result) {
            EXPECT_EQ(rec.count(2), 0) << rec.dump().toStdString();
        }
    }
    // noedit of a found customer leaves its number for later references.
    ASSERT_TRUE(load("<r><customers><c key='K1001' option='noedit'/></customers></r>"));
    ASSERT_TRUE(imp->CheckCustomers());
    ASSERT_TRUE(imp->ImportCustomers());
    EXPECT_EQ(keytable::VismaValue(*imp->ValidCustomerKyes, QStringLiteral("k1001")), QStringLiteral("K1001"));
}

// Runs SQL on the company database through a connection of its own, as
// another program would; false when it failed.
bool otherProgram(const QString &company, const char *sql)
{
    sqlite3 *db = nullptr;
    // Without the create flag a wrong path is an error. With it, a new empty database would be
    // opened and the statement would fail for another reason.
    bool done = sqlite3_open_v2((company + QStringLiteral("/company.db")).toUtf8().constData(), &db,
                                SQLITE_OPEN_READWRITE, nullptr)
        == SQLITE_OK;
    if (done) {
        // Another connection may hold a lock on the same file, so the statement waits up to 10000
        // ms for it instead of failing at once.
        sqlite3_busy_timeout(db, 10000);
        // A statement that ran but changed no row counts as failed too, so a DELETE that misses
        // its record cannot pass unnoticed.
        done = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK && sqlite3_changes(db) > 0;
    }
    // A failed open can also leave a handle that has to be released, so this runs in either case.
    // Closing a null handle does nothing.
    sqlite3_close(db);
    return done;
}

// A run over many files may search a reference once, but what another program
// or the run itself changed between two files is seen as a new search would.
TEST_F(Registers, ReferencesSeeWhatChangedBetweenFiles)
{
    // The chain stops at the first step that fails, and both checks come before either import. A
    // file without an articles section passes as well, as the one that adds K1001 again does
    // below.
    const auto importFile = [&](const QByteArray &xml) {
        rec.clear();
        return load(xml) && imp->CheckCustomers() && imp->CheckArticles() && imp->ImportCustomers()
            && imp->ImportArticles();
    };
    const QByteArray references = "<r><customers><c key='K1001' option='noedit'/></customers>"
                                  "<articles><a key='A300' option='noedit'/></articles></r>";
    // The key is looked up at each call and not once, since each file that is loaded fills the
    // table anew.
    const auto customer = [&] { return keytable::VismaValue(*imp->ValidCustomerKyes, QStringLiteral("k1001")); };
    const auto article = [&] { return keytable::VismaValue(*imp->ValidArticleKeys, QStringLiteral("a300")); };
    // The second round repeats the same references, so a search that is remembered from the first
    // can be used before the records are taken away.
    for (int file = 0; file < 2; ++file) {
        ASSERT_TRUE(importFile(references)) << rec.dump().toStdString();
        EXPECT_EQ(customer(), QStringLiteral("K1001"));
        EXPECT_EQ(article(), QStringLiteral("A300"));
    }
    // Another program deletes both between two files.
    ASSERT_TRUE(otherProgram(company, "DELETE FROM atKunder WHERE f0 = 'K1001'"));
    ASSERT_TRUE(otherProgram(company, "DELETE FROM atArtiklar WHERE f0 = 'A300'"));
    // A noedit reference that finds nothing is no failure: the run succeeds, and the two keys are
    // left without a number.
    ASSERT_TRUE(importFile(references)) << rec.dump().toStdString();
    EXPECT_EQ(customer(), QString());
    EXPECT_EQ(article(), QString());
    // The run itself adds the customer again: the next file finds it.
    ASSERT_TRUE(importFile("<r><customers><c key='K1001'><CUSTOMER_NUMBER>K1001</CUSTOMER_NUMBER>"
                           "<CUSTOMER_CITY>Ny</CUSTOMER_CITY></c></customers></r>"))
        << rec.dump().toStdString();
    ASSERT_TRUE(importFile(references)) << rec.dump().toStdString();
    EXPECT_EQ(customer(), QStringLiteral("K1001"));
    EXPECT_EQ(article(), QString());
}

// The supplier import applies its existence options as the customer import does.
TEST_F(Registers, SupplierExistenceOptions)
{
    // The options have the same numbers as for customers. The records here carry no option of
    // their own; noedit and autocreate for suppliers have their own test, because they do not end
    // in quite the same way.
    const struct {
        const char *name, *key;
        int onExist, onNotExist;
        bool result;
        const char *supplierName; // the ERP name afterwards (null: none)
        const char *error;
    } cases[] = {
        {"found, write", "L201", 0, 0, true, "Case1", nullptr},
        {"found, skip", "L201", 1, 0, true, "Case1", nullptr},
        {"found, fail", "L201", 2, 0, false, "Case1", "Leverantör existerar redan L201"},
        {"found, invalid", "L201", 7, 0, false, "Case1", "Ogiltligt alternativ"},
        {"not found, write", "L7001", 0, 0, true, "Case5", nullptr},
        {"not found, skip", "L7002", 0, 1, true, nullptr, nullptr},
        {"not found, fail", "L7003", 0, 2, false, nullptr, "Leverantör existerar inte L7003"},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Case 1 leaves the name Case1 on L201, and cases 2 to 4 must still find it there. Case 5
        // writes Case5 to L7001, which is new.
        ++n;
        SCOPED_TRACE(c.name);
        rec.clear();
        set(dm->CDSImportSuppliersPrefs, "ON_SUPPLIER_EXISTS", c.onExist);
        set(dm->CDSImportSuppliersPrefs, "ON_SUPPLIER_DOES_NOT_EXIST", c.onNotExist);
        const QString xml = QStringLiteral("<r><suppliers><s key='%1'><SUPPLIER_NUMBER>%1</SUPPLIER_NUMBER>"
                                           "<SUPPLIER_NAME>Case%2</SUPPLIER_NAME></s></suppliers></r>")
                                .arg(QString::fromLatin1(c.key))
                                .arg(n);
        ASSERT_TRUE(load(xml.toUtf8()));
        ASSERT_TRUE(imp->CheckSuppliers());
        EXPECT_EQ(imp->ImportSuppliers(), c.result) << rec.dump().toStdString();
        // The ERP is read back also when the import failed, so a refused supplier that was written
        // all the same would show.
        EXPECT_EQ(erpText(*dm->ADKLeverantorer, asLevNr, QString::fromLatin1(c.key), 1),
                  c.supplierName ? QString::fromLatin1(c.supplierName) : QStringLiteral("<none>"));
        if (c.error) {
            EXPECT_TRUE(rec.has(QString::fromUtf8(c.error), 2)) << rec.dump().toStdString();
        }
        if (c.result) {
            EXPECT_EQ(rec.count(2), 0) << rec.dump().toStdString();
        }
    }
}

TEST_F(Registers, ArticleOptionsStillWriteTranslations)
{
    // Each case has an article of its own, since translations written in one round would still be
    // there in the next.
    struct Case {
        const char *name;
        const char *key;
        const char *option;
        // Option 1 for a found article leaves the record as it is but still lets its translations
        // through, as noedit does.
        int onExist, onNotExist;
        const char *articleName; // the ERP name afterwards
    } cases[] = {
        {"found, languages only", "A200", "", 1, 0, "<unchanged>"},
        {"noedit", "A300", "noedit", 0, 0, "<unchanged>"},
        {"found, write", "A500", "edit", 0, 0, "Case"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rec.clear();
        set(dm->CDSImportArticlesPrefs, "ON_ARTICLE_EXIST", c.onExist);
        set(dm->CDSImportArticlesPrefs, "ON_ARTICLE_DOES_NOT_EXIST", c.onNotExist);
        const QString key = QString::fromLatin1(c.key);
        // Read before the import runs, because this is the name to compare with when the article
        // must stay as it was.
        const QString before = erpText(*dm->ADKArtiklar, asArtikelnr, key, 1);
        // There are three translations: no with a name, one without a code, and NO with a second
        // name alone. The first and third codes become the same NO, so the third changes the row
        // that the first created, from Norsk/ to Norsk/Andre.
        const QString xml =
            QStringLiteral("<r><articles><a key='%1' option='%2'><ARTICLE_NAME>Case</ARTICLE_NAME><languages>"
                           "<l><CODE_OF_ARTICLE_NAME_LANGUAGE_CODE>no</CODE_OF_ARTICLE_NAME_LANGUAGE_CODE>"
                           "<CODE_OF_ARTICLE_NAME_NAME>Norsk</CODE_OF_ARTICLE_NAME_NAME></l>"
                           "<l><CODE_OF_ARTICLE_NAME_NAME>No code</CODE_OF_ARTICLE_NAME_NAME></l>"
                           "<l><CODE_OF_ARTICLE_NAME_LANGUAGE_CODE>NO</CODE_OF_ARTICLE_NAME_LANGUAGE_CODE>"
                           "<CODE_OF_ARTICLE_NAME_NAME2>Andre</CODE_OF_ARTICLE_NAME_NAME2></l>"
                           "</languages></a></articles></r>")
                .arg(key, QString::fromLatin1(c.option));
        ASSERT_TRUE(load(xml.toUtf8()));
        ASSERT_TRUE(imp->CheckArticles());
        // The translation without a language code is refused; the others are written.
        EXPECT_FALSE(imp->ImportArticles());
        EXPECT_TRUE(rec.has(QStringLiteral("[Ingen språkkod satt]"), 2)) << rec.dump().toStdString();
        const QString expected =
            QString::fromLatin1(c.articleName) == QLatin1String("<unchanged>") ? before : QStringLiteral("Case");
        EXPECT_EQ(erpText(*dm->ADKArtiklar, asArtikelnr, key, 1), expected);
        // The second NO updates the first, keeping its name.
        EXPECT_EQ(translations(key), QStringList{QStringLiteral("NO=Norsk/Andre")});
    }
}

// A translation the ERP cannot store refuses its article before the
// article or any of its names is written.
TEST_F(Registers, ATranslationTheErpCannotHoldRefusesTheArticle)
{
    set(dm->CDSImportArticlesPrefs, "ON_ARTICLE_EXIST", 0);
    const QString before = erpText(*dm->ADKArtiklar, asArtikelnr, QStringLiteral("A500"), 1);
    // The NO name can be stored and stands first. If the names were written one by one, it would
    // already be in the ERP when JA is refused.
    ASSERT_TRUE(load("<r><articles><a key='A500' option='edit'><ARTICLE_NAME>Nytt namn</ARTICLE_NAME><languages>"
                     "<l><CODE_OF_ARTICLE_NAME_LANGUAGE_CODE>NO</CODE_OF_ARTICLE_NAME_LANGUAGE_CODE>"
                     "<CODE_OF_ARTICLE_NAME_NAME>Norsk</CODE_OF_ARTICLE_NAME_NAME></l>"
                     "<l><CODE_OF_ARTICLE_NAME_LANGUAGE_CODE>JA</CODE_OF_ARTICLE_NAME_LANGUAGE_CODE>"
                     "<CODE_OF_ARTICLE_NAME_NAME>\xE7\x94\xB0\xE4\xB8\xAD</CODE_OF_ARTICLE_NAME_NAME></l>"
                     "</languages></a></articles></r>"));
    ASSERT_TRUE(imp->CheckArticles());
    EXPECT_FALSE(imp->ImportArticles());
    // Part of the line is searched for in the whole dump, so its level and the text around it are
    // left open.
    EXPECT_TRUE(rec.dump().contains(QStringLiteral("innehåller tecken som Visma inte kan lagra")))
        << rec.dump().toStdString();
    EXPECT_EQ(erpText(*dm->ADKArtiklar, asArtikelnr, QStringLiteral("A500"), 1), before);
    EXPECT_TRUE(translations(QStringLiteral("A500")).isEmpty());
}

TEST_F(Registers, AuxWritesOnlyMappedTables)
{
    // Counted beforehand, so that the refusal of P9 is seen in the table itself and not in the log
    // alone.
    const int projects = count(*dm->ADKProjekt, asProjektkod);
    // The last record has no key attribute and holds RE_CODE before RE_YEAR, so its key becomes
    // RE2. With the two elements swapped it would be 1.
    ASSERT_TRUE(load("<r><aux><atProjekt key='P9'><PROJECT_NAME>X</PROJECT_NAME></atProjekt>"
                     "<atIngen key='x'/><Atresultatenheter key='RE7'/>"
                     "<atResultatenheter><RE_CODE>RE2</RE_CODE><RE_YEAR>1</RE_YEAR></atResultatenheter></aux></r>"));
    // The refused tables make the result false, but the run goes on to the last record.
    EXPECT_FALSE(imp->ImportAuxillary());
    EXPECT_TRUE(rec.has(QStringLiteral("Ett fel uppstod för key [P9]: Tabellen atProjekt får inte importeras"), 2))
        << rec.dump().toStdString();
    EXPECT_TRUE(rec.has(QStringLiteral("Tabellen atIngen får inte importeras"), 2)) << rec.dump().toStdString();
    EXPECT_EQ(count(*dm->ADKProjekt, asProjektkod), projects);
    // The record without a key attribute is keyed by its first child's text.
    EXPECT_TRUE(rec.has(QStringLiteral("Lägger till atResultatenheter/RE2"), 8)) << rec.dump().toStdString();
    EXPECT_EQ(imp->XMLDocument1.documentElement()
                  .firstChildElement(QStringLiteral("aux"))
                  .child(3)
                  .attribute(QStringLiteral("vismakey")),
              QStringLiteral("RE2"));

    // A name that names no table ends the run.
    rec.clear();
    // RE3 stands after the unknown table and must not be added. A table that cannot be opened ends
    // the run, while one that may not be imported is reported and passed.
    ASSERT_TRUE(load("<r><aux><atNoSuchTable key='1'/><atResultatenheter "
                     "key='RE3'><RE_CODE>RE3</RE_CODE></atResultatenheter></aux></r>"));
    EXPECT_FALSE(imp->ImportAuxillary());
    EXPECT_TRUE(rec.has(QStringLiteral("Kunde inte öppna tabell :  (atNoSuchTable)"), 2)) << rec.dump().toStdString();
    EXPECT_FALSE(rec.has(QStringLiteral("Lägger till atResultatenheter/RE3"), 8));
}

TEST_F(Registers, RefusedWritesLeaveNothingAndMakeTheRunFalse)
{
    // The supplier writer reports and goes on with the next supplier.
    ASSERT_TRUE(load("<r><suppliers><s key='n1' option='autocreate'><SUPPLIER_NUMBER>L801</SUPPLIER_NUMBER></s>"
                     "<s key='n2' option='autocreate'><SUPPLIER_NUMBER>L802</SUPPLIER_NUMBER></s></suppliers>"
                     "<articles><a key='n3' option='autocreate'><ARTICLE_NUMBER>A801</ARTICLE_NUMBER></a></articles>"
                     "<customers><c key='n4'><CUSTOMER_NUMBER>K801</CUSTOMER_NUMBER></c></customers>"
                     "<aux><atResultatenheter key='RE8'><RE_CODE>RE8</RE_CODE></atResultatenheter></aux></r>"));
    // The checks run before the first failure is set up. Each failNext then stands right before
    // the import it is meant for, so no other call can use it up.
    ASSERT_TRUE(imp->CheckSuppliers());
    ASSERT_TRUE(imp->CheckArticles());
    ASSERT_TRUE(imp->CheckCustomers());
    failNext("atLeverantorer,add,-1");
    EXPECT_FALSE(imp->ImportSuppliers());
    EXPECT_EQ(erpText(*dm->ADKLeverantorer, asLevNr, QStringLiteral("L801"), 0), QStringLiteral("<none>"));
    EXPECT_EQ(erpText(*dm->ADKLeverantorer, asLevNr, QStringLiteral("L802"), 0), QStringLiteral("L802"));
    EXPECT_EQ(attr("suppliers", 0, "visma_supplier_number"), QString());
    // After the refusal the dataset is back in browse state. Left in insert state, it would carry
    // a half-filled record into its next use.
    EXPECT_EQ(dm->ADKLeverantorer->State(), dsBrowse);

    failNext("atArtiklar,add,-1");
    EXPECT_FALSE(imp->ImportArticles());
    // The line names the file's key, n3, and not the article number A801, so the record can be
    // found in the file.
    EXPECT_TRUE(rec.has(QStringLiteral("Misslyckades spara produkt: n3"), 2));
    EXPECT_EQ(erpText(*dm->ADKArtiklar, asArtikelnr, QStringLiteral("A801"), 0), QStringLiteral("<none>"));

    failNext("atKunder,add,-1");
    EXPECT_FALSE(imp->ImportCustomers());
    EXPECT_EQ(erpText(*dm->AdkKunder, asKundnr, QStringLiteral("K801"), 0), QStringLiteral("<none>"));
    // No number is stored for the key, so a later record cannot refer to a customer that is not in
    // the ERP.
    EXPECT_EQ(keytable::VismaValue(*imp->ValidCustomerKyes, QStringLiteral("n4")), QString());

    failNext("atResultatenheter,add,-1");
    EXPECT_FALSE(imp->ImportAuxillary());
    // Emptied first, so that a record left in the dataset by the refused add cannot be taken for a
    // stored one.
    dm->ADKAux->EmptyDataSet();
    EXPECT_FALSE(dm->ADKAux->AdkNavFind(QStringLiteral("RE8"), true, false));
}

// The first price is not a number, and the second supplier article number has 17 characters, one
// more than the 16 allowed. The second article shows that the run goes on after a failure, and
// that an article is saved before its supplier article number is refused.
const QByteArray kBadArticles =
    "<r><articles><a key='n3' "
    "option='autocreate'><ARTICLE_NUMBER>A811</ARTICLE_NUMBER><ARTICLE_PRICE>12,x</ARTICLE_PRICE></a>"
    "<a key='n4' option='autocreate'><ARTICLE_NUMBER>A812</ARTICLE_NUMBER><SUPPLIER_ARTICLE_NUMBER>"
    "12345678901234567</SUPPLIER_ARTICLE_NUMBER></a></articles></r>";

TEST_F(Registers, BadValuesAreReportedWithTheKey)
{
    // The city has 40 characters against a limit of 30. n2 has nothing wrong and stands after it,
    // so its absence shows that the customer run ends at the first failure, where the supplier and
    // article runs go on.
    ASSERT_TRUE(load("<r><customers><c key='n1'><CUSTOMER_NUMBER>K811</CUSTOMER_NUMBER>"
                     "<CUSTOMER_CITY>"
                     + QByteArray(40, 'x')
                     + "</CUSTOMER_CITY></c>"
                       "<c key='n2'><CUSTOMER_NUMBER>K812</CUSTOMER_NUMBER></c></customers></r>"));
    ASSERT_TRUE(imp->CheckCustomers());
    EXPECT_FALSE(imp->ImportCustomers());
    // The run ends at the failing customer: nothing of it, nothing after it.
    // The refusal names the file's element.
    EXPECT_TRUE(
        rec.has(QStringLiteral(
                    "Ett fel uppstod för key [n1]: Texten är för lång för fältet CUSTOMER_CITY (40 tecken, högst 30)"),
                2))
        << rec.dump().toStdString();
    EXPECT_EQ(erpText(*dm->AdkKunder, asKundnr, QStringLiteral("K811"), 0), QStringLiteral("<none>"));
    EXPECT_EQ(erpText(*dm->AdkKunder, asKundnr, QStringLiteral("K812"), 0), QStringLiteral("<none>"));
    EXPECT_EQ(dm->AdkKunder->State(), dsBrowse);

    // A name in another alphabet is refused, not stored as question marks.
    ASSERT_TRUE(load("<r><customers><c key='n5'><CUSTOMER_NUMBER>K815</CUSTOMER_NUMBER><CUSTOMER_NAME>Пётр "
                     "АБ</CUSTOMER_NAME></c></customers></r>"));
    ASSERT_TRUE(imp->CheckCustomers());
    EXPECT_FALSE(imp->ImportCustomers());
    EXPECT_TRUE(rec.has(
        QStringLiteral(
            "Ett fel uppstod för key [n5]: Texten för fältet CUSTOMER_NAME innehåller tecken som Visma inte kan lagra"),
        2))
        << rec.dump().toStdString();
    EXPECT_EQ(erpText(*dm->AdkKunder, asKundnr, QStringLiteral("K815"), 0), QStringLiteral("<none>"));
    // Letters outside ASCII are not refused as such: Å, Ö and the euro sign can be stored and come
    // back unchanged.
    ASSERT_TRUE(load("<r><customers><c key='n6'><CUSTOMER_NUMBER>K816</CUSTOMER_NUMBER><CUSTOMER_NAME>Åsa Öberg "
                     "€</CUSTOMER_NAME></c></customers></r>"));
    ASSERT_TRUE(imp->CheckCustomers());
    EXPECT_TRUE(imp->ImportCustomers()) << rec.dump().toStdString();
    EXPECT_EQ(erpText(*dm->AdkKunder, asKundnr, QStringLiteral("K816"), 1), QStringLiteral("Åsa Öberg €"));

    ASSERT_TRUE(load(kBadArticles));
    ASSERT_TRUE(imp->CheckArticles());
    // Cleared after the check, so the lines looked for below can come only from the import.
    rec.clear();
    EXPECT_FALSE(imp->ImportArticles());
    EXPECT_TRUE(rec.has(QStringLiteral("Ett fel uppstod för key [n3]: Fältet ARTICLE_PRICE har värdet '12,x', som inte "
                                       "är ett giltigt tal eller datum"),
                        2))
        << rec.dump().toStdString();
    EXPECT_EQ(erpText(*dm->ADKArtiklar, asArtikelnr, QStringLiteral("A811"), 0), QStringLiteral("<none>"));
    EXPECT_EQ(dm->ADKArtiklar->State(), dsBrowse);
    // A supplier's article number too long: the article stays saved.
    EXPECT_TRUE(rec.has(QStringLiteral("Ett fel uppstod för key [n4]: Levartnr > 16 tecken!"), 2));
    EXPECT_EQ(erpText(*dm->ADKArtiklar, asArtikelnr, QStringLiteral("A812"), 0), QStringLiteral("A812"));
}

TEST_F(Registers, AnUnknownElementIsReportedAndRefusesTheRecord)
{
    // A misspelt field would otherwise go without a word; the record is not written.
    struct Case {
        const char *file;
        const char *line;
        // A pointer to a member of TMainDM, so that one loop can search a different dataset in
        // each case.
        TAdkDataSet *TMainDM::*register_;
        // The sort order has to fit the number below it: a register number for three of the cases,
        // and the name for the contact, whose file gives no id to search for.
        TAdkSortOrder order;
        const char *number;
    };
    const Case cases[] = {
        {"<customers><c "
         "key='u1'><CUSTOMER_NUMBER>K821</CUSTOMER_NUMBER><CUSTOMER_TOWN>Umeå</CUSTOMER_TOWN></c></customers>",
         "Okänt element <CUSTOMER_TOWN> i Kund [u1]", &TMainDM::AdkKunder, asKundnr, "K821"},
        {"<suppliers><s key='u2' "
         "option='autocreate'><SUPPLIER_NUMBER>L821</SUPPLIER_NUMBER><SUPPLIER_NAMN>x</SUPPLIER_NAMN></s></suppliers>",
         "Okänt element <SUPPLIER_NAMN> i Leverantör [u2]", &TMainDM::ADKLeverantorer, asLevNr, "L821"},
        {"<articles><a key='u3' "
         "option='autocreate'><ARTICLE_NUMBER>A821</ARTICLE_NUMBER><ARTICLE_PRIS>5</ARTICLE_PRIS></a></articles>",
         "Okänt element <ARTICLE_PRIS> i Artikel [u3]", &TMainDM::ADKArtiklar, asArtikelnr, "A821"},
        {"<contacts><atKontakter key='u4'><CONTACTS_NAME>Ola "
         "Ung</CONTACTS_NAME><CONTACTS_MAIL>o@x</CONTACTS_MAIL></atKontakter></contacts>",
         "Okänt element <CONTACTS_MAIL> i KONTAKTER - #1", &TMainDM::ADKKontakter, asKontakt, "Ola Ung"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        rec.clear();
        ASSERT_TRUE(load(QByteArray("<r>") + c.file + "</r>"));
        EXPECT_FALSE(runAll());
        // The line names the record by its key, but a contact by its place in the file, counted
        // from 1.
        EXPECT_TRUE(rec.has(QString::fromUtf8(c.line), 2)) << rec.dump().toStdString();
        // The member pointer needs a plain pointer on its left side, hence get() on dm.
        EXPECT_EQ(erpText(*(dm.get()->*c.register_), c.order, QString::fromUtf8(c.number), 0),
                  QStringLiteral("<none>"));
    }
    // The elements the article import reads itself are no unknown ones.
    rec.clear();
    ASSERT_TRUE(load("<r><articles><a key='u5' option='autocreate'><ARTICLE_NUMBER>A822</ARTICLE_NUMBER>"
                     "<SUPPLIER_ARTICLE_NUMBER>S-1</SUPPLIER_ARTICLE_NUMBER><languages/></a></articles></r>"));
    // The result is not compared here. What counts is that no line calls these elements unknown
    // and that the article is stored.
    runAll();
    EXPECT_FALSE(rec.dump().contains(QStringLiteral("Okänt element"))) << rec.dump().toStdString();
    EXPECT_EQ(erpText(*dm->ADKArtiklar, asArtikelnr, QStringLiteral("A822"), 0), QStringLiteral("A822"));
}

TEST_F(Registers, ContactsExistenceAndReferences)
{
    // Contact 1 of the demo, found by its id; the file's customer number is replaced.
    const QString first = erpText(*dm->ADKKontakter, asKontaktID, QStringLiteral("1"), 0);
    ASSERT_EQ(first, QStringLiteral("1"));
    // c1 gives K1004 as customer number and kund1 as key, and the number behind the key wins. c2
    // has the attribute customerkey in small letters: attribute names are matched exactly, unlike
    // the keys in them, so it is not read and the contact gets no customer.
    ASSERT_TRUE(load(
        "<r><customers><c key='Kund1'/></customers><suppliers><s key='Lev1'/></suppliers><contacts>"
        "<atKontakter key='c1' customerKey='kund1'><CONTACTS_ID>1</CONTACTS_ID><CONTACTS_NAME>Ändrad</CONTACTS_NAME>"
        "<CONTACTS_CUSTOMER_NUMBER>K1004</CONTACTS_CUSTOMER_NUMBER></atKontakter>"
        "<atKontakter key='c2' supplierKey='LEV1' customerkey='ignored'><CONTACTS_NAME>Ny</CONTACTS_NAME></atKontakter>"
        "</contacts></r>"));
    ASSERT_TRUE(imp->CheckCustomers());
    ASSERT_TRUE(imp->CheckSuppliers());
    ASSERT_TRUE(imp->CheckContacts());
    // The customer and supplier imports do not run in this test, so the numbers they would have
    // stored are put in by hand, after the checks and before the contacts that need them.
    keytable::StoreVismaKeyValue(*imp->ValidCustomerKyes, QStringLiteral("kund1"), QStringLiteral("K1002"), QString());
    keytable::StoreVismaKeyValue(*imp->ValidSuppliers, QStringLiteral("lev1"), QStringLiteral("L202"), QString());
    // c1 changes contact 1 and c2 adds a new one, so the count has to grow by exactly one.
    const int contacts = count(*dm->ADKKontakter, asKontaktID);
    ASSERT_TRUE(imp->ImportContacts()) << rec.dump().toStdString();
    EXPECT_EQ(erpText(*dm->ADKKontakter, asKontaktID, QStringLiteral("1"), 2), QStringLiteral("Ändrad"));
    EXPECT_EQ(erpText(*dm->ADKKontakter, asKontaktID, QStringLiteral("1"), 3), QStringLiteral("K1002"));
    EXPECT_EQ(attr("contacts", 0, "vismakey"), QStringLiteral("1"));
    const QString added = attr("contacts", 1, "vismakey");
    EXPECT_EQ(erpText(*dm->ADKKontakter, asKontaktID, added, 4), QStringLiteral("L202"));
    EXPECT_EQ(erpText(*dm->ADKKontakter, asKontaktID, added, 3), QString());
    EXPECT_EQ(count(*dm->ADKKontakter, asKontaktID), contacts + 1);

    // These cases call the import without its check. None of them may change the number of
    // contacts, whether it fails or skips.
    struct Case {
        const char *name;
        int onExist, onNotExist;
        const char *contact;
        bool result;
        const char *error;
    } cases[] = {
        {"exists, fail", 2, 0, "<atKontakter><CONTACTS_ID>1</CONTACTS_ID></atKontakter>", false,
         "kontakter existerar redan: 1."},
        {"exists, skip", 1, 0,
         "<atKontakter><CONTACTS_ID>1</CONTACTS_ID><CONTACTS_NAME>X</CONTACTS_NAME></atKontakter>", true, nullptr},
        {"new without id, fail", 0, 2, "<atKontakter/>", false,
         "kontakter: (utan nyckel och CONTACTS_ID) existerar inte "},
        {"new by key only, fail", 0, 2, "<atKontakter key='ny-77'/>", false,
         "kontakter: nyckel [ny-77] existerar inte "},
        {"unknown customer key", 0, 0, "<atKontakter customerKey='nobody'/>", false,
         "Nyckeln nobody fanns ej i systemet"},
        {"unknown supplier key", 0, 0, "<atKontakter supplierKey='none'/>", false, "Nyckeln none fanns ej i systemet"},
        {"invalid option", 0, 5, "<atKontakter/>", false, "Ogiltligt alternativ"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rec.clear();
        set(dm->CDSImportContacts, "ON_ITEM_EXIST", c.onExist);
        set(dm->CDSImportContacts, "ON_ITEM_DOES_NOT_EXIST", c.onNotExist);
        ASSERT_TRUE(load("<r><contacts>" + QByteArray(c.contact) + "</contacts></r>"));
        const int before = count(*dm->ADKKontakter, asKontaktID);
        EXPECT_EQ(imp->ImportContacts(), c.result) << rec.dump().toStdString();
        EXPECT_EQ(count(*dm->ADKKontakter, asKontaktID), before);
        if (c.error) {
            EXPECT_TRUE(rec.has(QString::fromUtf8(c.error), 2)) << rec.dump().toStdString();
        }
    }
    // The case that skips carried the name X for contact 1, so the name from the first half of the
    // test must still be there.
    EXPECT_EQ(erpText(*dm->ADKKontakter, asKontaktID, QStringLiteral("1"), 2), QStringLiteral("Ändrad"));
}

TEST_F(Registers, SuppliersByOption)
{
    // L201 is found and kept, L202 exists and its autocreate is refused, L203 is created, L999
    // does not exist and ends the run, and L204 is not reached. For customers a noedit that finds
    // nothing leaves the result true; for suppliers it is an error.
    ASSERT_TRUE(load("<r><suppliers><s key='L201' option='noedit'><SUPPLIER_NAME>Nej</SUPPLIER_NAME></s>"
                     "<s key='L202' option='autocreate'><SUPPLIER_NUMBER>L202</SUPPLIER_NUMBER></s>"
                     "<s key='L203'><SUPPLIER_NUMBER>L203</SUPPLIER_NUMBER><SUPPLIER_NAME>Tredje</SUPPLIER_NAME></s>"
                     "<s key='L999' option='noedit'/><s key='L204'/></suppliers></r>"));
    ASSERT_TRUE(imp->CheckSuppliers());
    const QString name = erpText(*dm->ADKLeverantorer, asLevNr, QStringLiteral("L201"), 1);
    // The refused autocreate is reported and the next supplier written; the
    // noedit that finds nothing ends the run.
    EXPECT_FALSE(imp->ImportSuppliers());
    EXPECT_EQ(erpText(*dm->ADKLeverantorer, asLevNr, QStringLiteral("L201"), 1), name);
    EXPECT_EQ(keys->GetVismaValue(QStringLiteral("l201"), TKnownKey_Supplier), QStringLiteral("L201"));
    EXPECT_TRUE(rec.has(QStringLiteral("No supplier found and noedit"), 2)) << rec.dump().toStdString();
    bool refused = false;
    // The line is compared up to the key, and what follows as the reason for the refusal is left
    // open.
    for (const auto &l : rec.lines)
        refused |= l.level == 2 && l.text.startsWith(QStringLiteral("Ett fel uppstod för key [L202]: "));
    EXPECT_TRUE(refused) << rec.dump().toStdString();
    // Not found: a new supplier, known to later documents.
    EXPECT_EQ(attr("suppliers", 2, "visma_supplier_number"), QStringLiteral("L203"));
    EXPECT_EQ(erpText(*dm->ADKLeverantorer, asLevNr, QStringLiteral("L203"), 1), QStringLiteral("Tredje"));
    EXPECT_EQ(keys->GetVismaValue(QStringLiteral("L203"), TKnownKey_Supplier), QStringLiteral("L203"));
    EXPECT_FALSE(rec.events.contains(QStringLiteral("Leverantör : L204")));
}

TEST_F(Registers, SqlSearches)
{
    set(dm->CDSImportArticlesPrefs, "SEARCH_ARTICLE_MODE", 1);
    set(dm->CDSImportArticlesPrefs, "SEARCH_ARTICLE_SQL",
        QStringLiteral("select artnr from art where artgrupp = :grupp and enhet = :enhet"));
    set(dm->CDSImportArticlesPrefs, "ON_ARTICLE_DOES_NOT_EXIST", 1);
    set(dm->CDSImportCustomersPrefs, "SEARCH_CUSTOMER_MODE", 1);
    set(dm->CDSImportCustomersPrefs, "SEARCH_CUSTOMER_SQL", QStringLiteral("select kundnr from kund where ort = :ort"));
    set(dm->CDSImportCustomersPrefs, "ON_CUSTOMER_DOES_NOT_EXIST", 1);
    set(dm->CDSImportSuppliersPrefs, "SEARCH_SUPPLIER_MODE", 1);
    set(dm->CDSImportSuppliersPrefs, "SEARCH_SUPPLIER_SQL",
        QStringLiteral("select levnr from lev where levnr = :a or namn = :b"));
    set(dm->CDSImportContacts, "SEARCH_MODE", 1);
    set(dm->CDSImportContacts, "SEARCH_SQL",
        QStringLiteral("select kontaktnr from kontakt where namn = :CONTACTS_NAME"));
    set(dm->CDSImportContacts, "ON_ITEM_DOES_NOT_EXIST", 1);
    // An article key is split at the semicolon and its parts fill the query's parameters in order:
    // VERKT for :grupp and st for :enhet. The customer key has no semicolon and fills :ort as a
    // whole.
    ASSERT_TRUE(
        load("<r><articles><a key='VERKT;st' option='noedit'/><a key=\"x' or '1'='1;st\" option='noedit'/></articles>"
             "<customers><c key='Stockholm' option='noedit'/></customers>"
             "<suppliers><s key='L202' option='noedit'/></suppliers>"
             "<contacts><atKontakter key='k1'><CONTACTS_NAME>Ingen Alls</CONTACTS_NAME></atKontakter>"
             "<atKontakter key='k2'/></contacts></r>"));
    ASSERT_TRUE(imp->CheckArticles());
    ASSERT_TRUE(imp->CheckCustomers());
    ASSERT_TRUE(imp->CheckSuppliers());
    ASSERT_TRUE(imp->CheckContacts());
    EXPECT_TRUE(imp->ImportArticles()) << rec.dump().toStdString();
    EXPECT_EQ(keytable::VismaValue(*imp->ValidArticleKeys, QStringLiteral("verkt;st")), QStringLiteral("A200"));
    // The quotes stay part of the first value, so the query looks for a group of that odd name and
    // finds none. Read as SQL, the same text would change the condition. With noedit the missing
    // article is no failure.
    EXPECT_EQ(keytable::VismaValue(*imp->ValidArticleKeys, QStringLiteral("x' or '1'='1;st")), QString());
    EXPECT_TRUE(imp->ImportCustomers()) << rec.dump().toStdString();
    // The key is a town here, and the query turns it into the customer number that later records
    // use.
    EXPECT_EQ(keytable::VismaValue(*imp->ValidCustomerKyes, QStringLiteral("stockholm")), QStringLiteral("K1001"));
    EXPECT_TRUE(imp->ImportSuppliers()) << rec.dump().toStdString();
    // The query has two parameters while the key has one part, and L202 is still found.
    EXPECT_EQ(keys->GetVismaValue(QStringLiteral("l202"), TKnownKey_Supplier), QStringLiteral("L202"));
    // The second contact has no element for the query's parameter.
    EXPECT_FALSE(imp->ImportContacts());
    EXPECT_TRUE(rec.has(QStringLiteral("Saknar nod för parameter CONTACTS_NAME"), 2)) << rec.dump().toStdString();
}

TEST_F(Registers, ArticleFlagsAndCustomerOrgnrCheck)
{
    TAdkDataSet &art = *dm->ADKArtiklar;
    // w1 sets both the webshop and the inactive flag, w2 the inactive flag alone, w3 has a blank
    // flag and an empty supplier article number, and w4 a supplier article number of 16
    // characters, the longest that is accepted.
    ASSERT_TRUE(load(
        "<r><articles>"
        "<a key='w1' option='autocreate'><ARTICLE_NUMBER>A701</ARTICLE_NUMBER><ARTICLE_WEBSHOP>true</ARTICLE_WEBSHOP>"
        "<ARTICLE_INACTIVE>True</ARTICLE_INACTIVE></a>"
        "<a key='w2' "
        "option='autocreate'><ARTICLE_NUMBER>A702</ARTICLE_NUMBER><ARTICLE_INACTIVE>True</ARTICLE_INACTIVE></a>"
        "<a key='w3' option='autocreate'><ARTICLE_NUMBER>A703</ARTICLE_NUMBER><ARTICLE_INACTIVE> </ARTICLE_INACTIVE>"
        "<SUPPLIER_ARTICLE_NUMBER></SUPPLIER_ARTICLE_NUMBER></a>"
        "<a key='w4' "
        "option='autocreate'><ARTICLE_NUMBER>A704</ARTICLE_NUMBER><ARTICLE_MAIN_SUPPLIER>L201</ARTICLE_MAIN_SUPPLIER>"
        "<SUPPLIER_ARTICLE_NUMBER>1234567890123456</SUPPLIER_ARTICLE_NUMBER></a>"
        "</articles><customers><c key='o1'><CUSTOMER_NUMBER>K701</CUSTOMER_NUMBER></c></customers></r>"));
    ASSERT_TRUE(imp->CheckArticles());
    ASSERT_TRUE(imp->CheckCustomers());
    EXPECT_TRUE(imp->ImportArticles()) << rec.dump().toStdString();
    EXPECT_TRUE(rec.has(QStringLiteral("Hoppar över inaktiv eftersom webshop är satt på produkten"), 8));
    // Webshop goes before inactive: the flag of w1 is dropped with a level-8 line, and the article
    // is still written.
    EXPECT_EQ(erpText(art, asArtikelnr, QStringLiteral("A701"), 76), QStringLiteral("False"));
    EXPECT_EQ(erpText(art, asArtikelnr, QStringLiteral("A702"), 76), QStringLiteral("True"));
    // A flag that holds nothing but a blank counts as not set.
    EXPECT_EQ(erpText(art, asArtikelnr, QStringLiteral("A703"), 76), QStringLiteral("False"));
    // An empty supplier article number gives a level-3 line and no purchase-price row, but the
    // import still succeeds.
    EXPECT_TRUE(rec.has(QStringLiteral("Levartnr angivet men är tomt!"), 3));
    EXPECT_EQ(erpText(*dm->AdkInkPris, asInkopspriserArtnrAlla, QStringLiteral("A703"), 0), QStringLiteral("<none>"));
    EXPECT_EQ(erpText(*dm->AdkInkPris, asInkopspriserArtnrAlla, QStringLiteral("A704"), 4),
              QStringLiteral("1234567890123456"));

    set(dm->CDSImportCustomersPrefs, "FORCE_IGNORE_ORGNR", 1);
    // The preference is set after the check and still takes effect, so it is read during the
    // import. The file has no element for field 93; the import sets that flag by itself.
    EXPECT_TRUE(imp->ImportCustomers()) << rec.dump().toStdString();
    EXPECT_EQ(erpText(*dm->AdkKunder, asKundnr, QStringLiteral("K701"), 93), QStringLiteral("True"));
}

// With the search on the contact id (a number), a key that is no whole number
// names no contact: the contact is created and the file is not faulty.
TEST_F(Registers, ContactKeysThatCannotBeAnIdFindNothing)
{
    set(dm->CDSImportContacts, "SEARCH_CDX", int(asKontaktID));
    // The first four keys are not whole numbers without a sign. 55x and 1.5 begin with digits and
    // must not be cut to 55 or 1, least of all since contact 1 exists. 990001 could be an id, but
    // no contact has it.
    const struct {
        const char *key, *name;
    } cases[] = {{"kontakt-55", "Kim Text"},
                 {"55x", "Kim Blandad"},
                 {"1.5", "Kim Decimal"},
                 {"-3", "Kim Minus"},
                 {"990001", "Kim Siffror"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        rec.clear();
        ASSERT_TRUE(load(QByteArray("<r><contacts><atKontakter key='") + c.key + "'><CONTACTS_NAME>" + c.name
                         + "</CONTACTS_NAME></atKontakter></contacts></r>"));
        EXPECT_TRUE(imp->CheckContacts()) << rec.dump().toStdString();
        EXPECT_TRUE(imp->ImportContacts()) << rec.dump().toStdString();
        EXPECT_EQ(rec.count(2), 0) << rec.dump().toStdString();
        // Searched by name, with the sort order to match, because the id that the new contact
        // received is not known here.
        EXPECT_EQ(erpText(*dm->ADKKontakter, asKontakt, QString::fromUtf8(c.name), 2), QString::fromUtf8(c.name));
    }
    // Delivered again, each key changes the contact it created instead of
    // creating a second one.
    const int contacts = count(*dm->ADKKontakter, asKontaktID);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        rec.clear();
        // The key is the same and the name is new. The file holds no id either, so the contact has
        // to be found through what the first delivery kept for its key.
        const QByteArray renamed = QByteArray("Ny ") + c.name;
        ASSERT_TRUE(load(QByteArray("<r><contacts><atKontakter key='") + c.key + "'><CONTACTS_NAME>" + renamed
                         + "</CONTACTS_NAME></atKontakter></contacts></r>"));
        EXPECT_TRUE(imp->CheckContacts()) << rec.dump().toStdString();
        EXPECT_TRUE(imp->ImportContacts()) << rec.dump().toStdString();
        EXPECT_EQ(erpText(*dm->ADKKontakter, asKontakt, QString::fromUtf8(renamed), 2), QString::fromUtf8(renamed));
    }
    // Five names have changed and no contact has been added.
    EXPECT_EQ(count(*dm->ADKKontakter, asKontaktID), contacts);
}

} // namespace
