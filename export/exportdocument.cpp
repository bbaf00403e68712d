/*
 * Starts from an empty XML document at each switch, on or off, and refuses both access and saving
 * while it is inactive.
 */
#include "export/exportdocument.h"

#include "platform/win/exception.h"

void TExportDocument::SetActive(bool active)
{
    m_doc = xml::XmlDocument();
    if (active)
        m_doc.setEncoding(QStringLiteral("ISO-8859-1"));
    m_active = active;
}

xml::XmlDocument &TExportDocument::Document()
{
    if (!m_active)
        throw Exception(QStringLiteral("XMLDocument1: dokumentet är inte aktivt"));
    return m_doc;
}

void TExportDocument::SaveToFile(const QString &fileName) { Document().save(fileName); }
