/*
 * Exercises an XML document class and its node handles: loading, editing, name lookup, walking and
 * saving. Loads are tried with entity declarations, broken text and files that are not regular,
 * and a failed load must leave the earlier content in place. Several tests build the same content
 * in two ways and compare bytes, so that a quick or streamed writer cannot drift from the whole
 * save. Others hold handles to removed nodes, or to nodes of a replaced tree, and check that they
 * stay readable. The last test makes the disk write itself fail and looks at what is left of the
 * old file.
 */
#include "platform/xml/xmldocument.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <QBuffer>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace xml;

namespace {
// A text that does not parse raises here, before the caller gets a document.
XmlDocument parsed(const char *text)
{
    XmlDocument d;
    d.loadXml(QString::fromUtf8(text));
    return d;
}
} // namespace

TEST(XmlDocument, ExternalDtdsAreNeverRead)
{
    XmlDocument d;
    d.load(kvltest::fixture(QStringLiteral("xml/external_dtd.xml")));
    const XmlNode root = d.documentElement();
    // The load itself must succeed: a reference to an outside DTD is no error, it is just not
    // followed.
    ASSERT_FALSE(root.isNull());
    EXPECT_EQ(root.text(), QStringLiteral("text"));
    // Looks through the whole document written out as text, so that outside content would be found
    // wherever in the tree it had landed.
    EXPECT_FALSE(d.xml().contains(QLatin1String("TOPSECRET")));
    EXPECT_FALSE(root.hasAttribute(QStringLiteral("x"))); // default attribute of the DTD
}

// A document that declares entities is refused whole, whatever kind of
// entity, so nothing is expanded (not even into the parser's memory) and no
// reference reads as an empty text. One with an outside DTD and a reference
// to an entity it does not declare is refused too.
TEST(XmlDocument, DocumentsDeclaringEntitiesAreRefused)
{
    // About 64 KB of entity and 16,000 references of five characters make a text of roughly 144
    // KB. Expanded, it would be 65,536 times 16,000, or over a thousand million characters, so a
    // parser that expanded before refusing would show it in time and memory.
    const QByteArray bomb = [] {
        QByteArray big(64 * 1024, 'x');
        QByteArray t = "<!DOCTYPE r [<!ENTITY big \"" + big + "\">]><r>";
        for (int i = 0; i < 16000; ++i)
            t += "&big;";
        return t + "</r>";
    }();
    const struct {
        const char *what;
        QByteArray text;
    } cases[] = {
        {"internal entity in text", "<!DOCTYPE r [<!ENTITY e \"v\">]><r>&e;</r>"},
        {"internal entity in an attribute", "<!DOCTYPE r [<!ENTITY e \"v\">]><r a=\"&e;\"/>"},
        {"declared but not used", "<!DOCTYPE r [<!ENTITY e \"v\">]><r/>"},
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p \"\">]><r/>"},
        {"unparsed entity", "<!DOCTYPE r [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n>]><r/>"},
        {"undeclared, outside DTD, text", "<!DOCTYPE r SYSTEM \"x.dtd\"><r>&e;</r>"},
        {"undeclared, outside DTD, attribute", "<!DOCTYPE r SYSTEM \"x.dtd\"><r a=\"1&e;2\"/>"},
        {"64 KB entity referred to 16,000 times", bomb},
    };
    for (const auto &c : cases) {
        // The document starts out with content, so that the check after the failed load can tell
        // "left as it was" from "emptied".
        XmlDocument d = parsed("<ok/>");
        try {
            d.loadXml(c.text);
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const XmlParseError &e) {
            // The word is looked for so that a refusal for some other syntax error does not pass
            // as a refusal of the entity.
            EXPECT_TRUE(e.message().contains(QLatin1String("entitet"))) << c.what << ": " << e.message().toStdString();
        }
        EXPECT_EQ(d.documentElement().nodeName(), QStringLiteral("ok")) << c.what;
    }
    XmlDocument d;
    try {
        d.load(kvltest::fixture(QStringLiteral("xml/external_entity.xml")));
        ADD_FAILURE() << "loaded";
    } catch (const XmlParseError &e) {
        // The message has to name the entity in question, but must not carry the text this test
        // looks for.
        EXPECT_TRUE(e.message().contains(QLatin1String("\"ext\""))) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(QLatin1String("TOPSECRET")));
    }
    // Predefined entities and character references are no declarations.
    EXPECT_EQ(parsed("<r a=\"&lt;&#65;\">&amp;&#x42;</r>").documentElement().text(), QStringLiteral("&B"));
}

TEST(XmlDocument, OnlyRegularFilesAreLoaded)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("xmlload"));
    const QString fifo = dir + QStringLiteral("/order.xml");
    // The FIFO has a name like any XML file, so only its file type can give it away.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    XmlDocument d;
    // Refused at once: a FIFO without a writer would block the run.
    EXPECT_THROW(d.load(fifo), XmlParseError);
    // A folder can be opened for reading on Linux, so a successful open is not enough to go by.
    EXPECT_THROW(d.load(dir), XmlParseError);
}

TEST(XmlDocument, InvalidNamesAndCharactersAreRefused)
{
    XmlDocument d;
    // A digit may stand inside an XML name but not begin it; an empty name and one with a space
    // are refused too.
    EXPECT_THROW(d.createElement(QStringLiteral("1abc")), XmlError);
    EXPECT_THROW(d.createElement(QString()), XmlError);
    EXPECT_THROW(d.createElement(QStringLiteral("a b")), XmlError);
    EXPECT_THROW(d.createAttribute(QStringLiteral("1abc")), XmlError);
    // An underscore may begin a name, and a full stop and a hyphen may follow. Letters beyond
    // ASCII are allowed as well, as the next line shows.
    EXPECT_NO_THROW(d.createElement(QStringLiteral("_x.y-z")));
    EXPECT_NO_THROW(d.createElement(QStringLiteral("åäö")));

    XmlNode e = d.createElement(QStringLiteral("e"));
    d.setDocumentElement(e);
    // XML 1.0 has no way to hold U+0001, not even as a character reference, so the text has to be
    // refused when it is set and not at the save.
    EXPECT_THROW(e.setText(QString::fromUtf16(u"a\u0001b")), XmlError);
    EXPECT_THROW(e.setText(QString(QChar(0xFFFE))), XmlError);
    EXPECT_THROW(e.setText(QString(QChar(0xD800))), XmlError); // lone surrogate
    // Attribute values follow the same rule for characters as element texts.
    EXPECT_THROW(e.setAttribute(QStringLiteral("ok"), QString::fromUtf16(u"\u001f")), XmlError);
    EXPECT_THROW(e.setAttribute(QStringLiteral("1x"), QStringLiteral("v")), XmlError);
    EXPECT_THROW(d.createTextNode(QString::fromUtf16(u"\u0008")), XmlError);
    // A tab is one of the few control characters XML allows, and U+1F600 is a proper pair of
    // surrogates, unlike the lone half above.
    EXPECT_NO_THROW(e.setText(QString::fromUtf16(u"tab\there \U0001F600 ok")));
    EXPECT_EQ(e.text(), QString::fromUtf16(u"tab\there \U0001F600 ok"));
    // A refused text leaves the element as it was.
    EXPECT_THROW(e.setText(QString::fromUtf16(u"\u0001")), XmlError);
    EXPECT_EQ(e.text(), QString::fromUtf16(u"tab\there \U0001F600 ok"));
}

