// Two processes writing one company of the simulated ERP at once: numbers
// and keys stay unique, every refused write is reported, and an update that
// races a delete leaves no rows without their head.
#include "adkapi.h"

#include "platform/adkcatalog/adkcatalog.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QString>

#include <functional>
#include <map>
#include <string>

using adktest::api;

namespace {

constexpr int kKunder = 0, kArtiklar = 1, kOrder = 2, kOrderrader = 3;
// Fields of the order head: 103 takes the buffer of order rows and 104 the number of rows in it.
constexpr int kOrderRows = 103, kOrderRowCount = 104;

// What one writer saw: result code -> how many times.
using Tally = std::map<int, int>;

// Runs work in a child process on its own session of the company and
// hands back its tally through a pipe. The parent has no session open.
pid_t startWriter(const std::string &company, const std::function<void(Tally &)> &work, int *readEnd)
{
    // The pipe has to exist before the fork so that both processes inherit its ends.
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    // The child works on a copy of the parent's memory, so nothing it counts is seen by the parent
    // unless it is sent through the pipe.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Tally tally;
        // A session that will not open is tallied under -1, so the test fails on a strange code
        // instead of meeting an empty tally.
        if (api().AdkOpen("", company.c_str()).lRc != 0) {
            tally[-1] = 1;
        } else {
            work(tally);
            api().AdkClose();
        }
        // One line of text per code: 300 orders added and 150 customers refused travel as "0 300"
        // and "1108 150".
        std::string out;
        for (const auto &[code, n] : tally)
            out += std::to_string(code) + " " + std::to_string(n) + "\n";
        // A short or failed write becomes exit status 3, which finishWriter reports. Leaving
        // through _exit keeps the child from returning into the test runner it was copied from and
        // from running the parent's exit handlers.
        const ssize_t written = ::write(fds[1], out.data(), out.size());
        ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 3);
    }
    ::close(fds[1]);
    *readEnd = fds[0];
    return pid;
}

