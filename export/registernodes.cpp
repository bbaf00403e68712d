// Register records (customers, articles, suppliers, the company settings)
// and package-article component records of the export document.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progresssink.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "export/exportrecord.h"
#include "export/fieldelements.h"
#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/field.h"

#include <QScopeGuard>

namespace {

// Blanks and control characters off both ends.
QString trimmedKey(const QString &s)
{
    // The range b to e excludes e. For a blank, "A1" and a tab, b stops at 1 and e at 3, which
    // gives "A1". A string of blanks only leaves b equal to e and gives an empty key. Unlike
    // QString::trimmed, this also strips control characters such as 0x01 and keeps a no-break
    // space.
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

void startProgress(TProgressSink &progress, bool show, int count)
{
    // With show false the count of the surrounding export stays in force, so a nested step does
    // not restart its progress.
    if (show)
        progress.setEventCount(count);
}

void stepProgress(TProgressSink &progress, bool show)
{
    if (show)
        progress.StepIt();
}

} // namespace

// Looks up each key of the selection in table and adds one element per record found under parent.
// An empty selection returns before the progress count is touched.
void TDMExport::createRegisterNodes(xml::XmlNode parent, TClientDataSet &selection, const QString &tableName,
                                    TAdkDataSet &table, bool showProgress)
{
    // Other tables get no key attribute; the atLeverantorer elements of ExportSuppliers are an
    // example.
    const bool withKey = tableName == QLatin1String("atKunder") || tableName == QLatin1String("atArtiklar");
    if (selection.IsEmpty())
        return;
    xml::XmlDocument &document = XMLDocument1.Document();
    const QList<TConstantsTable::Row> map = Main()->constRows(tableName);
    // Made once for the whole walk: it reads the row the table stands on, so each find below
    // changes what it delivers.
    const TAdkExportRecord record(table);
    selection.First();
    startProgress(*Progress(), showProgress, selection.RecordCount());
    for (; !selection.Eof(); selection.Next()) {
        stepProgress(*Progress(), showProgress);
        // A key without a record adds no element. Its progress step is already taken, so the steps
        // still add up to the count.
        if (!table.AdkNavFind(selection.Fields(0)->AsString().trimmed(), true, true))
            continue;
        xml::XmlNode element = parent.addChild(tableName);
        if (withKey)
            element.setAttribute(QStringLiteral("key"), table.FieldByAdkIndex(0)->AsString());
        MapFieldElements(document, element, tableName, map, record, TFieldCreate::ByParent, TFieldText::LoggedRetry);
    }
}

void TDMExport::createCompanyDataNodes(xml::XmlNode parent, const QString &tableName, TAdkDataSet &table,
                                       bool showProgress)
{
    xml::XmlDocument &document = XMLDocument1.Document();
    // The settings table has one record; it is read when nothing holds it yet.
    if (table.IsEmpty())
        table.AdkNavFirst(false);
    const QList<TConstantsTable::Row> map = Main()->constRows(tableName);
    const TAdkExportRecord record(table);
    startProgress(*Progress(), showProgress, table.RecordCount());
    for (table.First(); !table.Eof(); table.Next()) {
        stepProgress(*Progress(), showProgress);
        xml::XmlNode element = parent.addChild(tableName);
        MapFieldElements(document, element, tableName, map, record, TFieldCreate::ByParent, TFieldText::LoggedRetry);
    }
}

// Adds to the article list the components of the packages in it. The list grows while it is
// walked, so a component appended behind the current row is visited too and its own components are
// added in turn.
void TDMExport::addPackageComponents(TClientDataSet &list)
{
    // Both are saved because a client dataset is ordered by field names or by a named index, and
    // setting one clears the other; the guard therefore puts back only one of them. It runs on
    // every way out, including the early return when the setting is off.
    const QString indexFields = list.IndexFieldNames();
    const QString indexName = list.IndexName();
    TAdkDataSet &packages = *Main()->AdkPaketArtiklar;
    const auto restore = qScopeGuard([&] {
        // Logged only: restoring the order must not hide the failure that
        // ended the walk.
        try {
            if (!indexFields.isEmpty())
                list.SetIndexFieldNames(indexFields);
            else if (!indexName.isEmpty())
                list.SetIndexName(indexName);
            packages.SetFiltered(false);
        } catch (...) {
            AppLogger()->LogError(QStringLiteral("Artikellistans ordning kunde inte återställas: ")
                                  + messageOf(std::current_exception()));
        }
    });

    // Comes before the setting is checked, so with INCLUDE_PACKAGE_ARTICLES off the package table
    // is left empty.
    packages.EmptyDataSet();
    if (!settingBool(Main()->CDSExportArticlesPrefs, "INCLUDE_PACKAGE_ARTICLES", Missing::Default{}))
        return;
    packages.FetchAllNow(false);
    list.First();
    // Clears any earlier condition before filtering is switched on, so that it cannot hide rows
    // before the loop sets its own.
    packages.SetFilter({});
    packages.SetFiltered(true);
    for (; !list.Eof(); list.Next()) {
        const QString package = trimmedKey(list.Fields(0)->AsString());
        // The key is captured by value because the dataset keeps the filter after this turn's
        // variable is gone. The comparison is exact, and only the list's side has been trimmed.
        packages.SetFilter([package](TClientDataSet &ds) {
            return static_cast<TAdkDataSet &>(ds).FieldByAdkIndex(0)->AsString() == package;
        });
        for (packages.First(); !packages.Eof(); packages.Next()) {
            const QString component = packages.FieldByAdkIndex(1)->AsString();
            if (component.isEmpty())
                continue;
            // Locate and Append both move the list's cursor, so the walk would otherwise go on
            // from the component's row instead of the package's.
            const TBookmark here = list.GetBookmark();
            // Keeps each article once in the list and also ends cycles: if A contains B and B
            // contains A, B is appended for A, and when B is visited A is already there.
            if (!list.Locate(QStringLiteral("artnr"), component)) {
                list.Append();
                list.Fields(0)->SetAsString(component);
                list.Post();
            }
            list.GotoBookmark(here); // raises "Invalid bookmark" when the row is gone
        }
    }
}

// Writes one element per component row of each listed article; an article that is no package adds
// nothing. The rows of a package must lie next to each other in the current order of packages,
// since the walk stops at the first row of another article.
void TDMExport::createPackageArticleNodes(xml::XmlNode parent, TClientDataSet &list, const QString &elementName,
                                          TAdkDataSet &packages, bool showProgress)
{
    if (list.IsEmpty())
        return;
    xml::XmlDocument &document = XMLDocument1.Document();
    list.First();
    startProgress(*Progress(), showProgress, list.RecordCount());
    const QList<TConstantsTable::Row> map = Main()->constRows(elementName);
    const TAdkExportRecord record(packages);
    for (; !list.Eof(); list.Next()) {
        stepProgress(*Progress(), showProgress);
        const QString article = trimmedKey(list.Fields(0)->AsString());
        bool more = packages.AdkNavFind(article, true, true);
        while (more) {
            xml::XmlNode element = parent.addChild(elementName);
            MapFieldElements(document, element, elementName, map, record, TFieldCreate::ByParent,
                             TFieldText::Unguarded);
            // The field is read only once the move has succeeded and a row is there. With rows P1,
            // P1, P2 and article P1, two elements are written and the step to P2 ends the loop.
            more = packages.AdkNavNext(false) && !packages.Eof() && packages.FieldByAdkIndex(0)->AsString() == article;
        }
    }
}
