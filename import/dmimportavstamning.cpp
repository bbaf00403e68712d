// Order reconciliation: a partner system sends back, per order, the row
// quantities it delivered and its own order number. Each order is found by
// its number, its rows are compared with the file's rows one by one, the
// quantities and the partner's number are written and the order is marked
// delivered. Also the raw removal of every row of an order.
#include "app/maindm.h"
#include "erp/adkdataset.h"
#include "erp/adklib.h"
#include "import/dmimport.h"
#include "platform/win/exception.h"

namespace {

// The first three are field indexes of the order head, the next three of an order row. The last is
// read from the structure handed to ClearOrderRows, not from a row.
constexpr int kPrinted = 6;
constexpr int kDelivered = 10;
constexpr int kPartnerNumber = 28;
constexpr int kRowArticle = 0;
constexpr int kRowQuantity = 2;
constexpr int kRowType = 19;
constexpr int kRowCount = 104;

// Rows of these articles take no part in the matching (compared upper-cased).
bool excludedArticle(const QString &article) { return article.toUpper() == QLatin1String("EXPAVG"); }

// The text must be a whole number once trimmed: " 00123 " gives 123, while "12.5" or an empty text
// gives false. A missing child returns before value is touched.
bool integerText(const xml::XmlNode &parent, const QString &name, qlonglong &value)
{
    const xml::XmlNode node = parent.firstChildElement(name);
    if (node.isNull())
        return false;
    bool ok = false;
    value = node.text().trimmed().toLongLong(&ok);
    return ok;
}

// Rows the matching steps over: text rows and excluded articles.
bool passedOver(TAdkDataSet &rows)
{
    return !rows.FieldByAdkIndex(kRowType)->AsString().isEmpty()
        || excludedArticle(rows.FieldByAdkIndex(kRowArticle)->AsString());
}

} // namespace