// Empties the pipe before waiting for the child, since a child blocked on a full pipe would never
// end. The read loop stops when the last write end closes, which is why startWriter closes the
// parent's copy; it does so before the next fork, so the second writer does not hold the first
// one's pipe open.
Tally finishWriter(pid_t pid, int readEnd)
{
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(readEnd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(readEnd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer ended with status " << status;
    Tally tally;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end - pos);
        const std::size_t blank = line.find(' ');
        // The line "1108 7" adds 7 under key 1108.
        tally[std::stoi(line.substr(0, blank))] += std::stoi(line.substr(blank + 1));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return tally;
}

// Runs two writers at once and returns their tallies.
std::pair<Tally, Tally> runTwo(const std::string &company, const std::function<void(Tally &, int)> &work)
{
    // Both writers are started before either is waited for; finishing the first before starting
    // the second would run them in turn and there would be no race.
    int r1 = -1, r2 = -1;
    const pid_t p1 = startWriter(
        company, [&](Tally &t) { work(t, 1); }, &r1);
    const pid_t p2 = startWriter(
        company, [&](Tally &t) { work(t, 2); }, &r2);
    EXPECT_GT(p1, 0);
    EXPECT_GT(p2, 0);
    // A writer that did not start has pid -1, and waitpid would take that as any child, so it gets
    // an empty tally instead.
    Tally t1 = p1 > 0 ? finishWriter(p1, r1) : Tally{};
    Tally t2 = p2 > 0 ? finishWriter(p2, r2) : Tally{};
    return {t1, t2};
}

// Reads one number straight from the company's SQLite file, past the ERP interface. The answer is
// -1 if the file does not open or the query gives no row, which no count expected here can equal.
std::int64_t scalar(const QString &company, const char *sql)
{
    sqlite3 *db = nullptr;
    std::int64_t v = -1;
    if (sqlite3_open_v2((company + QStringLiteral("/company.db")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr)
        == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        // Finalizing a null statement does nothing, so a failed prepare needs no branch of its
        // own.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return v;
}

// Adds one order whose rows all name article A1, with 1, 2, 3 and so on in field 2. The buffer is
// released only after AdkAdd has used it, and the result is kept so both structures are freed on
// failure too.
AdkErrorRec addOrder(const char *customer, int rows)
{
    void *head = api().AdkCreateData(kOrder);
    api().AdkSetStr(head, 14, customer);
    void *buf = api().AdkCreateDataRow(kOrderrader, rows);
    for (int i = 0; i < rows; ++i) {
        void *row = api().AdkGetDataRow(buf, i);
        api().AdkSetStr(row, 0, "A1");
        api().AdkSetDouble(row, 2, i + 1);
    }
    api().AdkSetData(head, kOrderRows, buf);
    api().AdkSetDouble(head, kOrderRowCount, rows);
    const AdkErrorRec e = api().AdkAdd(head);
    api().AdkDeleteStruct(buf);
    api().AdkDeleteStruct(head);
    return e;
}

class AdkWritersTest : public ::testing::Test {
protected:
    // Gives each test a fresh company holding customer K1 and article A1, which the orders refer
    // to. A failed assertion here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(api().error.empty()) << api().error;
        m_company = kvltest::makeTempDir(QStringLiteral("ftg"));
        kvltest::writeFile(m_company + QStringLiteral("/Ftg.ini"),
                           "[Company]\r\nName=Test AB\r\n[Simulator]\r\nBusyTimeout=30000\r\n");
        ASSERT_EQ(api().AdkOpen("", path().c_str()).lRc, 0);
        void *c = api().AdkCreateData(kKunder);
        api().AdkSetStr(c, 0, "K1");
        ASSERT_EQ(api().AdkAdd(c).lRc, 0);
        api().AdkDeleteStruct(c);
        void *a = api().AdkCreateData(kArtiklar);
        api().AdkSetStr(a, 0, "A1");
        ASSERT_EQ(api().AdkAdd(a).lRc, 0);
        api().AdkDeleteStruct(a);
        api().AdkClose(); // the writers open their own sessions
    }

    std::string path() const { return m_company.toStdString(); }

    QString m_company;
};

} // namespace

TEST_F(AdkWritersTest, TwoProcessesAddingNeverShareANumberOrAKey)
{
    constexpr int kOrders = 300, kCustomers = 150;
    const auto [t1, t2] = runTwo(path(), [](Tally &tally, int writer) {
        for (int i = 0; i < kOrders; ++i) {
            ++tally[addOrder("K1", 2).lRc];
            // Both writers add the same customer keys, each in its own case.
            if (i < kCustomers) {
                void *c = api().AdkCreateData(kKunder);
                const std::string key = (writer == 1 ? "N" : "n") + std::to_string(i);
                api().AdkSetStr(c, 0, key.c_str());
                // Customer results are shifted by 1000 to keep them apart from order results in
                // the same tally: an added customer counts under 1000, one refused with code 108
                // under 1108.
                ++tally[1000 + api().AdkAdd(c).lRc];
                api().AdkDeleteStruct(c);
            }
        }
    });
    // Every order went in; each customer key once, the other add refused as a duplicate.
    EXPECT_EQ((t1.count(0) ? t1.at(0) : 0) + (t2.count(0) ? t2.at(0) : 0), 2 * kOrders);
    const int added = (t1.count(1000) ? t1.at(1000) : 0) + (t2.count(1000) ? t2.at(1000) : 0);
    const int refused = (t1.count(1108) ? t1.at(1108) : 0) + (t2.count(1108) ? t2.at(1108) : 0);
    // Which writer wins a key is left to chance, so only the sums over both are fixed: 300 tries
    // on 150 keys give 150 added and 150 refused.
    EXPECT_EQ(added, kCustomers);
    EXPECT_EQ(refused, kCustomers);
    for (const Tally *t : {&t1, &t2}) {
        for (const auto &[code, n] : *t)
            EXPECT_TRUE(code == 0 || code == 1000 || code == 1108) << "an add answered " << code % 1000;
    }

    EXPECT_EQ(scalar(m_company, "SELECT COUNT(*) FROM atOrder"), 2 * kOrders);
    EXPECT_EQ(scalar(m_company, "SELECT COUNT(DISTINCT f0) FROM atOrder"), 2 * kOrders);
    // With 600 different numbers, a highest number of 600 also shows that numbering from 1 skipped
    // none.
    EXPECT_EQ(scalar(m_company, "SELECT MAX(f0) FROM atOrder"), 2 * kOrders);
    EXPECT_EQ(scalar(m_company, "SELECT COUNT(*) FROM atOrderrader"), 4 * kOrders);
    // The extra customer is K1 from SetUp.
    EXPECT_EQ(scalar(m_company, "SELECT COUNT(*) FROM atKunder"), kCustomers + 1);
}

TEST_F(AdkWritersTest, AnUpdateRacingADeleteLeavesNoRowsWithoutAHead)
{
    constexpr int kOrders = 150;
    ASSERT_EQ(api().AdkOpen("", path().c_str()).lRc, 0);
    for (int i = 0; i < kOrders; ++i)
        ASSERT_EQ(addOrder("K1", 2).lRc, 0);
    // The session is closed before runTwo forks, because an open SQLite connection must not be
    // carried into a child process.
    api().AdkClose();

    // Both writers walk the numbers 1 to 150 upwards, so they keep meeting on the same orders.
    // Writer 2 deletes, writer 1 finds and updates.
    const auto [updates, deletes] = runTwo(path(), [](Tally &tally, int writer) {
        void *d = api().AdkCreateData(kOrder);
        api().AdkSetSortOrder(d, adkcat::adkSortId(adkcat::asOrderNr));
        for (int n = 1; n <= kOrders; ++n) {
            api().AdkSetDouble(d, 0, n);
            if (writer == 2) {
                ++tally[api().AdkDelete(d).lRc];
                continue;
            }
            const AdkErrorRec found = api().AdkFindEx(d, 1);
            // An order already gone at the find is counted here and skipped, so each number adds
            // exactly one to the tally.
            if (found.lRc != 0) {
                ++tally[found.lRc];
                continue;
            }
            // Three rows replace the two the order was made with, so the update has rows to write
            // that could outlive a deleted head.
            void *buf = api().AdkCreateDataRow(kOrderrader, 3);
            for (int i = 0; i < 3; ++i) {
                api().AdkSetStr(api().AdkGetDataRow(buf, i), 0, "A1");
                api().AdkSetDouble(api().AdkGetDataRow(buf, i), 2, 5);
            }
            api().AdkSetData(d, kOrderRows, buf);
            ++tally[api().AdkUpdate(d).lRc];
            api().AdkDeleteStruct(buf);
        }
        api().AdkDeleteStruct(d);
    });
    // Deletes always find their order; an update either went in whole or
    // found its order gone.
    EXPECT_EQ(deletes, (Tally{{0, kOrders}}));
    int seen = 0;
    for (const auto &[code, n] : updates) {
        EXPECT_TRUE(code == 0 || code == ADK_ERR_NOT_FOUND) << "update answered " << code;
        seen += n;
    }
    // One result for each of the 150 orders, whether it came from the find or the update.
    EXPECT_EQ(seen, kOrders);
    EXPECT_EQ(scalar(m_company, "SELECT COUNT(*) FROM atOrder"), 0);
    // Counts rows whose head_rid matches no order. As all orders are deleted by now, a single row
    // left by a late update would show.
    EXPECT_EQ(scalar(m_company,
                     "SELECT COUNT(*) FROM atOrderrader r WHERE NOT EXISTS "
                     "(SELECT 1 FROM atOrder h WHERE h.rid = r.head_rid)"),
              0);
}
