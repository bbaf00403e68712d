// Change-time selections: the keys of the records changed after a point in
// time, for scripts that export only what changed since their last run.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progresssink.h"
#include "erp/adkdatabase.h"
#include "foundation/exceptiontext.h"
#include "export/incrementalexports.h"
#include "foundation/log4u.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoconnection.h"
#include "platform/sql/adoquery.h"
#include "platform/win/convert.h"
#include "platform/win/datetime.h"
#include "platform/win/exception.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

struct TTimestampItem {
    QString Key;
    TDateTime Modified = 0;
};

using SelectionOp = void (TDMExport::*)(TClientDataSet &, TDateTime, const QString &);

// One lookup: runs the kind's selection into CDSTimeStampUrval and keeps
// its rows and the latest change time among them.
class TTimestampLookup {
public:
    std::vector<TTimestampItem> Items;
    TDateTime LastDate = 0;

    void GetModifiedSince(TDMExport &dm, TDateTime startfrom, const QString &query)
    {
        LastDate = startfrom;
        Items.clear();
        TClientDataSet &table = *dm.CDSTimeStampUrval;
        table.EmptyDataSet();
        (dm.*select())(table, startfrom, query);
        for (table.First(); !table.Eof(); table.Next()) {
            TTimestampItem item{table.FieldByName(QStringLiteral("key"))->AsString(),
                                table.FieldByName(QStringLiteral("timestamp"))->AsDateTime()};
            Items.push_back(item);
            if (item.Modified > LastDate) {
                LastDate = item.Modified;
                updated();
            }
        }
    }
    virtual ~TTimestampLookup() = default;

protected:
    virtual SelectionOp select() const = 0;
    virtual void updated() const {}
};

class TArticleHelper : public TTimestampLookup {
    SelectionOp select() const override { return &TDMExport::getSelectionArticlesByTimeStamp; }
};
class TCustomerHelper : public TTimestampLookup {
    SelectionOp select() const override { return &TDMExport::getSelectionCustomersByTimeStamp; }
};
class TOrderHelper : public TTimestampLookup {
    SelectionOp select() const override { return &TDMExport::getSelectionOrdersByTimeStamp; }
};
class TInvoiceHelper : public TTimestampLookup {
    SelectionOp select() const override { return &TDMExport::getSelectionInvoicesByTimeStamp; }
    void updated() const override
    {
        if (TAppLogger *log = AppLogger())
            log->LogDebug(QStringLiteral("Updated lastdate: ") + win::DateToStr(LastDate));
    }
};
class TSupplierInvoiceHelper : public TTimestampLookup {
    SelectionOp select() const override { return &TDMExport::getSelectionSupplierInvoicesByTimeStamp; }
};

// The operator's query; without one, the kind's default statement: select
// part, conditions joined by "and", ascending change time.
QString statementFor(const QString &query, const char *selectPart, std::initializer_list<const char *> conditions)
{
    if (!query.isEmpty())
        return query;
    QStringList where;
    for (const char *c : conditions)
        where << QString::fromLatin1(c);
    return QString::fromLatin1(selectPart) + QStringLiteral("where ") + where.join(QStringLiteral(" and "))
        + QStringLiteral(" order by timestamp asc");
}

// The same for the documents of one type in oof.
QString documentStatement(const QString &query, const char *typeCondition)
{
    return statementFor(query, "select doknr key, timestamp from oof ",
                        {typeCondition, "( oof.timestamp >= :startvalue )"});
}

// The documents already exported at their present change time (as the
// timestamp store lists them beside startfrom) are left out; the newest
// change time counts them all the same.
void lookup(TDMExport &dm, const QString &kind, TDateTime &lastDate, TTimestampLookup &&helper, QStringList &items,
            TDateTime startfrom, const QString &query)
{
    lastDate = 0;
    // What a killed or failed export left is finished first: its documents
    // are then listed in the store beside the time this lookup starts from.
    // A journal that cannot be settled (reported once a run) selects
    // nothing: its documents would be selected again.
    const bool saidBefore = dm.settleFailedThisRun();
    if (!dm.settleJournal()) {
        if (!saidBefore)
            dm.Progress()->reportError(
                QStringLiteral("Ändringsurvalet görs inte: exportens journal kunde inte slutföras"), level::Error);
        return;
    }
    TIncrementalExports &incremental = dm.Incremental();
    QSet<QString> leaveOut = incremental.begin(kind, startfrom);
    helper.GetModifiedSince(dm, startfrom, query);
    // A record changed in the very second the selection was read could be
    // changed again within that second after the read, with the same change
    // time: the selection is read once more when that second is over, so
    // that every change time it returns lies before the read. A change time
    // further ahead (the ERP's clock runs ahead of this one) is not waited
    // for; it is taken as it is.
    auto newestWithinReach = [&] {
        qint64 newest = -1;
        const qint64 read = incremental.readSecond(kind);
        for (const TTimestampItem &item : helper.Items) {
            const qint64 s = TIncrementalExports::seconds(item.Modified);
            if (s >= read && s <= read + 1)
                newest = std::max(newest, s);
        }
        return newest;
    };
    if (const qint64 newest = newestWithinReach(); newest >= 0) {
        QElapsedTimer waited;
        waited.start();
        while (TIncrementalExports::nowSecond() <= newest && waited.elapsed() < 3000)
            QThread::msleep(20);
        leaveOut = incremental.begin(kind, startfrom);
        helper.GetModifiedSince(dm, startfrom, query);
    }
    for (const TTimestampItem &item : helper.Items) {
        if (leaveOut.contains(TIncrementalExports::entry(item.Key, TIncrementalExports::seconds(item.Modified))))
            continue;
        items << item.Key;
        incremental.returned(kind, item.Key, item.Modified);
    }
    lastDate = helper.LastDate;
    incremental.finish(kind, lastDate);
}

