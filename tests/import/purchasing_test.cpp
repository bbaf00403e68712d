// The purchase-order, delivery-note and supplier-invoice imports against a
// simulated company (demo suppliers L201 and L202, articles A100 to A500, no
// purchase orders), mapped through the shipped constants table.
#include "import/keytable.h"
#include "importfixture.h"

#include <QFile>

namespace {

// Fixture in which every test follows the same path. SetUp readies the constants, the key helper
// and the search orders; the static builders compose an XML file; load() reads it and seeds the
// keys; one of the imports runs. The test then compares three results: the messages in rec, the
// records found in the ERP tables of dm, and the loaded XML, which the import itself changes.
// Preferences set by a test stay in force through later loads, so a loop over cases has to set or
// restore what the next case depends on.
class Purchasing : public importtest::ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        // A failed ASSERT in the base SetUp leaves that function alone and not this one. Without
        // this check the lines below would go on to use members that may never have been set up.
        if (HasFatalFailure())
            return;
        QFile f(QStringLiteral(KVL_TEST_SOURCE_DIR "/install/tables/ooi.table"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList lines;
        // The text before the first semicolon is compared as a whole name, so a line of
        // atInkFsRader is not taken for atInkFs. Trimming also drops the carriage return that
        // splitting at the line feed leaves behind in a file with Windows line ends.
        for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString table = line.section(QLatin1Char(';'), 0, 0);
            if (QStringList{"atBestallningar", "atBestallningrader", "atInkFs", "atInkFsRader", "atLevFakturor",
                            "atLevFakturaRader", "atLeverantorer"}
                    .contains(table))
                lines << line.trimmed();
        }
        addConstants(lines);
        imp->SetKeyHelper(keys.get());
        set(dm->CDSImportBestPrefs, "ON_BEST_DOES_NOT_EXIST", 0);
        set(dm->CDSImportInkFS, "SEARCH_CDX", int(asInkommandefoljesedelNr));
        set(dm->CDSImportBestPrefs, "SEARCH_CDX", int(asBestallningNr));
    }
    // Loading empties the key tables: the keys the checks and the register
    // imports would leave follow.
    bool load(const QByteArray &xml)
    {
        // The result is kept while the keys are seeded and is returned at the end, so the keys are
        // there even when the document could not be read. DeliveryNoteFaults relies on that: it
        // loads a broken file and still runs the import.
        const bool ok = ImportTest::load(xml);
        // A supplier key goes into two places, the importer's ValidSuppliers table and the key
        // helper, both with the same number. The key "tom" is registered like the others but with
        // an empty number. It therefore stands for a supplier that is known yet has no ERP number,
        // where an import must fall back on the number in the document head.
        for (const auto &[key, number] : {std::pair{"lev1", "L201"}, {"lev2", "L202"}, {"tom", ""}}) {
            keytable::Register(*imp->ValidSuppliers, QString::fromLatin1(key), QString());
            keytable::StoreVismaKeyValue(*imp->ValidSuppliers, QString::fromLatin1(key), QString::fromLatin1(number),
                                         QString());
            keys->AddKnownKey(TKnownKey_Supplier, QString::fromLatin1(key), QString());
            keys->SetKnowVismaKeyValue(QString::fromLatin1(key), QString::fromLatin1(number), TKnownKey_Supplier);
        }
        keytable::Register(*imp->ValidArticleKeys, QStringLiteral("skruv"), QString());
        keytable::StoreVismaKeyValue(*imp->ValidArticleKeys, QStringLiteral("skruv"), QStringLiteral("A100"),
                                     QString());
        // This key is registered but gets no number, unlike "skruv" above. A row that refers to it
        // has to keep the article number it carries itself.
        keytable::Register(*imp->ValidArticleKeys, QStringLiteral("nolla"), QString());
        // These keys are known but have no number yet, as for documents still to be imported.
        // "7001" and "7101" double as document numbers, so a test can find a purchase order by its
        // key, and the last one holds quotes for the SQL search. A key left out of this list, such
        // as "annan", makes the import of a new purchase order fail when its number is to be
        // stored.
        for (const char *k : {"po1", "po2", "7001", "7101", "x", "1' or '1'='1"})
            keys->AddKnownKey(TKnownKey_Booking, QString::fromLatin1(k), QString());
        // Both lists start empty after loading, so the counts a test checks belong to the import
        // it runs next and not to an earlier makeBest or an earlier case.
        imp->clearImportedItems(QString());
        rec.clear();
        return ok;
    }
    // Hands the text unchanged to the simulator's FailNext value. It is called after load() and
    // right before the import whose write is to be refused, so that nothing in between can use up
    // the failure.
    void failNext(const char *what)
    {
        erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("FailNext"),
                             QString::fromLatin1(what));
    }
    static QByteArray file(const char *section, const QByteArray &documents)
    {
        return QByteArray("<?xml version=\"1.0\"?><kvl><") + section + ">" + documents + "</" + section + "></kvl>";
    }
    // Builds one document of a section. The attributes are appended straight to the element name
    // and must begin with a space: " key='x'" gives <atInkFs key='x'>. A null rows argument leaves
    // the rows element out, while an empty one that is not null writes <rows></rows>; the test on
    // isNull, not isEmpty, keeps those two cases apart. Nothing is escaped, so the arguments must
    // already be valid XML.
    static QByteArray doc(const char *head, const QByteArray &attrs, const QByteArray &fields, const QByteArray &rows)
    {
        QByteArray d = QByteArray("<d><") + head + attrs + ">" + fields + "</" + head + ">";
        if (!rows.isNull())
            d += "<rows>" + rows + "</rows>";
        return d + "</d>";
    }
    // The default for rows is QByteArray("") and not QByteArray(), so a purchase order without
    // rows still gets an empty rows element.
    static QByteArray best(const QByteArray &attrs, const QByteArray &fields, const QByteArray &rows = QByteArray(""))
    {
        return doc("atBestallningar", attrs, fields, rows);
    }
    // An empty article or a null quantity leaves its element out altogether, which is not the same
    // as an empty element. That makes it possible to name the article by an artkey attribute
    // alone, or to write a text row without a quantity. As in doc(), attrs must begin with a
    // space.
    static QByteArray row(const QByteArray &article, const char *qty, const QByteArray &more = QByteArray(),
                          const QByteArray &attrs = QByteArray())
    {
        QByteArray r = "<row" + attrs + ">";
        if (!article.isEmpty())
            r += "<OOI_ROW_ARTICLE_NUMBER>" + article + "</OOI_ROW_ARTICLE_NUMBER>";
        if (qty)
            r += QByteArray("<OOI_ROW_QUANTITY1>") + qty + "</OOI_ROW_QUANTITY1>";
        return r + more + "</row>";
    }
    // The value is written unescaped and so may not contain markup characters; the callers pass
    // document numbers.
    static QByteArray number(const char *element, const QString &value)
    {
        return QByteArray("<") + element + ">" + value.toUtf8() + "</" + element + ">";
    }
    // The rows of the ERP document: "article:quantity", text rows "T:text".
    QString rows(TAdkDataSet &head, TAdkSortOrder order, const QString &no, int extra = -1)
    {
        head.EmptyDataSet();
        head.SetAdkSortOrder(order);
        if (!head.AdkNavFind(no, true, true))
            return QStringLiteral("<none>");
        // The rows are those of the head just found, so this has to follow the search. Field 0 is
        // read as the article, 2 as the quantity, 14 as the text and 19 as the type of row.
        TAdkDataSet &r = *head.ChildTable();
        QStringList out;
        for (r.First(); !r.Eof(); r.Next()) {
            // A text row shows an article it should not carry after '@'.
            const QString article = r.FieldByAdkIndex(0)->AsString();
            // A plain row of five A100 becomes "A100:5" and a text row "T:Leverans v.12". Had the
            // text row kept article A200 it would read "T:Leverans v.12@A200" and the comparison
            // would fail. Only a capital T counts as a text row here.
            QString s = r.FieldByAdkIndex(19)->AsString() == QLatin1String("T")
                ? QStringLiteral("T:") + r.FieldByAdkIndex(14)->AsString()
                    + (article.isEmpty() ? QString() : QLatin1Char('@') + article)
                : article + QLatin1Char(':') + r.FieldByAdkIndex(2)->AsString();
            // The default of -1 adds nothing. With index 24, a row of one A500 that points to row
            // 2 of a purchase order becomes "A500:1:2".
            if (extra >= 0)
                s += QLatin1Char(':') + r.FieldByAdkIndex(extra)->AsString();
            out << s;
        }
        return out.join(QLatin1Char(' '));
    }
    QString bestRows(const QString &no) { return rows(*dm->ADKBest, asBestallningNr, no); }
    // Writes a purchase order numbered no with one row per article.
    void makeBest(const QString &no, const QByteArray &rowsXml)
    {
        // The document has no key, so it is looked up by its number, and the current preferences
        // must allow creating one that is missing. The message checked below proves that a new
        // purchase order was made and not an old one updated. A failed ASSERT leaves this helper
        // and not the calling test.
        ASSERT_TRUE(load(file("bests", best(" supplierkey='lev1'", number("BOOKING_DOCUMENT_NUMBER", no), rowsXml))));
        ASSERT_TRUE(imp->ImportBest()) << rec.dump().toStdString();
        ASSERT_TRUE(rec.has(QStringLiteral("Skapade beställning : ") + no, level::Record)) << rec.dump().toStdString();
    }
    // The index counts child nodes of every kind, from 0. A comment or stray text before the
    // wanted element therefore moves it up by one.
    xml::XmlNode document(const char *section, int i)
    {
        return imp->XMLDocument1.documentElement().firstChildElement(QString::fromLatin1(section)).child(i);
    }
};

