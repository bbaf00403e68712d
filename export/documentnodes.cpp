// Order, offer, invoice, purchase-order and supplier-invoice elements of the
// export document, with the collectors of their customers, suppliers and
// articles.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progresssink.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "export/computedvat.h"
#include "export/exportrecord.h"
#include "export/fieldelements.h"
#include "foundation/exceptiontext.h"
#include "foundation/reportlevel.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/dataseterrors.h"
#include "platform/dataset/field.h"

// Reports the failure and returns instead of throwing again, so the caller carries on with the
// next record or row. The record's name comes first in the text, followed by the exception's own
// message.
void reportLeftOut(TProgressSink &progress, const QString &record, const std::exception &e)
{
    progress.reportError(record + QStringLiteral(" kom inte med i exporten: ") + messageOf(e), level::Error);
}

namespace {

xml::XmlNode appendElement(xml::XmlDocument &doc, xml::XmlNode parent, const QString &name)
{
    return parent.appendChild(doc.createElement(name));
}

// A number offered to a collector; one already collected (the customers'
// unique index) is not collected again. Any other failure leaves the record
// out of the file's includes: that is said at error level, naming it.
void collect(TProgressSink &progress, TClientDataSet &collector, const QString &value, const char *what)
{
    // Nothing derived from std::exception leaves this function: a number that cannot be collected
    // must not stop the document that names it. Each path that does not post ends in Cancel,
    // because a collector left in its insert state would carry the half-made row into the next
    // Append.
    try {
        collector.Append();
        collector.Fields(0)->SetAsString(value);
        if (collector.PendingKeyViolated()) {
            // Already collected: no post (and no exception) for each document.
            collector.Cancel();
            return;
        }
        collector.Post();
    } catch (const EKeyViolation &) {
        // Stands ahead of the general handler so that a duplicate first noticed by Post is also
        // passed over in silence instead of being reported as an error.
        collector.Cancel();
    } catch (const std::exception &e) {
        collector.Cancel();
        reportLeftOut(progress, QString::fromUtf8(what) + QLatin1Char(' ') + value, e);
    }
}

// An article of a row whose row type (field 19) is empty, once per file,
// ignoring letter case.
void collectArticle(TProgressSink &progress, TClientDataSet &articles, const TExportRecord &row)
{
    if (!row.text(19).isEmpty())
        return;
    const QString article = row.text(0);
    try {
        // The search comes before the insert, so the first spelling met is the one kept: after
        // "AB-1" a row with "ab-1" finds it and adds nothing. Here a repeat is settled by this
        // search and not by a key check as in collect.
        if (articles.Locate(QStringLiteral("artnr"), article, TLocateOptions(loCaseInsensitive)))
            return;
        articles.Append();
        articles.Fields(0)->SetAsString(article);
        articles.Post();
    } catch (const std::exception &e) {
        articles.Cancel();
        reportLeftOut(progress, QStringLiteral("Artikel ") + article, e);
    }
}

// The rows of a document: each row's field elements through the constants
// table of rowTable, its computed VAT where vat is given, its article
// collected where articles is given. Returns the last row element written
// (null without rows).
xml::XmlNode appendRowNodes(const TMainDM &main, TProgressSink &progress, xml::XmlDocument &document,
                            xml::XmlNode rowsEl, TAdkDataSet &rows, const QString &rowTable, TFieldText textMode,
                            TComputedVat *vat, TClientDataSet *articles)
{
    // Made once for the whole loop: the record reads whichever row the data set stands on, so its
    // values change with each rows.Next().
    const TAdkExportRecord rowRecord(rows);
    // Fetched once per document, since the same map serves all its rows.
    const QList<TConstantsTable::Row> rowMap = main.constRows(rowTable);
    xml::XmlNode lastRow;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        xml::XmlNode row = document.createElement(QStringLiteral("row"));
        MapFieldElements(document, row, rowTable, rowMap, rowRecord, TFieldCreate::Unguarded, textMode);
        // The VAT step gets the row element after its mapped fields are in place, and it sees the
        // rows in data set order. It relies on the caller having run headStep on the same
        // TComputedVat first.
        if (vat)
            vat->rowStep(document, row, rowRecord);
        rowsEl.appendChild(row);
        // The node is a handle to the element just appended, so the caller can still add to the
        // last row through it after the loop, as closingStep is given the chance to do.
        lastRow = row;
        if (articles)
            collectArticle(progress, *articles, rowRecord);
    }
    return lastRow;
}

} // namespace