TEST(XmlDocument, SavedInIsoLatin1WithTabsMatchesGoldenFile)
{
    XmlDocument d;
    d.setEncoding(QStringLiteral("ISO-8859-1"));
    XmlNode root = d.createElement(QStringLiteral("vendrixport"));
    d.setDocumentElement(root);
    XmlNode custom = root.addChild(QStringLiteral("custom"));
    XmlNode rows = custom.addChild(QStringLiteral("rows"));
    XmlNode row = rows.addChild(QStringLiteral("row"));
    // A quotation mark, an ampersand and angle brackets in one value make the writer escape each
    // of them inside an attribute.
    row.setAttribute(QStringLiteral("key"), QStringLiteral("K\"1 & <2>"));
    row.addChild(QStringLiteral("namn")).setText(QStringLiteral("Åke Öberg & Co <AB>"));
    // ISO-8859-1 has no code for the euro sign, so it has to be written as a character reference,
    // while the Swedish letters around here are single bytes.
    row.addChild(QStringLiteral("pris")).setText(QStringLiteral("12,50 €"));
    // An element without any text, to fix the form an empty element is saved in.
    row.addChild(QStringLiteral("tom"));
    XmlNode attr = d.createAttribute(QStringLiteral("vismakey"));
    attr.setText(QStringLiteral("1001"));
    // appendChild with an attribute node sets an attribute on the row and adds no child. The value
    // is read back by name at the end of the test.
    row.appendChild(attr);
    custom.addChild(QStringLiteral("metadata")).addChild(QStringLiteral("queryname")).setText(QStringLiteral("fråga"));

    const QString out = kvltest::makeTempDir() + QStringLiteral("/out.xml");
    d.save(out);
    // Compared byte for byte, so tabs, line ends and the declaration count as much as the content.
    EXPECT_EQ(kvltest::readFile(out), kvltest::readFile(kvltest::fixture(QStringLiteral("xml/golden_iso.xml"))));

    // It loads back with the same values and keeps its encoding.
    XmlDocument back;
    // A second, empty document does the loading, so nothing can be left over from the one that was
    // saved.
    back.load(out);
    EXPECT_EQ(back.encoding(), QStringLiteral("ISO-8859-1"));
    const XmlNode r = back.documentElement()
                          .firstChildElement(QStringLiteral("custom"))
                          .firstChildElement(QStringLiteral("rows"))
                          .firstChildElement(QStringLiteral("row"));
    EXPECT_EQ(r.attribute(QStringLiteral("key")), QStringLiteral("K\"1 & <2>"));
    EXPECT_EQ(r.firstChildElement(QStringLiteral("pris")).text(), QStringLiteral("12,50 €"));
    EXPECT_EQ(r.attribute(QStringLiteral("vismakey")), QStringLiteral("1001"));
}

// The quick forms of large documents: a text element appended in one step,
// and the saved form streamed to a device.
TEST(XmlDocument, QuickTextElementsAndStreamedSavesGiveTheSameBytes)
{
    XmlDocument slow;
    XmlDocument quick;
    // Both documents get the same encoding and root, so a difference in the bytes can only come
    // from the way the elements were added.
    for (XmlDocument *d : {&slow, &quick}) {
        d->setEncoding(QStringLiteral("ISO-8859-1"));
        d->setDocumentElement(d->createElement(QStringLiteral("rows")));
    }
    const struct {
        const char *name;
        // The texts cover markup, an empty text, a character outside Latin-1, and a tab together
        // with a pair of surrogates.
        const char *text;
    } fields[] = {{"namn", "Åke & <Öberg>"}, {"tom", ""}, {"pris", "12,50 €"}, {"text", "tab\there 😀 ok"}};
    XmlNode slowRow = slow.documentElement().addChild(QStringLiteral("row"));
    XmlNode quickRow = quick.documentElement().addChild(QStringLiteral("row"));
    for (const auto &f : fields) {
        XmlNode e = slow.createElement(QString::fromUtf8(f.name));
        e.setText(QString::fromUtf8(f.text));
        slowRow.appendChild(e);
        EXPECT_TRUE(quickRow.tryAppendTextElement(QString::fromUtf8(f.name), QString::fromUtf8(f.text)));
    }
    // A long text of letters beyond ASCII with a pair of surrogates last: 152 UTF-16 units become
    // 304 bytes in UTF-8, so a size reckoned in units would be too small.
    const QString longText = QString(150, QChar(0x00E5)) + QStringLiteral("😀");
    XmlNode e = slow.createElement(QStringLiteral("lang"));
    e.setText(longText);
    slowRow.appendChild(e);
    EXPECT_TRUE(quickRow.tryAppendTextElement(QStringLiteral("lang"), longText));
    // What the slow forms refuse, the quick one leaves alone.
    EXPECT_FALSE(quickRow.tryAppendTextElement(QStringLiteral("1abc"), QStringLiteral("x")));
    EXPECT_FALSE(quickRow.tryAppendTextElement(QStringLiteral("ok"), QString::fromUtf16(u"a\u0001b")));
    // A null node and, on the next line, a text node cannot take child elements; both answer
    // false.
    EXPECT_FALSE(XmlNode().tryAppendTextElement(QStringLiteral("ok"), QStringLiteral("x")));
    EXPECT_FALSE(quick.createTextNode(QStringLiteral("t")).tryAppendTextElement(QStringLiteral("ok"), QString()));
    // Four fields and the long one make five. None of the refused calls may have left a half-made
    // element behind.
    EXPECT_EQ(quickRow.childCount(), 5);
    EXPECT_TRUE(isValidElementName(QStringLiteral("åäö")));
    EXPECT_FALSE(isValidElementName(QStringLiteral("a b")));

    const QByteArray bytes = slow.saveToBytes();
    EXPECT_EQ(quick.saveToBytes(), bytes);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(quick.writeTo(buffer));
    EXPECT_EQ(buffer.data(), bytes);
    // A device that takes nothing: false, and the caller reports it.
    QBuffer closed;
    EXPECT_FALSE(quick.writeTo(closed));
}

