#include "platform/xml/xmlrecordfile.h"
#include "support/testenv.h"

#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>

using namespace xml;

namespace {

// A node with everything below it, as the document model shows it.
QString dump(const XmlNode &n)
{
    QString out = QString::number(int(n.nodeType())) + QLatin1Char(' ') + n.nodeName();
    if (!n.namespaceUri().isEmpty())
        out += QLatin1Char('{') + n.namespaceUri() + QLatin1Char('}');
    if (n.isElement()) {
        for (int a = 0; a < n.attributeCount(); ++a) {
            const XmlNode attr = n.attributeAt(a);
            out += QLatin1Char(' ') + attr.nodeName() + QLatin1Char('{') + attr.namespaceUri() + QStringLiteral("}=")
                + attr.text();
        }
        out += QLatin1Char('(');
        for (int c = 0; c < n.childCount(); ++c)
            out += dump(n.child(c)) + QLatin1Char(';');
        out += QLatin1Char(')');
    } else {
        out += QLatin1Char('[') + n.text() + QLatin1Char(']');
    }
    return out;
}

// The children of each child of the document element, as the whole
// document has them and as the record file reads them.
struct Sides {
    QStringList whole, records, scanned;
    QStringList wholeElements, seenOnOpen; // each element record, by its section's index
};

Sides bothWays(const QByteArray &bytes)
{
    const QString file = kvltest::makeTempDir(QStringLiteral("records")) + QStringLiteral("/f.xml");
    kvltest::writeFile(file, bytes);
    XmlDocument whole;
    whole.load(file);
    XmlDocument outline;
    Sides out;
    const std::shared_ptr<XmlRecordFile> records =
        XmlRecordFile::open(file, outline, nullptr, [&](int section, const XmlNode &record) {
            out.seenOnOpen << QStringLiteral("#%1 ").arg(section) + dump(record);
        });
    if (!records) {
        ADD_FAILURE() << "loaded whole: " << bytes.toStdString();
        return out;
    }
    EXPECT_EQ(records->sha256(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    const XmlNode w = whole.documentElement();
    const XmlNode o = outline.documentElement();
    EXPECT_EQ(outline.documentNode().childCount(), whole.documentNode().childCount());
    EXPECT_EQ(o.childCount(), w.childCount());
    for (int i = 0; i < w.childCount(); ++i) {
        const XmlNode section = w.child(i);
        const XmlNode held = o.child(i);
        out.whole << QStringLiteral("#%1 %2 %3").arg(i).arg(section.nodeName()).arg(section.childCount());
        if (!section.isElement()) {
            out.records << QStringLiteral("#%1 %2 %3").arg(i).arg(held.nodeName()).arg(held.childCount());
            out.scanned << out.records.back();
            EXPECT_EQ(dump(held), dump(section));
            continue;
        }
        int elements = 0;
        for (int c = 0; c < section.childCount(); ++c) {
            out.whole << QString::number(c) + QLatin1Char(' ') + dump(section.child(c));
            elements += section.child(c).isElement() ? 1 : 0;
            if (section.child(c).isElement())
                out.wholeElements << QStringLiteral("#%1 ").arg(i) + dump(section.child(c));
        }
        EXPECT_EQ(held.childCount(), 0) << "the outline holds no records";
        EXPECT_EQ(records->elementCount(held), elements);
        out.records << QStringLiteral("#%1 %2 %3").arg(i).arg(held.nodeName()).arg(records->childCount(held));
        out.scanned << out.records.back();
        records->scan(held, [&](const XmlNode &child, int index) {
            out.scanned << QString::number(index) + QLatin1Char(' ') + dump(child);
            return true;
        });
        EXPECT_EQ(held.childCount(), 0) << "a scan leaves nothing in the outline";
        const auto reader = records->records(held);
        XmlNode child;
        int index = -1;
        while (reader->next(child, index)) {
            out.records << QString::number(index) + QLatin1Char(' ') + dump(child);
            EXPECT_EQ(child.parentNode(), held);
            EXPECT_EQ(child.ownerDocument().documentElement(), o);
        }
    }
    return out;
}

} // namespace

// The records read from the file are the children the whole document has,
// node for node, with the same white-space rule (an empty section that holds
// only white space keeps it, as the whole parse does), text merged across
// the blocks the file is read in, and each record a node of the outline.
TEST(XmlRecordFile, RecordsAreTheChildrenOfTheWholeDocument)
{
    QByteArray many = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kvarnlink>\n  <orders>\n";
    for (int i = 0; i < 3000; ++i)
        many += "    <order n=\"" + QByteArray::number(i) + "\">\n      <atOrder key=\"k" + QByteArray::number(i)
            + "\">Text &amp; mer</atOrder>\n    </order>\n";
    many += "  </orders>\n  <customers>\n  </customers>\n  <articles/>\n</kvarnlink>\n";
    const QByteArray longText = "<r><s><a>" + QByteArray(200000, 'x') + "&lt;" + QByteArray(70000, 'y') + "</a><b/>"
        + QByteArray(100000, 'z') + "</s></r>";
    // The parser keeps white space between elements where the element's
    // first child is text: records far apart keep that rule across blocks.
    const QByteArray big(70000, 'a');
    const QByteArray firstText = "<r><s>text<x a='" + big + "'/><y a='" + big + "'/><w a='" + big + "'/> <z/></s></r>";
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"pretty-printed, many blocks", many},
        {"a text over several blocks", longText},
        {"white space after a first text", firstText},
        {"mixed content", "<r>\n <s>text<x/>more &amp; more<!-- c --><?pi d?><![CDATA[cd]]> <y a='1'/> </s>\n</r>"},
        {"outside the sections", "<!--a--><?p q?><r><!--b--><s><x/></s>tail<t>\n</t></r><!--c-->"},
        {"white space kept", "<r><s xml:space='preserve'> <x/> </s><u> <x/> </u></r>"},
        {"namespaces", "<r xmlns='urn:a' xmlns:p='urn:p'><s><p:x p:at='1'><y/></p:x><z xmlns='urn:z'/></s></r>"},
        {"windows-1252", "<?xml version='1.0' encoding='windows-1252'?><r><s><x k='\xe5'>\xf6\x80</x></s></r>"},
        {"utf-8 with a bom", "\xef\xbb\xbf<r><s><x>\xc3\xa5</x></s></r>"},
        {"no children", "<r/>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Sides sides = bothWays(c.bytes);
        EXPECT_EQ(sides.records, sides.whole);
        EXPECT_EQ(sides.scanned, sides.whole);
        EXPECT_EQ(sides.seenOnOpen, sides.wholeElements);
    }
}

// What the whole parse refuses is refused in its words, a file at its end
// cut short included; one it takes but the reading through does not is
// loaded whole.
TEST(XmlRecordFile, RefusedAsTheWholeDocumentIsRefused)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("records"));
    const QByteArray big = "<r><s>" + QByteArray(100000, ' ') + "<x/>";
    for (const QByteArray &bytes :
         {big + "</s>", big + "</s></r><extra/>", QByteArray("<!DOCTYPE r [<!ENTITY e 'x'>]><r><s>&e;</s></r>"),
          QByteArray(""), QByteArray("<r><s>&undeclared;</s></r>")}) {
        const QString file = dir + QStringLiteral("/bad.xml");
        kvltest::writeFile(file, bytes);
        QString whole;
        try {
            XmlDocument d;
            d.load(file);
        } catch (const XmlParseError &e) {
            whole = e.message();
        }
        XmlDocument outline;
        outline.loadXml(QStringLiteral("<earlier/>"));
        QString records;
        try {
            XmlRecordFile::open(file, outline);
        } catch (const XmlParseError &e) {
            records = e.message();
        }
        EXPECT_FALSE(whole.isEmpty()) << bytes.left(60).toStdString();
        EXPECT_EQ(records, whole) << bytes.left(60).toStdString();
        EXPECT_EQ(outline.documentElement().nodeName(), QStringLiteral("earlier")) << "left unchanged";
    }
    XmlDocument d;
    EXPECT_THROW(XmlRecordFile::open(dir + QStringLiteral("/missing.xml"), d), XmlParseError);
}

