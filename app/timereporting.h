#pragma once
// What the program sends to the time-reporting database: the database and
// user lists of its settings page, the customer search by organisation
// number, the id reservation and the customer writes of the customer import.
// Values always travel as bound parameters.
#include <QList>
#include <QString>
#include <QStringList>

namespace sql {
class TADOConnection;
}

namespace TimeReporting {

inline constexpr const char *kListDatabases = "select * from master..sysdatabases";
inline constexpr const char *kListProgramUsers =
    "select Signature, ProgramUserId, (Firstname +' ' + Name) as Descr from ProgramUser order by Signature;";
inline constexpr const char *kFindCustomer =
    "select * from customer where RTrim( Replace(Customer.OrganisationNo,'-','')) = :paramDashlessOrgnr";
inline constexpr const char *kIncrementId = "update Id set LastId =  (select max(id.LastId)+1 as LastId from id  )";
inline constexpr const char *kReadId = "select id.LastId from id;";
inline constexpr const char *kUpdateCustomerName =
    "update Customer set CustomerName = :CustomerName where CustomerId = :CustomerId";
inline constexpr const char *kInsertCustomer =
    "insert into Customer (CustomerId, CustomerNo, ProgramUserId, CustomerName, OrganisationNo) "
    "values (:CustomerId, :CustomerNo, :ProgramUserId, :CustomerName, :OrganisationNo)";

struct ProgramUser {
    QString signature;
    int programUserId = 0;
    QString descr;
};

struct Customer {
    int customerId = 0;
    QString customerNo;
    int programUserId = 0;
    QString customerName;
    QString organisationNo;
};

// The first column of each row of the server's database list.
QStringList ListDatabases(sql::TADOConnection &connection);
QList<ProgramUser> ListProgramUsers(sql::TADOConnection &connection);
// Customers whose organisation number, without dashes and trailing blanks,
// equals the given one.
QList<Customer> FindCustomers(sql::TADOConnection &connection, const QString &dashlessOrgNr);
// Increments and reads LastId in one transaction; rolls back and raises on
// failure.
int ReserveId(sql::TADOConnection &connection);
void UpdateCustomerName(sql::TADOConnection &connection, int customerId, const QString &name);
void InsertCustomer(sql::TADOConnection &connection, const Customer &customer);

} // namespace TimeReporting