// ---- Purchase orders -----------------------------------------------------------

TEST_F(Purchasing, ANewPurchaseOrderGetsItsSupplierRowsAndKnownKey)
{
    // The key is written ' po1 ' and the supplier key 'LEV1' while the registered ones are "po1"
    // and "lev1", so surrounding blanks and letter case must not matter. The comment before the
    // document and the stray text before the first row are nodes the import has to pass over
    // without failing.
    ASSERT_TRUE(load(file(
        "bests",
        "<!-- first -->"
            + best(" key=' po1 ' supplierkey='LEV1'", "<BOOKING_OUR_REFERENCE_NAME>Märta</BOOKING_OUR_REFERENCE_NAME>",
                   "stray text" + row("", "5", "", " artkey='SKRUV'") + row("", "2", "", " artkey='A500'")
                       + row("A200", nullptr,
                             "<OOI_ROW_TYPE_OF_ROW>T</OOI_ROW_TYPE_OF_ROW><OOI_ROW_TEXT>Leverans v.12</OOI_ROW_TEXT>")
                       + row("A300", "1", "<OOI_ROW_TYPE_OF_ROW></OOI_ROW_TYPE_OF_ROW><OOI_ROW_TEXT></OOI_ROW_TEXT>")
                       + row("A400", "3", "<OOI_ROW_TYPE_OF_ROW>t</OOI_ROW_TYPE_OF_ROW>")))));
    ASSERT_TRUE(imp->ImportBest()) << rec.dump().toStdString();
    ASSERT_EQ(imp->getImportedItems().size(), 1);
    const QString no = imp->getImportedItems().first();
    EXPECT_TRUE(rec.has(QStringLiteral("Skapade beställning : ") + no, level::Record));
    // The comment is node 0 and the purchase order node 1. The progress event counts nodes from
    // one, which gives #2 for the first real document.
    EXPECT_TRUE(rec.events.contains(QStringLiteral("Beställning - #2")))
        << rec.events.join(QLatin1Char('|')).toStdString();
    // A new purchase order's number serves the delivery notes of the file.
    EXPECT_EQ(keys->GetVismaValue(QStringLiteral("po1"), TKnownKey_Booking), no);

    EXPECT_EQ(erpText(*dm->ADKBest, asBestallningNr, no, 1), QStringLiteral("L201"));
    EXPECT_EQ(erpText(*dm->ADKBest, asBestallningNr, no, 27), QStringLiteral("Märta"));
    // Unknown artkey: the key itself; text row without its article; "t" is no text row.
    EXPECT_EQ(bestRows(no), QStringLiteral("A100:5 A500:2 T:Leverans v.12 A300:1 A400:3"));
    // The import writes back into the loaded document: the ERP number as vismakey on the document
    // element, and the supplier's number in a new element of the head.
    const xml::XmlNode d = document("bests", 1);
    EXPECT_EQ(d.attribute(QStringLiteral("vismakey")), no);
    const xml::XmlNode head = d.firstChildElement(QStringLiteral("atBestallningar"));
    EXPECT_EQ(head.firstChildElement(QStringLiteral("BOOKING_SUPPLIER_NUMBER")).text(), QStringLiteral("L201"));
    // The stray text is node 0, so the rows for A100, A500, A200 and A300 are nodes 1 to 4. The
    // A300 row came with an empty type and an empty text, and both elements must be gone after the
    // import.
    const xml::XmlNode emptied = d.firstChildElement(QStringLiteral("rows")).child(4);
    EXPECT_TRUE(emptied.firstChildElement(QStringLiteral("OOI_ROW_TYPE_OF_ROW")).isNull());
    EXPECT_TRUE(emptied.firstChildElement(QStringLiteral("OOI_ROW_TEXT")).isNull());
}