// Writes the order on which AdkOrder currently stands and does not move that data set. The rows
// are walked to the end without comparing order numbers, so AdkOrderRader must hold just this
// order's rows when the method is called.
void TDMExport::createOrderNodes(xml::XmlDocument &document, xml::XmlNode section)
{
    TAdkDataSet &head = *Main()->AdkOrder;
    TAdkDataSet &rows = *Main()->AdkOrderRader;
    const TAdkExportRecord headRecord(head);
    // The elements are attached as they are made, which fixes their sequence in the file: atOrder,
    // then rows, then parcels if there are any. Filling them later does not change it.
    xml::XmlNode order = appendElement(document, section, QStringLiteral("order"));
    xml::XmlNode headEl = appendElement(document, order, QStringLiteral("atOrder"));
    headEl.setAttribute(QStringLiteral("key"), headRecord.text(0));
    // The attribute gets the stripped number, while the collector below gets the number as it is
    // stored. With an empty number the attribute is left out altogether.
    const QString customer = headRecord.text(14);
    if (!customer.isEmpty())
        headEl.setAttribute(QStringLiteral("customerkey"), TMainDM::StripCharsInSet2(customer));
    xml::XmlNode rowsEl = appendElement(document, order, QStringLiteral("rows"));
    collect(*Progress(), *CDSKundUrval, customer, "Kund");

    MapFieldElements(*Main(), document, headEl, QStringLiteral("atOrder"), headRecord, TFieldCreate::NamedFailure,
                     TFieldText::LoggedRetry);
    // One calculation spans the document: headStep before the rows, rowStep for each row inside
    // appendRowNodes, and closingStep once the last row is known. A new object per order keeps
    // amounts of one order out of the next.
    TComputedVat vat;
    vat.headStep(headRecord);
    const xml::XmlNode lastRow =
        appendRowNodes(*Main(), *Progress(), document, rowsEl, rows, QStringLiteral("atOrderRader"),
                       TFieldText::LoggedRetry, &vat, CDSArtikelUrval);

    // Parcels are written only when the setting is exactly 1; a missing setting takes the default
    // and any other number leaves them out.
    if (settingInt(Main()->CDSExportOrderPrefs, "ORDER_INCLUDES_KOLLI", Missing::Default{}) == 1) {
        TAdkDataSet &parcels = *Main()->ADKKolli;
        TAdkDataSet &parcelRows = *Main()->AdkKolliRader;
        const QString number = headRecord.text(0);
        // The parcels element is created only after a parcel has been found, so an order without
        // parcels gets no empty element.
        if (parcels.AdkNavFind(number, true, true)) {
            xml::XmlNode parcelsEl = appendElement(document, order, QStringLiteral("parcels"));
            const TAdkExportRecord parcelRecord(parcels);
            const TAdkExportRecord parcelRowRecord(parcelRows);
            bool more = true;
            // Walks on from the first hit until field 11 no longer holds this order's number or
            // there is no next record. With 1001, 1001, 1002 in that field, order 1001 gets two
            // parcel elements and the third record ends the loop. This depends on the parcels of
            // one order lying next to each other in the navigation order.
            while (more && parcels.FieldByAdkIndex(11)->AsString() == number) {
                xml::XmlNode parcel = document.createElement(QStringLiteral("parcel"));
                MapFieldElements(*Main(), document, parcel, QStringLiteral("atKolliHuvud"), parcelRecord,
                                 TFieldCreate::Unguarded, TFieldText::Unguarded);
                parcelsEl.appendChild(parcel);
                // Runs after the parcel's own fields are mapped, so the parcelrow elements follow
                // them. The walk starts over from First for each parcel, and must end before
                // AdkNavNext moves the parcel on.
                for (parcelRows.First(); !parcelRows.Eof(); parcelRows.Next()) {
                    xml::XmlNode parcelRow = document.createElement(QStringLiteral("parcelrow"));
                    MapFieldElements(*Main(), document, parcelRow, QStringLiteral("atKolliRader"), parcelRowRecord,
                                     TFieldCreate::Unguarded, TFieldText::Unguarded);
                    parcel.appendChild(parcelRow);
                }
                more = parcels.AdkNavNext(true);
            }
        }
    }
    // Has to wait until all rows are written, because it completes the head and the last row;
    // lastRow is null for an order without rows.
    vat.closingStep(document, headEl, lastRow);
}

// Follows the pattern of the order without computed VAT and parcels. Its head fields use another
// text mode than its rows, so a change to one does not reach the other.
void TDMExport::createOfferNodes(xml::XmlDocument &document, xml::XmlNode section)
{
    TAdkDataSet &head = *Main()->AdkOffert;
    TAdkDataSet &rows = *Main()->AdkOffertRader;
    const TAdkExportRecord headRecord(head);
    xml::XmlNode offer = appendElement(document, section, QStringLiteral("offer"));
    xml::XmlNode headEl = appendElement(document, offer, QStringLiteral("atOffert"));
    headEl.setAttribute(QStringLiteral("key"), headRecord.text(0));
    const QString customer = headRecord.text(14);
    if (!customer.isEmpty()) {
        // The number is tried as stored and stripped only if the XML layer refuses it, so an
        // acceptable number reaches the file unchanged. Orders strip theirs in every case. An
        // error from the second attempt is not caught here.
        try {
            headEl.setAttribute(QStringLiteral("customerkey"), customer);
        } catch (const xml::XmlError &) {
            headEl.setAttribute(QStringLiteral("customerkey"), TMainDM::StripCharsInSet2(customer));
        }
    }
    xml::XmlNode rowsEl = appendElement(document, offer, QStringLiteral("rows"));
    collect(*Progress(), *CDSKundUrval, customer, "Kund");
    MapFieldElements(*Main(), document, headEl, QStringLiteral("atOffert"), headRecord, TFieldCreate::NamedFailure,
                     TFieldText::DropElement);
    appendRowNodes(*Main(), *Progress(), document, rowsEl, rows, QStringLiteral("atOffertRader"), TFieldText::Unguarded,
                   nullptr, CDSArtikelUrval);
}

