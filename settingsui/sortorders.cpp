/*
 * Gives the choices of a sort-order setting as two lists, names to show and values to store, in
 * which equal indexes belong together. forField picks the ordinals by table, make and range look
 * up their names in the catalogue, and storedValue turns each ordinal into the number kept in the
 * settings.
 */
#include "settingsui/sortorders.h"

#include "platform/adkcatalog/adkcatalog.h"

namespace sortorders {

using namespace adkcat;

// Keeps only the low eight bits, by default read as a signed byte. Ordinal 200 stays 200 in the
// unsigned form but becomes 200 - 256 = -56 in the signed one; from 0 to 127 both forms agree.
int storedValue(int ordinal, bool unsignedForm)
{
    if (unsignedForm)
        return ordinal & 0xff;
    return static_cast<int>(static_cast<signed char>(static_cast<unsigned char>(ordinal)));
}

namespace {

Choices make(std::initializer_list<int> ordinals, bool unsignedForm = false)
{
    Choices c;
    for (int o : ordinals) {
        const SortOrderInfo *info = sortOrderInfo(o);
        // An ordinal the catalogue does not know is shown as its number, which keeps both lists
        // equally long.
        c.names.append(info ? QString::fromLatin1(info->name) : QString::number(o));
        c.values.append(QString::number(storedValue(o, unsignedForm)));
    }
    return c;
}

// Both ends are included; a last below first gives empty lists.
Choices range(int first, int last)
{
    Choices c;
    for (int o = first; o <= last; ++o) {
        const SortOrderInfo *info = sortOrderInfo(o);
        c.names.append(info ? QString::fromLatin1(info->name) : QString::number(o));
        c.values.append(QString::number(storedValue(o)));
    }
    return c;
}

} // namespace

// Names are compared without regard to case. Only the article table also checks the field; the
// others give one list for whatever field is asked. No match gives empty lists.
Choices forField(const QString &table, const QString &field)
{
    const QString t = table.toLower();
    const QString f = field.toUpper();
    if (t == QLatin1String("cdsimportarticlesprefs") && f == QLatin1String("SEARCH_ARTICLE_CDX"))
        return make({asArtikelnr, asArtikelnamn, asArtikelKortnamn, asArtikelSorteringsbegrepp, asArtikelgrupp});
    if (t == QLatin1String("cdsimportbestprefs"))
        return make({asBestallningNr, asBestallningEjUtskrivenBestNr, asBestallningEjLevereradBestNr});
    // Offers every ordinal from the first to the last, so this list follows the catalogue's
    // numbering.
    if (t == QLatin1String("cdsimportcontacts"))
        return range(asKontaktID, asKontaktgruppNamn);
    if (t == QLatin1String("cdsimportcustomersprefs"))
        return make({asKundnr, asKundNamn, asKundKortnamn, asKundPostnummer, asKundSorteringsbegrepp});
    if (t == QLatin1String("cdsimportcustomerpaymentsprefs") || t == QLatin1String("cdsimportinvoicesprefs"))
        return make({asFakturaNr, asFakturaDatum, asFakturaObetaldaKundnr, asFakturaObetaldaDatum,
                     asFakturaBetaldaKundnr, asFakturaManuellFakturanr, asFakturaEjUtskrivenFakturanr,
                     asFakturaEjUtskrivenDatum, asFakturaEjUtskrivenKundnr, asFakturaEjUtskrivenKundnamn,
                     asFakturaAvtalFakturanr});
    if (t == QLatin1String("cdsimportsuppliersprefs"))
        return make({asLevNr, asLevNamn, asLevKortnamn});
    if (t == QLatin1String("cdsimportoffersprefs"))
        return make({asOffertNr, asOffertDatum, asOffertEjOrderKundnr, asOffertEjUtskrivenOffertnr,
                     asOffertEjUtskrivenDatum, asOffertEjUtskrivenKundnr, asOffertEjUtskrivenKundnamn});
    if (t == QLatin1String("cdsimportorderprefs"))
        return make({asOrderNr, asOrderEjUtskrivenOrdernr, asOrderEjUtkrivenKundnamn, asOrderEjFakturaKundnr,
                     asOrderIngenFoljesedelOrdernr, asOrderIngenFoljesedelKundnr, asOrderEjFakturerade});
    // Stored in the unsigned form, unlike the other lists, so an ordinal above 127 would not turn
    // negative here.
    if (t == QLatin1String("cdsimportagreementprefs"))
        return make({asAvtalnr}, true);
    if (t == QLatin1String("cdsimportmanualdeliveryin"))
        return make({asManuellInleverans});
    if (t == QLatin1String("cdsimportmanualdeliveryout"))
        return make({asManuellUtleverans});
    if (t == QLatin1String("cdsimportinkfs"))
        return make({asInkommandefoljesedelNr, asInkommandefoljesedelEjLevereradNr});
    return {};
}

} // namespace sortorders
