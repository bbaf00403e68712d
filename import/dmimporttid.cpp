// The customers of the loaded file in the time-reporting database: a check
// that every customer was written into the ERP, and the import that renames
// or creates each one there, matched by organisation number.
#include "app/maindm.h"
#include "app/settingvalue.h"
#include "app/timereporting.h"
#include "erp/adkdataset.h"
#include "import/dmimport.h"
#include "import/keytable.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoconnection.h"
#include "platform/sql/adoquery.h"
#include "platform/win/exception.h"

namespace {

// Both positions are read from the customer row that AdkNavFind has just moved to, so they mean
// nothing before a successful search.
constexpr int kCustomerName = 1;
constexpr int kOrganisationNumber = 25;

// Increments and reads the last id in one transaction of the time-reporting
// database; any failure after the start is rolled back.
int reserveTidId(sql::TADOConnection &connection)
{
    // Stands outside the try: if the start itself fails there is no transaction to roll back, and
    // its exception goes on unchanged.
    connection.BeginTrans();
    try {
        // The increment comes before the read, so the id returned is the raised one; swapped, the
        // caller would get the id before it.
        connection.Execute(QString::fromLatin1(TimeReporting::kIncrementId));
        sql::TADOQuery q(&connection);
        q.SetSQL(QString::fromLatin1(TimeReporting::kReadId));
        q.Open();
        // Thrown inside the try, so a missing row undoes the increment as well.
        if (q.Eof())
            throw Exception(QStringLiteral("Rervering misslyckades. Inget ID:nr"));
        const int id = q.Fields(0).AsInteger();
        q.Close();
        connection.CommitTrans();
        return id;
    } catch (...) {
        const QString message = importframe::CurrentExceptionMessage();
        try {
            connection.RollbackTrans();
        } catch (...) {
            // The reservation's own failure is the one to raise.
        }
        throw Exception(QStringLiteral("Performed rollback") + message);
    }
}

} // namespace

// A customer without a key attribute makes the result false and the loop goes on to report others;
// an unregistered key or a blank ERP number throws instead. The callback returns true even for a
// bad customer, so the verdict travels in result.
bool TDMImport::TID_CheckCustomers()
{
    TProgressSink &progress = *Progress();
    if (!settingBool(Main()->CDSTidPrefs, "TIDActivated", Missing::Throw{})) {
        progress.reportError(QStringLiteral("Tid import ej aktiverad"), level::Warning);
        return true;
    }
    bool result = true;
    TNestedEvent event(progress, QStringLiteral("Visma TID: Kontrollerar kunder"));
    const xml::XmlNode section = importframe::Section(XMLDocument1, QStringLiteral("customers"));
    // A file without a customers section passes the check.
    if (section.isNull())
        return true;
    importframe::ForEachNode(section, [&](const xml::XmlNode &node, int i) {
        progress.addEventItem(QStringLiteral("Kund: [") + QString::number(i) + QLatin1Char(']'), false);
        if (node.isNull() || node.isComment())
            return true;
        const std::optional<QString> attr = node.attributeValue(QStringLiteral("key"));
        // Only an absent attribute is caught here; key="" goes on to the table look-up with an
        // empty key.
        if (!attr) {
            result = false;
            progress.reportError(QStringLiteral("Kund saknar nyckelattribut"), level::Error);
            return true;
        }
        const QString key = attr->trimmed();
        // The import that follows needs the customer's ERP number, not only its key.
        bool found = false;
        const QString number = keytable::VismaValue(*ValidCustomerKyes, key, &found);
        if (!found || number.trimmed().isEmpty())
            throw Exception(QStringLiteral("Nyckelvärdet har inte importerats till Visma: %1").arg(key));
        return true;
    });
    return result;
}

// Each customer goes from file key to ERP number, from there to the ERP row, and by that row's
// organisation number to the time-reporting database. Unlike the check, a missing key throws here.
bool TDMImport::TID_ImportCustomers()
{
    TMainDM *main = Main();
    if (!settingBool(main->CDSTidPrefs, "TIDActivated", Missing::Throw{}))
        return true;
    TProgressSink &progress = *Progress();
    importframe::TImportRun run;
    run.section = QStringLiteral("customers");
    run.title = QStringLiteral("Visma Tid: Importerar kunder");
    run.image = 4;
    run.missingSectionText = QStringLiteral("Ingen kundtag i denna fil");
    run.emptySectionText = QStringLiteral("Visma Tid: Inga kunder att importera");
    TAdkDataSet &customers = *main->AdkKunder;
    // Read once ahead of the run, so a failure to read it comes before any customer is written.
    const int defaultUser = settingInt(main->CDSTidPrefs, "TIDDefaultUserId", Missing::Throw{});
    return importframe::RunImport(progress, XMLDocument1, run, [&](const xml::XmlNode &node, int) {
        const std::optional<QString> attr = node.attributeValue(QStringLiteral("key"));
        if (!attr)
            throw Exception(
                QStringLiteral("Fanns ingen nyckel på denna kund, omöjligt scenario om ingen modifierat trädet"));
        const QString key = attr->trimmed();
        if (key.isEmpty())
            throw Exception(QStringLiteral("Nyckeln för kunden är tom!"));
        bool registered = false;
        // The flag tells an unknown key from a registered one with an empty number, which the next
        // test stops before it reaches the search.
        const QString number = keytable::VismaValue(*ValidCustomerKyes, key, &registered);
        if (!registered)
            throw Exception(QStringLiteral("Kunde inte hitta kund med nyckel [") + key
                            + QStringLiteral("]bland registrerade nycklar"));
        customers.SetAdkSortOrder(asKundnr);
        if (number.isEmpty() || !customers.AdkNavFind(number, true, true))
            throw Exception(QStringLiteral("Kunde inte hitta kundnr: ") + number);
        const QString name = customers.FieldByAdkIndex(kCustomerName)->AsString();
        // "123456-7890 " becomes "1234567890"; this stripped form is both searched for and
        // inserted, so the two must stay alike.
        const QString orgnr =
            customers.FieldByAdkIndex(kOrganisationNumber)->AsString().remove(QLatin1Char('-')).trimmed();
        // Without an organisation number there is nothing to match by: an
        // empty number would match any customer that lacks one too.
        if (orgnr.isEmpty()) {
            progress.reportError(
                QStringLiteral("Kund %1 saknar organisationsnummer, skrivs inte till Visma Tid").arg(number),
                level::Warning);
            return;
        }

        // Connects only once the customer is known to be writable: one skipped above needs no
        // database.
        main->connectVismaTid(false);
        sql::TADOConnection &tid = *main->VismaTidConnection;
        QList<TimeReporting::Customer> found;
        try {
            found = TimeReporting::FindCustomers(tid, orgnr);
        } catch (...) {
            throw Exception(QStringLiteral("TidKunder:: SQL Error: %1").arg(importframe::CurrentExceptionMessage()));
        }
        // When several customers share the organisation number, only the first is renamed.
        if (!found.isEmpty()) {
            TimeReporting::UpdateCustomerName(tid, found.first().customerId, name);
        } else {
            // The reservation is committed before the insert, so a failed insert leaves a gap in
            // the ids, and the reserved id is not handed back.
            const int id = reserveTidId(tid);
            progress.reportError(QStringLiteral("Reserverade id: %1").arg(id), level::Info);
            TimeReporting::InsertCustomer(tid, {id, number, defaultUser, name, orgnr});
        }
        progress.addEventItem(QStringLiteral("Kundnr/nyckel : ") + key, false);
    });
}