// A byte that differs from what was read first stops the reading: the
// records are those of the file that was checked, or none.
TEST(XmlRecordFile, AFileChangedAfterItWasReadIsRefused)
{
    const QString file = kvltest::makeTempDir(QStringLiteral("records")) + QStringLiteral("/f.xml");
    QByteArray bytes = "<r><s>";
    for (int i = 0; i < 20000; ++i)
        bytes += "<x>" + QByteArray::number(i % 10) + "</x>";
    bytes += "</s></r>";
    kvltest::writeFile(file, bytes);
    XmlDocument outline;
    const std::shared_ptr<XmlRecordFile> records = XmlRecordFile::open(file, outline);
    ASSERT_TRUE(records);
    const XmlNode s = outline.documentElement().firstChildElement(QStringLiteral("s"));
    ASSERT_EQ(records->childCount(s), 20000);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(bytes.size() - 20);
    f.write("9"); // the same size, another text
    f.close();
    const auto reader = records->records(s);
    XmlNode child;
    int index = 0;
    int read = 0;
    try {
        while (reader->next(child, index))
            ++read;
        ADD_FAILURE() << "read to the end";
    } catch (const XmlError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("ändrades"))) << e.message().toStdString();
    }
    EXPECT_LT(read, 20000);
    int scanned = 0;
    EXPECT_THROW(records->scan(s,
                               [&](const XmlNode &, int) {
                                   ++scanned;
                                   return true;
                               }),
                 XmlError);
    EXPECT_LT(scanned, 20000);
}

