// The time-reporting statements, run on a stand-in database with the tables
// and columns they rely on.
#include "app/timereporting.h"
#include "platform/sql/adoconnection.h"
#include "platform/sql/sqlerror.h"
#include "testenv.h"

#include <gtest/gtest.h>

namespace {

// Each test gets an open connection to a new database with one Id counter row and an empty
// Customer table, and runs the TimeReporting functions on it. The customer test checks its inserts
// and its rename by searching again; the id test counts up, then removes the counter row to force
// a failure.
class TimeReportingDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString folder = kvltest::makeTempDir(QStringLiteral("tid"));
        kvltest::writeFile(folder + QStringLiteral("/company.db"), QByteArray());
        conn.ConnectionString = QStringLiteral("Provider=VFPOLEDB.1;Data Source=%1").arg(folder);
        conn.Open();
        conn.Execute(QStringLiteral("create table Id (LastId integer)"));
        conn.Execute(QStringLiteral("insert into Id values (41)"));
        conn.Execute(
            QStringLiteral("create table Customer (CustomerId integer, CustomerNo text, ProgramUserId integer, "
                           "CustomerName text, OrganisationNo text)"));
    }
    sql::TADOConnection conn;
};

TEST_F(TimeReportingDb, CustomersAreFoundByDashlessNumberAndWrittenWithBoundValues)
{
    // The number goes in with a dash and a trailing blank, yet the search for 5566778899 must
    // match it, so both have to be dropped on the way in or in the comparison.
    TimeReporting::InsertCustomer(
        conn, {7, QStringLiteral("K1"), 3, QStringLiteral("Åkeri AB"), QStringLiteral("556677-8899 ")});
    // A value that would change the statement is only data.
    TimeReporting::InsertCustomer(
        conn, {8, QStringLiteral("K2"), 3, QStringLiteral("x'); drop table Customer; --"), QStringLiteral("1")});
    auto found = TimeReporting::FindCustomers(conn, QStringLiteral("5566778899"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].customerNo, QStringLiteral("K1"));
    EXPECT_EQ(found[0].customerName, QStringLiteral("Åkeri AB"));
    TimeReporting::UpdateCustomerName(conn, 7, QStringLiteral("Åkeri & Co"));
    found = TimeReporting::FindCustomers(conn, QStringLiteral("5566778899"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].customerName, QStringLiteral("Åkeri & Co"));
    // A hit also proves that the table survived the insert; value(0) turns a miss into a failed
    // comparison instead of an out-of-range access.
    EXPECT_EQ(TimeReporting::FindCustomers(conn, QStringLiteral("1")).value(0).customerName,
              QStringLiteral("x'); drop table Customer; --"));
}

TEST_F(TimeReportingDb, IdReservationCountsUpAndRollsBackOnFailure)
{
    // The seeded 41 gives 42, and 43 next only if the first call stored its increment.
    EXPECT_EQ(TimeReporting::ReserveId(conn), 42);
    EXPECT_EQ(TimeReporting::ReserveId(conn), 43);
    conn.Execute(QStringLiteral("delete from Id"));
    EXPECT_THROW(TimeReporting::ReserveId(conn), sql::ESqlError);
    EXPECT_FALSE(conn.InTransaction());
}

} // namespace