// Unlike orders and offers, the head element carries no key or customerkey attribute; the customer
// from field 14 is only collected. Head and rows share one text mode, and the VAT steps run in the
// same sequence as for orders.
void TDMExport::createInvoiceNodes(xml::XmlDocument &document, xml::XmlNode section)
{
    TAdkDataSet &head = *Main()->ADKFakturor;
    TAdkDataSet &rows = *Main()->AdkFakturaRader;
    const TAdkExportRecord headRecord(head);
    xml::XmlNode invoice = appendElement(document, section, QStringLiteral("invoice"));
    xml::XmlNode headEl = appendElement(document, invoice, QStringLiteral("atFakturor"));
    xml::XmlNode rowsEl = appendElement(document, invoice, QStringLiteral("rows"));
    collect(*Progress(), *CDSKundUrval, headRecord.text(14), "Kund");

    MapFieldElements(*Main(), document, headEl, QStringLiteral("atFakturor"), headRecord, TFieldCreate::Unguarded,
                     TFieldText::StrippedFirst);
    TComputedVat vat;
    vat.headStep(headRecord);
    const xml::XmlNode lastRow =
        appendRowNodes(*Main(), *Progress(), document, rowsEl, rows, QStringLiteral("atFakturaRader"),
                       TFieldText::StrippedFirst, &vat, CDSArtikelUrval);
    vat.closingStep(document, headEl, lastRow);
}

namespace {

// What sets a purchase document's nodes apart: its element and tables and how
// its head fields are created.
struct TPurchaseDocumentShape {
    const char *element;
    // Used twice: as the name of the head element and as the key to the constants table that maps
    // its fields. Changing it therefore changes both the file's format and the lookup.
    const char *headTable;
    const char *rowTable;
    TFieldCreate headCreate;
};

// A purchase order or supplier invoice: its supplier is collected, its head
// and rows mapped through the constants table, and its rows' articles
// collected where an article collector is given.
void createPurchaseDocumentNodes(const TMainDM &main, TProgressSink &progress, xml::XmlDocument &document,
                                 xml::XmlNode section, TAdkDataSet &head, TAdkDataSet &rows,
                                 const TPurchaseDocumentShape &shape, TClientDataSet &suppliers,
                                 TClientDataSet *articles)
{
    // The supplier is read from field 1 of the head, where the sales documents read their customer
    // from field 14. No VAT object is passed on, so these documents get only their mapped fields.
    const TAdkExportRecord headRecord(head);
    xml::XmlNode doc = appendElement(document, section, QString::fromLatin1(shape.element));
    xml::XmlNode headEl = appendElement(document, doc, QString::fromLatin1(shape.headTable));
    xml::XmlNode rowsEl = appendElement(document, doc, QStringLiteral("rows"));
    collect(progress, suppliers, headRecord.text(1), "Leverantör");
    MapFieldElements(main, document, headEl, QString::fromLatin1(shape.headTable), headRecord, shape.headCreate,
                     TFieldText::LoggedRetry);
    appendRowNodes(main, progress, document, rowsEl, rows, QString::fromLatin1(shape.rowTable), TFieldText::LoggedRetry,
                   nullptr, articles);
}

} // namespace

void TDMExport::createBestNodes(xml::XmlDocument &document, xml::XmlNode section)
{
    // The shape holds only literals and an enum value, so it can be a compile-time constant shared
    // by all calls.
    static constexpr TPurchaseDocumentShape shape{"best", "atBestallningar", "atBestallningrader",
                                                  TFieldCreate::Unguarded};
    createPurchaseDocumentNodes(*Main(), *Progress(), document, section, *Main()->ADKBest, *Main()->ADKBestRader, shape,
                                *CDSLeverantorUrval, CDSArtikelUrval);
}

void TDMExport::createSupplierInvoiceNodes(xml::XmlDocument &document, xml::XmlNode section)
{
    static constexpr TPurchaseDocumentShape shape{"supplierinvoice", "atLevFakturor", "atLevFakturaRader",
                                                  TFieldCreate::RowGuard};
    // The null collector makes appendRowNodes skip its article step: a supplier invoice adds its
    // supplier to the includes but none of its articles.
    createPurchaseDocumentNodes(*Main(), *Progress(), document, section, *Main()->ADKLevFakturor,
                                *Main()->ADKLevFakturaRader, shape, *CDSLeverantorUrval, nullptr);
}
