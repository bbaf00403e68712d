// Manual stock deliveries in and out imported into a simulated company: keys
// from the attribute or the number element, the key options, the existence
// settings and the error continuation.
#include "import/keytable.h"
#include "importfixture.h"

namespace {

// The tests work through one cycle: loadChecked loads a file, runs the check and registers art1,
// the test calls the import, and the results are read from the element, from the ERP record and
// from the recorded messages in rec.
class ManualDeliveries : public importtest::ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it is asked for
        // here. Otherwise the constants would be added to a fixture that is not ready.
        if (HasFatalFailure())
            return;
        // Each row reads table, an empty part, field index and element name. The row with index 2
        // sends MANUAL_DELIVERY_IN_QUANTITY to field 2, which in(number, 2) reads back. Elements
        // without a row here have no field to go to.
        addConstants({
            QStringLiteral("atManuellIn;;1;MANUAL_DELIVERY_IN_ARTICLE_NUMBER"),
            QStringLiteral("atManuellIn;;2;MANUAL_DELIVERY_IN_QUANTITY"),
            QStringLiteral("atManuellIn;;4;MANUAL_DELIVERY_IN_TEXT"),
            QStringLiteral("atManuellUt;;1;MANUAL_DELIVERY_OUT_ARTICLE_NUMBER"),
            QStringLiteral("atManuellUt;;2;MANUAL_DELIVERY_OUT_QUANTITY"),
        });
    }
    // Loads the file, runs the check and registers the article key art1.
    void loadChecked(const QByteArray &xml, bool out = false)
    {
        // An ASSERT in a helper leaves only the helper. The calling test goes on after a failure
        // here, so the expectations that follow may fail as well.
        ASSERT_TRUE(loadFragment(xml));
        // The check has to come before the import, since it registers the keys of the documents.
        // The last part of the existence test shows an import without it failing.
        ASSERT_TRUE(out ? imp->CheckManualDeliveryOut() : imp->CheckManualDeliveryIn());
        // After these two calls an artkey of art1 stands for article A100. Other article keys stay
        // unknown to the table.
        keytable::Register(*imp->ValidArticleKeys, QStringLiteral("art1"), QString());
        keytable::StoreVismaKeyValue(*imp->ValidArticleKeys, QStringLiteral("art1"), QStringLiteral("A100"), QString());
        // Drops what the load and the check reported, so that the tests count and compare only
        // what the import itself says.
        rec.clear();
    }
    // The index counts all child nodes, XML comments included. With a comment after the first
    // document, the second document is child 2 and the third is child 3.
    xml::XmlNode element(int i, const char *section = "manualDeliveryIn") const
    {
        return imp->XMLDocument1.documentElement().firstChildElement(QString::fromLatin1(section)).child(i);
    }
    // The import writes the number of an appended document to this attribute. It reads as empty
    // for an element that was skipped, refused or only looked up.
    QString vismakey(int i, const char *section = "manualDeliveryIn") const
    {
        return element(i, section).attribute(QStringLiteral("vismakey"));
    }
    // Looks the document up by its number and reads one field by its ERP index, the same index
    // that the constants rows in SetUp use.
    QString in(const QString &number, int field)
    {
        return erpText(*dm->ADKManuellIn, asManuellInleverans, number, field);
    }
    // For the two existence settings 0 goes on, 1 skips the document and 2 is an error.
    // ON_ERROR_CONTINUE has its own scale, shown in the test of refused documents.
    void prefs(int onExist, int onDoesNotExist, int errorContinue = 0)
    {
        set(dm->CDSImportManualDeliveryIn, "ON_EXIST", onExist);
        set(dm->CDSImportManualDeliveryIn, "ON_DOES_NOT_EXIST", onDoesNotExist);
        set(dm->CDSImportManualDeliveryIn, "ON_ERROR_CONTINUE", errorContinue);
    }
};

