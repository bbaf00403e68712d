// The account plan: the accounts and profit centres of one booking year and
// every project of the company.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progresssink.h"
#include "erp/adkdataset.h"
#include "export/exportrecord.h"
#include "export/fieldelements.h"
#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "platform/dataset/field.h"
#include "platform/win/convert.h"

#include <QScopeGuard>

#include <cmath>

TAdkDataSet *TDMExport::ADKBokfAar() { return ownDataSet(m_bokfAar, "ADKBokfAar", atBokforingsar, asBokforingsar); }

TAdkDataSet *TDMExport::ADKKonto() { return ownDataSet(m_konto, "ADKKonto", atKonto, asKontonr); }

TAdkDataSet *TDMExport::ADKProfitCentres()
{
    return ownDataSet(m_profitCentres, "ADKProfitCentres", atResultatenheter, asResultatenhet);
}

namespace {

// Every record of the table as its local rows, from the first.
void readAll(TAdkDataSet &ds)
{
    if (!ds.Active())
        ds.MakeOpen();
    // Emptying first keeps rows of an earlier run from mixing with the new ones.
    ds.EmptyDataSet();
    ds.FetchAllNow(false);
    ds.First();
}

void showYear(TAdkDataSet &ds, const QString &id)
{
    // The filter outlives this call, so it holds its own copy of id. Field 0 is the booking year's
    // id in the accounts and profit centres alike; First then moves to the first row that passes.
    ds.SetFilter(
        [id](TClientDataSet &row) { return static_cast<TAdkDataSet &>(row).FieldByAdkIndex(0)->AsString() == id; });
    ds.SetFiltered(true);
    ds.First();
}

void closeUnfiltered(TAdkDataSet &ds)
{
    // The dataset may be used again after this run, so a year filter left on would hide the rows
    // of other years.
    ds.Close();
    ds.SetFiltered(false);
    ds.SetFilter({});
}

} // namespace

void TDMExport::writeAccountPlan(const QString &year)
{
    TAdkDataSet &years = *ADKBokfAar();
    TAdkDataSet &accounts = *ADKKonto();
    TAdkDataSet &centres = *ADKProfitCentres();
    TAdkDataSet &projects = *Main()->ADKProjekt;
    bool openedProjects = false;

    TActiveExportDocument active(XMLDocument1);
    // Runs on the early return and on exceptions too. Nothing may leave it: an exception escaping
    // a scope guard's destructor would end the program, hence the catch of everything.
    const auto finish = qScopeGuard([&] {
        // Logged only: closing must not hide the failure that ended the run.
        try {
            closeUnfiltered(centres);
            projects.SetFiltered(false);
            projects.SetFilter({});
            // The project table belongs to the main module, so it is closed only if this run
            // opened it.
            if (openedProjects)
                projects.Close();
            closeUnfiltered(accounts);
        } catch (...) {
            AppLogger()->LogError(QStringLiteral("Kontoplanens tabeller kunde inte stängas: ")
                                  + messageOf(std::current_exception()));
        }
    });

    xml::XmlDocument &document = XMLDocument1.Document();
    createDefaultNodes(document);

    // Read once, so that the tests of start and end use the same moment for every year row.
    const TDateTime now = Clock();
    TDateTime first = now;
    TDateTime second = now;
    QString id;
    readAll(years);
    if (year.trimmed().isEmpty()) {
        // The year that contains the present moment: it starts before now
        // and ends after it. Its end is a date: the year holds the whole of
        // its last day.
        for (; !years.Eof(); years.Next()) {
            const TDateTime start = years.FieldByAdkIndex(1)->AsDateTime();
            const TDateTime end = years.FieldByAdkIndex(2)->AsDateTime();
            // In day numbers, an end of 45657 with now at 45657.6 gives 45658 > 45657.6, so the
            // last day still matches at any hour.
            if (start < now && std::floor(end) + 1 > now) {
                id = years.FieldByAdkIndex(0)->AsString();
                first = start;
                second = end;
                break;
            }
        }
    } else {
        id = year.trimmed();
        for (; !years.Eof(); years.Next()) {
            if (years.FieldByAdkIndex(0)->AsString() == year) {
                id = years.FieldByAdkIndex(0)->AsString();
                first = years.FieldByAdkIndex(1)->AsDateTime();
                second = years.FieldByAdkIndex(2)->AsDateTime();
                break;
            }
        }
    }
    if (id.isEmpty()) {
        // No file is written in this case, but the guard above still resets the tables.
        Progress()->reportError(QStringLiteral("Inget bokföringsår för dagens datum"), level::Error);
        return;
    }

    readAll(accounts);
    showYear(accounts, id);
    readAll(centres);
    showYear(centres, id);
    // Must come before readAll, which would open the table itself and so leave the flag false and
    // the table open afterwards.
    if (!projects.Active()) {
        projects.MakeOpen();
        openedProjects = true;
    }
    readAll(projects);

    NodeAccounting.setAttribute(QStringLiteral("DateFrom"), win::DateToStr(first));
    NodeAccounting.setAttribute(QStringLiteral("DateTo"), win::DateToStr(second));
    // Writes one element per row of ds, named after the field map it uses. The key is field 1,
    // since field 0 of accounts and profit centres is the year. The year filter limits the walk
    // for those two; none is set on the projects.
    auto records = [&](TAdkDataSet &ds, xml::XmlNode section, const QString &name) {
        const QList<TConstantsTable::Row> map = Main()->constRows(name);
        const TAdkExportRecord record(ds);
        for (ds.First(); !ds.Eof(); ds.Next()) {
            xml::XmlNode element = section.addChild(name);
            element.setAttribute(QStringLiteral("key"), ds.FieldByAdkIndex(1)->AsString());
            MapFieldElements(document, element, name, map, record, TFieldCreate::ByParent, TFieldText::LoggedRetry);
        }
    };
    records(accounts, NodeAccounting, QStringLiteral("atKonto"));
    records(centres, NodeProfitCentres, QStringLiteral("atResEnh"));
    records(projects, NodeProjects, QStringLiteral("atProjekt"));

    const QString name = generateAccountingYearFile();
    saveExportFile(name);
}
