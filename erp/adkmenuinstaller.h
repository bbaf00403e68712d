#pragma once
// Our entries in the ERP's integration menu: the ERP reads them from
// "DynamicMenu.xml" in its shared-files folder. The installer adds or
// updates one entry, removes it again (only when it carries our owner tags)
// or removes our whole menu group, and tells whether an entry is there.
// Every change reads the file afresh and writes it whole, so what others
// wrote in between survives; every other element and attribute is kept.
#include "platform/xml/xmldocument.h"
#include "platform/xml/xmlnode.h"

#include <QString>
#include <functional>
#include <memory>

class TAdkMenuInstaller {
public:
    TAdkMenuInstaller();
    ~TAdkMenuInstaller();

    QString Command;         // attribute Path
    QString Title;           // the item's text; identifies it within its group
    QString Category;        // the group's Name; empty: items directly below the root
    QString ApplicationName; // attribute meta_app (the Title when empty)
    QString Parameters;      // attribute Parameters
    QString Company;         // attribute meta_company, written only when set

    const QString &MenuFileName() const { return m_menuFile; }
    // Stores the name and loads the file when it exists.
    void SetMenuFileName(const QString &fileName);

    // <common application data>/SPCS/SPCS Administration/Gemensamma filer/
    // DynamicMenu.xml, when that folder exists; empty otherwise.
    static QString FindIntegrationFile();
    // The file picked by the operator; empty when cancelled or when no
    // picker is installed.
    QString AskForFilename() const;
    std::function<QString()> FilePicker;

    // Whether the loaded document holds the entry Title in the group Category.
    bool CheckIfPresent();
    void InstallToVismaIntegrationMenu(const QString &fileName);
    void RemoveFromVismaIntegrationMenu(const QString &fileName, bool removeSubMenu);

private:
    void loadMenuFile(const QString &fileName);
    void saveMenuFile(const QString &fileName);
    enum class Change { Install, RemoveItem, RemoveGroup };
    void updateMenu(Change change);
    // The parent of the items (root or group), null when the group is missing.
    xml::XmlNode findParent();
    xml::XmlNode findItem(const xml::XmlNode &parent) const;
    void ensureActive();

    std::unique_ptr<xml::XmlDocument> m_doc;
    QString m_docFile; // the file the document was read from (empty: new)
    bool m_active = false;
    QString m_menuFile;
};