TEST_F(ManualDeliveries, NewDocumentsAndArticleKeys)
{
    // The first key has blanks around it and its artkey differs in case from the registered art1,
    // yet both must be accepted. The third document has no key at all.
    loadChecked(
        "<r><manualDeliveryIn>"
        "<d key=' IN-1 ' artkey='ART1'><MANUAL_DELIVERY_IN_QUANTITY>5</MANUAL_DELIVERY_IN_QUANTITY></d>"
        "<!-- a note -->"
        "<d key='IN-2' option='noedit' artkey='A200'><MANUAL_DELIVERY_IN_QUANTITY>1</MANUAL_DELIVERY_IN_QUANTITY></d>"
        "<d artkey='A200'><MANUAL_DELIVERY_IN_QUANTITY>2</MANUAL_DELIVERY_IN_QUANTITY>"
        "<MANUAL_DELIVERY_IN_TEXT>Hittat på lagret</MANUAL_DELIVERY_IN_TEXT></d>"
        "</manualDeliveryIn></r>");
    ASSERT_TRUE(imp->ImportManualDeliveryIn()) << rec.dump().toStdString();

    // The numbers come from the ERP and are not known beforehand, so they are read from the
    // elements and used for the lookups below.
    const QString first = vismakey(0);
    const QString third = vismakey(3);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(third.isEmpty());
    EXPECT_NE(first, third);
    EXPECT_EQ(in(first, 1), QStringLiteral("A100"));
    EXPECT_EQ(in(first, 2).toDouble(), 5);
    // The file had no article number element here. The import resolves ART1 to A100 and writes it
    // into the tree as well as to the ERP record.
    EXPECT_EQ(element(0).firstChildElement(QStringLiteral("MANUAL_DELIVERY_IN_ARTICLE_NUMBER")).text(),
              QStringLiteral("A100"));
    // An article key the table does not hold is written as it stands; the
    // element without a key is appended after a "noedit" one.
    EXPECT_EQ(in(third, 1), QStringLiteral("A200"));
    EXPECT_EQ(in(third, 4), QStringLiteral("Hittat på lagret"));
    EXPECT_FALSE(element(2).hasAttribute(QStringLiteral("vismakey")));
    EXPECT_TRUE(rec.has(QStringLiteral("Existerar inte ... hoppar över"), level::Detail));
    EXPECT_TRUE(rec.has(QStringLiteral("Manuell inleverans : ") + first, level::Info));
    // Only documents that were written are listed, in file order. The "noedit" one is left out
    // although it was processed.
    EXPECT_EQ(imp->getImportedItems(), (QStringList{first, third}));
    // One event for the title and one for each element. The XML comment gets no number, while the
    // "noedit" element does.
    EXPECT_EQ(rec.events,
              (QStringList{QStringLiteral("Importerar manuella inleveranser"), QStringLiteral("#1"),
                           QStringLiteral("#2"), QStringLiteral("#3")}));
    EXPECT_EQ(rec.open, 0);

    // The delivery-out variant on its own section and table.
    loadChecked("<r><manualDeliveryOut><d key='UT-1' artkey='art1'>"
                "<MANUAL_DELIVERY_OUT_QUANTITY>3</MANUAL_DELIVERY_OUT_QUANTITY></d></manualDeliveryOut></r>",
                true);
    ASSERT_TRUE(imp->ImportManualDeliveryOut()) << rec.dump().toStdString();
    const QString out = vismakey(0, "manualDeliveryOut");
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(erpText(*dm->AdkManuellUt, asManuellUtleverans, out, 1), QStringLiteral("A100"));
    EXPECT_EQ(erpText(*dm->AdkManuellUt, asManuellUtleverans, out, 2).toDouble(), 3);
    EXPECT_TRUE(rec.has(QStringLiteral("Manuell utleverans : ") + out, level::Info));

    // Empty and missing sections.
    loadChecked("<r><manualDeliveryOut/></r>", true);
    // Having nothing to import is a success, with an empty section as well as a missing one. Only
    // the message tells the two apart.
    EXPECT_TRUE(imp->ImportManualDeliveryOut());
    EXPECT_TRUE(rec.has(QStringLiteral("Inga utleveranser att importera"), level::Info));
    loadChecked("<r><other/></r>");
    EXPECT_TRUE(imp->ImportManualDeliveryIn());
    EXPECT_TRUE(rec.has(QStringLiteral("Inga dokument i denna fil"), level::Info));
}

