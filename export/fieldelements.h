#pragma once
// The field-element mapping: for an element name N, every constants-table
// row of N (in const_value order) becomes one child element of the parent,
// named by const_title, whose text is the source record's field const_value.
// The builders differ only in how they guard creation and text; the
// variants are below.
#include "app/constantstable.h"
#include "platform/xml/xmldocument.h"

#include <QList>
#include <QString>

class TExportRecord;
class TMainDM;

// How the child element is created.
enum class TFieldCreate {
    Unguarded,    // a failure leaves the mapping as it is
    NamedFailure, // "Failed to create node with name: %s" (the caught text is dropped)
    RowGuard,     // each row guarded: "Fel vid rad : " + name + " " + the caught text
    ByParent,     // created by the parent's add-child: appended before its text is set
};

// How the text is set.
enum class TFieldText {
    Unguarded,     // a failure leaves the mapping as it is
    LoggedRetry,   // raw value; on failure one log line, then the stripped value
    StrippedFirst, // stripped value; on failure the log line, then the stripped value again
    DropElement,   // raw value; on failure the element is left out silently
};

// The mapping over the given constants rows (those of N, in the order they
// are to be written). Children are appended after the parent's existing ones.
void MapFieldElements(xml::XmlDocument &doc, xml::XmlNode parent, const QString &elementName,
                      const QList<TConstantsTable::Row> &rows, const TExportRecord &source, TFieldCreate create,
                      TFieldText text);

// The same over the rows of N in main's constants table.
void MapFieldElements(const TMainDM &main, xml::XmlDocument &doc, xml::XmlNode parent, const QString &elementName,
                      const TExportRecord &source, TFieldCreate create, TFieldText text);

// The log line of a rejected value: Fel i N, "value" (length = n).
QString FieldValueLogLine(const QString &elementName, const QString &value);