TEST_F(Purchasing, AFoundPurchaseOrderByExistenceAndRowsOptions)
{
    // The purchase order starts with A100:1 and the file brings A200:2. Rows option 0 keeps the
    // old rows, 1 and 3 add the new one after them, and 2 replaces them. With ON_BEST_EXIST at 1
    // the purchase order is left alone, head included, and the run still succeeds.
    struct Case {
        int onExist;
        int rowsManagement;
        const char *rowsAfter; // empty: as before
        bool written;
    } cases[] = {
        {0, 0, "A100:1", true}, {0, 1, "A100:1 A200:2", true}, {0, 3, "A100:1 A200:2", true},
        {0, 2, "A200:2", true}, {1, 2, "A100:1", false},
    };
    int n = 7100;
    for (const Case &c : cases) {
        // The cases use the numbers 7101 to 7105. A fresh number per case lets makeBest create its
        // purchase order whatever preferences the previous case left behind.
        const QString no = QString::number(++n);
        SCOPED_TRACE(no.toStdString());
        makeBest(no, row("A100", "1"));
        set(dm->CDSImportBestPrefs, "ON_BEST_EXIST", c.onExist);
        set(dm->CDSImportBestPrefs, "BEST_ROWS_MANAGEMENT", c.rowsManagement);
        // Without a key the number finds the purchase order.
        ASSERT_TRUE(load(file(
            "bests",
            best("",
                 number("BOOKING_DOCUMENT_NUMBER", no) + "<BOOKING_OUR_REFERENCE_NAME>Ny</BOOKING_OUR_REFERENCE_NAME>",
                 row("A200", "2")))));
        EXPECT_TRUE(imp->ImportBest()) << rec.dump().toStdString();
        EXPECT_EQ(bestRows(no), QString::fromLatin1(c.rowsAfter));
        // makeBest gives no reference name, so an empty field 27 shows that the head was not
        // written.
        EXPECT_EQ(erpText(*dm->ADKBest, asBestallningNr, no, 27), c.written ? QStringLiteral("Ny") : QString());
        EXPECT_EQ(imp->getImportedItems().size(), c.written ? 1 : 0);
        EXPECT_EQ(rec.count(level::Record), c.written ? 1 : 0);
    }

    // Found by its key, the purchase order keeps its number whatever number
    // the file gives.
    set(dm->CDSImportBestPrefs, "ON_BEST_EXIST", 0);
    // "7101" is a registered key without a number, so the search uses the key itself as the number
    // and finds the first purchase order of the loop. The 9001 in the head must neither renumber
    // it nor create another one, and afterwards the key has 7101 as its number.
    ASSERT_TRUE(load(file("bests", best(" key='7101'", number("BOOKING_DOCUMENT_NUMBER", QStringLiteral("9001"))))));
    EXPECT_TRUE(imp->ImportBest()) << rec.dump().toStdString();
    EXPECT_EQ(imp->getImportedItems(), QStringList{QStringLiteral("7101")});
    EXPECT_EQ(erpText(*dm->ADKBest, asBestallningNr, QStringLiteral("9001"), 0), QStringLiteral("<none>"));
    EXPECT_EQ(keys->GetVismaValue(QStringLiteral("7101"), TKnownKey_Booking), QStringLiteral("7101"));
}