TEST_F(ManualDeliveries, ExistenceOptionsOnAnExistingDocument)
{
    // Without a key this document is appended under a number the ERP gives. Its values, A100 and
    // 5, are the ones each case below must leave alone.
    loadChecked("<r><manualDeliveryIn><d artkey='art1'><MANUAL_DELIVERY_IN_QUANTITY>5</MANUAL_DELIVERY_IN_QUANTITY></d>"
                "</manualDeliveryIn></r>");
    ASSERT_TRUE(imp->ImportManualDeliveryIn()) << rec.dump().toStdString();
    const QString number = vismakey(0);
    ASSERT_FALSE(number.isEmpty());

    struct Case {
        int onExist, onDoesNotExist;
        const char *attributes; // of the element, whose key names the existing document
        bool result;
        const char *report; // nullptr: none expected; %1 is the number
        int level;
        bool appended;
    } cases[] = {
        {0, 0, "key='%1'", true, nullptr, 0, true}, // a second document, the first unchanged
        {0, 0, "option='NoEdit' key='%1'", true, nullptr, 0, false},
        {0, 0, "option='autocreate' key='%1'", true, nullptr, 0, true}, // no search
        {1, 0, "key='%1'", true, "Existerar: %1 ... hoppar över", level::Detail, false},
        {2, 0, "key='%1'", false, "Dokument existerar redan %1", level::Error, false},
        {5, 0, "key='%1'", false, "Ogiltligt alternativ", level::Error, false},
        {0, 1, "key='99999'", true, nullptr, 0, false},
        {0, 2, "key='99999'", false, "Dokument existerar inte 99999", level::Error, false},
    };
    // Traced for {1, 0, "key='%1'"}: the key names the existing document, ON_EXIST 1 skips it, the
    // run still succeeds, a Detail line names the number and no vismakey is written. The key 99999
    // stands for a document that is not there, so ON_DOES_NOT_EXIST decides instead.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        // Several cases share the same attributes, so the setting is needed in the trace to tell
        // them apart.
        SCOPED_TRACE(c.onExist);
        prefs(c.onExist, c.onDoesNotExist);
        const QByteArray attrs = QString::fromLatin1(c.attributes).replace(QStringLiteral("%1"), number).toUtf8();
        // The article is given by its number element instead of an artkey. A200 and 7 differ from
        // the first document's values, so an overwrite would show.
        loadChecked("<r><manualDeliveryIn><d " + attrs
                    + "><MANUAL_DELIVERY_IN_ARTICLE_NUMBER>A200</MANUAL_DELIVERY_IN_ARTICLE_NUMBER>"
                      "<MANUAL_DELIVERY_IN_QUANTITY>7</MANUAL_DELIVERY_IN_QUANTITY></d></manualDeliveryIn></r>");
        EXPECT_EQ(imp->ImportManualDeliveryIn(), c.result) << rec.dump().toStdString();
        if (c.report) {
            const QString report = QString::fromUtf8(c.report).replace(QStringLiteral("%1"), number);
            EXPECT_TRUE(rec.has(report, c.level)) << rec.dump().toStdString();
        }
        const QString added = vismakey(0);
        // A missing vismakey covers skipping, errors and also "noedit", which leaves the attribute
        // off even when the document was found.
        EXPECT_EQ(!added.isEmpty(), c.appended);
        if (!added.isEmpty()) {
            EXPECT_NE(added, number);
            EXPECT_EQ(in(added, 1), QStringLiteral("A200"));
        }
        // Checked after every case, since the loop keeps using this document. An append must make
        // a new one and never touch the old.
        EXPECT_EQ(in(number, 1), QStringLiteral("A100"));
        EXPECT_EQ(in(number, 2).toDouble(), 5);
    }

    // The number element is the key when the attribute is missing.
    prefs(2, 0);
    loadChecked(QByteArray("<r><manualDeliveryIn><d><MANUAL_DELIVERY_IN_DOCUMENT_NUMBER>") + number.toUtf8()
                + "</MANUAL_DELIVERY_IN_DOCUMENT_NUMBER></d></manualDeliveryIn></r>");
    EXPECT_FALSE(imp->ImportManualDeliveryIn());
    EXPECT_TRUE(rec.has(QStringLiteral("Dokument existerar redan ") + number, level::Error))
        << rec.dump().toStdString();

    // A key the check did not register ends the run.
    prefs(0, 0);
    // Plain load leaves out the check, so IN-9 is in no key table when the import looks for it.
    ASSERT_TRUE(load("<r><manualDeliveryIn><d key='IN-9'/></manualDeliveryIn></r>"));
    rec.clear();
    EXPECT_FALSE(imp->ImportManualDeliveryIn());
    EXPECT_TRUE(
        rec.has(QStringLiteral("Hittade inte nyckeln [IN-9] när den skulle uppdateras med vismanr"), level::Error))
        << rec.dump().toStdString();
}

