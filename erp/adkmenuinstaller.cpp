/*
 * Adds, updates and removes entries in an XML menu file through an in-memory document. Installing
 * and removing follow the same path: the file is parsed anew, group and item are looked up by name
 * and text, the tree is changed and the whole document is written back. Afterwards m_active is
 * cleared, so the next lookup reads the file again instead of relying on the tree. Load and save
 * errors reach the caller as Exception with a Swedish text.
 */
#include "erp/adkmenuinstaller.h"

#include "foundation/exceptiontext.h"
#include "foundation/winutil.h"
#include "platform/win/exception.h"
#include "platform/xml/xmlerror.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kRoot = QStringLiteral("DynamicMenuSetup");
const QString kMenu = QStringLiteral("Menu");
const QString kItem = QStringLiteral("MenuItem");
const QString kEncoding = QStringLiteral("ISO-8859-1");

// Both spellings of the element name count as an item when searching; new items are written as
// kItem.
bool isItem(const xml::XmlNode &n)
{
    return n.isElement() && (n.nodeName() == kItem || n.nodeName() == QLatin1String("Menuitem"));
}

// A missing attribute never equals anything.
bool attributeEquals(const xml::XmlNode &n, const QString &name, const QString &value)
{
    const auto v = n.attributeValue(name);
    return v && *v == value;
}

} // namespace

TAdkMenuInstaller::TAdkMenuInstaller() = default;
TAdkMenuInstaller::~TAdkMenuInstaller() = default;

// When no such file exists the name is only stored, and a document loaded earlier stays in place.
void TAdkMenuInstaller::SetMenuFileName(const QString &fileName)
{
    m_menuFile = fileName;
    if (!fileName.isEmpty() && QFileInfo(fileName).isFile())
        loadMenuFile(fileName);
}

QString TAdkMenuInstaller::FindIntegrationFile()
{
    const QString folder =
        QDir(GetCommonAppDataFolder()).filePath(QStringLiteral("SPCS/SPCS Administration/Gemensamma filer"));
    // Only the folder is tested, so the returned path may name a file that does not exist yet;
    // loadMenuFile then starts an empty document.
    if (!QFileInfo(folder).isDir())
        return QString();
    return QDir(folder).filePath(QStringLiteral("DynamicMenu.xml"));
}

QString TAdkMenuInstaller::AskForFilename() const { return FilePicker ? FilePicker() : QString(); }

void TAdkMenuInstaller::loadMenuFile(const QString &fileName)
{
    if (!m_doc)
        m_doc = std::make_unique<xml::XmlDocument>();
    if (QFileInfo(fileName).isFile()) {
        // Cleared before parsing and set again only at the end: after a failed load m_doc still
        // holds the former tree, but ensureActive will not accept it and reads again.
        m_active = false;
        try {
            xml::XmlDocument fresh;
            fresh.setPreserveWhiteSpace(true);
            fresh.load(fileName);
            *m_doc = fresh;
        } catch (const std::exception &e) {
            throw Exception(QStringLiteral("Kunde inte ladda in integrationsmeny: %1").arg(messageOf(e)));
        }
        m_docFile = fileName;
    } else {
        *m_doc = xml::XmlDocument();
        m_doc->setEncoding(kEncoding);
        m_docFile.clear();
    }
    m_active = true;
}

void TAdkMenuInstaller::saveMenuFile(const QString &fileName)
{
    try {
        m_doc->save(fileName);
    } catch (const std::exception &e) {
        throw Exception(QStringLiteral("Misslyckades att spara resultat: %1").arg(messageOf(e)));
    }
    m_docFile = fileName;
}

void TAdkMenuInstaller::ensureActive()
{
    if (m_active)
        return;
    // An empty m_docFile, or a file that is gone by now, gives a new empty document here.
    loadMenuFile(m_docFile);
}

xml::XmlNode TAdkMenuInstaller::findParent()
{
    ensureActive();
    xml::XmlNode root = m_doc->documentElement();
    // An empty document gets its root even for a mere lookup. A missing group is left to
    // updateMenu, so that CheckIfPresent can report the entry as absent.
    if (root.isNull()) {
        root = m_doc->createElement(kRoot);
        m_doc->setDocumentElement(root);
    }
    if (Category.isEmpty())
        return root;
    for (xml::XmlNode n = root.firstChild(); !n.isNull(); n = n.nextSibling())
        if (n.isElement() && n.nodeName() == kMenu && n.attribute(QStringLiteral("Name")) == Category)
            return n;
    return xml::XmlNode();
}

xml::XmlNode TAdkMenuInstaller::findItem(const xml::XmlNode &parent) const
{
    for (xml::XmlNode n = parent.firstChild(); !n.isNull(); n = n.nextSibling())
        if (isItem(n) && n.text() == Title)
            return n;
    return xml::XmlNode();
}

bool TAdkMenuInstaller::CheckIfPresent()
{
    if (!m_doc)
        return false;
    const xml::XmlNode parent = findParent();
    return !parent.isNull() && !findItem(parent).isNull();
}

void TAdkMenuInstaller::updateMenu(Change change)
{
    xml::XmlNode parent = findParent();
    switch (change) {
    case Change::RemoveGroup:
        // With an empty Category the parent is the root itself, which must not be removed.
        if (!Category.isEmpty() && !parent.isNull() && attributeEquals(parent, QStringLiteral("meta_company"), Company))
            parent.parentNode().removeChild(parent);
        return;
    case Change::RemoveItem: {
        if (parent.isNull())
            return;
        const xml::XmlNode item = findItem(parent);
        // The title alone does not decide: an item with the same text but other owner tags stays.
        if (!item.isNull() && attributeEquals(item, QStringLiteral("meta_app"), ApplicationName)
            && attributeEquals(item, QStringLiteral("meta_company"), Company))
            parent.removeChild(item);
        return;
    }
    case Change::Install: break;
    }
    if (parent.isNull()) {
        parent = m_doc->documentElement().addChild(kMenu);
        parent.setAttribute(QStringLiteral("Name"), Category);
        if (!Company.isEmpty())
            parent.setAttribute(QStringLiteral("meta_company"), Company);
    }
    xml::XmlNode item = findItem(parent);
    // Reusing the item with the same Title makes a repeated install an update instead of a
    // duplicate.
    if (item.isNull())
        item = parent.addChild(kItem);
    item.setText(Title);
    item.setAttribute(QStringLiteral("Path"), Command);
    item.setAttribute(QStringLiteral("Parameters"), Parameters);
    item.setAttribute(QStringLiteral("meta_app"), ApplicationName.isEmpty() ? Title : ApplicationName);
    if (!Company.isEmpty())
        item.setAttribute(QStringLiteral("meta_company"), Company);
}

void TAdkMenuInstaller::InstallToVismaIntegrationMenu(const QString &fileName)
{
    loadMenuFile(fileName);
    updateMenu(Change::Install);
    saveMenuFile(fileName);
    m_active = false;
}

void TAdkMenuInstaller::RemoveFromVismaIntegrationMenu(const QString &fileName, bool removeSubMenu)
{
    loadMenuFile(fileName);
    updateMenu(removeSubMenu ? Change::RemoveGroup : Change::RemoveItem);
    saveMenuFile(fileName);
    m_active = false;
}
