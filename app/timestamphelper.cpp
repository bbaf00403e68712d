#include "app/timestamphelper.h"

#include "foundation/exceptiontext.h"
#include "platform/win/convert.h"
#include "platform/win/exception.h"
#include "platform/win/ownfile.h"
#include "platform/xml/xmldocument.h"
#include "platform/xml/xmlnode.h"

#include <QFile>
#include <QFileInfo>

const QString TTimestampHelper::kExportedElement = QStringLiteral("kvarnlink.exported");

namespace {

const QString kRoot = QStringLiteral("vendrixportprefs");
TTimestampListener *g_listener = nullptr;

// The store is the program's own file: written only as itself, never
// through a link planted at it or at its lock. The caller holds the lock.
QString folderOf(const QString &filename) { return QFileInfo(filename).absolutePath(); }

void writeBytes(const QString &filename, const QByteArray &bytes)
{
    QString error;
    if (!win::replaceOwnFile(filename, bytes, folderOf(filename), &error))
        throw Exception(error);
}

// The store loaded; raises with the file's name when it cannot be read.
xml::XmlDocument load(const QString &filename)
{
    xml::XmlDocument doc;
    try {
        doc.load(filename);
    } catch (const std::exception &e) {
        throw Exception(QStringLiteral("%1 är skadad: %2").arg(filename, messageOf(e)));
    }
    return doc;
}

// The child elements of parent named name, in order.
QList<xml::XmlNode> elements(const xml::XmlNode &parent, const QString &name)
{
    QList<xml::XmlNode> out;
    for (xml::XmlNode n = parent.firstChild(); n; n = n.nextSibling())
        if (n.isElement() && n.nodeName() == name)
            out.append(n);
    return out;
}

xml::XmlNode exportedOf(const xml::XmlNode &root, const QString &title)
{
    for (const xml::XmlNode &n : elements(root, TTimestampHelper::kExportedElement))
        if (n.attribute(QStringLiteral("name")) == title)
            return n;
    return {};
}

// A stored time in either decimal form: the store holds no thousands
// separators, so a comma and a point can only be the decimal separator, and
// a store written under other formats reads the same.
TDateTime number(const QString &filename, const QString &text)
{
    QString c = text.trimmed();
    c.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = c.toDouble(&ok);
    if (!ok || c.isEmpty())
        throw Exception(QStringLiteral("%1 är skadad: \"%2\" är ingen tidpunkt").arg(filename, text));
    return value;
}

// The form the store's own attributes use, whatever the formats: a point
// and up to 15 significant digits.
QString formatFree(TDateTime value) { return QString::number(value, 'g', 15); }

// The damaged store moved aside under a name no earlier copy has.
void keepAside(const QString &filename)
{
    QString error;
    if (!win::checkOwnFile(filename, folderOf(filename), &error))
        throw Exception(error);
    QString aside = filename + QStringLiteral(".damaged");
    for (int n = 1; QFileInfo::exists(aside); ++n)
        aside = filename + QStringLiteral(".damaged.%1").arg(n);
    if (!QFile::rename(filename, aside))
        throw Exception(QStringLiteral("%1 är skadad och kan inte flyttas undan").arg(filename));
}

QByteArray newFileBytes()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><vendrixportprefs/>\n");
}

} // namespace

void SetTimestampListener(TTimestampListener *listener) { g_listener = listener; }
TTimestampListener *TimestampListener() { return g_listener; }

void TTimestampHelper::CreateNewFile(const QString &filename)
{
    QString error;
    if (!win::saveOwnFile(filename, newFileBytes(), folderOf(filename), &error))
        throw Exception(error);
}

TDateTime TTimestampHelper::GetLastTimeStamp(const QString &filename, const QString &title, TDateTime defValue)
{
    if (!QFileInfo(filename).isFile())
        return defValue;
    const xml::XmlDocument doc = load(filename);
    const xml::XmlNode root = doc.documentElement();
    if (root.isNull())
        return defValue;
    const xml::XmlNode item = root.firstChildElement(title);
    if (item.isNull())
        return defValue;
    // The text, which a hand may have changed; the attribute only when the
    // text cannot be read.
    try {
        return number(filename, item.text());
    } catch (const std::exception &) {
        const QString value = item.attribute(QStringLiteral("value"));
        if (value.isEmpty())
            throw;
        return number(filename, value);
    }
}

TExportedDocuments TTimestampHelper::GetExported(const QString &filename, const QString &title)
{
    TExportedDocuments out;
    if (!QFileInfo(filename).isFile())
        return out;
    const xml::XmlDocument doc = load(filename);
    const xml::XmlNode root = doc.documentElement();
    const xml::XmlNode set = root ? exportedOf(root, title) : xml::XmlNode();
    if (!set)
        return out;
    out.at = number(filename, set.attribute(QStringLiteral("at")));
    for (const xml::XmlNode &d : elements(set, QStringLiteral("doc")))
        out.documents.append(
            {d.attribute(QStringLiteral("key")), number(filename, d.attribute(QStringLiteral("changed")))});
    return out;
}

void TTimestampHelper::SaveTimeStamp(const QString &filename, const QString &title, TDateTime aValue,
                                     const TExportedDocuments &exported)
{
    if (title == kExportedElement)
        throw Exception(QStringLiteral("Namnet %1 är reserverat").arg(title));
    // Two programs sharing the store take turns, so neither loses the other's save.
    const win::OwnFileLock lock(filename + QStringLiteral(".lock"), folderOf(filename), 10000);
    if (!lock.locked())
        throw Exception(lock.busy() ? QStringLiteral("%1 används av ett annat program").arg(filename) : lock.error());
    QString error;
    if (!win::checkOwnFile(filename, folderOf(filename), &error))
        throw Exception(error);
    xml::XmlDocument doc;
    if (QFileInfo::exists(filename)) {
        try {
            doc.load(filename);
        } catch (const std::exception &) {
            keepAside(filename);
            doc = xml::XmlDocument();
        }
    }
    if (!QFileInfo::exists(filename)) {
        writeBytes(filename, newFileBytes());
        doc.load(filename);
    }
    xml::XmlNode root = doc.documentElement();
    if (root.isNull()) {
        root = doc.createElement(kRoot);
        doc.setDocumentElement(root);
    }
    // The time exactly as found: a later one could pass a change made in
    // the same second as the newest one the lookup saw. The element's text
    // keeps the current decimal form, which other readers of the store
    // expect; the attribute "value" holds it in a form free of formats.
    const QString text = win::FloatToStr(aValue);
    xml::XmlNode item = root.firstChildElement(title);
    if (item.isNull()) {
        item = doc.createElement(title);
        item.setText(text);
        root.appendChild(item);
    } else if (item.text() != text) {
        item.setText(text);
    }
    item.setAttribute(QStringLiteral("value"), formatFree(aValue));
    xml::XmlNode set = exportedOf(root, title);
    if (set)
        root.removeChild(set);
    if (!exported.documents.isEmpty()) {
        set = doc.createElement(kExportedElement);
        set.setAttribute(QStringLiteral("name"), title);
        set.setAttribute(QStringLiteral("at"), formatFree(aValue));
        for (const TExportedDocuments::Document &d : exported.documents) {
            xml::XmlNode e = set.addChild(QStringLiteral("doc"));
            e.setAttribute(QStringLiteral("key"), d.key);
            e.setAttribute(QStringLiteral("changed"), formatFree(d.changed));
        }
        root.appendChild(set);
    }
    writeBytes(filename, doc.saveToBytes());
}