TEST_F(Purchasing, PurchaseOrderFaultsStopTheRun)
{
    makeBest(QStringLiteral("7001"), row("A100", "1"));
    // Each case changes one preference, and the loop puts it back to 0 so that it cannot influence
    // the next case. Purchase order 7001 exists throughout.
    struct Case {
        const char *option;
        int value;
        QByteArray doc;
        const char *error;
    } cases[] = {
        {"ON_BEST_EXIST", 2, best("", number("BOOKING_DOCUMENT_NUMBER", QStringLiteral("7001"))),
         "Beställning existerar redan 7001"},
        // A key the search does not find: the number element is not consulted.
        {"ON_BEST_DOES_NOT_EXIST", 2, best(" key='po2'", number("BOOKING_DOCUMENT_NUMBER", QStringLiteral("7001"))),
         "Beställning existerar inte "},
        {"ON_BEST_EXIST", 5, best("", number("BOOKING_DOCUMENT_NUMBER", QStringLiteral("7001"))),
         "Ogiltligt alternativ"},
        {"ON_BEST_EXIST", 0, "<d><rows/></d>", "Felaktigt XML format saknar huvud"},
        {"ON_BEST_EXIST", 0, best(" supplierkey='okänd'", ""), "Leverantörsnyckeln fanns ej i systemet"},
        // A key the check did not register.
        {"ON_BEST_EXIST", 0, best(" key='annan'", ""),
         "Hittade inte nyckeln [annan] när den skulle uppdateras med vismanr"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        set(dm->CDSImportBestPrefs, c.option, c.value);
        ASSERT_TRUE(load(file("bests", c.doc)));
        EXPECT_FALSE(imp->ImportBest());
        EXPECT_TRUE(rec.has(QString::fromUtf8(c.error), level::Error)) << rec.dump().toStdString();
        // The count must be back at 0 even though the run broke off with an error.
        EXPECT_EQ(rec.open, 0);
        set(dm->CDSImportBestPrefs, c.option, 0);
    }
    // A row text longer than the ERP holds is refused, never cut.
    ASSERT_TRUE(load(file("bests",
                          best(" supplierkey='lev1'", "",
                               row("A100", "1", "<OOI_ROW_TEXT>" + QByteArray(61, 'x') + "</OOI_ROW_TEXT>")))));
    EXPECT_FALSE(imp->ImportBest());
    ASSERT_EQ(rec.count(level::Error), 1);
    EXPECT_TRUE(rec.lines.back().text.startsWith(QStringLiteral("Texten är för lång"))) << rec.dump().toStdString();
    // Purchase order 7001 is still the only one, so neither the cases above nor the text of 61
    // characters left a document behind.
    EXPECT_EQ(count(*dm->ADKBest, asBestallningNr), 1);

    // The second of three is refused by the ERP: the first stays, the third is not read.
    ASSERT_TRUE(
        load(file("bests",
                  best(" supplierkey='lev1'", "") + best("", "<BOOKING_SUPPLIER_NUMBER>L999</BOOKING_SUPPLIER_NUMBER>")
                      + best(" supplierkey='lev2'", ""))));
    // Supplier L999 does not exist in the simulated company, so the second document fails. What
    // was written before it is not undone: the count below is 2, purchase order 7001 and the first
    // document of this file.
    EXPECT_FALSE(imp->ImportBest());
    EXPECT_EQ(rec.count(level::Error), 1) << rec.dump().toStdString();
    EXPECT_EQ(imp->getImportedItems().size(), 1);
    EXPECT_FALSE(rec.events.contains(QStringLiteral("Beställning - #3")));
    EXPECT_EQ(count(*dm->ADKBest, asBestallningNr), 2);

    // Replacing the rows, refused: the old rows stay.
    set(dm->CDSImportBestPrefs, "BEST_ROWS_MANAGEMENT", 2);
    ASSERT_TRUE(
        load(file("bests", best("", number("BOOKING_DOCUMENT_NUMBER", QStringLiteral("7001")), row("A200", "2")))));
    // The refusal hits the update itself, at a point where the import has already been told to
    // replace the rows. A100:1 must survive, and the data set must be back in browse state, since
    // an edit left open would carry over into the next use of the same data set.
    failNext("atBestallningar,update,-1");
    EXPECT_FALSE(imp->ImportBest());
    EXPECT_EQ(bestRows(QStringLiteral("7001")), QStringLiteral("A100:1"));
    EXPECT_EQ(dm->ADKBest->State(), dsBrowse);
}

TEST_F(Purchasing, PurchaseOrderSearches)
{
    makeBest(QStringLiteral("7001"), row("A100", "1"));
    set(dm->CDSImportBestPrefs, "ON_BEST_EXIST", 2);
    set(dm->CDSImportBestPrefs, "ON_BEST_DOES_NOT_EXIST", 2);
    // Both preferences are set to 2, so a search ends in an error whether it finds something or
    // not, and the text of the error tells which it was. Nothing is written in any of the cases,
    // as the count at the end confirms.
    struct Case {
        int mode;
        const char *sql;
        const char *key;
        const char *error;
    } cases[] = {
        {0, "", "7001", "Beställning existerar redan 7001"},
        {0, "", "x", "Beställning existerar inte "},
        {1, "select 7001 where :key is not null", "x", "Beställning existerar redan 7001"},
        {1, "select 7001", "x", "Beställning existerar redan 7001"},
        {1, "select doknr from best where levnr = :key", "1' or '1'='1", "Beställning existerar inte "},
        {1, "  ", "x", "Inget SQL uttryck satt"},
        // A search that fails is an error, never a missing purchase order.
        {1, "select nothing from nowhere where :key", "x", nullptr},
        {7, "", "x", "Unimplemented searchmode for ImportBookingFindBooking: 7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        set(dm->CDSImportBestPrefs, "SEARCH_MODE", c.mode);
        set(dm->CDSImportBestPrefs, "SEARCH_SQL", QString::fromLatin1(c.sql));
        // The key stands in double quotes because one of the keys contains single quotes. That key
        // must be compared as one value and match no supplier. Were it pasted between quotes into
        // the SQL, the condition would read levnr = '1' or '1'='1' and find purchase order 7001.
        ASSERT_TRUE(load(file("bests", best(" key=\"" + QByteArray(c.key) + "\"", ""))));
        EXPECT_FALSE(imp->ImportBest());
        ASSERT_EQ(rec.count(level::Error), 1) << rec.dump().toStdString();
        // A null text means that the wording is left open; the case still demands exactly one
        // error.
        if (c.error) {
            EXPECT_EQ(rec.lines.back().text, QString::fromUtf8(c.error));
        }
        // A search may not leave the data set in another sort order, failed searches included.
        EXPECT_EQ(dm->ADKBest->AdkSortOrder(), asBestallningNr);
    }
    EXPECT_EQ(count(*dm->ADKBest, asBestallningNr), 1);
}

TEST_F(Purchasing, MissingAndEmptySections)
{
    // The three imports share a signature, so one loop can run them through member pointers. A
    // section that is present but empty is reported as information, and a section that is absent
    // is no error either; both runs succeed.
    struct Case {
        bool (TDMImport::*run)();
        const char *section;
        const char *emptyText;
    } cases[] = {
        {&TDMImport::ImportBest, "bests", "Inga beställningar att importera"},
        {&TDMImport::ImportDeliveryNotes, "deliverynotes", "Inga följesedlar att importera"},
        {&TDMImport::ImportSupplierInvoices, "supplierinvoices", "Inga leverantörsfakturor att importera"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.section);
        ASSERT_TRUE(load(file(c.section, "")));
        EXPECT_TRUE((imp.get()->*c.run)());
        EXPECT_TRUE(rec.has(QString::fromUtf8(c.emptyText), level::Info)) << rec.dump().toStdString();
        EXPECT_EQ(rec.open, 0);
        ASSERT_TRUE(loadFragment("<kvl><other/></kvl>"));
        EXPECT_TRUE((imp.get()->*c.run)());
        EXPECT_EQ(rec.count(level::Error), 0);
    }
}

// ---- Delivery notes ----------------------------------------------------------------

TEST_F(Purchasing, DeliveryNotesAreWrittenWithSupplierAndRows)
{
    set(dm->CDSImportInkFS, "IGNORE_EMPTY_TEXTROWS", true);
    // Both notes carry L202 in the head. The first has supplierkey lev1, whose number L201 must
    // win over it. The second has the key "tom" without a number, and so L202 stays.
    const QByteArray supplierField = "<DELIVERY_NOTE_SUPPLIER_NUMBER>L202</DELIVERY_NOTE_SUPPLIER_NUMBER>";
    ASSERT_TRUE(load(file(
        "deliverynotes",
        doc("atInkFs", " key='x' supplierkey='lev1' bestkey='po1'", supplierField,
            "x" + row("", "4", "<OOI_ROW_TEXT></OOI_ROW_TEXT>", " artkey='skruv'")
                + row("A300", "2", "", " artkey='nolla'")
                + row("A200", nullptr, "<OOI_ROW_TYPE_OF_ROW>T</OOI_ROW_TYPE_OF_ROW><OOI_ROW_TEXT>Rest</OOI_ROW_TEXT>"))
            // No key: not searched. A supplier without an ERP number leaves the head's own.
            + doc("atInkFs", " supplierkey='tom'", supplierField, QByteArray()))));
    ASSERT_TRUE(imp->ImportDeliveryNotes()) << rec.dump().toStdString();
    EXPECT_TRUE(rec.headers.isEmpty());
    const QStringList items = imp->getImportedItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(rec.has(QStringLiteral("Skapade följesedel : ") + items[0], level::Record));
    EXPECT_EQ(erpText(*dm->AdkInkFs, asInkommandefoljesedelNr, items[0], 1), QStringLiteral("L201"));
    EXPECT_EQ(erpText(*dm->AdkInkFs, asInkommandefoljesedelNr, items[1], 1), QStringLiteral("L202"));
    // The first row gets A100 from its artkey and is written although its text element is empty.
    // The second keeps its own A300, because "nolla" has no number.
    EXPECT_EQ(rows(*dm->AdkInkFs, asInkommandefoljesedelNr, items[0]), QStringLiteral("A100:4 A300:2 T:Rest"));
    const xml::XmlNode head = document("deliverynotes", 0).firstChildElement(QStringLiteral("atInkFs"));
    EXPECT_EQ(head.firstChildElement(QStringLiteral("DELIVERY_NOTE_SUPPLIER_NUMBER")).text(), QStringLiteral("L201"));
    EXPECT_EQ(document("deliverynotes", 1).attribute(QStringLiteral("vismakey")), items[1]);

    // Found again by its number: left unchanged, not reported as written.
    const QByteArray again = file(
        "deliverynotes", doc("atInkFs", " key='" + items[0].toUtf8() + "' supplierkey='lev2'", "", row("A500", "9")));
    // The file finds the first note but brings another supplier and a row of A500, so a write
    // would show in the rows checked after the loop. Options 0 and 1 both succeed without writing,
    // 1 with a message, and 2 stops with an error.
    struct Case {
        int onExist;
        bool result;
        const char *line;
        int level;
    } cases[] = {
        {0, true, nullptr, 0},
        {1, true, "Dokument existerar: %1 ... hoppar över", level::Info},
        {2, false, "Dokument existerar redan %1", level::Error},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.onExist);
        set(dm->CDSImportInkFS, "ON_EXIST", c.onExist);
        ASSERT_TRUE(load(again));
        EXPECT_EQ(imp->ImportDeliveryNotes(), c.result) << rec.dump().toStdString();
        EXPECT_EQ(rec.count(level::Record), 0);
        EXPECT_TRUE(imp->getImportedItems().isEmpty());
        if (c.line) {
            EXPECT_TRUE(rec.has(QString::fromUtf8(c.line).arg(items[0]), c.level)) << rec.dump().toStdString();
        }
        // Option 0 still puts the number of the note found into the document. With 1 and 2 the
        // attribute stays unset, and reading it gives an empty string.
        EXPECT_EQ(document("deliverynotes", 0).attribute(QStringLiteral("vismakey")),
                  c.onExist == 0 ? items[0] : QString());
    }
    EXPECT_EQ(rows(*dm->AdkInkFs, asInkommandefoljesedelNr, items[0]), QStringLiteral("A100:4 A300:2 T:Rest"));
    EXPECT_EQ(count(*dm->AdkInkFs, asInkommandefoljesedelNr), 2);
}

TEST_F(Purchasing, DeliveryNoteFaults)
{
    // A file that cannot be parsed is an error, while a well-formed file without the section is
    // reported as information and succeeds. The last case names an article that does not exist;
    // its null text means that one error is required, whatever it says.
    struct Case {
        QByteArray file;
        bool result;
        const char *line;
        int level;
    } cases[] = {
        {"<kvl><deliverynotes>", false, "Felaktigt XML dokument. Rootnoden är tom", level::Error},
        {"<kvl/>", true, "Inga följesedlar att importera", level::Info},
        {file("deliverynotes", "<d><rows/></d>"), false, "Felaktigt XML format. Följesedel saknar innehåll.",
         level::Error},
        {file("deliverynotes", doc("atInkFs", " supplierkey='okänd'", "", QByteArray())), false,
         "En länkad leverantör finns refererad (@supplierkey), men saknas i XML filen.", level::Error},
        {file("deliverynotes", doc("atInkFs", " supplierkey='lev1'", "", row("", "1", "", " artkey='okänd'"))), false,
         "Misslyckades att skapa följesedel: Artikelnyckeln fanns ej i systemet [okänd]", level::Error},
        {file("deliverynotes", doc("atInkFs", " supplierkey='lev1'", "", row("A999", "1"))), false, nullptr,
         level::Error},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // The result is ignored on purpose, as the first file is not well-formed.
        load(c.file);
        rec.clear();
        EXPECT_EQ(imp->ImportDeliveryNotes(), c.result);
        if (c.line) {
            EXPECT_TRUE(rec.has(QString::fromUtf8(c.line), c.level)) << rec.dump().toStdString();
        } else {
            EXPECT_EQ(rec.count(level::Error), 1) << rec.dump().toStdString();
        }
        EXPECT_EQ(rec.open, 0);
        EXPECT_EQ(dm->AdkInkFs->State(), dsBrowse);
    }
    // The note's own search texts.
    for (const auto &[mode, text] : {std::pair{1, "Inget SQL uttryck satt. Kontrollera inställningarna."},
                                     {3, "Unimplemented searchmode for TImportInkFsHelper.Find: 3"}}) {
        set(dm->CDSImportInkFS, "SEARCH_MODE", mode);
        // The note needs a key here: without one no search takes place, and the search mode would
        // never be looked at.
        ASSERT_TRUE(load(file("deliverynotes", doc("atInkFs", " key='1' supplierkey='lev1'", "", QByteArray()))));
        EXPECT_FALSE(imp->ImportDeliveryNotes());
        EXPECT_TRUE(rec.has(QString::fromUtf8(text), level::Error)) << rec.dump().toStdString();
    }
    // No case may leave a note behind, including those that fail at a row after the head was
    // accepted.
    EXPECT_EQ(count(*dm->AdkInkFs, asInkommandefoljesedelNr), 0);
}

// ---- Supplier invoices -----------------------------------------------------------------

TEST_F(Purchasing, SupplierInvoicesAreFoundBySupplierAndTheirNumber)
{
    // Every invoice built here has the supplier's number F-1, so two of them differ in identity by
    // their supplier alone. The amount serves as a mark that shows which document was written
    // last.
    auto invoice = [](const char *supplierkey, const char *amount, const QByteArray &rowsXml,
                      const QByteArray &more = QByteArray()) {
        return doc("atLevFakturor", QByteArray(" supplierkey='") + supplierkey + "'",
                   "<SUP_INV_HEAD_GIVEN_NUMBER>F-1</SUP_INV_HEAD_GIVEN_NUMBER><SUP_INV_HEAD_AMOUNT>"
                       + QByteArray(amount) + "</SUP_INV_HEAD_AMOUNT>" + more,
                   rowsXml);
    };
    // The default: an invoice that exists is passed over.
    ASSERT_TRUE(load(file("supplierinvoices",
                          invoice("lev1", "100", "x" + row("A100", "1")) + invoice("lev1", "200", row("A200", "1")))));
    // The two documents have the same supplier and the same number. The second finds the invoice
    // the first has just created and is passed over, which leaves one item and the amount 100, not
    // 200.
    ASSERT_TRUE(imp->ImportSupplierInvoices()) << rec.dump().toStdString();
    ASSERT_EQ(imp->getImportedItems().size(), 1);
    const QString no = imp->getImportedItems().first();
    EXPECT_EQ(erpText(*dm->ADKLevFakturor, asLevFakturaNr, no, 10), QStringLiteral("100"));
    EXPECT_EQ(erpText(*dm->ADKLevFakturor, asLevFakturaNr, no, 1), QStringLiteral("L201"));

    set(dm->CDSImportSupplierInvoicePrefs, "ON_SUPINVOICE_EXIST", 0);
    // The cases build on one another, so their order matters. The first keeps A100:1, the second
    // adds A300:1 to it, and the third replaces both. Its null rows leave out the rows element,
    // and with option 2 that empties the invoice.
    struct Case {
        int rowsManagement;
        QByteArray rowsXml;
        const char *rowsAfter;
    } cases[] = {
        {0, row("A300", "1"), "A100:1"},
        {1, row("A300", "1"), "A100:1 A300:1"},
        {2, QByteArray(), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rowsManagement);
        set(dm->CDSImportSupplierInvoicePrefs, "SUPINVOICE_ROWS_MANAGEMENT", c.rowsManagement);
        // An update keeps the ERP's number, whatever number the file gives.
        ASSERT_TRUE(load(file(
            "supplierinvoices",
            invoice("lev1", "300", c.rowsXml, "<SUP_INV_HEAD_DOCUMENT_NUMBER>555</SUP_INV_HEAD_DOCUMENT_NUMBER>"))));
        EXPECT_TRUE(imp->ImportSupplierInvoices()) << rec.dump().toStdString();
        EXPECT_EQ(imp->getImportedItems(), QStringList{no});
        EXPECT_EQ(erpText(*dm->ADKLevFakturor, asLevFakturaNr, no, 10), QStringLiteral("300"));
        EXPECT_EQ(rows(*dm->ADKLevFakturor, asLevFakturaNr, no), QString::fromLatin1(c.rowsAfter));
    }
    EXPECT_EQ(erpText(*dm->ADKLevFakturor, asLevFakturaNr, no, 6), QStringLiteral("F-1"));

    // The same number from another supplier is another invoice; a document
    // without supplierkey is reported and the next one follows; a supplier
    // without an ERP number leaves the head's own.
    ASSERT_TRUE(load(
        file("supplierinvoices",
             invoice("lev2", "400", row("A200", "1")) + doc("atLevFakturor", "", "", QByteArray())
                 + invoice("tom", "500", "", "<SUP_INV_HEAD_SUPPLIER_NUMBER>L202</SUP_INV_HEAD_SUPPLIER_NUMBER>"))));
    // The run returns false because of the document without a supplier key, although the other two
    // are written. The message calls it #1 since it counts from 0 here, and it is the second of
    // three.
    EXPECT_FALSE(imp->ImportSupplierInvoices());
    EXPECT_TRUE(rec.has(QStringLiteral("Leverantörsfaktura #1 saknar supplierkey attribut"), level::Error));
    const QStringList items = imp->getImportedItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_NE(items[0], no);
    // The third document falls back on L202 in its head and has the number F-1, so it finds the
    // invoice the first one created for lev2. One invoice is listed twice, its amount goes from
    // 400 to 500, and two invoices exist in the end.
    EXPECT_EQ(items[1], items[0]);
    EXPECT_EQ(erpText(*dm->ADKLevFakturor, asLevFakturaNr, items[0], 10), QStringLiteral("500"));
    EXPECT_EQ(count(*dm->ADKLevFakturor, asLevFakturaNr), 2);
}

TEST_F(Purchasing, SupplierInvoiceRowGuesses)
{
    // The purchase order has A100 in row 1 and A500 in both row 2 and row 3. With two equal rows
    // the guess must settle on the first match, row 2.
    makeBest(QStringLiteral("7001"),
             row("A100", "1", "<OOI_ROW_SUPPLIER_ARTICLE_NUMBER>GN-4040</OOI_ROW_SUPPLIER_ARTICLE_NUMBER>")
                 + row("A500", "1", "<OOI_ROW_SUPPLIER_ARTICLE_NUMBER>GN-3G15</OOI_ROW_SUPPLIER_ARTICLE_NUMBER>")
                 + row("A500", "1", "<OOI_ROW_SUPPLIER_ARTICLE_NUMBER>GN-3G15</OOI_ROW_SUPPLIER_ARTICLE_NUMBER>"));
    set(dm->CDSImportSupplierInvoicePrefs, "ON_SUPINVOIC_GUESS_BESTROW", true);
    // Basis 0 looks for the purchase order row by article number and basis 1 by the supplier's
    // article number, ignoring case, as gn-3g15 finds GN-3G15. The document reference is cut down
    // to its digits, "PO-7001." to "7001", even when a row number is already given. A text row is
    // not touched and keeps "x7001".
    struct Case {
        int basis;
        QByteArray row;
        const char *fromDocument; // afterwards, in the loaded document
        const char *fromDocRow;
        const char *error;
    } cases[] = {
        {0, row("A500", "1", "<OOI_ROW_FROM_DOCUMENT>PO-7001.</OOI_ROW_FROM_DOCUMENT>"), "7001", "2", nullptr},
        {1,
         row("A500", "1",
             "<OOI_ROW_SUPPLIER_ARTICLE_NUMBER>gn-3g15</OOI_ROW_SUPPLIER_ARTICLE_NUMBER>"
             "<OOI_ROW_FROM_DOCUMENT>7001</OOI_ROW_FROM_DOCUMENT>"),
         "7001", "2", nullptr},
        // A row number given: no purchase order is read (there is no 9999).
        {0,
         row("A500", "1",
             "<OOI_ROW_FROM_DOCUMENT>#9999</OOI_ROW_FROM_DOCUMENT><OOI_ROW_FROM_DOCROW>3</OOI_ROW_FROM_DOCROW>"),
         "9999", "3", nullptr},
        // Basis 1 without a supplier article number: no guess.
        {1, row("A500", "1", "<OOI_ROW_FROM_DOCUMENT>7001</OOI_ROW_FROM_DOCUMENT>"), "7001", "", nullptr},
        {0,
         row("A500", nullptr,
             "<OOI_ROW_TYPE_OF_ROW>T</OOI_ROW_TYPE_OF_ROW><OOI_ROW_FROM_DOCUMENT>x7001</OOI_ROW_FROM_DOCUMENT>"),
         "x7001", "", nullptr},
        {0, row("A500", "1", "<OOI_ROW_FROM_DOCUMENT>9999</OOI_ROW_FROM_DOCUMENT>"), "9999", "",
         "Hittade inte beställning [9999]"},
        {0, row("A300", "1", "<OOI_ROW_FROM_DOCUMENT>7001</OOI_ROW_FROM_DOCUMENT>"), "7001", "",
         "Beställningsraden kunde inte hittas: [7001/A300]"},
    };
    // Counts the cases that end without an error, five of the seven. The check after the loop
    // shows that each of them created its own invoice and that the two failing ones created none.
    int written = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row.toStdString());
        set(dm->CDSImportSupplierInvoicePrefs, "ON_SUPINVOIC_ARTICLE_BASIS", c.basis);
        ASSERT_TRUE(load(file("supplierinvoices", doc("atLevFakturor", " supplierkey='lev1'", "", c.row))));
        EXPECT_EQ(imp->ImportSupplierInvoices(), c.error == nullptr) << rec.dump().toStdString();
        // The references are checked for failing cases too: the cleaned document number is already
        // in the XML when the search for the purchase order or its row fails.
        const xml::XmlNode r = document("supplierinvoices", 0).firstChildElement(QStringLiteral("rows")).child(0);
        EXPECT_EQ(r.firstChildElement(QStringLiteral("OOI_ROW_FROM_DOCUMENT")).text(),
                  QString::fromLatin1(c.fromDocument));
        EXPECT_EQ(r.firstChildElement(QStringLiteral("OOI_ROW_FROM_DOCROW")).text(), QString::fromLatin1(c.fromDocRow));
        if (c.error) {
            EXPECT_TRUE(rec.has(QString::fromUtf8(c.error), level::Error)) << rec.dump().toStdString();
            EXPECT_EQ(dm->ADKLevFakturor->State(), dsBrowse);
            continue;
        }
        ++written;
        // Without a guessed or given row number there is nothing to compare in the ERP rows.
        // Otherwise field 24 must hold it, for example "A500:1:2".
        if (QByteArray(c.fromDocRow).isEmpty())
            continue;
        const QString no = imp->getImportedItems().value(0);
        EXPECT_EQ(rows(*dm->ADKLevFakturor, asLevFakturaNr, no, 24),
                  QStringLiteral("A500:1:") + QLatin1String(c.fromDocRow));
    }
    EXPECT_EQ(count(*dm->ADKLevFakturor, asLevFakturaNr), written);
}

