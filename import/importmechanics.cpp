#include "import/importmechanics.h"

#include "erp/adkdataset.h"
#include "import/importprogress.h"
#include "import/keytable.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoquery.h"
#include "platform/sql/databaseerror.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/exception.h"
#include "platform/xml/xmldocument.h"

#include <exception>

namespace importframe {

// ---- Sections ----------------------------------------------------------

xml::XmlNode Section(const xml::XmlDocument &doc, const QString &name)
{
    const xml::XmlNode root = doc.documentElement();
    if (root.isNull())
        return {};
    return root.firstChildElement(name);
}

void ForEachChild(const xml::XmlNode &parent, const std::function<bool(const xml::XmlNode &, int)> &fn)
{
    if (parent.isNull())
        return;
    const int count = parent.childCount();
    for (int i = 0; i < count; ++i) {
        const xml::XmlNode child = parent.child(i);
        // Comments and stray text between the records are no records.
        if (child.isNull() || !child.isElement())
            continue;
        if (!fn(child, i))
            return;
    }
}

QString TrimmedAttribute(const xml::XmlNode &node, const QString &name)
{
    return node.attribute(name).trimmed();
}

// ---- Settings ----------------------------------------------------------

int SettingInt(TClientDataSet *table, const char *field, const QString &failText)
{
    try {
        if (!table || !table->Active())
            throw Exception(QStringLiteral("Inställningarna är inte inlästa"));
        return table->FieldByName(QLatin1String(field))->AsInteger();
    } catch (const std::exception &) {
        if (failText.isEmpty())
            throw;
        throw Exception(failText);
    }
}

bool SettingBool(TClientDataSet *table, const char *field)
{
    if (!table || !table->Active())
        throw Exception(QStringLiteral("Inställningarna är inte inlästa"));
    return table->FieldByName(QLatin1String(field))->AsBoolean();
}

QString SettingText(TClientDataSet *table, const char *field)
{
    if (!table || !table->Active())
        throw Exception(QStringLiteral("Inställningarna är inte inlästa"));
    return table->FieldByName(QLatin1String(field))->AsString();
}

// ---- Existence options ---------------------------------------------------

QString invalidOptionText()
{
    return QStringLiteral("Ogiltligt alternativ");
}

TExistDecision DecideExistence(bool found, int onExist, int onDoesNotExist, const QString &existsMessage,
                               const QString &doesNotExistMessage)
{
    const int option = found ? onExist : onDoesNotExist;
    switch (option) {
    case 0:
        return TExistDecision::Proceed;
    case 1:
        return TExistDecision::Skip;
    case 2:
        throw Exception(found ? existsMessage : doesNotExistMessage);
    default:
        throw Exception(invalidOptionText());
    }
}

// ---- Finders -------------------------------------------------------------

void DefaultParameters(sql::TParameters &params, const QString &key)
{
    for (int i = 0; i < params.Count(); ++i)
        params[i].Value = QVariant();
    if (params.Count() == 0)
        return;
    sql::TParameter &first = params[0];
    if (first.DataType == sql::TFieldType::Integer || first.DataType == sql::TFieldType::LargeInt) {
        bool ok = false;
        const qlonglong n = key.trimmed().toLongLong(&ok);
        if (!ok)
            throw Exception(QStringLiteral("'%1' är inte ett giltigt heltal").arg(key));
        first.Value = n;
    } else {
        first.Value = key;
    }
}

namespace {

TFindResult registerSearch(const TFinder &f, const QString &key)
{
    if (!f.dataset)
        throw Exception(QStringLiteral("Ingen tabell att söka i"));
    TAdkDataSet &ds = *f.dataset;
    TFindResult result;
    // The sort order goes back to the kind's own also when the search fails.
    struct Restore {
        TAdkDataSet &ds;
        TAdkSortOrder order;
        ~Restore()
        {
            try {
                ds.SetAdkSortOrder(order);
            } catch (...) {
                // Leaving the sort order is not worth a second error.
            }
        }
    } restore{ds, f.restoreSortOrder != asIngen ? f.restoreSortOrder : ds.AdkSortOrder()};
    // Settings keep sort orders as signed 8-bit numbers; the ordinal is the low byte.
    ds.SetAdkSortOrder(static_cast<TAdkSortOrder>(f.sortOrder & 0xFF));
    if (ds.AdkNavFind(key, true, true)) {
        result.found = true;
        result.number = ds.FieldByAdkIndex(0)->AsString();
    }
    return result;
}

TFindResult sqlSearch(const TFinder &f, const QString &key)
{
    const QString text = f.sql.trimmed();
    if (text.isEmpty())
        throw Exception(f.noSqlText);
    if (!f.query)
        throw Exception(QStringLiteral("Ingen SQL-fråga att söka med"));
    sql::TADOQuery &q = *f.query;
    struct Closer {
        sql::TADOQuery &q;
        ~Closer() { q.Close(); }
    } closer{q};
    q.Close();
    q.SetSQL(text);
    if (f.fillParameters)
        f.fillParameters(q.Parameters, key);
    else
        DefaultParameters(q.Parameters, key);
    q.Open();
    TFindResult result;
    if (q.RecordCount() > 0) {
        result.found = true;
        if (f.resultColumn.isEmpty())
            result.number = q.Fields(0).AsString().trimmed();
        else
            result.number = q.FieldByName(f.resultColumn).AsString().trimmed();
    }
    return result;
}

} // namespace

TFindResult Find(const TFinder &finder, const QString &key)
{
    if (finder.mode == 0)
        return registerSearch(finder, key);
    if (finder.mode != 1 && !finder.unknownModeText.isEmpty())
        throw Exception(finder.unknownModeText + QString::number(finder.mode));
    return sqlSearch(finder, key);
}

// ---- Field mapping -------------------------------------------------------

void MapElement(const QList<TConstantsTable::Row> &rows, const xml::XmlNode &source, TAdkDataSet &target,
                const TMapOptions &options)
{
    // The catalogue gives the last field index; the table has one field more.
    const int fieldCount = target.GetAdkFieldCount(target.AdkTable()) + 1;
    for (const TConstantsTable::Row &row : rows) {
        const int index = row.constValue;
        if (index < 0 || index >= fieldCount)
            continue;
        const xml::XmlNode child = source.firstChildElement(row.constTitle);
        if (child.isNull())
            continue;
        if (options.skipReadOnly && target.IsFieldReadOnly(index))
            continue;
        if (options.rule && options.rule(index, child))
            continue;
        // Fields of a type the dataset does not hold have no dataset field.
        TField *field = target.FindFieldByAdkIndex(index);
        if (!field)
            continue;
        field->SetAsString(child.text());
    }
}

void RequireFits(TAdkDataSet &target, int index, const QString &text)
{
    TField *field = target.FindFieldByAdkIndex(index);
    if (!field || (field->DataType() != ftString && field->DataType() != ftWideString) || field->Size() <= 0)
        return;
    // The ERP holds Windows-1252 text; any other character would arrive as '?'.
    if (!win::isAnsiRepresentable(text))
        throw Exception(QStringLiteral("Texten för fältet %1 innehåller tecken som Visma inte kan lagra")
                            .arg(field->DisplayName()));
    if (text.size() > field->Size())
        throw Exception(QStringLiteral("Texten är för lång för fältet %1 (%2 tecken, högst %3)")
                            .arg(field->DisplayName())
                            .arg(text.size())
                            .arg(field->Size()));
}

// ---- References ----------------------------------------------------------

void SetChildText(const xml::XmlNode &node, const QString &name, const QString &text)
{
    xml::XmlNode parent = node;
    xml::XmlNode child = parent.firstChildElement(name);
    if (child.isNull())
        child = parent.addChild(name);
    child.setText(text);
}

QString ResolveReference(TClientDataSet &keyTable, const xml::XmlNode &node, const QString &attribute,
                         const QString &fieldElement, const QString &notFoundText, bool *present)
{
    const std::optional<QString> value = node.attributeValue(attribute);
    if (present)
        *present = value.has_value();
    if (!value)
        return QString();
    bool found = false;
    const QString number = keytable::VismaValue(keyTable, value->trimmed(), &found);
    if (!found)
        throw Exception(notFoundText);
    if (!fieldElement.isEmpty())
        SetChildText(node, fieldElement, number);
    return number;
}

// ---- Table precondition --------------------------------------------------

QString notAvailableText(const QString &word)
{
    return QStringLiteral("Tabellen ") + word
        + QStringLiteral(" är inte tillgänglig för denna programversionen av Visma Administration/Förening.");
}

void RequireOpen(TAdkDataSet *dataset, const QString &word)
{
    if (dataset && dataset->MadeOpen())
        return;
    if (dataset && dataset->AdkTableAvailible())
        throw Exception(QStringLiteral("Tabellen ") + word + QStringLiteral(" är inte öppen. "));
    throw Exception(notAvailableText(word));
}

// ---- Run frame -----------------------------------------------------------

QString CurrentExceptionMessage()
{
    try {
        throw;
    } catch (const Exception &e) {
        return e.message();
    } catch (const xml::XmlError &e) {
        return e.message();
    } catch (const sql::EDatabaseError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Okänt fel");
    }
}

QString errorForKeyText(const QString &key, const QString &message)
{
    return QStringLiteral("Ett fel uppstod för key [%1]: %2").arg(key, message);
}

bool RunImport(TImportProgress &progress, const xml::XmlDocument &doc, const TImportRun &run,
               const std::function<void(const xml::XmlNode &, int)> &perDocument)
{
    bool result = true;
    if (run.phaseHeader)
        progress.nextEvent(run.title, run.image);
    TNestedEvent event(progress, run.title);
    try {
        if (doc.documentElement().isNull()) {
            if (run.noRootText.isEmpty())
                return true;
            progress.reportError(run.noRootText, level::Error);
            return false;
        }
        const xml::XmlNode section = Section(doc, run.section);
        if (section.isNull()) {
            if (!run.missingSectionText.isEmpty())
                progress.reportError(run.missingSectionText, level::Info);
            return true;
        }
        if (section.childCount() == 0) {
            if (!run.emptySectionText.isEmpty())
                progress.reportError(run.emptySectionText, level::Info);
            return true;
        }
        progress.setEventCount(section.childCount());
        ForEachChild(section, [&](const xml::XmlNode &node, int index) {
            try {
                perDocument(node, index);
            } catch (...) {
                const QString message = CurrentExceptionMessage();
                // The document's own error is the one to report.
                for (TAdkDataSet *ds : run.cancelOnError) {
                    if (ds)
                        CancelQuietly(*ds);
                }
                result = false;
                if (run.errorContinue < 0)
                    throw Exception(message);
                const QString text = errorForKeyText(run.documentKey ? run.documentKey(node) : QString(), message);
                if (run.errorContinue == 1) {
                    progress.reportError(text, level::Error);
                    return true;
                }
                throw Exception(text);
            }
            return true;
        });
    } catch (...) {
        progress.reportError(CurrentExceptionMessage(), level::Error);
        result = false;
    }
    return result;
}

// ---- Register records ----------------------------------------------------

TRegisterStep PrepareRegisterRecord(TImportProgress &progress, const TRegisterKind &kind, const xml::XmlNode &node)
{
    TRegisterStep step;
    const std::optional<QString> attr = node.attributeValue(QStringLiteral("key"));
    if (!attr)
        throw Exception(kind.noKeyText);
    step.key = attr->trimmed();
    if (step.key.isEmpty() && !kind.emptyKeyText.isEmpty())
        throw Exception(kind.emptyKeyText);
    step.option = RegisteredOption(*kind.keyTable, step.key, kind.notRegisteredText);
    if (step.option != QLatin1String("autocreate") && kind.search)
        step.found = kind.search(step.key, node);
    if (!kind.eventText.isEmpty())
        progress.addEventItem(kind.eventText + step.key, false);
    const TExistDecision decision = DecideExistence(step.found, kind.onExist, kind.onDoesNotExist,
                                                    kind.existsText + step.key, kind.doesNotExistText + step.key);
    if (decision == TExistDecision::Skip)
        step.action = TRegisterAction::Skip;
    else if (step.option == QLatin1String("noedit"))
        step.action = TRegisterAction::ResolveOnly;
    else
        step.action = TRegisterAction::Write;
    return step;
}

void CancelQuietly(TAdkDataSet &ds)
{
    try {
        if (ds.Active())
            ds.Cancel();
    } catch (...) {
    }
}

TMapOptions FittingMapOptions(TAdkDataSet &ds, bool skipReadOnly)
{
    TMapOptions o;
    o.skipReadOnly = skipReadOnly;
    o.rule = [&ds](int index, const xml::XmlNode &child) {
        RequireFits(ds, index, child.text());
        return false;
    };
    return o;
}

TFilterOff::~TFilterOff()
{
    if (table)
        table->SetFiltered(false);
}

QString RegisteredOption(TClientDataSet &keyTable, const QString &key, const QString &notRegisteredText)
{
    bool registered = false;
    const QString option = keytable::Option(keyTable, key, &registered).toLower();
    if (!registered)
        throw Exception(notRegisteredText + key + QStringLiteral("]bland registrerade nycklar"));
    return option;
}

bool EditOrAppend(TImportProgress &progress, TAdkDataSet &ds, const QString &existing, TAdkSortOrder sortOrder,
                  bool emptyFirst)
{
    if (existing.isEmpty()) {
        ds.Append();
        progress.reportError(QStringLiteral("Lägger till "), level::Detail);
        return false;
    }
    ds.SetAdkSortOrder(sortOrder);
    if (emptyFirst)
        ds.EmptyDataSet();
    if (!ds.AdkNavFind(existing, true, true))
        throw Exception(QStringLiteral("Hittade inte nyckel ") + existing);
    ds.Edit();
    return true;
}

} // namespace importframe