TEST(XmlDocument, Windows1252AndUtf8Encodings)
{
    XmlDocument d;
    d.setEncoding(QStringLiteral("Windows-1252"));
    d.setDocumentElement(d.createElement(QStringLiteral("r")));
    d.documentElement().setText(QStringLiteral("€å"));
    const QByteArray bytes = d.saveToBytes();
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n"));
    // Windows-1252 has its own codes for both characters, 80 for the euro sign and E5 for å, so
    // neither needs a reference.
    EXPECT_TRUE(bytes.contains("<r>\x80\xe5</r>"));

    // No encoding is set here, which gives UTF-8: å becomes the two bytes C3 A5, and the
    // declaration says so.
    XmlDocument u;
    u.setDocumentElement(u.createElement(QStringLiteral("r")));
    u.documentElement().setText(QStringLiteral("å"));
    EXPECT_EQ(u.saveToBytes(), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\xc3\xa5</r>\n"));
    // An unknown encoding is refused when it is set, not first at the save.
    EXPECT_THROW(u.setEncoding(QStringLiteral("no-such-encoding")), XmlError);
}

TEST(XmlDocument, NamesTheEncodingCannotHoldAreRefusedOnSave)
{
    // Text and values take character references; a name cannot.
    const struct {
        const char *encoding, *element, *attribute;
        // Whether every name in the case has a code in the encoding. Œ is in Windows-1252 but not
        // in ISO-8859-1, so "prisŒ" saves in the one and not in the other; the Greek name saves
        // only in UTF-8.
        bool saves;
    } cases[] = {
        {"ISO-8859-1", "Åtgärd", "ö", true},  {"ISO-8859-1", "Ωμέγα", "a", false}, {"ISO-8859-1", "a", "prisŒ", false},
        {"Windows-1252", "a", "prisŒ", true}, {"UTF-8", "Ωμέγα", "prisŒ", true},
    };
    for (const auto &c : cases) {
        XmlDocument d;
        d.setEncoding(QString::fromLatin1(c.encoding));
        d.setDocumentElement(d.createElement(QStringLiteral("r")));
        // The name under test lies two levels below the root, so a check of the document element
        // alone would miss it.
        XmlNode e = d.documentElement().addChild(QStringLiteral("x")).addChild(QString::fromUtf8(c.element));
        e.setAttribute(QString::fromUtf8(c.attribute), QStringLiteral("€"));
        // Ω and the emoji are missing from both one-byte encodings. The cases that save show that
        // such texts come back unharmed through references.
        e.setText(QString::fromUtf8("Ω 😀"));
        if (c.saves) {
            XmlDocument back;
            back.loadXml(d.saveToBytes());
            // Goes down by position, root to x to the element, so that a damaged name shows in the
            // comparison and not as a failed lookup.
            const XmlNode b = back.documentElement().firstChild().firstChild();
            EXPECT_EQ(b.nodeName(), QString::fromUtf8(c.element)) << c.encoding;
            EXPECT_EQ(b.attribute(QString::fromUtf8(c.attribute)), QStringLiteral("€")) << c.encoding;
            EXPECT_EQ(b.text(), QString::fromUtf8("Ω 😀")) << c.encoding;
        } else {
            EXPECT_THROW(d.saveToBytes(), XmlError) << c.encoding << " " << c.element;
        }
    }
}

TEST(XmlDocument, NodesWrittenOneByOneGiveTheBytesOfTheWholeSave)
{
    for (const char *encoding : {"ISO-8859-1", "Windows-1252", "UTF-8"}) {
        XmlDocument d;
        d.setEncoding(QString::fromLatin1(encoding));
        d.setDocumentElement(d.createElement(QStringLiteral("root")));
        XmlNode section = d.documentElement().addChild(QStringLiteral("orders"));
        // A sibling after the section, so that the slice cut out of the whole save has to end at
        // the section's own end tag.
        d.documentElement().addChild(QStringLiteral("after"));
        // Orders of plain elements, attributes and text, and orders holding
        // a comment or a namespace, which are written differently.
        for (int i = 0; i < 4; ++i) {
            XmlNode order = section.addChild(QStringLiteral("order"));
            XmlNode head = order.addChild(QStringLiteral("head"));
            head.setAttribute(QStringLiteral("key"), QString::fromUtf8("\"<&> €Ω %1").arg(i));
            // Literal tabs and line breaks in an attribute would be read back as spaces, so they
            // need references; this value holds each kind.
            head.setAttribute(QStringLiteral("note"), QString::fromUtf8("a\tb\nc\rd 'e' 😀"));
            head.setAttribute(QStringLiteral("empty"), QString());
            // In element text it is the carriage return that needs a reference, since a parser
            // turns a literal CR LF into a single LF.
            head.addChild(QStringLiteral("namn")).setText(QString::fromUtf8("Åke & <Öberg> 😀\tΩ \"x\" 'y'\r\nz"));
            head.addChild(QStringLiteral("tom"));
            // Only orders 1 and 3 get the unusual content. Orders 0 and 2 stay plain, so plain and
            // unusual ones follow each other in the same output.
            if (i == 1)
                order.appendChild(d.createComment(QStringLiteral(" a comment ")));
            if (i == 3)
                order.addChild(QStringLiteral("p:ns"), QStringLiteral("urn:x"));
            // Text stands beside elements here, where added indentation would change the content,
            // so both writers must agree on leaving it out.
            XmlNode mixed = order.addChild(QStringLiteral("mixed"));
            mixed.appendChild(d.createTextNode(QStringLiteral("text ")));
            mixed.addChild(QStringLiteral("b")).setText(QStringLiteral("bold"));
            mixed.addChild(QStringLiteral("c")).addChild(QStringLiteral("d"));
            mixed.appendChild(d.createTextNode(QStringLiteral(" tail")));
            // The same mixture with the element first: the text that rules out indentation comes
            // only after a child has been met.
            XmlNode tailFirst = order.addChild(QStringLiteral("elementfirst"));
            tailFirst.addChild(QStringLiteral("e"));
            tailFirst.appendChild(d.createTextNode(QStringLiteral("after")));
            // Three nested elements without text, where each level takes its own line and
            // indentation.
            order.addChild(QStringLiteral("rows")).addChild(QStringLiteral("row")).addChild(QStringLiteral("x"));
        }
        const QByteArray whole = d.saveToBytes();
        QBuffer parts;
        parts.open(QIODevice::WriteOnly);
        // Level 2 is the depth of an order in the whole save: the root is at 0, the section at 1.
        // A node written alone gets its indentation from this number.
        for (XmlNode n = section.firstChild(); n; n = n.nextSibling())
            ASSERT_TRUE(d.writeNodeTo(parts, n, 2)) << encoding;
        const QByteArray open = "\n\t<orders>\n";
        // The slice starts just after the line with the section's start tag and ends before the
        // tab of its end tag, which leaves exactly the lines of the orders.
        const qsizetype from = whole.indexOf(open) + open.size();
        const qsizetype to = whole.indexOf("\t</orders>");
        // If the start tag were not found, indexOf would give -1 and from would be one less than
        // the length of the tag text. This stops the test before a wrong slice is compared.
        ASSERT_GT(from, open.size());
        EXPECT_EQ(parts.data(), whole.mid(from, to - from)) << encoding;
    }
    // What the whole save refuses, so does the part; a device that takes
    // nothing gives false.
    XmlDocument d;
    d.setEncoding(QStringLiteral("ISO-8859-1"));
    d.setDocumentElement(d.createElement(QStringLiteral("r")));
    XmlNode bad = d.documentElement().addChild(QStringLiteral("a"));
    // The name without a code in ISO-8859-1 sits on a child, so the check has to cover the subtree
    // and not only the node passed in.
    bad.addChild(QString::fromUtf8("Ωμέγα"));
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    EXPECT_THROW(d.writeNodeTo(sink, bad, 1), XmlError);
    // A node that can be written, so that the false below comes from the device alone.
    XmlNode good = d.documentElement().addChild(QStringLiteral("b"));
    QBuffer closed;
    EXPECT_FALSE(d.writeNodeTo(closed, good, 1));
    XmlDocument other;
    // A document writes only nodes of its own; the same node went past this check with its own
    // document d.
    EXPECT_THROW(other.writeNodeTo(sink, good, 1), XmlError);
}

TEST(XmlDocument, AWholeDocumentWrittenToADeviceIsTheBytesOfItsSave)
{
    // One body with the cases where writers tend to differ: escapes and control characters in
    // attributes, an empty attribute, mixed content with text first and with the element first,
    // and a name beyond ASCII.
    const QByteArray body = "<root a=\"&quot;&lt;&amp;&gt; €Ω\" b=\"t&#9;n&#10;r&#13;\" c=\"\">"
                            "<order><namn>Åke &amp; &lt;Öberg&gt; 😀 \"x\" 'y'&#13;</namn>"
                            "<tom/><mixed>text <b>bold</b><c><d/></c> tail</mixed><ef><e/>after</ef></order>"
                            "<fält>åäö</fält></root>";
    QByteArray deep;
    // Seventy nested elements with a single text at the bottom, far deeper than the other cases.
    for (int i = 0; i < 70; ++i)
        deep += "<n>";
    deep += "x";
    for (int i = 0; i < 70; ++i)
        deep += "</n>";
    // The first cases vary the declaration around the same body. The later ones bring in nodes
    // beyond plain elements, attributes and text. The rule is the same for all of them: the
    // streamed bytes equal the saved ones.
    const struct {
        const char *what;
        QByteArray xml;
    } cases[] = {
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body},
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body},
        {"the encoding in small letters", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>" + body},
        {"Windows-1252", "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>" + body},
        {"no declared encoding", "<?xml version=\"1.0\"?>" + body},
        {"an empty document element", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><root/>"},
        {"deeper than the indentation goes", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + deep},
        {"standalone", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>" + body},
        {"a comment and an instruction beside the element",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!-- c --><?pi x?>" + body + "<!-- after -->"},
        {"a namespace", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><p:root xmlns:p=\"urn:x\"><p:a/></p:root>"},
        {"a comment inside", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><a/><!-- c --><b>t</b></root>"},
        {"CDATA", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><root><a><![CDATA[<x>]]></a></root>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XmlDocument d;
        // The text is decoded before it is loaded, and its declaration then settles the encoding
        // that both writers use.
        d.loadXml(QString::fromUtf8(c.xml));
        QBuffer written;
        written.open(QIODevice::WriteOnly);
        ASSERT_TRUE(d.writeTo(written));
        // Both forms come from the same document, so the comparison holds whatever the exact
        // layout is.
        EXPECT_EQ(written.data(), d.saveToBytes());
    }
    // A document made in place, as the exports make theirs.
    XmlDocument made;
    made.setEncoding(QStringLiteral("ISO-8859-1"));
    made.setDocumentElement(made.createElement(QStringLiteral("root")));
    XmlNode head = made.documentElement().addChild(QStringLiteral("head"));
    head.setAttribute(QStringLiteral("key"), QString::fromUtf8("\"<&> €Ω\t\n"));
    head.addChild(QStringLiteral("namn")).setText(QString::fromUtf8("Åke & <Öberg> 😀\r\nz"));
    made.documentElement().addChild(QStringLiteral("tom"));
    QBuffer written;
    written.open(QIODevice::WriteOnly);
    ASSERT_TRUE(made.writeTo(written));
    EXPECT_EQ(written.data(), made.saveToBytes());
    QBuffer closed;
    EXPECT_FALSE(made.writeTo(closed));
    // A name the encoding cannot hold is refused before a byte is written.
    made.documentElement().addChild(QString::fromUtf8("Ωμέγα"));
    QBuffer refused;
    refused.open(QIODevice::WriteOnly);
    EXPECT_THROW(made.writeTo(refused), XmlError);
    // A caller who catches the error can therefore still use the device, with no half document in
    // it.
    EXPECT_TRUE(refused.data().isEmpty());
}

TEST(XmlDocument, EncodingsTheLibraryCannotWriteFaithfullyAreRefusedOnSave)
{
    // A loose spelling of Latin-1 reads, but the library writes it only
    // through a last resort that drops a character without a code there and
    // breaks the markup after it.
    XmlDocument d;
    // The byte E5 is not valid UTF-8 before a "<", so reading å from it below shows that the loose
    // spelling was taken as Latin-1. The euro sign comes in as a reference.
    d.loadXml(QByteArray("<?xml version=\"1.0\" encoding=\"IS-O8859-1\"?>\n"
                         "<r><p>12,50 &#8364;</p><q>r\xe5</q></r>"));
    EXPECT_EQ(d.documentElement().firstChild().text(), QStringLiteral("12,50 €"));
    EXPECT_EQ(d.documentElement().lastChild().text(), QStringLiteral("rå"));
    EXPECT_THROW(d.saveToBytes(), XmlError);
    // The streamed form has to refuse as the whole save does, and with nothing sent.
    QBuffer device;
    device.open(QIODevice::WriteOnly);
    EXPECT_THROW(d.writeTo(device), XmlError);
    EXPECT_TRUE(device.data().isEmpty());

    // A spelling iconv knows is written whole.
    d.setEncoding(QStringLiteral("latin1"));
    XmlDocument back;
    back.loadXml(d.saveToBytes());
    EXPECT_EQ(back.documentElement().firstChild().text(), QStringLiteral("12,50 €"));
    EXPECT_EQ(back.documentElement().lastChild().text(), QStringLiteral("rå"));
}

TEST(XmlDocument, CommentsSurviveLoadAndCountAsChildren)
{
    XmlDocument d;
    d.load(kvltest::fixture(QStringLiteral("xml/with_comments.xml")));
    EXPECT_EQ(d.encoding(), QStringLiteral("ISO-8859-1"));
    const XmlNode bests = d.documentElement().firstChildElement(QStringLiteral("bests"));
    // White space between elements is not a child; the comment is.
    ASSERT_EQ(bests.childCount(), 3);
    EXPECT_EQ(bests.child(0).nodeType(), NodeType::Comment);
    EXPECT_EQ(bests.child(0).text(), QStringLiteral(" first purchase order follows "));
    EXPECT_EQ(bests.child(1).nodeType(), NodeType::Element);
    // An index past the end gives a null node and raises nothing, so a caller has to test for it.
    EXPECT_TRUE(bests.child(3).isNull());
    EXPECT_TRUE(d.xml().contains(QLatin1String("<!-- first purchase order follows -->")));

    // Attributes: present, present and empty, missing.
    const XmlNode b2 = bests.child(2);
    EXPECT_EQ(b2.attribute(QStringLiteral("key")), QStringLiteral("B2"));
    // attributeValue tells an empty attribute from a missing one. The optional is asserted before
    // it is read on the next line.
    ASSERT_TRUE(b2.attributeValue(QStringLiteral("empty")).has_value());
    EXPECT_TRUE(b2.attributeValue(QStringLiteral("empty"))->isEmpty());
    EXPECT_FALSE(b2.attributeValue(QStringLiteral("missing")).has_value());
    EXPECT_FALSE(b2.hasAttribute(QStringLiteral("missing")));
    EXPECT_TRUE(b2.hasAttribute(QStringLiteral("empty")));

    XmlDocument keep;
    // Set before the load, since white space between the elements is either kept or dropped as the
    // text is read.
    keep.setPreserveWhiteSpace(true);
    keep.load(kvltest::fixture(QStringLiteral("xml/with_comments.xml")));
    // The white-space texts now count as children as well, so positions taken under one setting do
    // not hold under the other.
    EXPECT_GT(keep.documentElement().firstChildElement(QStringLiteral("bests")).childCount(), 3);
}

TEST(XmlDocument, ParseErrorsCarryTheParserTextAndPosition)
{
    XmlDocument d;
    d.loadXml(QStringLiteral("<ok/>"));
    try {
        d.loadXml(QStringLiteral("<a>\n<b></a>"));
        FAIL() << "no error";
    } catch (const XmlParseError &e) {
        EXPECT_EQ(e.line(), 2);
        EXPECT_FALSE(e.reason().isEmpty());
        EXPECT_TRUE(e.message().contains(QLatin1String("rad 2")));
    }
    EXPECT_EQ(d.documentElement().nodeName(), QStringLiteral("ok")); // unchanged
    // An empty text is a parse error and does not give an empty document. A file that cannot be
    // opened raises the same type.
    EXPECT_THROW(d.loadXml(QString()), XmlParseError);
    EXPECT_THROW(d.load(QStringLiteral("/no/such/file.xml")), XmlParseError);
}

TEST(XmlDocument, TreeEditingKeepsNodesUsable)
{
    XmlDocument d = parsed("<root><a>x</a><b/><c/></root>");
    XmlNode root = d.documentElement();
    XmlNode a = root.firstChildElement(QStringLiteral("a"));
    XmlNode b = root.child(1);
    // Lookup heeds upper and lower case, and a null result equals a default-made node.
    EXPECT_EQ(root.firstChildElement(QStringLiteral("A")), XmlNode()); // exact name only

    root.removeChild(b);
    EXPECT_EQ(root.childCount(), 2);
    // A removed node has no parent but keeps its name and content for as long as a handle holds
    // it.
    EXPECT_TRUE(b.parentNode().isNull());
    EXPECT_EQ(b.nodeName(), QStringLiteral("b"));
    a.appendChild(b); // a removed node can be appended again
    EXPECT_EQ(b.parentNode(), a);
    // b now lies below a, which lies below root. Appending root to it would make the tree a ring
    // that no walk could leave.
    EXPECT_THROW(b.appendChild(root), XmlError); // an ancestor
    // removeChild takes direct children only; b is a grandchild of root by now.
    EXPECT_THROW(root.removeChild(b), XmlError); // not a child of root

    // Two text nodes appended one after the other stay two nodes.
    XmlNode t1 = d.createTextNode(QStringLiteral("1"));
    XmlNode t2 = d.createTextNode(QStringLiteral("2"));
    XmlNode c = root.firstChildElement(QStringLiteral("c"));
    c.appendChild(t1);
    EXPECT_EQ(c.childCount(), 1);
    // libxml2 by itself joins a text added after another and frees the added node, which would
    // leave t2 pointing at nothing. The two must therefore stay apart.
    c.appendChild(t2);
    EXPECT_EQ(c.childCount(), 2);
    EXPECT_EQ(c.child(1), t2);
    // Changes the second text only, so the element reads "1" and "3" together.
    t2.setText(QStringLiteral("3"));
    EXPECT_EQ(c.text(), QStringLiteral("13"));
    // setText on an element puts one new text in place of all its children. The old texts are
    // detached, not destroyed, as the handle t1 shows.
    c.setText(QStringLiteral("ny"));
    EXPECT_EQ(c.childCount(), 1);
    EXPECT_EQ(c.child(0).nodeType(), NodeType::Text);
    EXPECT_TRUE(t1.parentNode().isNull());

    // An attribute node added twice under the same name replaces the first.
    XmlNode k1 = d.createAttribute(QStringLiteral("vismakey"));
    k1.setText(QStringLiteral("1"));
    a.appendChild(k1);
    XmlNode k2 = d.createAttribute(QStringLiteral("vismakey"));
    k2.setText(QStringLiteral("2"));
    // Both nodes carry the same name, so the second takes the first one's place. k1 leaves the
    // element but keeps its own value.
    a.appendChild(k2);
    EXPECT_EQ(a.attributeCount(), 1);
    EXPECT_EQ(a.attribute(QStringLiteral("vismakey")), QStringLiteral("2"));
    EXPECT_EQ(k1.text(), QStringLiteral("1"));

    // Text of an element with mixed content: every text below it, in order.
    EXPECT_EQ(a.text(), QStringLiteral("x"));
    a.firstChildElement(QStringLiteral("b")).setText(QStringLiteral("y"));
    EXPECT_EQ(a.text(), QStringLiteral("xy"));

    // Replacing the document element: the old one leaves with its subtree.
    XmlNode fresh = d.createElement(QStringLiteral("vendrixport"));
    d.setDocumentElement(fresh);
    EXPECT_EQ(d.documentElement(), fresh);
    // The old root must not stay beside the new one, since a document has a single document
    // element.
    EXPECT_EQ(d.documentNode().childCount(), 1);
    EXPECT_EQ(a.text(), QStringLiteral("xy")); // still readable
    EXPECT_FALSE(d.xml().contains(QLatin1String("<root")));

    // Nodes outlive the handle that made them.
    XmlNode survivor;
    {
        XmlDocument tmp = parsed("<x><y>kvar</y></x>");
        // The handle is taken from a document that is then loaded anew and goes out of scope,
        // which puts the node to two tests at once.
        survivor = tmp.documentElement().firstChild();
        tmp.loadXml(QStringLiteral("<other/>"));
    }
    EXPECT_EQ(survivor.text(), QStringLiteral("kvar"));
    // Loading gave tmp another tree and did not clear the old one, so the survivor still finds its
    // own root x and not "other".
    EXPECT_EQ(survivor.ownerDocument().documentElement().nodeName(), QStringLiteral("x"));

    // Nodes of another document are refused.
    XmlDocument other;
    // The check is on the owner: the node is new and has no parent, but it was made by another
    // document.
    EXPECT_THROW(root.appendChild(other.createElement(QStringLiteral("z"))), XmlError);
}

// Removed nodes are freed once no handle refers into them; a handle to any
// node below a removed subtree keeps the whole subtree usable, namespaces
// declared above it included.
TEST(XmlDocument, RemovedSubtreesLiveAsLongAsAHandleReachesThem)
{
    XmlDocument d = parsed("<p:root xmlns:p=\"urn:p\"><p:a><p:b><p:c>x</p:c></p:b></p:a><keep/></p:root>");
    XmlNode c;
    {
        XmlNode root = d.documentElement();
        XmlNode a = root.firstChild();
        // The chain goes root, p:a, p:b, p:c. Only the handle to p:c outlives the block, two
        // levels below the node that is removed.
        c = a.firstChild().firstChild();
        root.removeChild(a);
    } // the handles to the root and to a are gone; c still reaches the subtree
    EXPECT_EQ(c.text(), QStringLiteral("x"));
    EXPECT_EQ(c.parentNode().parentNode().nodeName(), QStringLiteral("p:a"));
    // The old document element goes too (nothing refers to it any more).
    d.setDocumentElement(d.createElement(QStringLiteral("fresh")));
    EXPECT_EQ(c.namespaceUri(), QStringLiteral("urn:p"));
    // Written out alone, the subtree has to carry the declaration itself, or its prefix would mean
    // nothing.
    EXPECT_TRUE(c.parentNode().parentNode().xml().contains(QLatin1String("urn:p")));
    // The floating subtree can join the new tree.
    d.documentElement().appendChild(c.parentNode().parentNode());
    EXPECT_EQ(d.documentElement().text(), QStringLiteral("x"));
    // Rebuilt children by index after frees at reused addresses.
    XmlNode fresh = d.documentElement();
    for (int i = 0; i < 50; ++i) {
        // Emptying the element frees the three children of the last round, and the allocator may
        // hand the same addresses to the next three. A child list remembered by address alone
        // would then give stale nodes.
        fresh.setText(QString());
        for (int k = 0; k < 3; ++k)
            fresh.addChild(QStringLiteral("n%1").arg(k)).setText(QString::number(i));
        ASSERT_EQ(fresh.childCount(), 3);
        // Reads the last child before the first, so lookup by index is not only tried in rising
        // order.
        EXPECT_EQ(fresh.child(2).nodeName(), QStringLiteral("n2"));
        EXPECT_EQ(fresh.child(0).text(), QString::number(i));
    }
}

// A walk over the children gives what child(i) gives for each index of the
// start, also when the walk changes the children on the way.
TEST(XmlDocument, AWalkOverTheChildrenSeesThemAsChildByIndexDoes)
{
    // Each case changes the tree at a fixed index. The same function runs in both loops below, so
    // the walk and the indexed loop see the same changes at the same moment.
    const struct {
        const char *name;
        std::function<void(XmlNode &parent, const XmlNode &child, int i)> change;
    } cases[] = {
        {"nothing changed", [](XmlNode &, const XmlNode &, int) {}},
        {"the current one removed", [](XmlNode &p, const XmlNode &c, int i) { if (i == 1) p.removeChild(c); }},
        {"a later one removed", [](XmlNode &p, const XmlNode &, int i) { if (i == 0) p.removeChild(p.child(3)); }},
        {"one added", [](XmlNode &p, const XmlNode &, int i) { if (i == 2) p.addChild(QStringLiteral("new")); }},
        {"another list changed", [](XmlNode &p, const XmlNode &c, int i) {
             if (i == 0) p.parentNode().addChild(QStringLiteral("side"));
             if (c.isElement()) c.firstChild().setText(QStringLiteral("t"));
         }},
    };
    // The element s has six children: a at 0, the comment at 1, b at 2, the text x at 3, c at 4
    // and d at 5.
    const char *const xml = "<r><s><a>1</a><!--c--><b>2</b>x<c>3</c><d>4</d></s></r>";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // With elements only, the indices still count all the children, so an unchanged list gives
        // 0, 2, 4 and 5.
        for (const bool elementsOnly : {false, true}) {
            QStringList walked, indexed;
            XmlDocument one = parsed(xml);
            XmlNode s1 = one.documentElement().firstChild();
            // Removing the comment at index 1 moves b to that place, so the walk must go on with x
            // at 2 and pass over b, just as child(2) would.
            s1.forEachChild(
                [&](const XmlNode &child, int i) {
                    walked << QStringLiteral("%1 %2").arg(i).arg(child.nodeName());
                    c.change(s1, child, i);
                    return true;
                },
                elementsOnly);
            XmlDocument two = parsed(xml);
            XmlNode s2 = two.documentElement().firstChild();
            // The count is taken once, before any change. An element added at index 2 becomes
            // number 6 and is not visited.
            const int count = s2.childCount();
            for (int i = 0; i < count; ++i) {
                const XmlNode child = s2.child(i);
                // After a removal the last index has no child and gives a null node, which the
                // indexed loop passes over.
                if (child.isNull() || (elementsOnly && !child.isElement()))
                    continue;
                indexed << QStringLiteral("%1 %2").arg(i).arg(child.nodeName());
                c.change(s2, child, i);
            }
            EXPECT_EQ(walked, indexed);
            // The changes made on the way must have come out the same in both documents as well,
            // not just the list of visited nodes.
            EXPECT_EQ(one.xml(), two.xml());
        }
    }
    // fn stops the walk.
    int seen = 0;
    // The first call makes seen 1 and goes on; the second makes it 2 and returns false, so four of
    // the six children are never reached.
    parsed(xml).documentElement().firstChild().forEachChild([&](const XmlNode &, int) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
}

TEST(XmlDocument, NamespacesAndDeclarations)
{
    XmlDocument d;
    XmlNode root = d.createElement(QStringLiteral("p:root"), QStringLiteral("urn:x"));
    d.setDocumentElement(root);
    EXPECT_EQ(root.namespaceUri(), QStringLiteral("urn:x"));
    EXPECT_EQ(root.localName(), QStringLiteral("root"));
    EXPECT_EQ(root.nodeName(), QStringLiteral("p:root"));
    // Uses the prefix and the address already declared on the root; after saving and loading, the
    // child must still belong to that namespace.
    root.addChild(QStringLiteral("p:kid"), QStringLiteral("urn:x"));
    XmlDocument back;
    back.loadXml(d.saveToBytes());
    EXPECT_EQ(back.documentElement().firstChildElement(QStringLiteral("p:kid")).namespaceUri(),
              QStringLiteral("urn:x"));

    // A text's declared encoding is the one the document is saved in.
    XmlDocument latin;
    latin.loadXml(QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>å</r>"));
    EXPECT_EQ(latin.encoding(), QStringLiteral("ISO-8859-1"));
    // The letter went in as decoded text and comes out as the single byte E5, so it is the
    // declaration that chose the encoding.
    EXPECT_TRUE(latin.saveToBytes().contains("<r>\xe5</r>"));
}

// Child elements and attributes are found by their whole name (prefix,
// letters beyond ASCII, a name that only starts like another), and an
// element's text is all its text and CDATA, its comments left out.
TEST(XmlDocument, ChildrenAttributesAndTextsByName)
{
    // The names are chosen to be close to each other: fält and fältx, p:kid and kid, and two
    // attributes that differ only in the prefix.
    XmlDocument d =
        parsed("<r xmlns:p=\"urn:x\"><fält a=\"1\" p:a=\"2\">å</fält><fältx/><p:kid>k</p:kid><kid>plain</kid>"
               "<m>a<!--c-->b<![CDATA[<c>]]><i>d</i></m><e/><cd><![CDATA[x&y]]></cd></r>");
    const XmlNode r = d.documentElement();
    struct Case {
        const char *name;
        // An element that is there without text gives "", which the test keeps apart from one that
        // is not there.
        const char *text; // nullptr: no such child
    } cases[] = {{"fält", "å"},    {"fältx", ""},   {"fäl", nullptr}, {"p:kid", "k"}, {"kid", "plain"},
                 {"KID", nullptr}, {"m", "ab<c>d"}, {"e", ""},        {"cd", "x&y"},  {"", nullptr},
                 {"f\xc3\x83\xc2\xa4lt", nullptr}}; // the bytes of "fält" read as Latin-1
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // "m" reads as "ab<c>d": a, then b after the skipped comment, the CDATA as it stands, and
        // the text of the child i.
        const XmlNode child = r.firstChildElement(QString::fromUtf8(c.name));
        ASSERT_EQ(child.isNull(), c.text == nullptr);
        if (c.text) {
            EXPECT_EQ(child.text(), QString::fromUtf8(c.text));
        }
    }
    const XmlNode f = r.firstChildElement(QString::fromUtf8("fält"));
    EXPECT_EQ(f.attributeValue(QStringLiteral("a")), std::optional<QString>(QStringLiteral("1")));
    EXPECT_EQ(f.attributeValue(QStringLiteral("p:a")), std::optional<QString>(QStringLiteral("2")));
    EXPECT_FALSE(f.attributeValue(QStringLiteral("b")).has_value());

    // A set of names tells the same by index: the whole name, the first of
    // two equal names, never a name with a lone surrogate; a few names or
    // many alike.
    QStringList list{QString::fromUtf8("fält"), QStringLiteral("p:kid"), QStringLiteral("kid"),
                     QStringLiteral("kid"),     QStringLiteral("p:a"),   QString(QChar(0xD800)) + QStringLiteral("e"),
                     QStringLiteral("e")};
    // The first round uses the seven names as they are. The second adds twenty that match nothing
    // here, so the expected indices stay the same for a longer list.
    for (const int more : {0, 20}) {
        SCOPED_TRACE(more);
        for (int i = 0; i < more; ++i)
            list << QStringLiteral("n%1").arg(i);
        const XmlNameSet names(list);
        QList<int> found;
        for (XmlNode c = r.firstChild(); !c.isNull(); c = c.nextSibling())
            found << names.indexOf(c);
        // One entry for each child of r: fält is 0, fältx has none, p:kid is 1, kid gets 2 and not
        // its double 3, m has none, e is 6 and cd has none.
        EXPECT_EQ(found, (QList<int>{0, -1, 1, 2, -1, 6, -1}));
        // Attribute nodes are looked up by their whole name too: p:a is number 4, while the plain
        // a is not in the list.
        EXPECT_EQ(names.indexOf(f.attributeNode(QStringLiteral("p:a"))), 4);
        EXPECT_EQ(names.indexOf(f.attributeNode(QStringLiteral("a"))), -1);
        EXPECT_EQ(names.indexOf(f.firstChild()), -1) << "a text has no name";
        XmlNameSet::Found first;
        // Collects in one pass the first child for each listed name, as pairs of index and node.
        // Names without a child, such as p:a, give no pair.
        XmlNameSet(list).firstChildElements(d.documentElement(), first);
        QStringList texts;
        for (const auto &[name, child] : first)
            texts << QStringLiteral("%1=%2").arg(name).arg(child.text());
        EXPECT_EQ(texts, (QStringList{QString::fromUtf8("0=å"), "1=k", "2=plain", "6="}));
    }
    // A set without names finds nothing and answers -1 like the others.
    EXPECT_EQ(XmlNameSet().indexOf(f), -1);
}

// A row written from its texts is byte for byte the row the library writes
// for the same elements, in both encodings it is offered for: markup, a
// carriage return, Latin-1 letters, characters beyond Latin-1 (references
// there, a long run of them included) and a pair of surrogates; a text XML does not allow raises and
// writes nothing.
TEST(XmlDocument, TextElementsAreWrittenAsTheLibraryWritesTheirNodes)
{
    // The last text is 500 characters without a Latin-1 code followed by 300 ampersands. In
    // ISO-8859-1 that is 500 references of eight bytes and 300 of five, or 5,500 bytes from 800
    // characters.
    const QStringList texts = {QStringLiteral("plain"),
                               QStringLiteral("a<b>&c \"q\" 'a'"),
                               QStringLiteral("cr\r\nlf\ttab"),
                               QString(),
                               QStringLiteral("åäö É ÿ \u0080"),
                               QStringLiteral("€ Ω 中 \U0001F600 \uFFFD"),
                               QString(500, QChar(0xFFFD)) + QString(300, QLatin1Char('&'))};
    for (const char *encoding : {"UTF-8", "ISO-8859-1"}) {
        SCOPED_TRACE(encoding);
        XmlDocument d;
        d.loadXml(QByteArray("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?><root><rows/></root>");
        // A caller has to ask this first; the direct form is offered for certain encodings only.
        ASSERT_TRUE(d.writesTextElements());
        XmlNode row = d.documentElement().firstChild().addChild(QStringLiteral("row"));
        QList<QByteArray> names;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // The fifth column gets a name beyond ASCII. Names are passed as UTF-8 bytes, so in
            // ISO-8859-1 this one has to be converted.
            const QString name = i == 4 ? QStringLiteral("fält") : QStringLiteral("c%1").arg(i);
            row.addChild(name).setText(texts[i]);
            names << name.toUtf8();
        }
        // Level 2 is the row's real depth and 3 is not. Both writers must take the indentation
        // from the argument and not from the tree.
        for (int level : {2, 3}) {
            QBuffer expected, written;
            expected.open(QIODevice::WriteOnly);
            written.open(QIODevice::WriteOnly);
            // The expected bytes come from the nodes themselves, so the test needs no fixed copy
            // of the library's format.
            ASSERT_TRUE(d.writeNodeTo(expected, row, level));
            ASSERT_TRUE(d.writeTextElementTo(written, "row", names, texts, level));
            EXPECT_EQ(written.data(), expected.data());
        }
        QBuffer refused;
        refused.open(QIODevice::WriteOnly);
        // A good text comes first in each row, so a writer that sent the columns one after the
        // other would have put out c0 before it met the bad one.
        for (const QString &bad :
             {QStringLiteral("a\u0001b"), QString(QChar(0xD800)) + QStringLiteral("x"), QStringLiteral("\uFFFE")})
            EXPECT_THROW(d.writeTextElementTo(refused, "row", {"c0", "c1"}, {QStringLiteral("ok"), bad}, 2), XmlError);
        EXPECT_TRUE(refused.data().isEmpty());
    }
}

// A save the file system cannot take (here a file size limit, as a full disk
// would) fails and leaves the file as it was, never empty or cut.
TEST(XmlDocumentSave, AWriteThatFailsLeavesTheFileAsItWas)
{
    XmlDocument d;
    d.setDocumentElement(d.createElement(QStringLiteral("r")));
    // Fifty rows of eighteen characters are at least 900 bytes, far over the limit of 100 set
    // below.
    for (int i = 0; i < 50; ++i)
        d.documentElement().addChild(QStringLiteral("row")).setText(QStringLiteral("some text of a row"));
    const QString out = kvltest::makeTempDir() + QStringLiteral("/out.xml");
    // Written before the limit is set, and short, so that a replaced or cut file is easy to tell
    // from the old one.
    kvltest::writeFile(out, "<old/>");

    struct sigaction ignore {
    }, before{};
    // By default, going over the file size limit raises a signal that ends the process. Ignored,
    // it lets the write fail with an error the save can report.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &before);
    rlimit limit{}, saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    limit.rlim_cur = 100;
    // The hard limit is kept as it was. A process without privileges could not raise it again, and
    // the old limit has to come back after the save.
    limit.rlim_max = saved.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool raised = false;
    try {
        // The error is caught here so that the limit and the signal handling are put back before
        // the checks run. Otherwise every later write to a file in this process would meet the
        // limit as well.
        d.save(out);
    } catch (const XmlError &) {
        raised = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &before, nullptr);

    EXPECT_TRUE(raised);
    EXPECT_EQ(kvltest::readFile(out), QByteArray("<old/>"));
    // The folder must hold the target alone, with no partly written file next to it.
    EXPECT_EQ(QDir(QFileInfo(out).absolutePath()).entryList(QDir::Files), QStringList({"out.xml"}));
}
