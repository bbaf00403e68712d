/*
 * Answers questions about the ERP's tables: library ids, field ranges, sort orders, captions, and
 * whether a table or field may be used under the given program, version, modules and settings. The
 * basic facts come from the adkcat lookups; the rules and field captions that depend on more are
 * kept here. The functions hold no state between calls apart from one constant caption map. An
 * unknown table makes GetAdkTableIndex raise, while the field count and caption lookups answer
 * with -1 or an empty text.
 */
#include "erp/adktablecatalog.h"

#include "foundation/fileutil.h"
#include "platform/win/exception.h"

#include <map>

namespace AdkCatalog {

namespace {

// The two ranges rely on the order of the table enumeration: a value inserted inside one of them
// gets captions too. A table listed in namedCaptions but not covered here still yields an empty
// caption list.
bool hasFieldCaptions(int table)
{
    return (table >= atKunder && table <= atRabattavtal) || (table >= atArtikelgrupper && table <= atSpeditor)
        || table == atVerifikationer || table == atVerifikationsrader || table == atAvtal;
}

// Captions that differ from the generic "Fält <n>", by table and field index.
const std::map<int, std::map<int, const char *>> &namedCaptions()
{
    // Built on the first call and shared from then on. The inner key is the 0-based field index;
    // an entry above the table's last field would never be shown, because AdkFieldCaptions stops
    // there.
    static const std::map<int, std::map<int, const char *>> captions = {
        {atKunder,
         {{0, "Kundnr"},
          {1, "Namn"},
          {2, "Kortnamn"},
          {3, "Adress"},
          {4, "Adress 2"},
          {5, "Besöksadress"},
          {6, "Postnr"},
          {58, "Sorteringsbegrepp"},
          {62, "E-post"}}},
        {atArtiklar,
         {{0, "Artikelnr"},
          {1, "Benämning"},
          {2, "Annan benämning"},
          {3, "Kortnamn"},
          {4, "Artikelgrupp"},
          {5, "Konteringskod"},
          {6, "Lagervara"},
          {7, "Enhet"},
          {8, "Sorteringsbegrepp"},
          {16, "Lagerplats"},
          {67, "Streckkod"}}},
        {atOfferter, {{0, "Offertnr"}, {8, "Offertdatum"}, {14, "Kundnr"}, {15, "Kundnamn"}}},
        {atOrder,
         {{0, "Ordernr"},
          {1, "Offertnr"},
          {2, "Fakturanr"},
          {3, "Restordernr"},
          {8, "Orderdatum"},
          {9, "Leveransdatum"},
          {14, "Kundnr"},
          {15, "Kundnamn"}}},
        {atFakturor, {{0, "Fakturanr"}, {8, "Fakturadatum"}, {9, "Förfallodatum"}, {14, "Kundnr"}, {15, "Kundnamn"}}},
        {atLevFakturor,
         {{0, "Löpnr"}, {1, "Leverantörsnr"}, {2, "Leverantörsnamn"}, {6, "Fakturanr"}, {9, "Förfallodatum"}}},
        {atProjekt, {{0, "Projektkod"}, {1, "Projektnamn"}}},
        {atKonto, {{1, "Kontonr"}, {2, "Kontotext"}}},
        {atLeverantorer,
         {{0, "Leverantörsnr"}, {1, "Namn"}, {2, "Kortnamn"}, {9, "Telefon"}, {31, "Sorteringsbegrepp"}}},
        {atLeveransvillkor, {{0, "Kod"}, {1, "Text"}}},
        {atLeveranssatt, {{0, "Kod"}, {1, "Text"}}},
        {atBetalningsvillkor, {{0, "Kod"}, {1, "Text"}}},
        {atSprak, {{0, "Språkkod"}, {1, "Språk"}}},
        {atValutor, {{0, "Valutakod"}, {1, "Valuta"}}},
        {atKundkategorier, {{0, "Kod"}, {1, "Text"}}},
        {atDistrikt, {{0, "Kod"}, {1, "Text"}}},
        {atSaljare, {{0, "Kod"}, {1, "Namn"}}},
        {atRabattavtal, {{0, "Avtalsnr"}, {1, "Avtalstext"}}},
        {atArtikelgrupper, {{0, "Kod"}, {1, "Text"}}},
        {atArtikelkonto, {{0, "Kod"}, {1, "Text"}}},
        {atEnheter,
         {{0, "Enhetskod"}, {1, "Inhemsk"}, {2, "Språkkod"}, {3, "Enhet"}, {4, "Antal decimaler"}, {5, "ISO-enhet"}}},
        {atResultatenheter, {{1, "Resultatenhet"}}},
        {atPrislistor, {{0, "Prislista"}, {1, "Text"}}},
        {atInventering, {{0, "Artikelnr"}, {1, "Benämning"}, {2, "Artikelgrupp"}, {3, "Lagervara"}}},
        {atVerifikationer, {{0, "År"}, {1, "Vernr"}, {2, "Trans.datum"}, {3, "Reg.datum"}}},
        {atAvtal, {{0, "Avtalsnr"}, {5, "Kundnr"}}},
    };
    return captions;
}

} // namespace

int GetAdkTableIndex(int table, TAdkTable ownTable)
{
    // atIngen stands for the caller's own table. If that is not in the catalogue either, the
    // exception below names its index.
    if (table == atIngen)
        table = ownTable;
    const adkcat::TableInfo *info = adkcat::tableInfo(table);
    if (!info) {
        throw Exception(QStringLiteral("Index %1 is missing as a case in %2")
                            .arg(QString::number(table), QStringLiteral("TAdkDataSet.GetAdkTableIndex")));
    }
    return info->adkId;
}

// Gives the last field index, not the number of fields: a result of 5 means fields 0 to 5, six in
// all. The -1 for an unknown table makes loops up to it run zero times and GetAdkFieldOkToUse
// refuse every field.
int GetAdkFieldCount(int table)
{
    const adkcat::TableInfo *info = adkcat::tableInfo(table);
    return info ? info->lastField : -1;
}

int GetAdkSortOrderId(int sortOrder) { return adkcat::adkSortId(sortOrder); }

TAdkSortOrder GetValidSortOrder(int table, int sortOrder)
{
    return static_cast<TAdkSortOrder>(adkcat::validSortOrder(table, sortOrder));
}

// The order is first validated against table. If its key field varies by table, the key is then
// looked up on ownTable, and a table that does not accept the order raises; otherwise the first
// catalogue table that accepts it supplies the key, and 0 is returned when none does.
int GetSortOrderKeyField(int table, int sortOrder, TAdkTable ownTable)
{
    const TAdkSortOrder valid = GetValidSortOrder(table, sortOrder);
    if (adkcat::keyFieldDependsOnTable(valid)) {
        const int key = adkcat::sortOrderKeyField(ownTable, valid);
        if (key == adkcat::kNotAccepted) {
            throw Exception(QStringLiteral("Den angivna sorteringsordningen (id: %1) kan inte användas på \"%2\".")
                                .arg(QString::number(int(valid)), AdkTableCaption(ownTable)));
        }
        return key;
    }
    // The key field is the same on every table that accepts the order.
    for (int t = 0; t < adkcat::kTableCount; ++t) {
        const int key = adkcat::sortOrderKeyField(t, valid);
        if (key != adkcat::kNotAccepted)
            return key;
    }
    return 0;
}

bool GetAdkFieldOkToUse(int table, int field, TAdkProgramSettings settings)
{
    if (field < 0 || field > GetAdkFieldCount(table))
        return false;
    const bool buildTax = settings.contains(piOmvandByggSkatt);
    // These fields exist in the range but are usable only with the matching setting. For
    // atArtikelkonto, 11, 12 and 13 need piOmvandByggSkatt, while 10 is not restricted.
    if ((table == atKunder && field == 78)
        || ((table == atOfferter || table == atOrder || table == atFakturor) && field == 119)
        || (table == atArtikelkonto && field >= 11 && field <= 13))
        return buildTax;
    if (table == atArtiklar && field == 67)
        return settings.contains(piArtikelStreckkod);
    return true;
}

bool IsTableDisabled(const QString &adkVersion, TAdminActivatedModules modules, int table, QString &message)
{
    message.clear();
    // Below 5.1 the modules play no part, so a table is never reported as disabled; message is
    // already empty at this point.
    if (CompareVersions(adkVersion, QStringLiteral("5.1")) < 0)
        return false;
    if (!modules.contains(amTaxReduction)
        && (table == atSkattereduktion || table == atSkattereduktionPaOrder || table == atSkattereduktionPaAvtal)) {
        message = QStringLiteral("Denna tabell \"%1\" är inte tillgänglig när skattereduktion är inaktiverat i "
                                 "Visma Administration.")
                      .arg(AdkTableCaption(table));
        return true;
    }
    if (!modules.contains(amVerificationSeries) && table == atVerifikationsserier) {
        message = QStringLiteral("Denna tabell \"%1\" är inte tillgänglig när verifikationsserier är inaktiverat i "
                                 "Visma Administration.")
                      .arg(AdkTableCaption(table));
        return true;
    }
    return false;
}

bool AdkTableAvailable(TAdkProgram program, int table, const QString &productVersion)
{
    if (!adkcat::editionHasTable(program, table))
        return false;
    // Reading the entry without a null test relies on editionHasTable having refused tables the
    // catalogue lacks. The minimum is inclusive: with "5.1", product version 5.1 passes and 5.0
    // does not.
    const QString minimum = QString::fromUtf8(adkcat::tableInfo(table)->minProductVersion);
    return minimum.isEmpty() || CompareVersions(productVersion, minimum) >= 0;
}

QString AdkTableCaption(int table)
{
    const adkcat::TableInfo *info = adkcat::tableInfo(table);
    return info ? QString::fromUtf8(info->caption) : QString();
}

// The position in the list is the field index, so every field up to the last needs an entry. A
// named caption wins over the timestamp caption, which wins over the generic one: atAvtal gives
// "Avtalsnr" at 0, "Kundnr" at 5, and "Fält <n>" or "Ändrad" elsewhere.
QStringList AdkFieldCaptions(int table)
{
    if (!hasFieldCaptions(table))
        return {};
    const int last = GetAdkFieldCount(table);
    const int timestamp = adkcat::sortOrderKeyField(table, asTidstampel);
    const auto &all = namedCaptions();
    const auto own = all.find(table);
    QStringList captions;
    captions.reserve(last + 1);
    for (int field = 0; field <= last; ++field) {
        if (own != all.end()) {
            const auto named = own->second.find(field);
            if (named != own->second.end()) {
                captions << QString::fromUtf8(named->second);
                continue;
            }
        }
        captions << (field == timestamp ? QStringLiteral("Ändrad") : QStringLiteral("Fält %1").arg(field));
    }
    return captions;
}

QString AdminModuleName(TAdminActiveModule module) { return QString::fromUtf8(adkcat::moduleName(module)); }

} // namespace AdkCatalog
