/*
 * Describes the record layouts of the ERP tables as compile-time data: for every listed table id,
 * which field indexes exist and what name, type, size, flags and note belong to each. One array
 * holds the fields of a layout, and kLayouts ties table ids to those arrays, letting tables with
 * the same shape share one. tableLayouts is the single way out: it hands the whole list to the
 * caller as a pointer and a count. Everything is constant, so there is no set-up call, no changing
 * state and no required order of calls. Field indexes have gaps, so a field must be found by its
 * stored index and not by its position in the array; in kSalesHead, for example, index 14 sits at
 * position 13.
 */
#include "platform/adk/adkfieldtable.h"

#include "platform/adkcatalog/adkcatalog.h"

#include <iterator>

namespace adksim {
namespace {

using FT = FieldType;
// Short forms of the field flags keep the rows below readable. They are bits that can be combined,
// as in RO | ffRowNumber on the row number of kDocRow. The row-count fields carry ffRowCount
// without RO, so code that looks for computed fields cannot go by RO alone.
constexpr std::uint16_t RO = ffReadOnly;
// Set on number fields that are filled when a record is added. Each use below is on field 0 with
// type Double. Text keys such as customer, article and supplier numbers do not have it, and
// neither do the parcel numbers or the verification number.
constexpr std::uint16_t AUTO = ffAutoNumber;
// Marks a field whose value is a customer number. Such fields are Char 16 throughout, the same as
// field 0 of kKunder, so a number fits unchanged in either place; a change of that length has to
// be made in all of them together.
constexpr std::uint16_t CUST = ffCustomerRef;
// Marks a field whose value is a supplier number, Char 16 like field 0 of kLeverantorer. The
// supplier's own article and invoice numbers do not get the flag, because they name nothing in the
// supplier table.
constexpr std::uint16_t SUPP = ffSupplierRef;
// Marks a field whose value is one of the company's own article numbers, Char 16 like field 0 of
// kArtiklar. The fields levartnr and kundartnr also hold article numbers but in the supplier's or
// customer's numbering, so they stay unflagged; with the flag they would be taken for keys of the
// article table.
constexpr std::uint16_t ART = ffArticleRef;

// Head of offers, orders and invoices (one layout for the three tables: the
// import and export code addresses the same indexes on each).
constexpr TypedField kSalesHead[] = {
    {0, "doknr", FT::Double, 8, AUTO,
     "document number: key of asOrderNr/asOffertNr/asFakturaNr, set with AdkSetDouble by the invoice update, numbered "
     "on add"},
    {1, "offertnr", FT::Double, 8, 0, "offer the document came from (caption \"Offertnr\")"},
    {2, "fakturanr", FT::Double, 8, 0, "invoice made from the order (caption \"Fakturanr\")"},
    {3, "restordernr", FT::Double, 8, 0, "back order (caption \"Restordernr\")"},
    {5, "ejklar", FT::Bool, 1, 0, "order marked not done (SetOrderNotDone) / offer turned into an order"},
    {6, "utskriven", FT::Bool, 1, 0,
     "printed mark: cleared and set by the order, offer and invoice imports and the export marks"},
    {7, "makulerad", FT::Bool, 1, 0, "cancelled document"},
    {8, "datum1", FT::Date, 4, 0, "document date (OOI_HEAD_DOCUMENT_DATE1, $orderdatum, key of asOrderDatum)"},
    {9, "datum2", FT::Date, 4, 0, "delivery date / due date (OOI_HEAD_DOCUMENT_DATE2, key of asLeveransDatum)"},
    {10, "levererad", FT::Bool, 1, 0, "delivered mark: order reconciliation and status updates"},
    {11, "plocklista", FT::Bool, 1, 0, "pick list printed (ORDER_PLOCKLISTA_ON_EXPORT)"},
    {12, "foljesedel", FT::Bool, 1, 0, "delivery note printed (ORDER_FS_ON_EXPORT)"},
    {13, "journalford", FT::Bool, 1, 0, "invoice journalised"},
    {14, "kundnr", FT::Char, 16, CUST,
     "customer number (OOI_HEAD_CUSTOMER_NUMBER, customerkey, $kundnr, customer collector)"},
    {15, "namn", FT::Char, 50, 0, "customer name (key of the *Kundnamn sort orders)"},
    {16, "adress1", FT::Char, 50, 0, "invoice address"},
    {17, "adress2", FT::Char, 50, 0, "invoice address"},
    {18, "postnr", FT::Char, 10, 0, "invoice address"},
    {19, "ort", FT::Char, 30, 0, "invoice address"},
    {20, "land", FT::Char, 30, 0, "invoice address"},
    {21, "levnamn", FT::Char, 50, 0, "delivery address"},
    {22, "levadress1", FT::Char, 50, 0, "delivery address"},
    {23, "levadress2", FT::Char, 50, 0, "delivery address"},
    {24, "levpostnr", FT::Char, 10, 0, "delivery address"},
    {25, "levort", FT::Char, 30, 0, "delivery address"},
    {26, "levland", FT::Char, 30, 0, "delivery address"},
    {27, "varref", FT::Char, 50, 0, "our reference"},
    {28, "ertordernr", FT::Char, 30, 0,
     "\"Ert ordernr\": partner's order number written by the reconciliation, ADK_OOI_HEAD_CUSTOMER_ORDER_NUMBER rule "
     "parameter"},
    {29, "erref", FT::Char, 50, 0, "your reference"},
    {30, "levsatt", FT::Char, 10, 0, "delivery method code"},
    {31, "levvillkor", FT::Char, 10, 0, "delivery terms code"},
    {32, "betvillkor", FT::Char, 10, 0, "payment terms code"},
    {33, "valuta", FT::Char, 3, 0, "currency code"},
    {34, "sprak", FT::Char, 5, 0, "language code"},
    {35, "saljare", FT::Char, 10, 0, "seller code"},
    {36, "projekt", FT::Char, 10, 0, "project code"},
    {37, "resenhet", FT::Char, 10, 0, "profit centre"},
    {38, "prislista", FT::Char, 10, 0, "price list code"},
    {39, "rabatt", FT::Double, 8, 0, "discount percent"},
    {40, "valutakurs", FT::Double, 8, 0, "exchange rate"},
    {41, "text1", FT::Char, 80, 0, "document text"},
    {42, "text2", FT::Char, 80, 0, "document text"},
    {43, "orgnr", FT::Char, 20, 0, "customer's organisation number"},
    {44, "momsregnr", FT::Char, 20, 0, "customer's VAT registration number"},
    {45, "inklmoms", FT::Bool, 1, 0, "prices include VAT"},
    {52, "momssats1", FT::Double, 8, 0, "VAT rate of code 1 (computed VAT of the exports: head field 51 + code)"},
    {53, "momssats2", FT::Double, 8, 0, "VAT rate of code 2"},
    {54, "momssats3", FT::Double, 8, 0, "VAT rate of code 3"},
    {55, "momssats4", FT::Double, 8, 0, "VAT rate of code 4"},
    {56, "frakt", FT::Double, 8, 0, "freight amount (computed freight VAT)"},
    {57, "fraktmomskod", FT::Char, 1, 0, "VAT code of the freight"},
    {58, "expavgift", FT::Double, 8, 0, "dispatch fee (computed dispatch-fee VAT)"},
    {59, "expmomskod", FT::Char, 1, 0, "VAT code of the dispatch fee"},
    {99, "summamoms", FT::Double, 8, RO,
     "VAT total, computed by the ERP (the exports' computed VAT is checked against it)"},
    {100, "summa", FT::Double, 8, RO, "document total, computed by the ERP from the rows"},
    {103, "RADER", FT::Data, 4, 0, "rows field of the head"},
    {104, "ANTALRADER", FT::Double, 8, ffRowCount, "row count of the head (ClearOrderRows reads it)"},
    {118, "kassakvittodatum", FT::Date, 4, 0, "cash receipt date (key of asKassakvittoDatum)"},
    {119, "omvandbyggmoms", FT::Bool, 1, 0, "reverse construction VAT (usable only with piOmvandByggSkatt)"},
    {121, "kassakvittonr", FT::Double, 8, 0, "cash receipt number (key of asKassakvittonr)"},
};

// Rows of every document (offer, order, invoice, supplier invoice, purchase
// order, incoming delivery note, agreement rows): one layout.
constexpr TypedField kDocRow[] = {
    {0, "artnr", FT::Char, 16, ART,
     "article number (OOI_ROW_ARTICLE_NUMBER, row dataset field artnr, article collector)"},
    {1, "levartnr", FT::Char, 16, 0, "supplier's article number (purchase-order row matching, basis 1)"},
    {2, "antal1", FT::Double, 8, 0,
     "quantity (OOI_ROW_QUANTITY1; written by the reconciliation; rounded to the unit's decimals)"},
    {3, "antal2", FT::Double, 8, 0, "second quantity (rounded to the unit's decimals)"},
    {4, "antal3", FT::Double, 8, 0, "third quantity (rounded to the unit's decimals)"},
    {5, "enhet", FT::Char, 5, 0, "unit code"},
    {6, "pris", FT::Double, 8, 0, "unit price"},
    {7, "rabatt", FT::Double, 8, 0, "row discount percent"},
    {9, "belopp", FT::Double, 8, 0,
     "row amount (computed VAT of the exports); computed from quantity, price and discount when not given"},
    {14, "text", FT::Char, 60, 0, "row text (OOI_ROW_TEXT; long texts continue on text rows)"},
    {16, "momskod", FT::Char, 1, 0, "VAT code of the row (computed VAT of the exports)"},
    {19, "radtyp", FT::Char, 1, 0, "row type: \"T\" on text rows (row dataset field radtyp, filter radtyp='')"},
    {20, "projekt", FT::Char, 10, 0, "project code (OOI_ROW_PROJECT)"},
    {21, "resenhet", FT::Char, 10, 0, "profit centre (OOI_ROW_PROFIT_CENTRE)"},
    {22, "konto", FT::Char, 10, 0, "account (OOI_ROW_ACCOUNT_NUMBER)"},
    {23, "frandok", FT::Double, 8, 0, "document the row came from (OOI_ROW_FROM_DOCUMENT)"},
    {24, "frandokrad", FT::Double, 8, 0, "row of that document (OOI_ROW_FROM_DOCROW)"},
    {25, "datum2", FT::Date, 4, 0, "row date (OOI_ROW_DATE2)"},
    {26, "datum3", FT::Date, 4, 0, "row date written after saving by the invoice import (OOI_ROW_DATE3)"},
    {27, "skrivut", FT::Bool, 1, 0, "print the row (OOI_ROW_PRINT)"},
    {28, "skrivut2", FT::Bool, 1, 0, "print the row on the second form (OOI_ROW_PRINT2)"},
    {29, "beloppvaluta", FT::Double, 8, 0, "row amount in the document currency (OOI_ROW_AMOUNT_CURRENT_CURRENCY)"},
    {30, "bestnr", FT::Double, 8, 0, "purchase order the row belongs to (supplier-invoice row matching)"},
    {31, "radnr", FT::Double, 8, RO | ffRowNumber,
     "row number, 1-based position kept by the ERP (row dataset field radnr; purchase-order row field 31)"},
};

// Customer register. The code fields have the lengths of the registers they point into: betvillkor
// and prislista are Char 10 and valuta is Char 3, as in kBetalningsvillkor, kPrislistor and
// kValutor. Gaps in the numbering, such as 25 to 37, belong to the layout, so a new field needs
// its real index and not the next free one. Reverse construction VAT is field 78 here but 119 on
// the sales heads.
constexpr TypedField kKunder[] = {
    {0, "kundnr", FT::Char, 16, 0,
     "customer number: key of asKundnr, ERP number of the customer import (CUSTOMER_NUMBER), $kundnr"},
    {1, "namn", FT::Char, 50, 0, "name (asKundNamn; time-reporting customer import reads field 1)"},
    {2, "kortnamn", FT::Char, 10, 0, "short name (asKundKortnamn)"},
    {3, "adress1", FT::Char, 50, 0, "address"},
    {4, "adress2", FT::Char, 50, 0, "address"},
    {5, "besoksadress", FT::Char, 50, 0, "visiting address"},
    {6, "postnr", FT::Char, 10, 0, "postal code (asKundPostnummer)"},
    {7, "ort", FT::Char, 30, 0, "city"},
    {8, "land", FT::Char, 30, 0, "country"},
    {9, "telefon", FT::Char, 20, 0, "phone"},
    {10, "telefon2", FT::Char, 20, 0, "phone"},
    {11, "fax", FT::Char, 20, 0, "fax"},
    {13, "referens", FT::Char, 50, 0, "reference"},
    {14, "kundkategori", FT::Char, 10, 0, "customer category code"},
    {15, "distrikt", FT::Char, 10, 0, "district code"},
    {16, "saljare", FT::Char, 10, 0, "seller code"},
    {17, "levsatt", FT::Char, 10, 0, "delivery method code"},
    {18, "levvillkor", FT::Char, 10, 0, "delivery terms code"},
    {19, "betvillkor", FT::Char, 10, 0, "payment terms code"},
    {20, "sprak", FT::Char, 5, 0, "language code"},
    {21, "rabatt", FT::Double, 8, 0, "invoice discount percent (AdkGetCustomerPrice)"},
    {22, "kreditgrans", FT::Double, 8, 0, "credit limit"},
    {24, "momsregnr", FT::Char, 20, 0, "VAT registration number"},
    {25, "orgnr", FT::Char, 20, 0, "organisation number (time-reporting customer import)"},
    {37, "valuta", FT::Char, 3, 0, "currency (customer price lists)"},
    {43, "prislista", FT::Char, 10, 0, "price list code (customer price lists, AdkGetCustomerPrice)"},
    {58, "sortbegrepp", FT::Char, 20, 0, "sort term (asKundSorteringsbegrepp)"},
    {62, "epost", FT::Char, 80, 0, "e-mail (asKundEpost)"},
    {68, "ean", FT::Char, 20, 0, "EAN location code (customer price lists)"},
    {78, "omvandbyggmoms", FT::Bool, 1, 0, "reverse construction VAT (usable only with piOmvandByggSkatt)"},
    {93, "ejorgnrkontroll", FT::Bool, 1, 0, "skip the organisation-number check (FORCE_IGNORE_ORGNR)"},
};

// Article register. Two fields lead on to other tables. The unit code in field 7 is looked up in
// kEnheter, whose field 4 gives the decimals for quantities. The VAT code in field 11 matches the
// rate fields of the sales head by 51 + code, so an article with code 3 corresponds to head field
// 54, momssats3. The name is Char 60, the same as the row text of kDocRow and the names in
// kInventering and kArtikelbenamningar, so it can be carried over without being cut.
constexpr TypedField kArtiklar[] = {
    {0, "artnr", FT::Char, 16, 0,
     "article number: key of asArtikelnr, ERP number of the article import (ARTICLE_NUMBER)"},
    {1, "benamning", FT::Char, 60, 0, "name (asArtikelnamn, PRICE_ARTICLE_NAME)"},
    {2, "benamning2", FT::Char, 60, 0, "other name (PRICE_ARTICLE_NAME_X)"},
    {3, "kortnamn", FT::Char, 10, 0, "short name (asArtikelKortnamn)"},
    {4, "artgrupp", FT::Char, 10, 0, "article group (asArtikelgrupp)"},
    {5, "kontkod", FT::Char, 10, 0, "accounting code (account-plan export collects field 5)"},
    {6, "lagervara", FT::Bool, 1, 0, "stock article"},
    {7, "enhet", FT::Char, 5, 0, "unit code (article decimals look-up through atEnheter)"},
    {8, "sortbegrepp", FT::Char, 20, 0, "sort term (asArtikelSorteringsbegrepp)"},
    {9, "pris", FT::Double, 8, 0, "list price"},
    {10, "inkpris", FT::Double, 8, 0, "purchase price"},
    {11, "momskod", FT::Char, 1, 0, "VAT code 1-4 (AdkGetVatpercentOnArticle)"},
    {12, "lagersaldo", FT::Double, 8, 0, "stock balance"},
    {16, "lagerplats", FT::Char, 10, 0, "stock location (asArtikelLagerplats)"},
    {17, "vikt", FT::Double, 8, 0, "weight (PRICE_ARTICLE_WEIGHT)"},
    {18, "volym", FT::Double, 8, 0, "volume (PRICE_ARTICLE_VOLUME)"},
    {19, "huvudlev", FT::Char, 16, SUPP, "main supplier (the article writer's purchase-price row)"},
    {67, "streckkod", FT::Char, 20, 0,
     "bar code (asArtikelStreckkod, PRICE_ARTICLE_EAN; usable only with piArtikelStreckkod)"},
    {71, "webshop", FT::Bool, 1, 0,
     "web-shop article (asArtikelWebShop; the article writer leaves inactive alone when set)"},
    {76, "inaktiv", FT::Bool, 1, 0, "inactive article (ARTICLE_INACTIVE)"},
};

// Supplier register. It resembles kKunder, but the indexes drift apart after the address lines:
// the postal code is 5 here and 6 there, the city 6 and 7, the reference 8 and 13, the sort term
// 31 and 58. An index taken from the customer layout would therefore often hit a different field
// of a supplier.
constexpr TypedField kLeverantorer[] = {
    {0, "levnr", FT::Char, 16, 0,
     "supplier number: key of asLevNr, ERP number of the supplier import (SUPPLIER_NUMBER)"},
    {1, "namn", FT::Char, 50, 0, "name (asLevNamn)"},
    {2, "kortnamn", FT::Char, 10, 0, "short name (asLevKortnamn)"},
    {3, "adress1", FT::Char, 50, 0, "address"},
    {4, "adress2", FT::Char, 50, 0, "address"},
    {5, "postnr", FT::Char, 10, 0, "postal code"},
    {6, "ort", FT::Char, 30, 0, "city"},
    {7, "land", FT::Char, 30, 0, "country"},
    {8, "referens", FT::Char, 50, 0, "reference"},
    {9, "telefon", FT::Char, 20, 0, "phone (asLevTelefon)"},
    {10, "fax", FT::Char, 20, 0, "fax"},
    {11, "epost", FT::Char, 80, 0, "e-mail"},
    {12, "orgnr", FT::Char, 20, 0, "organisation number"},
    {13, "bankgiro", FT::Char, 20, 0, "bank giro"},
    {14, "plusgiro", FT::Char, 20, 0, "plus giro"},
    {15, "betvillkor", FT::Char, 10, 0, "payment terms code"},
    {16, "valuta", FT::Char, 3, 0, "currency code"},
    {31, "sortbegrepp", FT::Char, 20, 0, "sort term (asLevSorteringsbegrepp)"},
};

// Head of supplier invoices; the rows use kDocRow. Two numbers must be kept apart: lopnr is the
// ERP's own number, a Double given on add, while fakturanr is the text the supplier printed on the
// invoice. As in the other heads of this file, ANTALRADER comes directly after RADER, but the pair
// sits at a different index in most of them: 36 and 37 here, 103 and 104 on the sales heads.
constexpr TypedField kLevFakturor[] = {
    {0, "lopnr", FT::Double, 8, AUTO, "running number: key of asLevFakturaNr, numbered on add, $ordernr"},
    {1, "levnr", FT::Char, 16, SUPP,
     "supplier (BOOKING_SUPPLIER_NUMBER / SUP_INV_HEAD_SUPPLIER_NUMBER, supplierkey, $kundnr)"},
    {2, "namn", FT::Char, 50, 0, "supplier name (*Levnamn sort orders)"},
    {6, "fakturanr", FT::Char, 20, 0,
     "the supplier's invoice number (SUP_INV_HEAD_GIVEN_NUMBER, *Fakturanr sort orders)"},
    {7, "ocr", FT::Char, 30, 0, "payment reference"},
    {8, "fakturadatum", FT::Date, 4, 0, "invoice date (set with AdkSetDate after posting, $orderdatum)"},
    {9, "forfallodatum", FT::Date, 4, 0, "due date (*Forfallodatum sort orders, set with AdkSetDate after posting)"},
    {10, "belopp", FT::Double, 8, 0, "invoice amount"},
    {11, "moms", FT::Double, 8, 0, "VAT amount"},
    {12, "valuta", FT::Char, 3, 0, "currency"},
    {13, "bestnr", FT::Double, 8, 0, "purchase order of the invoice"},
    {36, "RADER", FT::Data, 4, 0, "rows field of the head"},
    {37, "ANTALRADER", FT::Double, 8, ffRowCount, "row count of the head"},
};

// Purchase-order head with rows in kDocRow. Its number is what field 30 of kDocRow, field 13 of
// kLevFakturor and field 4 of kInkFs refer to, all of them Double. Some indexes agree with
// kSalesHead, such as 10 for delivered and 27 for our reference, but others do not: erref is 28
// here, where the sales head has ertordernr, and the printed mark is 24 instead of 6.
constexpr TypedField kBestallningar[] = {
    {0, "bestnr", FT::Double, 8, AUTO, "purchase-order number: key of asBestallningNr, numbered on add, $bestnr"},
    {1, "levnr", FT::Char, 16, SUPP, "supplier ($levnr, supplier collector)"},
    {2, "namn", FT::Char, 50, 0, "supplier name (*LevNamn sort orders)"},
    {8, "datum", FT::Date, 4, 0, "order date"},
    {10, "levererad", FT::Bool, 1, 0, "delivered"},
    {24, "utskriven", FT::Bool, 1, 0, "printed mark (BEST_MARK_PRINTED)"},
    {27, "varref", FT::Char, 50, 0, "our reference"},
    {28, "erref", FT::Char, 50, 0, "your reference"},
    {29, "levdatum", FT::Date, 4, 0, "delivery date (*LevDatum sort orders)"},
    {39, "RADER", FT::Data, 4, 0, "rows field of the head"},
    {40, "ANTALRADER", FT::Double, 8, ffRowCount, "row count of the head"},
};

// Head of incoming delivery notes, with rows in kDocRow. It stands between two other tables:
// bestnr points back to the purchase order, and field 10 of kLevAviKolli points to nr, so the
// parcels of a delivery are reached from the note's number.
constexpr TypedField kInkFs[] = {
    {0, "nr", FT::Double, 8, AUTO, "delivery-note number: key of asInkommandefoljesedelNr, numbered on add"},
    {1, "levnr", FT::Char, 16, SUPP, "supplier (DELIVERY_NOTE_SUPPLIER_NUMBER)"},
    {2, "namn", FT::Char, 50, 0, "supplier name (*LevNamn sort orders)"},
    {3, "datum", FT::Date, 4, 0, "delivery date"},
    {4, "bestnr", FT::Double, 8, 0, "purchase order delivered"},
    {5, "levererad", FT::Bool, 1, 0, "delivered"},
    {6, "utskriven", FT::Bool, 1, 0, "printed mark"},
    {14, "RADER", FT::Data, 4, 0, "rows field of the head"},
    {15, "ANTALRADER", FT::Double, 8, ffRowCount, "row count of the head"},
};

// Parcel of an outgoing order. The link runs from parcel to order: ordernr holds field 0 of the
// order head, and the parcels of an order are found through the sort order on that field. The
// parcel number has no AUTO flag, so it has to be supplied by whoever writes the parcel. The
// contents are rows with the layout kKollirader.
constexpr TypedField kKolli[] = {
    {0, "kollinr", FT::Double, 8, 0, "parcel number (always written by the dataset)"},
    {1, "kollityp", FT::Char, 10, 0, "parcel type"},
    {2, "vikt", FT::Double, 8, 0, "weight"},
    {3, "sscc", FT::Char, 20, 0, "shipment label"},
    {11, "ordernr", FT::Double, 8, 0, "order of the parcel: key of asKolliOrderNr (order export's parcels)"},
    {13, "RADER", FT::Data, 4, 0, "rows field of the head"},
    {14, "ANTALRADER", FT::Double, 8, ffRowCount, "row count of the head"},
};

// Contents of a parcel, one article and quantity per row. The layout has no field for the parcel
// number, so a row read by itself does not tell which parcel it belongs to; that is known only
// from the head whose RADER field led to it.
constexpr TypedField kKollirader[] = {
    {0, "artnr", FT::Char, 16, ART, "article in the parcel"},
    {1, "antal", FT::Double, 8, 0, "quantity in the parcel"},
};

// Parcel of an incoming delivery. It looks like kKolli, but the link and row fields lie one index
// lower: 10, 12 and 13 against 11, 13 and 14. For that reason the two tables cannot share an
// array, and using the kKolli index 13 for the rows would land on the row count here.
constexpr TypedField kLevAviKolli[] = {
    {0, "kollinr", FT::Double, 8, 0, "parcel number"},
    {10, "foljesedelnr", FT::Double, 8, 0, "incoming delivery note: key of asLevAviKolliInkommandefoljesedelNr"},
    {12, "RADER", FT::Data, 4, 0, "rows field of the head"},
    {13, "ANTALRADER", FT::Double, 8, ffRowCount, "row count of the head"},
};

// Has the same two fields as kKollirader but is an array of its own, used by a different table. A
// field added to one of them does not appear in the other.
constexpr TypedField kLevAviKollirader[] = {
    {0, "artnr", FT::Char, 16, ART, "article in the parcel"},
    {1, "antal", FT::Double, 8, 0, "quantity in the parcel"},
};

// Agreement head, with rows in kDocRow. It follows kSalesHead at some indexes, namely 6, 27, 29
// and 41, but not for the customer, which is 5 here and 14 there, nor for the name, which is 1
// instead of 15. The interval is a number of months stored as a Double, so 3 stands for quarterly
// invoicing. The row fields lie at 82 and 83.
constexpr TypedField kAvtal[] = {
    {0, "avtalnr", FT::Double, 8, AUTO,
     "agreement number \"Avtalnr\": key of asAvtalnr, set with AdkSetDouble by the end-date update, numbered on add"},
    {1, "namn", FT::Char, 50, 0, "customer name"},
    {5, "kundnr", FT::Char, 16, CUST, "customer (AGREEMENT_HEAD_CUSTOMER_NUMBER, key of asKundnr on agreements)"},
    {6, "utskriven", FT::Bool, 1, 0, "printed mark"},
    {8, "startdatum", FT::Date, 4, 0, "start date"},
    {9, "nastafaktura", FT::Date, 4, 0, "next invoice date"},
    {10, "intervall", FT::Double, 8, 0, "invoicing interval in months"},
    {27, "varref", FT::Char, 50, 0, "our reference"},
    {29, "erref", FT::Char, 50, 0, "your reference"},
    {41, "text1", FT::Char, 80, 0, "agreement text"},
    {82, "RADER", FT::Data, 4, 0, "rows field of the head (named so by the ERP access layer too)"},
    {83, "ANTALRADER", FT::Double, 8, ffRowCount, "row count of the head"},
    {95, "slutdatum", FT::Date, 4, 0, "end date \"Slutdatum\" (cleared with AdkSetDate 0 by the agreement import)"},
};

// Head of bookkeeping verifications. The booking year comes first and the number second, and
// neither is flagged AUTO, unlike the number of an order or invoice. The year is given by the same
// kind of id as field 0 of kBokforingsar. The rows have their own layout, kVerifikationsrader, and
// not kDocRow.
constexpr TypedField kVerifikationer[] = {
    {0, "aar_id", FT::Double, 8, 0, "booking year \"År\""},
    {1, "vernr", FT::Double, 8, 0, "verification number \"Vernr\" (asVerificationNr)"},
    {2, "transdatum", FT::Date, 4, 0, "transaction date (asVerificationTransaktionsdatum)"},
    {3, "regdatum", FT::Date, 4, 0, "registration date"},
    {4, "text", FT::Char, 50, 0, "text"},
    {14, "RADER", FT::Data, 4, 0, "rows field of the head"},
    {15, "ANTALRADER", FT::Double, 8, ffRowCount, "row count of the head"},
};

// Row of a verification. The account is Char 10, like kontonr in kKonto and konto in kDocRow.
// There is one amount field and no separate fields for debit and credit. Index 0 is the account
// here, while in kDocRow it is the article number, so generic row code must know which of the two
// layouts it is working on.
constexpr TypedField kVerifikationsrader[] = {
    {0, "konto", FT::Char, 10, 0, "account"},
    {1, "belopp", FT::Double, 8, 0, "amount"},
    {2, "text", FT::Char, 50, 0, "text"},
};

// Contact persons of both customers and suppliers in one table. The customer number and the
// supplier number have a field each, with the matching flag, so code that wants the owner of a
// contact has to look at fields 3 and 4 and cannot assume a customer. The two advertising fields
// are worded as consent: true means that the contact accepts it.
constexpr TypedField kKontakter[] = {
    {0, "kontaktid", FT::Double, 8, AUTO,
     "contact id: key of asKontaktID, ERP number of the contact import (CONTACTS_ID), numbered on add"},
    {1, "sign", FT::Char, 10, 0, "signature (asKontaktAnnatSign)"},
    {2, "namn", FT::Char, 50, 0, "name (asKontakt)"},
    {3, "kundnr", FT::Char, 16, CUST,
     "customer of the contact (CONTACTS_CUSTOMER_NUMBER, customerkey of the export, asKontaktKundnr)"},
    {4, "levnr", FT::Char, 16, SUPP,
     "supplier of the contact (CONTACTS_SUPPLIER_NUMBER, supplierkey of the export, asKontaktLevnr)"},
    {5, "titel", FT::Char, 30, 0, "title (asKontakttitel)"},
    {6, "telefon", FT::Char, 20, 0, "phone"},
    {7, "mobil", FT::Char, 20, 0, "mobile phone"},
    {8, "epost", FT::Char, 80, 0, "e-mail"},
    {10, "foretag", FT::Char, 50, 0, "company (asKontaktforetag)"},
    {11, "reklamsms", FT::Bool, 1, 0, "accepts text-message advertising"},
    {12, "reklamepost", FT::Bool, 1, 0, "accepts e-mail advertising"},
};

// Sales prices, told apart by price list, article and quantity together. For one list and article
// there can be a row with antal 0 for the base price and another with antal 10 for a larger
// quantity, so list and article alone do not point out a single price. Read procentpris before
// using pris: with it set, a pris of 15 is a percentage and not 15 in the currency of the list.
constexpr TypedField kForsaljningspriser[] = {
    {0, "prislista", FT::Char, 10, 0, "price-list code (first key field of the sales prices)"},
    {1, "artnr", FT::Char, 16, ART, "article (key of asForsaljningspriserArtNr)"},
    {2, "antal", FT::Double, 8, 0, "quantity bracket, 0 for the base price (key field of the bracket sort orders)"},
    {3, "pris", FT::Double, 8, 0, "price (PRICE_PRICE)"},
    {4, "procentpris", FT::Bool, 1, 0, "price given as a percentage (customer price lists skip these rows)"},
};

// Purchase prices per article, supplier and quantity. The order differs from kForsaljningspriser:
// the article is field 0 here and field 1 there, while quantity and price are 2 and 3 in both.
// Each row has its own currency, whereas a sales price gets its currency from field 2 of its price
// list. The supplier's article number has the same 16 characters as levartnr in kDocRow, so it
// fits on a purchase-order row.
constexpr TypedField kInkopspriser[] = {
    {0, "artnr", FT::Char, 16, ART, "article (ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER, key of asInkopspriserArtNr*)"},
    {1, "levnr", FT::Char, 16, SUPP, "supplier (ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER, key of asInkopspriserLevNr*)"},
    {2, "antal", FT::Double, 8, 0, "quantity bracket (ARTICLE_PURCHASE_PRICE_QUANTITY)"},
    {3, "pris", FT::Double, 8, 0, "purchase price (ARTICLE_PURCHASE_PRICE_PRICE)"},
    {4, "levartnr", FT::Char, 16, 0,
     "supplier's article number, at most 16 characters (ARTICLE_PURCHASE_PRICE_SUPPLIER_ARTICLE_NUMBER)"},
    {5, "valuta", FT::Char, 3, 0, "currency"},
};

// Price-list register. The currency and whether VAT is included are stated here once for the whole
// list and are absent from kForsaljningspriser, so a sales price can only be interpreted together
// with its list. The code is Char 10, the same as the prislista fields of customers, sales heads,
// settings and sales prices.
constexpr TypedField kPrislistor[] = {
    {0, "kod", FT::Char, 10, 0, "price-list code: key of asPrislista (CODE_OF_PRICE_LIST_CODE, $prislista)"},
    {1, "benamning", FT::Char, 50, 0, "name (CODE_OF_PRICE_LIST_TEXT)"},
    {2, "valuta", FT::Char, 3, 0, "currency (CODE_OF_PRICE_LIST_CURRENCY_CODE)"},
    {3, "inklmoms", FT::Bool, 1, 0, "prices include VAT (CODE_OF_PRICE_LIST_INCLUDING_VAT)"},
    {4, "grundlista", FT::Bool, 1, 0, "base price list"},
};

// Article names in other languages, one language per record. The language is field 0 and the
// article field 1, so the article number is not at the index it has in kArtiklar. Both names are
// Char 60, like benamning and benamning2 there.
constexpr TypedField kArtikelbenamningar[] = {
    {0, "sprak", FT::Char, 5, 0, "language code (CODE_OF_ARTICLE_NAME_LANGUAGE_CODE)"},
    {1, "artnr", FT::Char, 16, ART, "article (key of asArtikelbenamningNr)"},
    {2, "benamning", FT::Char, 60, 0, "name in the language (CODE_OF_ARTICLE_NAME_NAME)"},
    {3, "benamning2", FT::Char, 60, 0, "second name in the language (CODE_OF_ARTICLE_NAME_NAME2)"},
};

// Links a package article to its components, one record per component. A package of two A and one
// B gives two records with the same PAKETARTNR, one with artnr A and antal 2, the other with artnr
// B and antal 1. Both article fields carry ART because both hold numbers from kArtiklar. The
// export uses the name of field 0 in its filter text, so renaming it here would part the two.
constexpr TypedField kPaketartiklar[] = {
    {0, "PAKETARTNR", FT::Char, 16, ART, "package article (the export filters PAKETARTNR=...)"},
    {1, "artnr", FT::Char, 16, ART, "component article (key of asPaketArtiklarArtnr)"},
    {2, "antal", FT::Double, 8, 0, "quantity of the component"},
    {3, "radnr", FT::Double, 8, 0, "position in the package"},
};

// Unit register. Here kod is the value that articles and document rows store in their field named
// enhet, Char 5 in all three; the field called enhet in this table is the readable name of 20
// characters. The number of decimals is stored as a Double although it is a count. With decimaler
// 2 a row quantity of 1.236 becomes 1.24, and with 0 it becomes 1.
constexpr TypedField kEnheter[] = {
    {0, "kod", FT::Char, 5, 0, "unit code \"Enhetskod\" (article decimals look-up)"},
    {1, "inhemsk", FT::Bool, 1, 0, "domestic \"Inhemsk\""},
    {2, "sprak", FT::Char, 5, 0, "language code \"Språkkod\" (asEnhetSprakkod)"},
    {3, "enhet", FT::Char, 20, 0, "unit name \"Enhet\""},
    {4, "decimaler", FT::Double, 8, 0, "\"Antal decimaler\": decimals of the row quantities"},
    {5, "isoenhet", FT::Char, 5, 0, "\"ISO-enhet\""},
};

// Project register. The code is Char 10, the same as the projekt field of sales heads and document
// rows, so a stored code can be looked up as it is. The customer is a reference into kKunder, and
// klar is what separates the finished projects from the others in the sort orders.
constexpr TypedField kProjekt[] = {
    {0, "kod", FT::Char, 10, 0, "project code: key of asProjektkod (PROJECT_CODE_OF_PROJECT)"},
    {1, "namn", FT::Char, 50, 0, "name (asProjektnamn; the account-plan export's key attribute)"},
    {2, "kundnr", FT::Char, 16, CUST, "customer of the project (PROJECT_CUSTOMER_NUMBER)"},
    {3, "startdatum", FT::Date, 4, 0, "start date"},
    {4, "slutdatum", FT::Date, 4, 0, "end date"},
    {5, "klar", FT::Bool, 1, 0, "finished (the *Klara / *EjKlara sort orders)"},
};

// Chart of accounts, held per booking year. The year id is field 0 and the account number field 1,
// so the number alone is not enough to pick out an account: 1910 can be present once for each
// year, perhaps with a different name. Readers therefore filter on aar_id first, and that name has
// to stay as the filter spells it.
constexpr TypedField kKonto[] = {
    {0, "aar_id", FT::Double, 8, 0, "booking year id (account-plan export filters aar_id)"},
    {1, "kontonr", FT::Char, 10, 0, "account number: key of asKontonr, key attribute of the account export"},
    {2, "text", FT::Char, 50, 0, "account name (asKontoText)"},
    {3, "kontotyp", FT::Char, 1, 0, "account type"},
    {4, "momskod", FT::Char, 1, 0, "VAT code"},
    {5, "aktiv", FT::Bool, 1, 0, "active account"},
};

// Profit centres, held per booking year like the accounts. The code is field 1 and the year id
// field 0, unlike kProjekt, where the code comes first. The types differ as well: field 0 is a
// Double and the code is Char 10, so mixing up the two indexes also means using the wrong value
// type.
constexpr TypedField kResultatenheter[] = {
    {0, "aar_id", FT::Double, 8, 0, "booking year id (account-plan export filters aar_id)"},
    {1, "kod", FT::Char, 10, 0, "profit-centre code: key of asResultatenhet, key attribute of the export"},
    {2, "namn", FT::Char, 50, 0, "name"},
};

// Booking years. The id in field 0 is what the accounts, profit centres and verifications refer
// to, as a Double in each of them. To find the year a date belongs to, compare it with startdatum
// and slutdatum; the id only links the tables.
constexpr TypedField kBokforingsar[] = {
    {0, "aar_id", FT::Double, 8, 0, "booking year id: key of asBokforingsar"},
    {1, "startdatum", FT::Date, 4, 0, "first day of the year (asBokforingsarStart)"},
    {2, "slutdatum", FT::Date, 4, 0, "last day of the year"},
};

// Settings of the company itself: address data, defaults and module switches. The switches are
// Bool fields at scattered indexes between 42 and 74, so they cannot be read as a block and each
// needs its exact index. The defaults have the same lengths as the registers they name, Char 3 for
// the currency and Char 10 for the price list.
constexpr TypedField kInstallningar[] = {
    {0, "foretag", FT::Char, 50, 0, "company name"},
    {1, "orgnr", FT::Char, 20, 0, "company organisation number"},
    {2, "adress1", FT::Char, 50, 0, "company address"},
    {3, "postnr", FT::Char, 10, 0, "company postal code"},
    {4, "ort", FT::Char, 30, 0, "company city"},
    {5, "telefon", FT::Char, 20, 0, "company phone"},
    {6, "valuta", FT::Char, 3, 0, "domestic currency"},
    {7, "prislista", FT::Char, 10, 0, "default price list (AdkGetCustomerPrice)"},
    {29, "ean", FT::Char, 20, 0, "the company's EAN location number (customer price lists)"},
    {42, "skattereduktion", FT::Bool, 1, 0, "module switch amTaxReduction"},
    {47, "kvantitetsredovisning", FT::Bool, 1, 0, "module switch amQuantityAccounting"},
    {48, "transaktionsinfo", FT::Bool, 1, 0, "module switch amTransactionInfo"},
    {49, "subkonton", FT::Bool, 1, 0, "module switch amSubAccounts"},
    {57, "levfaktattest", FT::Bool, 1, 0, "module switch amDefaultSupInvAttest"},
    {71, "verifikationsserier", FT::Bool, 1, 0, "module switch amVerificationSeries"},
    {72, "prisfyradecimaler", FT::Bool, 1, 0, "module switch amPriceFourDecimals"},
    {74, "streckkod", FT::Bool, 1, 0, "module switch amBarcode"},
};

// Stock-taking list. It repeats some article data under other indexes: the group is 2 here and 4
// in kArtiklar, the stock mark 3 instead of 6, the balance 4 instead of 12. The recorded balance
// and the counted quantity are separate fields and their difference is not stored: with a balance
// of 40 and a count of 37, the deviation of -3 has to be worked out by the reader.
constexpr TypedField kInventering[] = {
    {0, "artnr", FT::Char, 16, ART, "article (INVENTORY_ARTICLE_NUMBER, asInventeringArtikelnr)"},
    {1, "benamning", FT::Char, 60, 0, "article name (asInventeringArtikelben)"},
    {2, "artgrupp", FT::Char, 10, 0, "article group (asInvetneringArtikelgrupp)"},
    {3, "lagervara", FT::Bool, 1, 0, "stock article (asInventeringArtikellagervara)"},
    {4, "lagersaldo", FT::Double, 8, 0, "stock balance"},
    {5, "inventerat", FT::Double, 8, 0, "counted quantity (always written by the dataset)"},
    {6, "datum", FT::Date, 4, 0, "count date"},
};

// Shared by the tables for manual deliveries in and out. No field tells the direction, so a record
// of 5 pieces received and one of 5 pieces issued can look alike, and only the table id tells them
// apart. Code that passes such records on must keep the id with them.
constexpr TypedField kManuellLeverans[] = {
    {0, "nr", FT::Double, 8, AUTO,
     "document number: key of asManuellInleverans / asManuellUtleverans, numbered on add"},
    {1, "artnr", FT::Char, 16, ART, "article (MANUAL_DELIVERY_IN/OUT_ARTICLE_NUMBER)"},
    {2, "antal", FT::Double, 8, 0, "quantity"},
    {3, "datum", FT::Date, 4, 0, "date"},
    {4, "text", FT::Char, 50, 0, "text"},
    {5, "pris", FT::Double, 8, 0, "unit price"},
};

// Payments received from customers. The invoice paid is given by its document number, a Double
// like field 0 of the sales head. The field has the same name as fakturanr in kLevFakturor, which
// is text, so the two cannot be handled by the same typed read.
constexpr TypedField kKundinbetalningar[] = {
    {0, "nr", FT::Double, 8, AUTO, "payment number: the imported item of the payment import, numbered on add"},
    {1, "fakturanr", FT::Double, 8, 0, "invoice paid (CUSTOMERPAYMENT_INVOICE_NUMBER, asKundInbetFaktura)"},
    {2, "datum", FT::Date, 4, 0, "payment date (asKundinbetalningarDatum)"},
    {3, "belopp", FT::Double, 8, 0, "amount paid"},
    {4, "kundnr", FT::Char, 16, CUST, "customer"},
    {5, "valuta", FT::Char, 3, 0, "currency"},
};

// Translates between the company's article numbers and those of a customer. The customer is part
// of the look-up, since two customers may use the same number for different articles. Only artnr
// carries ART; kundartnr is in the customer's own numbering.
constexpr TypedField kKundartiklar[] = {
    {0, "artnr", FT::Char, 16, ART, "article"},
    {1, "kundnr", FT::Char, 16, CUST, "customer"},
    {2, "kundartnr", FT::Char, 16, 0, "the customer's article number"},
};

// Extra delivery addresses of a customer, told apart by kod, so one customer number can occur on
// several records. Fields 2 to 7 have the same order and lengths as the delivery address of
// kSalesHead, 19 indexes lower: namn in 2 corresponds to levnamn in 21, and land in 7 to levland
// in 26. An address can therefore be copied field by field without being cut.
constexpr TypedField kLeveransadresser[] = {
    {0, "kundnr", FT::Char, 16, CUST, "customer (asLevAdressKundNr)"},
    {1, "kod", FT::Char, 10, 0, "address code"},
    {2, "namn", FT::Char, 50, 0, "name"},
    {3, "adress1", FT::Char, 50, 0, "address"},
    {4, "adress2", FT::Char, 50, 0, "address"},
    {5, "postnr", FT::Char, 10, 0, "postal code"},
    {6, "ort", FT::Char, 30, 0, "city"},
    {7, "land", FT::Char, 30, 0, "country"},
};

// Small code registers: a code and its text (auxiliary-table import).
constexpr TypedField kCodeRegister[] = {
    {0, "kod", FT::Char, 10, 0, "code: key of the register's sort order (auxiliary-table import)"},
    {1, "benamning", FT::Char, 50, 0, "text of the code"},
};

// Currencies have their own layout because the code is three characters and not ten, and because a
// rate follows the text. Code and text keep the indexes 0 and 1 of kCodeRegister. The rate has the
// same type as valutakurs on the sales heads, where a document holds a rate of its own.
constexpr TypedField kValutor[] = {
    {0, "kod", FT::Char, 3, 0, "currency code: key of asValutaKod"},
    {1, "benamning", FT::Char, 50, 0, "name"},
    {2, "kurs", FT::Double, 8, 0, "exchange rate"},
};

// Payment terms are a code register with a number of days added, again with code and text at 0 and
// 1. The days connect the two dates of an invoice head: with dagar 30, an invoice dated 1 March
// falls due on 31 March.
constexpr TypedField kBetalningsvillkor[] = {
    {0, "kod", FT::Char, 10, 0, "payment-terms code: key of asBetvillkKod"},
    {1, "benamning", FT::Char, 50, 0, "text"},
    {2, "dagar", FT::Double, 8, 0, "days to the due date"},
};

// Free-category registers (Förening): a code and its text.
constexpr TypedField kFriKategori[] = {
    {adkcat::kFreeCategoryCodeField, "kod", FT::Char, adkcat::kFreeCategoryCodeLength, 0,
     "free-category code: key of asMedlemmarFrikategori<n> on the register, held by member field 17 + n"},
    {adkcat::kFreeCategoryTextField, "benamning", FT::Char, adkcat::kFreeCategoryTextLength, 0, "text of the code"},
};

// Member register. Fields that the catalog has constants for take their index from it, so other
// users of those constants address the same fields. The ten free categories follow the rule 17 +
// n, giving 18 for the first and 27 for the tenth, and each holds a code of the register with the
// same n. Their length is the constant that kFriKategori uses for its code, so both sides change
// together. The member number has no AUTO flag and must be supplied.
constexpr TypedField kMedlemmar[] = {
    {adkcat::kMemberNumberField, "medlemsnr", FT::Char, 16, 0, "member number: key of asMedlemmarNr"},
    {adkcat::kMemberFirstNameField, "fornamn", FT::Char, 30, 0, "first name (asMedlemmarFornamn)"},
    {adkcat::kMemberLastNameField, "efternamn", FT::Char, 30, 0, "last name (asMedlemmarEfternamn)"},
    {3, "adress1", FT::Char, 50, 0, "address"},
    {4, "adress2", FT::Char, 50, 0, "address"},
    {adkcat::kMemberPostalCodeField, "postnr", FT::Char, 10, 0, "postal code (asMedlemmarPostnr)"},
    {7, "ort", FT::Char, 30, 0, "city"},
    {8, "land", FT::Char, 30, 0, "country"},
    {9, "telefon", FT::Char, 20, 0, "phone"},
    {10, "epost", FT::Char, 80, 0, "e-mail"},
    {adkcat::kMemberPersonalNumberField, "personnr", FT::Char, 13, 0, "personal identity number (asMedlemmarPersonnr)"},
    {adkcat::kMemberCategoryField, "kategori", FT::Char, 10, 0, "member category (asMedlemmarKategori)"},
    {18, "frikategori1", FT::Char, adkcat::kFreeCategoryCodeLength, 0,
     "code of atFriKategori1 (asMedlemmarFrikategori1)"},
    {19, "frikategori2", FT::Char, adkcat::kFreeCategoryCodeLength, 0,
     "code of atFriKategori2 (asMedlemmarFrikategori2)"},
    {20, "frikategori3", FT::Char, adkcat::kFreeCategoryCodeLength, 0,
     "code of atFriKategori3 (asMedlemmarFrikategori3)"},
    {21, "frikategori4", FT::Char, adkcat::kFreeCategoryCodeLength, 0,
     "code of atFriKategori4 (asMedlemmarFrikategori4)"},
    {22, "frikategori5", FT::Char, adkcat::kFreeCategoryCodeLength, 0,
     "code of atFriKategori5 (asMedlemmarFrikategori5)"},
    {23, "frikategori6", FT::Char, adkcat::kFreeCategoryCodeLength, 0,
     "code of atFriKategori6 (asMedlemmarFrikategori6)"},
    {24, "frikategori7", FT::Char, adkcat::kFreeCategoryCodeLength, 0,
     "code of atFriKategori7 (asMedlemmarFrikategori7)"},
    {25, "frikategori8", FT::Char, adkcat::kFreeCategoryCodeLength, 0,
     "code of atFriKategori8 (asMedlemmarFrikategori8)"},
    {26, "frikategori9", FT::Char, adkcat::kFreeCategoryCodeLength, 0,
     "code of atFriKategori9 (asMedlemmarFrikategori9)"},
    {27, "frikategori10", FT::Char, adkcat::kFreeCategoryCodeLength, 0,
     "code of atFriKategori10 (asMedlemmarFrikategori10)"},
};

// Builds one entry from a table id and a field array. Taking the count from the array with
// std::size keeps it right when fields are added or removed, and it refuses to compile if given a
// plain pointer, for which no length is known. The braces fill TableLayout by position, so table,
// fields and count must stay in the order of its members.
#define KVL_LAYOUT(table, fields)                                                                                      \
    {                                                                                                                  \
        adkcat::table, fields, std::size(fields)                                                                       \
    }

// The list that joins table ids and layouts. Several tables share an array: kSalesHead serves
// three, kDocRow seven and each of the ten free-category registers uses kFriKategori. An edit to a
// shared array therefore changes every table that uses it, and a table that needs one field more
// must first get its own array. The address of the field array does not identify a table, only the
// id does. A new array has no effect until an entry here refers to it.
constexpr TableLayout kLayouts[] = {
    KVL_LAYOUT(atKunder, kKunder),
    KVL_LAYOUT(atArtiklar, kArtiklar),
    KVL_LAYOUT(atOfferter, kSalesHead),
    KVL_LAYOUT(atOffertrader, kDocRow),
    KVL_LAYOUT(atOrder, kSalesHead),
    KVL_LAYOUT(atOrderrader, kDocRow),
    KVL_LAYOUT(atFakturor, kSalesHead),
    KVL_LAYOUT(atFakturarader, kDocRow),
    KVL_LAYOUT(atLevFakturor, kLevFakturor),
    KVL_LAYOUT(atLevFakturarader, kDocRow),
    KVL_LAYOUT(atProjekt, kProjekt),
    KVL_LAYOUT(atKonto, kKonto),
    KVL_LAYOUT(atLeverantorer, kLeverantorer),
    KVL_LAYOUT(atLeveransvillkor, kCodeRegister),
    KVL_LAYOUT(atLeveranssatt, kCodeRegister),
    KVL_LAYOUT(atBetalningsvillkor, kBetalningsvillkor),
    KVL_LAYOUT(atSprak, kCodeRegister),
    KVL_LAYOUT(atValutor, kValutor),
    KVL_LAYOUT(atKundkategorier, kCodeRegister),
    KVL_LAYOUT(atDistrikt, kCodeRegister),
    KVL_LAYOUT(atSaljare, kCodeRegister),
    KVL_LAYOUT(atArtikelgrupper, kCodeRegister),
    KVL_LAYOUT(atArtikelkonto, kCodeRegister),
    KVL_LAYOUT(atEnheter, kEnheter),
    KVL_LAYOUT(atResultatenheter, kResultatenheter),
    KVL_LAYOUT(atPrislistor, kPrislistor),
    KVL_LAYOUT(atInstallningar, kInstallningar),
    KVL_LAYOUT(atInventering, kInventering),
    KVL_LAYOUT(atManuellinleverans, kManuellLeverans),
    KVL_LAYOUT(atManuellutleverans, kManuellLeverans),
    KVL_LAYOUT(atBestallningar, kBestallningar),
    KVL_LAYOUT(atBestallningrader, kDocRow),
    KVL_LAYOUT(atInkommandeFoljesedel, kInkFs),
    KVL_LAYOUT(atInkommandeFoljesedelrader, kDocRow),
    KVL_LAYOUT(atKolli, kKolli),
    KVL_LAYOUT(atKollirader, kKollirader),
    KVL_LAYOUT(atLeveransaviseringskolli, kLevAviKolli),
    KVL_LAYOUT(atLeveransaviseringskollirader, kLevAviKollirader),
    KVL_LAYOUT(atForsaljningspriser, kForsaljningspriser),
    KVL_LAYOUT(atInkopspriser, kInkopspriser),
    KVL_LAYOUT(atPaketartiklar, kPaketartiklar),
    KVL_LAYOUT(atBetalsatt, kCodeRegister),
    KVL_LAYOUT(atArtikelbenamningar, kArtikelbenamningar),
    KVL_LAYOUT(atLeveransadresser, kLeveransadresser),
    KVL_LAYOUT(atLandskoder, kCodeRegister),
    KVL_LAYOUT(atKundinbetalningar, kKundinbetalningar),
    KVL_LAYOUT(atBortskrivningskoder, kCodeRegister),
    KVL_LAYOUT(atVerifikationer, kVerifikationer),
    KVL_LAYOUT(atVerifikationsrader, kVerifikationsrader),
    KVL_LAYOUT(atBokforingsar, kBokforingsar),
    KVL_LAYOUT(atRabattkoder, kCodeRegister),
    KVL_LAYOUT(atKontakter, kKontakter),
    KVL_LAYOUT(atKontakttitlar, kCodeRegister),
    KVL_LAYOUT(atKontaktgrupper, kCodeRegister),
    KVL_LAYOUT(atAvtal, kAvtal),
    KVL_LAYOUT(atAvtalrader, kDocRow),
    KVL_LAYOUT(atKundartiklar, kKundartiklar),
    KVL_LAYOUT(atFriKategori1, kFriKategori),
    KVL_LAYOUT(atFriKategori2, kFriKategori),
    KVL_LAYOUT(atFriKategori3, kFriKategori),
    KVL_LAYOUT(atFriKategori4, kFriKategori),
    KVL_LAYOUT(atFriKategori5, kFriKategori),
    KVL_LAYOUT(atFriKategori6, kFriKategori),
    KVL_LAYOUT(atFriKategori7, kFriKategori),
    KVL_LAYOUT(atFriKategori8, kFriKategori),
    KVL_LAYOUT(atFriKategori9, kFriKategori),
    KVL_LAYOUT(atFriKategori10, kFriKategori),
    KVL_LAYOUT(atMedlemmar, kMedlemmar),
};

#undef KVL_LAYOUT

} // namespace

// Gives the caller the complete list. The number of entries is written through count without a
// check, so the pointer must not be null. Valid positions run from 0 to *count - 1, and there is
// no end marker, so the count is needed to stop. A position in this list is not a table id; to
// find a table, compare the id stored in each entry.
const TableLayout *tableLayouts(std::size_t *count)
{
    *count = std::size(kLayouts);
    // The array becomes a pointer to its first entry. It has static storage, so each call returns
    // the same address, nothing is allocated and the caller must not free it. The field arrays and
    // texts that the entries point to live equally long.
    return kLayouts;
}

} // namespace adksim
