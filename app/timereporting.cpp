/*
 * Runs the statements declared in the header on a connection the caller supplies. The reads open a
 * query and copy its rows into Qt lists, so the results outlive the query; an empty result gives
 * an empty list. The writes go through a command with parameters bound by name. Only ReserveId
 * opens a transaction of its own.
 */
#include "app/timereporting.h"

#include "platform/sql/adoconnection.h"
#include "platform/sql/adoquery.h"
#include "platform/sql/sqlerror.h"

namespace TimeReporting {

namespace {
// The query is returned unopened, so that a caller can set its parameters before Open.
sql::TADOQuery openQuery(sql::TADOConnection &connection, const char *text)
{
    sql::TADOQuery q(&connection);
    q.SetSQL(QString::fromLatin1(text));
    return q;
}
} // namespace

QStringList ListDatabases(sql::TADOConnection &connection)
{
    sql::TADOQuery q = openQuery(connection, kListDatabases);
    q.Open();
    QStringList names;
    for (; !q.Eof(); q.Next())
        names << q.Fields(0).AsString();
    return names;
}

QList<ProgramUser> ListProgramUsers(sql::TADOConnection &connection)
{
    sql::TADOQuery q = openQuery(connection, kListProgramUsers);
    q.Open();
    QList<ProgramUser> users;
    // The values fill ProgramUser by position, so their order must follow the struct's members.
    // Descr is put together by the statement: "Anna" and "Berg" give "Anna Berg".
    for (; !q.Eof(); q.Next())
        users.append({q.FieldByName(QStringLiteral("Signature")).AsString(),
                      q.FieldByName(QStringLiteral("ProgramUserId")).AsInteger(),
                      q.FieldByName(QStringLiteral("Descr")).AsString()});
    return users;
}

QList<Customer> FindCustomers(sql::TADOConnection &connection, const QString &dashlessOrgNr)
{
    sql::TADOQuery q = openQuery(connection, kFindCustomer);
    // The statement strips dashes from the column only, so the argument must come without them:
    // "1234567890" finds "123456-7890", but "123456-7890" finds nothing.
    q.Parameters.ParamByName(QStringLiteral("paramDashlessOrgnr")).Value = dashlessOrgNr;
    q.Open();
    QList<Customer> result;
    for (; !q.Eof(); q.Next())
        result.append({q.FieldByName(QStringLiteral("CustomerId")).AsInteger(),
                       q.FieldByName(QStringLiteral("CustomerNo")).AsString(),
                       q.FieldByName(QStringLiteral("ProgramUserId")).AsInteger(),
                       q.FieldByName(QStringLiteral("CustomerName")).AsString(),
                       q.FieldByName(QStringLiteral("OrganisationNo")).AsString()});
    return result;
}

int ReserveId(sql::TADOConnection &connection)
{
    // Begun outside the try, so a failure to begin does not lead to a rollback.
    connection.BeginTrans();
    try {
        connection.Execute(QString::fromLatin1(kIncrementId));
        sql::TADOQuery q = openQuery(connection, kReadId);
        q.Open();
        // On an empty table the update changes no row and raises nothing; the missing row first
        // shows here.
        if (q.Eof())
            throw sql::ESqlError(QStringLiteral("Tabellen Id saknar rad"));
        // With a highest LastId of 41 the update stores 42 and 42 is returned, but only once the
        // commit has succeeded.
        const int id = q.Fields(0).AsInteger();
        connection.CommitTrans();
        return id;
    } catch (...) {
        connection.RollbackTrans();
        throw;
    }
}

void UpdateCustomerName(sql::TADOConnection &connection, int customerId, const QString &name)
{
    sql::TADOCommand c;
    c.Connection = &connection;
    c.SetCommandText(QString::fromLatin1(kUpdateCustomerName));
    c.Parameters.ParamByName(QStringLiteral("CustomerName")).Value = name;
    c.Parameters.ParamByName(QStringLiteral("CustomerId")).Value = customerId;
    c.Execute();
}

// The id is taken from the struct as it stands; none is reserved here. The parameter names must
// match the placeholders in kInsertCustomer.
void InsertCustomer(sql::TADOConnection &connection, const Customer &customer)
{
    sql::TADOCommand c;
    c.Connection = &connection;
    c.SetCommandText(QString::fromLatin1(kInsertCustomer));
    c.Parameters.ParamByName(QStringLiteral("CustomerId")).Value = customer.customerId;
    c.Parameters.ParamByName(QStringLiteral("CustomerNo")).Value = customer.customerNo;
    c.Parameters.ParamByName(QStringLiteral("ProgramUserId")).Value = customer.programUserId;
    c.Parameters.ParamByName(QStringLiteral("CustomerName")).Value = customer.customerName;
    c.Parameters.ParamByName(QStringLiteral("OrganisationNo")).Value = customer.organisationNo;
    c.Execute();
}

} // namespace TimeReporting
