#pragma once
// Import tests: an import module over a main data module connected to a
// company of the simulated ERP (tables open, company database over SQL),
// reporting into a recorder.
#include "app/maindm.h"
#include "app/nullprogresssink.h"
#include "erp/adkdataset.h"
#include "erpcompany.h"
#include "import/dmimport.h"
#include "import/keyhelperdm.h"
#include "platform/dataset/clientdataset.h"
#include "testenv.h"

#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// Readable QStrings in the test failures.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace importtest {

// Every report of the import module, and how deep the nested events are
// (file lines and steps are not kept).
class Recorder : public TNullProgressSink {
public:
    struct Line {
        QString text;
        int level;
    };
    void addEventItem(const QString &msg, bool nested) override
    {
        events << msg;
        if (nested)
            ++open;
    }
    void CloseNestedEventItem() override { --open; }
    void nextEvent(const QString &title, int) override { headers << title; }
    void setEventCount(int count) override { eventCount = count; }
    void reportError(const QString &msg, int errcode) override
    {
        lines.push_back({msg, errcode});
        if (onReport)
            onReport(msg, errcode);
    }

    void clear()
    {
        lines.clear();
        events.clear();
        headers.clear();
        open = 0;
    }
    int count(int level) const
    {
        int n = 0;
        for (const Line &l : lines)
            n += l.level == level;
        return n;
    }
    bool has(const QString &text, int level) const
    {
        for (const Line &l : lines)
            if (l.text == text && l.level == level)
                return true;
        return false;
    }
    QString dump() const
    {
        QString out;
        for (const Line &l : lines)
            out += QString::number(l.level) + QLatin1Char(' ') + l.text + QLatin1Char('\n');
        return out;
    }

    std::vector<Line> lines;
    QStringList events;
    QStringList headers;
    int open = 0;
    int eventCount = -1;
    // Called with each report as it is made: lets a test look at the run in between.
    std::function<void(const QString &, int)> onReport;
};

class ImportTest : public erptest::ErpTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sets a field of a one-record settings table.
    void set(TClientDataSet *table, const char *field, const QVariant &value);
    // Loads XML text as the module's document (through a file and LoadXML).
    bool load(const QByteArray &xml);
    // Loads XML that is no importable file by itself (no section, or one no
    // kind knows) for one operation to walk: true when it was parsed; the
    // file's verdict of LoadXML is left out of the recorded lines.
    bool loadFragment(const QByteArray &xml);
    // Adds rows "table;string;value;title" to the constants table.
    void addConstants(const QStringList &rows);
    // The text of an ADK field of the record found by key (sort order as set).
    QString erpText(TAdkDataSet &ds, TAdkSortOrder order, const QString &key, int field);
    // The number of records of an ADK table, walked in the given sort order.
    static int count(TAdkDataSet &ds, TAdkSortOrder order);

    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TKeyHelperDM> keys;
    std::unique_ptr<TDMImport> imp;
    Recorder rec;
    QString temp;

private:
    static inline int counter = 0;
};

} // namespace importtest
