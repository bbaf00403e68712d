// The field-element mapping and its guard variants.
#include "logcapture.h"
#include "export/fieldelements.h"
#include "fakerecord.h"
#include "foundation/exceptiontext.h"

#include <gtest/gtest.h>

namespace {

using Row = TConstantsTable::Row;

Row row(const char *title, int value)
{
    return Row{QStringLiteral("atX"), QString(), value, QString::fromLatin1(title)};
}

struct Result {
    QString xml;   // the parent after the mapping
    QString error; // the message raised, empty when none
};

Result run(const QList<Row> &rows, const FakeRecord &rec, TFieldCreate create, TFieldText text)
{
    xml::XmlDocument doc;
    xml::XmlNode parent = doc.createElement(QStringLiteral("p"));
    doc.setDocumentElement(parent);
    parent.addChild(QStringLiteral("first"));
    Result r;
    try {
        MapFieldElements(doc, parent, QStringLiteral("atX"), rows, rec, create, text);
    } catch (const std::exception &e) {
        r.error = messageOf(e);
    }
    r.xml = parent.xml();
    return r;
}

const QString kTab = QStringLiteral("a\tb");
const QString kBad = QString::fromUtf16(u"x\u0001y\tz\n"); // \x01 is no XML character
const QString kStripped = QStringLiteral("xyz\n");         // tab and \x01 gone, line feed kept

TEST(FieldElements, VariantsOfCreationAndText)
{
    const FakeRecord rec{{0, QStringLiteral("1001")}, {1, kTab}, {2, kBad}, {3, QString()}};
    const QList<Row> rows = {row("NR", 0), row("TAB", 1), row("BAD", 2), row("EMPTY", 3)};
    const QString head = QStringLiteral("<p><first/><NR>1001</NR>");
    struct Case {
        const char *what;
        TFieldCreate create;
        TFieldText text;
        QString xml;
        QString errorStart;
        bool logged;
    } cases[] = {
        // Unguarded text: the bad value leaves the mapping, with the rows before it written.
        {"unguarded", TFieldCreate::Unguarded, TFieldText::Unguarded, head + QStringLiteral("<TAB>a\tb</TAB></p>"),
         QStringLiteral("Texten innehåller"), false},
        // C: one log line, then the stripped value; the tab of another value stays.
        {"C", TFieldCreate::NamedFailure, TFieldText::LoggedRetry,
         head + QStringLiteral("<TAB>a\tb</TAB><BAD>xyz\n</BAD><EMPTY/></p>"), QString(), true},
        // D: every value stripped, so no tab reaches the file.
        {"D", TFieldCreate::Unguarded, TFieldText::StrippedFirst,
         head + QStringLiteral("<TAB>ab</TAB><BAD>xyz\n</BAD><EMPTY/></p>"), QString(), false},
        // E: the rejected element disappears, nothing is logged.
        {"E", TFieldCreate::NamedFailure, TFieldText::DropElement, head + QStringLiteral("<TAB>a\tb</TAB><EMPTY/></p>"),
         QString(), false},
        // B with C inside: as C.
        {"B", TFieldCreate::RowGuard, TFieldText::LoggedRetry,
         head + QStringLiteral("<TAB>a\tb</TAB><BAD>xyz\n</BAD><EMPTY/></p>"), QString(), true},
        // Created by the parent: appended at once; a dropped one is removed again.
        {"parent E", TFieldCreate::ByParent, TFieldText::DropElement,
         head + QStringLiteral("<TAB>a\tb</TAB><EMPTY/></p>"), QString(), false},
    };
    for (const Case &c : cases) {
        LogCapture log;
        const Result r = run(rows, rec, c.create, c.text);
        EXPECT_EQ(r.xml, c.xml) << c.what;
        if (c.errorStart.isEmpty())
            EXPECT_TRUE(r.error.isEmpty()) << c.what << ": " << r.error.toStdString();
        else
            EXPECT_TRUE(r.error.startsWith(c.errorStart)) << c.what << ": " << r.error.toStdString();
        // The logged value keeps its line feed, so the line is read back whole.
        const QString logged = log.text();
        if (c.logged)
            EXPECT_EQ(logged, QStringLiteral("ERROR|Fel i atX, \"%1\" (length = 6)").arg(kBad)) << c.what;
        else
            EXPECT_TRUE(logged.isEmpty()) << c.what << ": " << logged.toStdString();
    }
}

TEST(FieldElements, InvalidTitleRaisesByVariant)
{
    const FakeRecord rec{{0, QStringLiteral("1")}};
    const QList<Row> rows = {row("OK", 0), row("1 bad", 0)};
    struct Case {
        TFieldCreate create;
        QString error;
    } cases[] = {
        {TFieldCreate::NamedFailure, QStringLiteral("Failed to create node with name: 1 bad")},
        {TFieldCreate::RowGuard, QStringLiteral("Fel vid rad : atX Ogiltigt XML-namn: \"1 bad\"")},
        {TFieldCreate::Unguarded, QStringLiteral("Ogiltigt XML-namn: \"1 bad\"")},
        {TFieldCreate::ByParent, QStringLiteral("Ogiltigt XML-namn: \"1 bad\"")},
    };
    for (const Case &c : cases) {
        const Result r = run(rows, rec, c.create, TFieldText::LoggedRetry);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.xml, QStringLiteral("<p><first/><OK>1</OK></p>"));
    }
}

TEST(FieldElements, MissingFieldFailsInEveryVariantAndEqualValuesRepeat)
{
    const FakeRecord rec{{0, QStringLiteral("7")}};
    for (TFieldText t :
         {TFieldText::Unguarded, TFieldText::LoggedRetry, TFieldText::StrippedFirst, TFieldText::DropElement}) {
        const Result r = run({row("A", 0), row("B", 99)}, rec, TFieldCreate::NamedFailure, t);
        EXPECT_EQ(r.error, QStringLiteral("Inget fält med index 99"));
    }
    const Result wrapped = run({row("B", 99)}, rec, TFieldCreate::RowGuard, TFieldText::LoggedRetry);
    EXPECT_EQ(wrapped.error, QStringLiteral("Fel vid rad : atX Inget fält med index 99"));

    const Result twice = run({row("A", 0), row("B", 0)}, rec, TFieldCreate::Unguarded, TFieldText::Unguarded);
    EXPECT_EQ(twice.xml, QStringLiteral("<p><first/><A>7</A><B>7</B></p>"));
    const Result none = run({}, rec, TFieldCreate::Unguarded, TFieldText::Unguarded);
    EXPECT_EQ(none.xml, QStringLiteral("<p><first/></p>"));
}

} // namespace
