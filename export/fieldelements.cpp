/*
 * Builds child elements of an XML parent from one source record, a constants row at a time:
 * const_title names the element and const_value picks the field. MapFieldElements runs the rows in
 * order and hands each to mapRow, which first tries to append name and text in one go and
 * otherwise goes through createChild and setValue. The two enum arguments decide whether a bad
 * name or text stops the mapping, is logged and retried, or costs just that element. Children
 * already appended stay in the parent when a later row throws.
 */
#include "export/fieldelements.h"

#include "app/maindm.h"
#include "export/exportrecord.h"
#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "platform/win/exception.h"

QString FieldValueLogLine(const QString &elementName, const QString &value)
{
    return QStringLiteral("Fel i %1, \"%2\" (length = %3)").arg(elementName, value).arg(value.size());
}

namespace {

xml::XmlNode createChild(xml::XmlDocument &doc, xml::XmlNode &parent, const QString &name, TFieldCreate create)
{
    // Who attaches the result depends on the variant: ByParent returns an element already in the
    // parent, the others a detached one. RowGuard needs nothing here because its guard lies around
    // mapRow.
    switch (create) {
    case TFieldCreate::NamedFailure: try { return doc.createElement(name);
        } catch (const std::exception &) {
            throw Exception(QStringLiteral("Failed to create node with name: %1").arg(name));
        }
    case TFieldCreate::ByParent: return parent.addChild(name);
    case TFieldCreate::Unguarded:
    case TFieldCreate::RowGuard: break;
    }
    return doc.createElement(name);
}

// Sets the text; false when the element is to be left out.
bool setValue(xml::XmlNode &element, const QString &elementName, const TExportRecord &source, int index,
              TFieldText text)
{
    const QString raw = source.text(index);
    switch (text) {
    case TFieldText::Unguarded: element.setText(raw); return true;
    case TFieldText::LoggedRetry: try { element.setText(raw);
        } catch (const std::exception &) {
            AppLogger()->LogError(FieldValueLogLine(elementName, raw));
            // This second try is outside the guard, so a text still rejected after stripping
            // throws to the caller.
            element.setText(TMainDM::StripCharsInSet2(source.text(index)));
        }
        return true;
    case TFieldText::StrippedFirst: try { element.setText(TMainDM::StripCharsInSet2(raw));
        } catch (const std::exception &) {
            AppLogger()->LogError(FieldValueLogLine(elementName, raw));
            element.setText(TMainDM::StripCharsInSet2(source.text(index)));
        }
        return true;
    // Just an XmlError leaves the element out; any other exception still propagates.
    case TFieldText::DropElement: try { element.setText(raw);
        } catch (const xml::XmlError &) {
            return false;
        }
        return true;
    }
    return true;
}

void mapRow(xml::XmlDocument &doc, xml::XmlNode &parent, const QString &elementName, const TConstantsTable::Row &row,
            const TExportRecord &source, TFieldCreate create, TFieldText text)
{
    // A valid name and text are appended at once (the name is checked
    // there); what fails goes the guarded way below, which reports it as
    // the variant says.
    if (create != TFieldCreate::ByParent) {
        const QString raw = source.text(row.constValue);
        if (parent.tryAppendTextElement(row.constTitle,
                                        text == TFieldText::StrippedFirst ? TMainDM::StripCharsInSet2(raw) : raw))
            return;
    }
    xml::XmlNode element = createChild(doc, parent, row.constTitle, create);
    if (!setValue(element, elementName, source, row.constValue, text)) {
        // Here the element was attached at creation, so dropping it means detaching it; in the
        // other variants it never reached the parent.
        if (create == TFieldCreate::ByParent)
            parent.removeChild(element);
        return;
    }
    // Attached last, so that an exception from setValue leaves no half-filled child behind.
    if (create != TFieldCreate::ByParent)
        parent.appendChild(element);
}

} // namespace

void MapFieldElements(xml::XmlDocument &doc, xml::XmlNode parent, const QString &elementName,
                      const QList<TConstantsTable::Row> &rows, const TExportRecord &source, TFieldCreate create,
                      TFieldText text)
{
    for (const TConstantsTable::Row &row : rows) {
        if (create != TFieldCreate::RowGuard) {
            mapRow(doc, parent, elementName, row, source, create, text);
            continue;
        }
        try {
            mapRow(doc, parent, elementName, row, source, create, text);
        } catch (const std::exception &e) {
            // The message carries the element name shared by the rows, not the const_title of the
            // row that failed.
            throw Exception(QStringLiteral("Fel vid rad : ") + elementName + QLatin1Char(' ') + messageOf(e));
        }
    }
}

void MapFieldElements(const TMainDM &main, xml::XmlDocument &doc, xml::XmlNode parent, const QString &elementName,
                      const TExportRecord &source, TFieldCreate create, TFieldText text)
{
    MapFieldElements(doc, parent, elementName, main.constRows(elementName), source, create, text);
}