// ---- The chain of a purchase ------------------------------------------------------------

TEST_F(Purchasing, AChainFileFromSupplierToSupplierInvoice)
{
    set(dm->CDSImportSupplierInvoicePrefs, "ON_SUPINVOIC_GUESS_BESTROW", true);
    set(dm->CDSImportSupplierInvoicePrefs, "ON_SUPINVOIC_ARTICLE_BASIS", 1);
    // One file in which later sections depend on earlier ones through keys. The supplier key nylev
    // is used by the three documents, and ink1 ties the delivery note to the purchase order. The
    // invoice row has no such key: it gives "Best 7001" and the article jh-500, from which the
    // import has to work out row 2 of purchase order 7001.
    const QByteArray chain =
        "<?xml version=\"1.0\"?><kvl>"
        "<suppliers><s key='nylev' option='autocreate'><SUPPLIER_NUMBER>L900</SUPPLIER_NUMBER>"
        "<SUPPLIER_NAME>Järnhandeln i Åre</SUPPLIER_NAME></s></suppliers>"
        "<bests><b><atBestallningar key='ink1' "
        "supplierkey='nylev'><BOOKING_DOCUMENT_NUMBER>7001</BOOKING_DOCUMENT_NUMBER>"
        "<BOOKING_OUR_REFERENCE_NAME>Märta</BOOKING_OUR_REFERENCE_NAME></atBestallningar><rows>"
        "<row><OOI_ROW_ARTICLE_NUMBER>A100</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_SUPPLIER_ARTICLE_NUMBER>JH-100</"
        "OOI_ROW_SUPPLIER_ARTICLE_NUMBER>"
        "<OOI_ROW_QUANTITY1>20</OOI_ROW_QUANTITY1></row>"
        "<row><OOI_ROW_ARTICLE_NUMBER>A500</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_SUPPLIER_ARTICLE_NUMBER>JH-500</"
        "OOI_ROW_SUPPLIER_ARTICLE_NUMBER>"
        "<OOI_ROW_QUANTITY1>150</OOI_ROW_QUANTITY1></row></rows></b></bests>"
        "<deliverynotes><n><atInkFs key='fs1' supplierkey='nylev' bestkey='ink1'/><rows>"
        "<row><OOI_ROW_ARTICLE_NUMBER>A500</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>150</OOI_ROW_QUANTITY1></row></"
        "rows></n>"
        "</deliverynotes>"
        "<supplierinvoices><f><atLevFakturor "
        "supplierkey='nylev'><SUP_INV_HEAD_GIVEN_NUMBER>JH-2026-17</SUP_INV_HEAD_GIVEN_NUMBER>"
        "<SUP_INV_HEAD_AMOUNT>1054</SUP_INV_HEAD_AMOUNT><SUP_INV_HEAD_INVOICE_DATE>2026-03-01</"
        "SUP_INV_HEAD_INVOICE_DATE>"
        "<SUP_INV_HEAD_DUE_DATE>2026-03-31</SUP_INV_HEAD_DUE_DATE></atLevFakturor><rows>"
        "<row><OOI_ROW_SUPPLIER_ARTICLE_NUMBER>jh-500</OOI_ROW_SUPPLIER_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>150</"
        "OOI_ROW_QUANTITY1>"
        "<OOI_ROW_FROM_DOCUMENT>Best 7001</OOI_ROW_FROM_DOCUMENT></row></rows></f></supplierinvoices>"
        "</kvl>";
    kvltest::writeFile(temp + QStringLiteral("/chain.xml"), chain);
    // The file is loaded directly and not through the fixture's load(), so none of the seeded keys
    // are added. The checks have to register nylev, ink1 and fs1 themselves, and the imports have
    // to supply their numbers before the next section asks for them.
    ASSERT_TRUE(imp->LoadXML(temp + QStringLiteral("/chain.xml")));
    // A script's order: the checks, then the imports, registers first.
    for (auto step : {&TDMImport::CheckSuppliers, &TDMImport::CheckBest, &TDMImport::CheckDeliveryNotes,
                      &TDMImport::CheckSupplierInvoices, &TDMImport::ImportSuppliers, &TDMImport::ImportBest,
                      &TDMImport::ImportDeliveryNotes, &TDMImport::ImportSupplierInvoices})
        ASSERT_TRUE((imp.get()->*step)()) << rec.dump().toStdString();

    EXPECT_EQ(erpText(*dm->ADKLeverantorer, asLevNr, QStringLiteral("L900"), 1), QStringLiteral("Järnhandeln i Åre"));
    EXPECT_EQ(erpText(*dm->ADKBest, asBestallningNr, QStringLiteral("7001"), 1), QStringLiteral("L900"));
    EXPECT_EQ(bestRows(QStringLiteral("7001")), QStringLiteral("A100:20 A500:150"));
    // The file gives no number for the note, so the one it received is read back from the loaded
    // document; the invoice below is handled the same way.
    const QString note = document("deliverynotes", 0).attribute(QStringLiteral("vismakey"));
    ASSERT_FALSE(note.isEmpty());
    EXPECT_EQ(erpText(*dm->AdkInkFs, asInkommandefoljesedelNr, note, 1), QStringLiteral("L900"));
    // The note names the purchase order this file created.
    EXPECT_EQ(erpText(*dm->AdkInkFs, asInkommandefoljesedelNr, note, 4), QStringLiteral("7001"));
    const QString invoice = document("supplierinvoices", 0).attribute(QStringLiteral("vismakey"));
    ASSERT_FALSE(invoice.isEmpty());
    EXPECT_EQ(erpText(*dm->ADKLevFakturor, asLevFakturaNr, invoice, 1), QStringLiteral("L900"));
    EXPECT_EQ(erpText(*dm->ADKLevFakturor, asLevFakturaNr, invoice, 8), QStringLiteral("2026-03-01"));
    EXPECT_EQ(erpText(*dm->ADKLevFakturor, asLevFakturaNr, invoice, 9), QStringLiteral("2026-03-31"));
    // The invoice row has no article number, so its text begins with the colon. Field 23 gives the
    // purchase order and field 24 its row, which together make ":150:7001/:150:2".
    EXPECT_EQ(rows(*dm->ADKLevFakturor, asLevFakturaNr, invoice, 23) + QLatin1Char('/')
                  + rows(*dm->ADKLevFakturor, asLevFakturaNr, invoice, 24),
              QStringLiteral(":150:7001/:150:2"));
    EXPECT_TRUE(rec.has(QStringLiteral("Gissar beställningsnr: [jh-500 = 2]"), level::Detail));
}

} // namespace
