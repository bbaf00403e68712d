// A sales price list with its sales-price rows.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "erp/adkdataset.h"
#include "export/exportrecord.h"
#include "export/fieldelements.h"
#include "platform/dataset/field.h"

void TDMExport::createPriceListNodes(xml::XmlDocument &document, xml::XmlNode parent)
{
    TAdkDataSet &lists = *Main()->AdkPrislistor;
    TAdkDataSet &prices = *Main()->AdkForsaljningspriser;

    xml::XmlNode pricelist = parent.appendChild(document.createElement(QStringLiteral("pricelist")));
    xml::XmlNode head = pricelist.appendChild(document.createElement(QStringLiteral("atPrislistor")));
    xml::XmlNode rows = pricelist.appendChild(document.createElement(QStringLiteral("rows")));

    MapFieldElements(*Main(), document, head, QStringLiteral("atPrislistor"), TAdkExportRecord(lists),
                     TFieldCreate::NamedFailure, TFieldText::DropElement);

    // The rows are read afresh, so earlier searches and fetches of the run
    // leave no copies in front of this list's prices.
    prices.SetAdkSortOrder(asForsaljningspriserLista);
    prices.EmptyDataSet();
    prices.FetchAllNow(true);
    const QString code = lists.FieldByAdkIndex(0)->AsString();
    const TAdkExportRecord price(prices);
    // Every row of exactly this code, in the price-list order. The ERP's
    // order ignores letter case, so rows of a code that differs only in case
    // may sit among them; they are passed over, not taken for the end.
    for (prices.First(); !prices.Eof(); prices.Next()) {
        if (prices.FieldByAdkIndex(0)->AsString() != code)
            continue;
        xml::XmlNode row = document.createElement(QStringLiteral("row"));
        MapFieldElements(*Main(), document, row, QStringLiteral("atForsaljningspriser"), price, TFieldCreate::Unguarded,
                         TFieldText::Unguarded);
        rows.appendChild(row);
    }
}