// A record the walk has left lives on while a handle holds it, also past
// its reader and a new load of its document, and takes changes: its names
// and short texts share the parse's dictionary with the document.
TEST(XmlRecordFile, ARecordHeldPastItsReaderStaysWhole)
{
    const QString file = kvltest::makeTempDir(QStringLiteral("records")) + QStringLiteral("/f.xml");
    QByteArray bytes = "<r><s>";
    for (int i = 0; i < 3000; ++i)
        bytes += "<x k='" + QByteArray::number(i) + "'><q>" + QByteArray::number(i % 7) + "</q><t>  </t></x>";
    bytes += "</s></r>";
    kvltest::writeFile(file, bytes);
    XmlNode kept;
    {
        XmlDocument outline;
        const std::shared_ptr<XmlRecordFile> records = XmlRecordFile::open(file, outline);
        ASSERT_TRUE(records);
        XmlNode s = outline.documentElement().firstChildElement(QStringLiteral("s"));
        const auto reader = records->records(s);
        XmlNode child;
        int index = -1;
        while (reader->next(child, index)) {
            if (index == 2000)
                kept = child;
            s.removeChild(std::move(child));
            ASSERT_TRUE(child.isNull());
        }
        EXPECT_EQ(s.childCount(), 0);
        outline.loadXml(QStringLiteral("<other/>"));
    }
    ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(kept.attribute(QStringLiteral("k")), QStringLiteral("2000"));
    XmlNode q = kept.firstChildElement(QStringLiteral("q"));
    EXPECT_EQ(q.text(), QStringLiteral("5"));
    q.firstChild().setText(QStringLiteral("fem"));
    kept.firstChildElement(QStringLiteral("t")).setText(QStringLiteral("ny"));
    kept.appendChild(kept.ownerDocument().createElement(QStringLiteral("q")));
    EXPECT_EQ(kept.xml(), QStringLiteral("<x k=\"2000\"><q>fem</q><t>ny</t><q/></x>"));
}

// A record's short texts can be changed every way the document model allows,
// as in the whole document, and the record freed after.
TEST(XmlRecordFile, ARecordsShortTextsChangeAsTheWholeDocumentsDo)
{
    // The first record is read as a copy, the others as the parse made them.
    QByteArray bytes = "<r><s>";
    for (int i = 0; i < 3; ++i)
        bytes += "<o><a>12</a><b>kort</b><c>x</c><d>en text som är längre än några ord</d></o>";
    bytes += "</s></r>";
    const QString file = kvltest::makeTempDir(QStringLiteral("records")) + QStringLiteral("/f.xml");
    kvltest::writeFile(file, bytes);
    const auto change = [](XmlDocument &doc, const XmlNode &o) {
        XmlNode(o.firstChildElement(QStringLiteral("a"))).setText(QStringLiteral("1001"));
        XmlNode(o.firstChildElement(QStringLiteral("b")).firstChild())
            .setText(QStringLiteral("en mycket längre text än förut"));
        XmlNode c = o.firstChildElement(QStringLiteral("c"));
        c.appendChild(doc.createTextNode(QStringLiteral("yz")));
        XmlNode(c.firstChild()).setText(QStringLiteral("w"));
        XmlNode d = o.firstChildElement(QStringLiteral("d"));
        d.removeChild(d.firstChild());
        d.appendChild(doc.createTextNode(QStringLiteral("ny")));
        XmlNode(o).setAttribute(QStringLiteral("vismakey"), QStringLiteral("5"));
        return o.xml() + QLatin1Char('|') + o.firstChildElement(QStringLiteral("c")).text();
    };
    XmlDocument whole;
    whole.load(file);
    const XmlNode wholeRecord = whole.documentElement().firstChild().firstChild();
    const QString expected = change(whole, wholeRecord);
    EXPECT_EQ(expected,
              QStringLiteral("<o vismakey=\"5\"><a>1001</a><b>en mycket längre text än förut</b>"
                             "<c>wyz</c><d>ny</d></o>|wyz"));

    XmlDocument outline;
    const std::shared_ptr<XmlRecordFile> records = XmlRecordFile::open(file, outline);
    ASSERT_TRUE(records);
    XmlNode section = outline.documentElement().firstChild();
    const auto reader = records->records(section);
    XmlNode record;
    int index = -1;
    QStringList seen;
    while (reader->next(record, index)) {
        seen << change(outline, record);
        section.removeChild(std::move(record));
    }
    EXPECT_EQ(seen, QStringList({expected, expected, expected}));
    EXPECT_EQ(section.childCount(), 0);
}