constexpr double kSecondsPerDay = 86400.0;

} // namespace

void TDMExport::GetArticlesByTimeStamp(QStringList &items, TDateTime startfrom, const QString &query)
{
    lookup(*this, QStringLiteral("articles"), FLastDate, TArticleHelper(), items, startfrom, query);
}

void TDMExport::GetCustomersByTimeStamp(QStringList &items, TDateTime startfrom, const QString &query)
{
    lookup(*this, QStringLiteral("customers"), FLastDate, TCustomerHelper(), items, startfrom, query);
}

void TDMExport::GetOrdersByTimeStamp(QStringList &items, TDateTime startfrom, const QString &query)
{
    lookup(*this, QStringLiteral("orders"), FLastDate, TOrderHelper(), items, startfrom, query);
}

void TDMExport::GetInvoicesByTimeStamp(QStringList &items, TDateTime startfrom, const QString &query)
{
    lookup(*this, QStringLiteral("invoices"), FLastDate, TInvoiceHelper(), items, startfrom, query);
}

void TDMExport::GetSupplierInvoicesByTimeStamp(QStringList &items, TDateTime startfrom, const QString &query)
{
    lookup(*this, QStringLiteral("supplierinvoices"), FLastDate, TSupplierInvoiceHelper(), items, startfrom, query);
}

void TDMExport::getSelectionArticlesByTimeStamp(TClientDataSet &aDataSet, TDateTime startvalue, const QString &query)
{
    selectByTimeStamp(
        aDataSet,
        statementFor(query, "select artnr as [key], timestamp from art ", {"( art.timestamp >= :startvalue )"}),
        startvalue);
}

void TDMExport::getSelectionCustomersByTimeStamp(TClientDataSet &aDataSet, TDateTime startvalue, const QString &query)
{
    selectByTimeStamp(
        aDataSet, statementFor(query, "select kundnr key, timestamp from kund ", {"( kund.timestamp >= :startvalue )"}),
        startvalue);
}

void TDMExport::getSelectionOrdersByTimeStamp(TClientDataSet &aDataSet, TDateTime startvalue, const QString &query)
{
    selectByTimeStamp(aDataSet, documentStatement(query, "doktyp='O'"), startvalue);
}

void TDMExport::getSelectionOffersByTimeStamp(TClientDataSet &aDataSet, TDateTime startvalue, const QString &query)
{
    selectByTimeStamp(aDataSet, documentStatement(query, "doktyp='OF'"), startvalue);
}

void TDMExport::getSelectionInvoicesByTimeStamp(TClientDataSet &aDataSet, TDateTime startvalue, const QString &query)
{
    selectByTimeStamp(aDataSet, documentStatement(query, "doktyp='F'"), startvalue);
}

void TDMExport::getSelectionSupplierInvoicesByTimeStamp(TClientDataSet &aDataSet, TDateTime startvalue,
                                                        const QString &query)
{
    selectByTimeStamp(aDataSet, documentStatement(query, "doktyp='LF'"), startvalue);
}

void TDMExport::selectByTimeStamp(TClientDataSet &aDataSet, const QString &statement, TDateTime startvalue)
{
    try {
        ensureCompanyConnection();
        sql::TADOQuery query(Main()->adminODBC);
        query.SetSQL(statement);
        // A start time of 0 (no time stored yet) is bound like any other, so
        // that it selects everything changed since the beginning.
        if (sql::TParameter *p = query.Parameters.FindParam(QStringLiteral("startvalue"))) {
            if (Main()->AdkDBSRC && Main()->AdkDBSRC->IsSQLDb()) {
                p->DataType = sql::TFieldType::DateTime;
                p->Value = startvalue;
            } else {
                // The file-based company keeps change times as seconds since
                // 1970 of the local clock.
                p->DataType = sql::TFieldType::Float;
                p->Value = QVariant::fromValue(
                    static_cast<qint64>(std::llround((startvalue - win::kUnixDateDelta) * kSecondsPerDay)));
            }
        }
        readingOnly([&] { query.Open(); });
        const auto closer = qScopeGuard([&query] { query.Close(); });
        TField *key = aDataSet.FieldByName(QStringLiteral("key"));
        TField *stamp = aDataSet.FieldByName(QStringLiteral("timestamp"));
        for (query.First(); !query.Eof(); query.Next()) {
            const sql::TADOField changed = query.Fields(1);
            TDateTime modified = 0;
            if (changed.DataType == sql::TFieldType::DateTime || changed.DataType == sql::TFieldType::String)
                modified = changed.AsDateTime();
            else
                modified = win::kUnixDateDelta + double(changed.AsLargeInt()) / kSecondsPerDay;
            aDataSet.Append();
            try {
                key->SetAsString(query.Fields(0).AsString());
                stamp->SetAsDateTime(modified);
                aDataSet.Post();
            } catch (...) {
                aDataSet.Cancel();
                throw;
            }
        }
    } catch (const std::exception &e) {
        Progress()->reportError(messageOf(e), level::Error);
        throw;
    }
}

void TDMExport::ensureCompanyConnection() const
{
    if (!Main()->adminODBC->Connected())
        Main()->connectODBC();
}