// One order's failure does not stop the others: it is reported, result turns false, and the walk
// goes on because the callback returns true on each path that does not raise.
bool TDMImport::CustomImportOrderAvstamning()
{
    TProgressSink &progress = *Progress();
    TAdkDataSet &order = *Main()->AdkOrder;
    TAdkDataSet &rows = *Main()->AdkOrderRader;
    bool result = true;
    const xml::XmlNode section = importframe::Section(XMLDocument1, QStringLiteral("orders"));
    importframe::ForEachChild(section, [&](const xml::XmlNode &node, int i) {
        try {
            const xml::XmlNode head = node.firstChildElement(QStringLiteral("atOrder"));
            const xml::XmlNode fileRows = node.firstChildElement(QStringLiteral("rows"));
            if (head.isNull() || fileRows.isNull())
                throw Exception(QStringLiteral("Felaktigt XML format saknar huvud eller rader order #")
                                + QString::number(i));
            qlonglong value = 0;
            if (!integerText(head, QStringLiteral("OOI_HEAD_DOCUMENT_NUMBER"), value))
                throw Exception(QStringLiteral("Inget ordernr #") + QString::number(i));
            // The number is turned back into text, so "00123" in the file is searched as "123". It
            // must be stored before value is reused for the partner's number below.
            const QString number = QString::number(value);
            if (!integerText(head, QStringLiteral("OOI_HEAD_CUSTOMER_ORDER_NUMBER"), value))
                throw Exception(QStringLiteral("Inget qarnexordernr#") + QString::number(i));
            const QString partner = QString::number(value);
            progress.addEventItem(QStringLiteral("Order  [") + number + QLatin1Char(']'), false);

            order.SetAdkSortOrder(asOrderNr);
            if (!order.AdkNavFind(number, true, true))
                throw Exception(QStringLiteral("Kunde inte hitta eftersökt order i SPCS: ") + number);
            // An order that is already delivered is passed over before anything is written, so
            // loading the same file twice neither changes its quantities nor makes the result
            // false.
            if (order.FieldByAdkIndex(kDelivered)->AsBoolean()) {
                progress.reportError(QStringLiteral("Order redan behandlad  [") + number + QLatin1Char(']'),
                                     level::Info);
                return true;
            }
            const bool wasPrinted = order.FieldByAdkIndex(kPrinted)->AsBoolean();
            // The printed mark goes back to what it was, however the order ends.
            struct RestorePrinted {
                TDMImport &imp;
                TAdkDataSet &order;
                const QString &number;
                bool wasPrinted;
                bool armed = false;
                void restore()
                {
                    // Disarmed first, so that a failure further down is not followed by a second
                    // attempt from the destructor.
                    armed = false;
                    imp.Progress()->reportError(QStringLiteral("Sätter tillbaka ordererkännande:"), level::Detail);
                    if (!wasPrinted)
                        return;
                    // The order is looked up again by number instead of relying on where the
                    // dataset stands after the writes in between.
                    order.SetAdkSortOrder(asOrderNr);
                    if (!order.AdkNavFind(number, true, true))
                        throw Exception(QStringLiteral("Kunde inte hitta order ") + number);
                    // A mark that is already back needs no write.
                    if (order.FieldByAdkIndex(kPrinted)->AsBoolean())
                        return;
                    try {
                        order.Edit();
                        order.FieldByAdkIndex(kPrinted)->SetAsBoolean(true);
                        order.Post();
                    } catch (...) {
                        const QString message = importframe::CurrentExceptionMessage();
                        order.Cancel();
                        throw Exception(message);
                    }
                }
                // Covers the way out where the explicit restore() below is not reached, such as
                // ClearOrderPrinted raising. What restore() raises must stop here, since an
                // exception leaving a destructor ends the program.
                ~RestorePrinted()
                {
                    if (!armed)
                        return;
                    try {
                        restore();
                    } catch (...) {
                        // Reported by the caller's own restore when it gets there.
                    }
                }
            } restorePrinted{*this, order, number, wasPrinted};

            progress.reportError(QStringLiteral("Tar bort ordererkännande"), level::Info);
            // Armed before the mark is cleared, so that a failure halfway through the clearing is
            // also put right.
            restorePrinted.armed = true;
            ClearOrderPrinted(number);
            try {
                order.Edit();
                order.FieldByAdkIndex(kPartnerNumber)->SetAsString(partner);

                // The file holds the order's rows of empty type but one; an
                // excluded article does not count.
                int fileCount = 0;
                importframe::ForEachChild(fileRows, [&](const xml::XmlNode &, int) {
                    ++fileCount;
                    return true;
                });
                int plain = 0;
                int counted = 0;
                for (rows.First(); !rows.Eof(); rows.Next()) {
                    if (!rows.FieldByAdkIndex(kRowType)->AsString().isEmpty())
                        continue;
                    ++plain;
                    if (!excludedArticle(rows.FieldByAdkIndex(kRowArticle)->AsString()))
                        ++counted;
                }
                // Either count may fit. With five rows of empty type, one of them an excluded
                // article, plain is 5 and counted is 4, so a file with 4 or 3 rows is accepted and
                // one with 5 raises.
                if (fileCount != plain - 1 && fileCount != counted - 1)
                    throw Exception(QStringLiteral("Olika mängd rader "));

                rows.First();
                importframe::ForEachChild(fileRows, [&](const xml::XmlNode &row, int) {
                    // The dataset moves only here and after a written row, so file rows and order
                    // rows advance as pairs. Text rows and excluded articles are stepped over
                    // without using up a file row.
                    while (!rows.Eof() && passedOver(rows))
                        rows.Next();
                    // File rows left over when the order has run out are ignored, and their
                    // content is not read.
                    if (rows.Eof())
                        return true;
                    qlonglong quantity = 0;
                    if (!integerText(row, QStringLiteral("OOI_ROW_QUANTITY1"), quantity))
                        throw Exception(QStringLiteral("Ogiltligt antal i filen"));
                    const xml::XmlNode articleNode = row.firstChildElement(QStringLiteral("OOI_ROW_ARTICLE_NUMBER"));
                    if (articleNode.isNull())
                        throw Exception(QStringLiteral("Inget artikelnummer i filen"));
                    const QString article = articleNode.text();
                    const QString erpArticle = rows.FieldByAdkIndex(kRowArticle)->AsString();
                    // The comparison is exact, with regard to case and blanks. Rows are paired by
                    // position, so this is what keeps a quantity from landing on another article's
                    // row.
                    if (erpArticle != article)
                        throw Exception(QStringLiteral("Artikelnummer skiljer sig åt på raderna %1 != %2")
                                            .arg(erpArticle, article));
                    rows.Edit();
                    rows.FieldByAdkIndex(kRowQuantity)->SetAsFloat(static_cast<double>(quantity));
                    rows.Post();
                    rows.Next();
                    return true;
                });
                // The head is posted after its rows, and the order is marked delivered only once
                // that has succeeded. A mismatch in any row therefore leaves the delivered mark
                // alone.
                order.Post();
                progress.reportError(QStringLiteral("Sätter levererad"), level::Detail);
                SetOrderDeliveredByOption(number);
            } catch (...) {
                // The text is fetched before the cancelling, which may raise errors of its own.
                const QString message = importframe::CurrentExceptionMessage();
                try {
                    rows.Cancel();
                    order.Cancel();
                } catch (...) {
                    // The save's own failure is the one to report.
                }
                progress.reportError(QStringLiteral("Misslyckades att spara order : ") + message, level::Error);
                result = false;
            }
            // Reached after success and after a reported failure alike. If it raises, the outer
            // handler reports it and the result turns false.
            restorePrinted.restore();
        } catch (...) {
            progress.reportError(QStringLiteral("Okänt fel: ") + importframe::CurrentExceptionMessage(), level::Error);
            result = false;
        }
        return true;
    });
    return result;
}

// Deletes the first row until the count is 0, then saves once. With three rows the count goes 3,
// 2, 1, 0 and AdkUpdate follows; a failed deletion raises before AdkUpdate is reached. A structure
// without rows goes straight to AdkUpdate.
void TDMImport::ClearOrderRows(double ordnr, const TAdkData &pntr)
{
    double rows = 0;
    AdkGetDouble(pntr, kRowCount, rows);
    while (rows > 0) {
        // The order number is set anew in field 0 before each deletion.
        AdkSetDouble(pntr, 0, ordnr);
        // Row indexes of the structure count from 0: this is the first row.
        const AdkErrorRec err = AdkDeleteRow(pntr, 0);
        if (err.lRc != 0)
            throw Exception(QStringLiteral("Failed to remove row:") + QString::number(err.lRc));
        double left = 0;
        AdkGetDouble(pntr, kRowCount, left);
        // A structure whose row count does not drop would never empty.
        if (left >= rows)
            throw Exception(QStringLiteral("Failed to remove row: antalet rader minskar inte (%1)").arg(left));
        rows = left;
    }
    const AdkErrorRec err = AdkUpdate(pntr);
    if (err.lRc != 0)
        throw Exception(QStringLiteral("Misslyckades att ta bort rader") + QString::number(err.lRc));
}