TEST_F(ManualDeliveries, RefusedDocumentsAndErrorContinuation)
{
    // A999 and A998 are not registered keys, so they reach the ERP as they stand and the documents
    // are refused. B3 is valid and shows whether the run got past the failures.
    const QByteArray file = "<r><manualDeliveryIn>"
                            "<d key='B1' artkey='A999'/>"
                            "<d key='B2' artkey='A998'/>"
                            "<d key='B3' artkey='art1'><MANUAL_DELIVERY_IN_QUANTITY>1</MANUAL_DELIVERY_IN_QUANTITY></d>"
                            "</manualDeliveryIn></r>";
    // With 0 the run stops at B1, giving one line and no B3. With 1 both failures are reported and
    // B3 is written. With 2 B3 is written too, but the failures leave no error line.
    struct Case {
        int errorContinue;
        int reported; // "Ett fel uppstod för key" lines
        bool lastWritten;
    } cases[] = {{0, 1, false}, {1, 2, true}, {2, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.errorContinue);
        prefs(0, 0, c.errorContinue);
        loadChecked(file);
        // The result is false in all three cases. With setting 2 it is the only one of these
        // checks that tells that something failed.
        EXPECT_FALSE(imp->ImportManualDeliveryIn());
        int n = 0;
        for (const auto &l : rec.lines)
            n += l.level == level::Error && l.text.startsWith(QStringLiteral("Ett fel uppstod för key [B"));
        EXPECT_EQ(n, c.reported) << rec.dump().toStdString();
        // The loop above counts lines by their text and this counts all errors. Equal numbers mean
        // that no other error was reported.
        EXPECT_EQ(rec.count(level::Error), c.reported);
        EXPECT_FALSE(element(0).hasAttribute(QStringLiteral("vismakey")));
        EXPECT_EQ(element(2).hasAttribute(QStringLiteral("vismakey")), c.lastWritten);
    }
}

// A setting that cannot be read (here: settings not loaded) counts as 0 and
// says so.
TEST_F(ManualDeliveries, AnUnreadableErrorSettingIsReportedAndCountsAsZero)
{
    loadChecked("<r><manualDeliveryIn/></r>");
    // Closed only after the check has run. The section is empty, so the import has no document to
    // handle and the setting is the one thing left to complain about.
    dm->CDSImportManualDeliveryIn->Close();
    EXPECT_TRUE(imp->ImportManualDeliveryIn()) << rec.dump().toStdString();
    EXPECT_TRUE(rec.has(QStringLiteral("Inställningen ON_ERROR_CONTINUE kunde inte läsas, 0 används: "
                                       "Inställningarna är inte inlästa"),
                        level::Warning))
        << rec.dump().toStdString();
}

} // namespace
