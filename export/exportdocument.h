#pragma once
// The one XML document every export builds (XMLDocument1): switched active
// by a writer before it builds anything (a fresh document, ISO-8859-1) and
// inactive again when the writer ends, so no document survives one run.
// Saved files are indented one tab per level.
#include "platform/xml/xmldocument.h"

#include <QString>

class TExportDocument {
public:
    bool Active() const { return m_active; }
    // Active: a new, empty document in ISO-8859-1. Inactive: the document is dropped.
    void SetActive(bool active);
    // The document; raises when the document is not active.
    xml::XmlDocument &Document();
    void SaveToFile(const QString &fileName);

private:
    bool m_active = false;
    xml::XmlDocument m_doc;
};

// Switches the document active for the life of the guard.
class TActiveExportDocument {
public:
    explicit TActiveExportDocument(TExportDocument &doc) : m_doc(doc) { m_doc.SetActive(true); }
    ~TActiveExportDocument() { m_doc.SetActive(false); }
    TActiveExportDocument(const TActiveExportDocument &) = delete;
    TActiveExportDocument &operator=(const TActiveExportDocument &) = delete;

private:
    TExportDocument &m_doc;
};
