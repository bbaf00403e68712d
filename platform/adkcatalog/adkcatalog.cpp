/*
 * Answers questions about a fixed catalogue of tables, sort orders, editions and modules from
 * constant arrays, without opening or reading a database. A table number or sort order is a plain
 * int that doubles as an index into kTables or kSortOrders, so the row order of both arrays has to
 * follow the enums. Key questions run from the table row to its list of sort keys, and keyFields
 * then puts the multi-field keys of kCompositeKeys ahead of the single field listed there. Unknown
 * numbers give null, -1, 0, false, asIngen or kNotAccepted, depending on the function. The one
 * thing computed and kept at run time is the answer vector in keyFieldDependsOnTable.
 */
#include "platform/adkcatalog/adkcatalog.h"

#include <algorithm>
#include <initializer_list>
#include <vector>
#include <iterator>

namespace adkcat {
namespace {

// The free-category tables atFriKategori1..10 have three fields (0..2) and
// are keyed by their code, field 0. Their sort orders are shared with the
// member table, whose free-category fields are 18..27; on the category tables
// themselves the key is field 0.

// Valid sort orders of each table with the field index of each one's key
// field; the timestamp sort order, where a table accepts it, comes last.

constexpr SortKey kIngen[] = {{asIngen, 0}};
// A key field belongs to the pair of table and sort order, not to the sort order alone. asKundnr
// is field 0 here but field 5 in kAvtal, and asTidstampel is 94 here but 75 in kArtiklar. Look a
// field up with both values and do not carry it from one table to another.
constexpr SortKey kKunder[] = {
    {asKundnr, 0},     {asKundNamn, 1},   {asKundKortnamn, 2}, {asKundPostnummer, 6}, {asKundSorteringsbegrepp, 58},
    {asKundEpost, 62}, {asTidstampel, 94}};
// Two sort orders may share one key field: asArtikelnr and asArtikelSaknas both use field 0. They
// stay apart through their numbers in kSortOrders, 16 and 90, so translating back from such a
// number still finds the right one, while the key field by itself cannot tell which order is in
// use.
constexpr SortKey kArtiklar[] = {
    {asArtikelnr, 0},         {asArtikelnamn, 1},   {asArtikelKortnamn, 3},    {asArtikelSorteringsbegrepp, 8},
    {asArtikelgrupp, 4},      {asArtikelSaknas, 0}, {asArtikelLagerplats, 16}, {asArtikelWebShop, 71},
    {asArtikelStreckkod, 67}, {asTidstampel, 75}};
// Eight sort orders rest on five fields here: 0, 8, 14, 15 and 137. asOffertNr and
// asOffertEjUtskrivenOffertnr, for example, both have field 0 as key and differ in their sort
// numbers, 7 and 45.
constexpr SortKey kOfferter[] = {{asOffertNr, 0},
                                 {asOffertDatum, 8},
                                 {asOffertEjOrderKundnr, 14},
                                 {asOffertEjUtskrivenOffertnr, 0},
                                 {asOffertEjUtskrivenDatum, 8},
                                 {asOffertEjUtskrivenKundnr, 14},
                                 {asOffertEjUtskrivenKundnamn, 15},
                                 {asTidstampel, 137}};
// A list holding just asIngen marks a table without a real choice of order. Any other order asked
// for is turned into asIngen by validSortOrder. The 0 still counts as a key field: isKeyField
// answers true for atOffertrader, asIngen and field 0, and false for field 1.
constexpr SortKey kOffertrader[] = {{asIngen, 0}};
// The fields 0, 8, 14, 15 and 137 are used here just as in kOfferter, with field 9 added for the
// orders on asLeveransDatum and its variants. A change in the field numbering of one of these
// lists is a reason to check kOfferter, kOrder and kFakturor together.
constexpr SortKey kOrder[] = {{asOrderNr, 0},
                              {asOrderDatum, 8},
                              {asLeveransDatum, 9},
                              {asOrderEjFakturaKundnr, 14},
                              {asOrderOmvandOrdernr, 0},
                              {asOrderEjUtskrivenOrdernr, 0},
                              {asOrderEjUtskrivenDatum, 8},
                              {asOrderEjUtkrivenKundnr, 14},
                              {asOrderEjUtkrivenKundnamn, 15},
                              {asOrderEjUtkrivenLeveransdatum, 9},
                              {asOrderIngenFoljesedelOrdernr, 0},
                              {asOrderIngenFoljesedelDatum, 8},
                              {asOrderIngenFoljesedelKundnr, 14},
                              {asOrderIngenFoljesedelKundnamn, 15},
                              {asOrderIngenFoljesedelLeveransdatum, 9},
                              {asOrderEjFakturerade, 0},
                              {asOrderEjLevererade, 0},
                              {asOrderEjLevereradeKundnr, 14},
                              {asTidstampel, 137}};
constexpr SortKey kOrderrader[] = {{asIngen, 0}};
// Fields 121 and 118 appear as keys for asKassakvittonr and asKassakvittoDatum, whereas
// asKassakvittoKundnr and asKassakvittoKundnamn go back to the common fields 14 and 15. The list
// position has no bearing on the field number; findSortKey searches by sort order alone.
constexpr SortKey kFakturor[] = {{asFakturaNr, 0},
                                 {asFakturaDatum, 8},
                                 {asFakturaJournalfordForfallodatum, 9},
                                 {asFakturaJournalfordKundnr, 14},
                                 {asFakturaJournalfordKundnamn, 15},
                                 {asFakturaJournalfordFakturanr, 0},
                                 {asFakturaObetaldaKundnr, 14},
                                 {asFakturaObetaldaDatum, 8},
                                 {asFakturaBetaldaKundnr, 14},
                                 {asFakturaManuellFakturanr, 0},
                                 {asFakturaEjUtskrivenFakturanr, 0},
                                 {asFakturaEjUtskrivenDatum, 8},
                                 {asFakturaEjUtskrivenKundnr, 14},
                                 {asFakturaEjUtskrivenKundnamn, 15},
                                 {asFakturaEjRanteFakturanr, 0},
                                 {asFakturaEjRanteKundnr, 14},
                                 {asFakturaAvtalFakturanr, 0},
                                 {asKassakvittonr, 121},
                                 {asKassakvittoDatum, 118},
                                 {asKassakvittoKundnr, 14},
                                 {asKassakvittoKundnamn, 15},
                                 {asTidstampel, 137}};
constexpr SortKey kFakturarader[] = {{asIngen, 0}};
// The field cannot be worked out from the name of a sort order. asLevFakturaNr is keyed by field
// 0, while asLevFakturaObetaldaFakturanr and the other longer names ending in Fakturanr are keyed
// by field 6. Take the number from this list when you need it.
constexpr SortKey kLevFakturor[] = {{asLevFakturaNr, 0},
                                    {asLevFakturaForfallodatum, 9},
                                    {asLevFakturaObetaldaFakturanr, 6},
                                    {asLevFakturaObetaldaLevnr, 1},
                                    {asLevFakturaObetaldaLevnamn, 2},
                                    {asLevFakturaObetaldaForfallodatum, 9},
                                    {asLevFakturaBetaldaLevnr, 1},
                                    {asLevFakturaUtlandsbetalningFakturanr, 6},
                                    {asLevFakturaUtlandsbetalningLevnr, 1},
                                    {asLevFakturaUtlandsbetalningLevnamn, 2},
                                    {asLevFakturaUtlandsbetalningForfallodatum, 9},
                                    {asLevFakturaInrikesFakturanr, 6},
                                    {asLevFakturaInrikesLevnr, 1},
                                    {asLevFakturaInrikesLevnamn, 2},
                                    {asLevFakturaInrikesForfallodatum, 9},
                                    {asLevFakturaEjJournalfordFakturanr, 6},
                                    {asTidstampel, 43}};
constexpr SortKey kLevFakturarader[] = {{asIngen, 0}};
// Three pairs of orders reuse fields 0 and 1. A caller that knows just the key field therefore
// cannot recover which of asProjektkod, asProjektEjKlaraProjektkod and asProjektKlaraProjektkod
// was chosen, and has to keep the sort order itself.
constexpr SortKey kProjekt[] = {{asProjektkod, 0},
                                {asProjektnamn, 1},
                                {asProjektEjKlaraProjektkod, 0},
                                {asProjektEjKlaraNamn, 1},
                                {asProjektKlaraProjektkod, 0},
                                {asProjektKlaraNamn, 1},
                                {asTidstampel, 21}};
// Field 0 is not a key in this table; the keys start at field 1. The same goes for
// kResultatenheter, kVerifikationer and kPeriodiseringar among others, so code that treats field 0
// as the key of whatever table it holds would pick the wrong column here.
constexpr SortKey kKonto[] = {
    {asKontonr, 1}, {asKontoText, 2}, {asKontoAkrivaKontonr, 1}, {asKontoAktivaKontonamn, 2}, {asTidstampel, 22}};
constexpr SortKey kLeverantorer[] = {{asLevNr, 0},       {asLevNamn, 1},
                                     {asLevKortnamn, 2}, {asLevSorteringsbegrepp, 31},
                                     {asLevTelefon, 9},  {asTidstampel, 54}};
// Many of the short lists that follow pair one key at field 0 with the time stamp. The time stamp
// has a different field from table to table, such as 2 here, 3 in kBetalningsvillkor and 6 in
// kValutor, which is why the lists are kept apart and not shared.
constexpr SortKey kLeveransvillkor[] = {{asLevvillkorKod, 0}, {asTidstampel, 2}};
constexpr SortKey kLeveranssatt[] = {{asLevsattKod, 0}, {asTidstampel, 2}};
constexpr SortKey kBetalningsvillkor[] = {{asBetvillkKod, 0}, {asTidstampel, 3}};
constexpr SortKey kSprak[] = {{asSprakKod, 0}, {asSprakNamn, 1}, {asTidstampel, 3}};
constexpr SortKey kValutor[] = {{asValutaKod, 0}, {asTidstampel, 6}};
constexpr SortKey kKundkategorier[] = {{asKundkategoriKod, 0}, {asTidstampel, 3}};
constexpr SortKey kDistrikt[] = {{asDistriktKod, 0}, {asTidstampel, 2}};
constexpr SortKey kSaljare[] = {{asSaljareKod, 0}, {asTidstampel, 5}};
constexpr SortKey kRabattavtal[] = {{asRabattAvtalnr, 0}, {asRabattAvtaltext, 1}, {asTidstampel, 3}};
// A key field of -1 means that the table accepts the sort order but has no field to name as its
// key. For asTidstampel on this table tableAcceptsSortOrder is true and keyFields returns 0. Both
// article orders show field 0 here, but their complete keys, fields 0 and 2 or fields 0 and 3,
// stand in kCompositeKeys.
constexpr SortKey kRabattavtalsrader[] = {
    {asRabattavtalsraderArtGrp, 0}, {asRabattavtalsraderArtNr, 0}, {asTidstampel, -1}};
constexpr SortKey kArtikelgrupper[] = {{asArtikelgruppKod, 0}, {asTidstampel, 2}};
constexpr SortKey kArtikelkonto[] = {{asArtikelkontoKod, 0}, {asTidstampel, 16}};
constexpr SortKey kEnheter[] = {{asEnhetskod, 0}, {asEnhetSprakkod, 2}, {asTidstampel, 6}};
constexpr SortKey kResultatenheter[] = {{asResultatenhet, 1}, {asTidstampel, 3}};
constexpr SortKey kPrislistor[] = {{asPrislista, 0}, {asTidstampel, 15}};
constexpr SortKey kInstallningar[] = {{asIngen, 0}};
// These four named orders reuse the sort numbers 16, 17, 20 and 91, which asArtikelnr,
// asArtikelnamn, asArtikelgrupp and asArtikelLagerplats also carry. A sort number on its own is
// therefore ambiguous, and sortOrderForAdkSortId needs the table to settle it. asTidstampel is
// accepted but has no key field.
constexpr SortKey kInventering[] = {{asInventeringArtikelnr, 0},
                                    {asInventeringArtikelben, 1},
                                    {asInvetneringArtikelgrupp, 2},
                                    {asInventeringArtikellagervara, 3},
                                    {asTidstampel, -1}};
constexpr SortKey kManuellinleverans[] = {{asManuellInleverans, 0}, {asTidstampel, 14}};
constexpr SortKey kManuellutleverans[] = {{asManuellUtleverans, 0}, {asTidstampel, 12}};
constexpr SortKey kSpeditor[] = {{asIngen, 0}};
constexpr SortKey kBestallningar[] = {{asBestallningNr, 0},
                                      {asBestallningLevrantorsNr, 0},
                                      {asBestallningLevNamn, 2},
                                      {asBestallningEjUtskrivenBestNr, 0},
                                      {asBestallningEjUtskrivenLevrantorsNr, 1},
                                      {asBestallningEjUtskrivenLevDatum, 29},
                                      {asBestallningEjLevereradBestNr, 0},
                                      {asBestallningEjLevereradLevNr, 1},
                                      {asBestallningEjLevereradLevNamn, 2},
                                      {asBestallningEjLevereradLevrantorsLevDatum, 29},
                                      {asTidstampel, 44}};
constexpr SortKey kBestallningrader[] = {{asIngen, 0}};
constexpr SortKey kInkommandeFoljesedel[] = {{asInkommandefoljesedelNr, 0},
                                             {asInkommandefoljesedelLevNr, 1},
                                             {asInkommandefoljesedelLevNamn, 2},
                                             {asInkommandefoljesedelEjLevereradNr, 0},
                                             {asInkommandefoljesedelEjLevereradLevNr, 0},
                                             {asInkommandefoljesedelEjLevereradLevNamn, 2},
                                             {asTidstampel, 22}};
constexpr SortKey kInkommandeFoljesedelrader[] = {{asIngen, 0}};
// The key of asKolliOrderNr is field 11, far from the start of the record, and asTidstampel has
// none. A caller that asks for the time stamp order has to cope with a key field of -1 before it
// uses the answer as an index.
constexpr SortKey kKolli[] = {{asKolliOrderNr, 11}, {asTidstampel, -1}};
constexpr SortKey kKollirader[] = {{asIngen, 0}};
constexpr SortKey kLeveransaviseringskolli[] = {{asLevAviKolliInkommandefoljesedelNr, 10}, {asTidstampel, -1}};
constexpr SortKey kLeveransaviseringskollirader[] = {{asIngen, 0}};
// A SortKey has room for one field, so it tells just part of the story for the price tables.
// sortOrderKeyField gives 1 for asForsaljningspriserArtNr, but keyFields gives the two fields 0
// and 1. asForsaljningspriserLista has no entry in kCompositeKeys, so both functions agree on
// field 0.
constexpr SortKey kForsaljningspriser[] = {{asForsaljningspriserArtNr, 1},
                                           {asForsaljningspriserGrundArtNr, 1},
                                           {asForsaljningspriserInteGrundArtnr, 1},
                                           {asForsaljningspriserLista, 0},
                                           {asForsaljningspriserGrundlista, 0},
                                           {asForsaljningspriserEjGrundlista, 0},
                                           {asTidstampel, 7}};
// The two orders with Staffling in their name have three-field keys, 0, 1 and 2, in
// kCompositeKeys, although this list shows 0 for one and 1 for the other. Use keyFields, not
// sortOrderKeyField, when the whole key is needed to identify a record.
constexpr SortKey kInkopspriser[] = {{asInkopspriserArtNrGrund, 0},
                                     {asInkopspriserArtNrStaffling, 0},
                                     {asInkopspriserArtnrAlla, 0},
                                     {asInkopspriserLevNrGrund, 1},
                                     {asInkopspriserLevNrStaffling, 1},
                                     {asInkopspriserLevNrArtNr, 1},
                                     {asTidstampel, 10}};
// asPaketArtiklarRadNrPaket and asPaketArtiklarArtnrPaket both name field 0, and neither has a
// composite key. Each thus counts as a single-field key for keyFields.
constexpr SortKey kPaketartiklar[] = {
    {asPaketArtiklarRadNrPaket, 0}, {asPaketArtiklarArtnrPaket, 0}, {asPaketArtiklarArtnr, 1}, {asTidstampel, 12}};
constexpr SortKey kBetalsatt[] = {{asBetalsatt, 0}, {asTidstampel, 3}};
// Sharing these orders with kMedlemmar gives them two key fields. asMedlemmarFrikategori3, for
// instance, is field 0 on atFriKategori3 and field 20 on atMedlemmar, so keyFieldDependsOnTable is
// true for it.
constexpr SortKey kFriKategori1[] = {{asMedlemmarFrikategori1, 0}, {asTidstampel, 2}};
constexpr SortKey kFriKategori2[] = {{asMedlemmarFrikategori2, 0}, {asTidstampel, 2}};
constexpr SortKey kFriKategori3[] = {{asMedlemmarFrikategori3, 0}, {asTidstampel, 2}};
constexpr SortKey kFriKategori4[] = {{asMedlemmarFrikategori4, 0}, {asTidstampel, 2}};
constexpr SortKey kFriKategori5[] = {{asMedlemmarFrikategori5, 0}, {asTidstampel, 2}};
constexpr SortKey kFriKategori6[] = {{asMedlemmarFrikategori6, 0}, {asTidstampel, 2}};
constexpr SortKey kFriKategori7[] = {{asMedlemmarFrikategori7, 0}, {asTidstampel, 2}};
constexpr SortKey kFriKategori8[] = {{asMedlemmarFrikategori8, 0}, {asTidstampel, 2}};
constexpr SortKey kFriKategori9[] = {{asMedlemmarFrikategori9, 0}, {asTidstampel, 2}};
constexpr SortKey kFriKategori10[] = {{asMedlemmarFrikategori10, 0}, {asTidstampel, 2}};
// Free category n has its key at field 17 + n: number 1 at 18, number 10 at 27. The numbers are
// written out by hand, so inserting a field before them means shifting the whole run as well as
// asTidstampel at 44.
constexpr SortKey kMedlemmar[] = {{asMedlemmarNr, 0},
                                  {asMedlemmarFornamn, 1},
                                  {asMedlemmarEfternamn, 2},
                                  {asMedlemmarPostnr, 6},
                                  {asMedlemmarPersonnr, 11},
                                  {asMedlemmarKategori, 17},
                                  {asMedlemmarFrikategori1, 18},
                                  {asMedlemmarFrikategori2, 19},
                                  {asMedlemmarFrikategori3, 20},
                                  {asMedlemmarFrikategori4, 21},
                                  {asMedlemmarFrikategori5, 22},
                                  {asMedlemmarFrikategori6, 23},
                                  {asMedlemmarFrikategori7, 24},
                                  {asMedlemmarFrikategori8, 25},
                                  {asMedlemmarFrikategori9, 26},
                                  {asMedlemmarFrikategori10, 27},
                                  {asTidstampel, 44}};
// Field 1 is the single key named here, but the entry in kCompositeKeys adds field 0, so
// isKeyField is true for both fields under asArtikelbenamningNr. Under asTidstampel the key is
// field 4 alone.
constexpr SortKey kArtikelbenamningar[] = {{asArtikelbenamningNr, 1}, {asTidstampel, 4}};
constexpr SortKey kLeveransadresser[] = {{asLevAdressKundNr, 0}, {asTidstampel, 14}};
constexpr SortKey kInstallningar2[] = {{asIngen, 0}};
constexpr SortKey kKundRefPersoner[] = {{asErReferensKunder, 0}, {asTidstampel, 3}};
// atErReferensLev stands where a sort order belongs and is one in spite of its prefix: it has its
// own row in kSortOrders with number 159. Do not take it for a table because its name begins like
// one.
constexpr SortKey kLevRefPersoner[] = {{atErReferensLev, 0}, {asTidstampel, 3}};
constexpr SortKey kLandskoder[] = {{asLandskod, 0}, {asTidstampel, 3}};
// Several orders meet on the same field: asKundInbetBortskrivningar, asKundInbetAvgift and three
// others on 0, asKundInbetFakturaBetDatum and asKundinbetalningarDatum on 2. The default order of
// the table, asKundInbetFaktura, is keyed by field 1.
constexpr SortKey kKundinbetalningar[] = {
    {asKundInbetFaktura, 1},         {asKundInbetBortskrivningar, 0}, {asKundInbetAvgift, 0},
    {asKundInbetFakturaBetDatum, 2}, {asKundInbetEjJournalforda, 0},  {asKundInbetBortskrivningsValuta, 0},
    {asKundInbetFakturarader, 0},    {asKundinbetalningarDatum, 2},   {asTidstampel, 38}};
constexpr SortKey kBortskrivningskoder[] = {{asBortskrivningskod, 0}, {asTidstampel, 3}};
constexpr SortKey kLevinbetalningar[] = {{asLevInbetAlla, 0},
                                         {asLevInbetFaktororAlla, 5},
                                         {asLevInbetObetFakturor, 5},
                                         {asLevInbetVantandeFakturor, 5},
                                         {asLevInbetBetaldaFakturor, 5},
                                         {asTidstampel, 48}};
constexpr SortKey kVerifikationer[] = {{asVerificationNr, 1}, {asVerificationTransaktionsdatum, 2}, {asTidstampel, 19}};
constexpr SortKey kVerifikationsrader[] = {{asIngen, 0}};
constexpr SortKey kBokforingsar[] = {{asBokforingsar, 0}, {asBokforingsarStart, 1}, {asTidstampel, 3}};
constexpr SortKey kRabattkoder[] = {{asRabattkod, 0}, {asTidstampel, 3}};
// The fields 2, 10 and 5 recur in that order for the general orders and again for the Kund,
// Leverantor and Annat groups. If one of those fields moves, its number has to be changed in all
// four groups, and field 2 also in the two Reklam orders.
constexpr SortKey kKontakter[] = {{asKontaktID, 0},
                                  {asKontakt, 2},
                                  {asKontaktforetag, 10},
                                  {asKontakttitel, 5},
                                  {asKontaktKund, 2},
                                  {asKontaktKundforetag, 10},
                                  {asKontaktKundtitel, 5},
                                  {asKontaktKundnr, 3},
                                  {asKontaktLeverantor, 2},
                                  {asKontaktLeverantorforetag, 10},
                                  {asKontaktLeverantortitel, 5},
                                  {asKontaktLevnr, 4},
                                  {asKontaktAnnat, 2},
                                  {asKontaktAnnatForetag, 10},
                                  {asKontaktAnnanTitel, 5},
                                  {asKontaktReklamSMS, 2},
                                  {asKontaktReklamEpost, 2},
                                  {asKontaktKundSign, 3},
                                  {asKontaktLevSign, 4},
                                  {asKontaktAnnatSign, 1},
                                  {asTidstampel, 23}};
constexpr SortKey kKontakttitlar[] = {{asKontakttitelkod, 0}, {asKontakttitelnamn, 1}, {asTidstampel, 2}};
constexpr SortKey kKontaktgrupper[] = {{asKontaktgruppKod, 0}, {asKontaktgruppNamn, 1}, {asTidstampel, 2}};
constexpr SortKey kKontaktkopplingar[] = {
    {asKoppladeKontakterOchKontaktgrupper, 0}, {asKoppladeKontakterOchKontaktgrupperGruppID, 1}, {asTidstampel, 3}};
constexpr SortKey kSkattereduktion[] = {
    {asSkattereduktionFakturanr, 0},           {asSkattereduktionFakturanrVerkstallda, 0},
    {asSkattereduktionFakturanrGodkanda, 0},   {asSkattereduktionPersonnr, 1},
    {asSkattereduktionPersonnrVerkstallda, 1}, {asSkattereduktionPersonnrGodkanda, 1},
    {asSkattereduktionPIDFaktura, 0},          {asTidstampel, 9}};
// asKundnr, the order that atKunder uses with field 0, is accepted here with field 5. It comes
// first in the list, yet the default of the table is asAvtalnr: the default is taken from the row
// in kTables and not from the position in this list.
constexpr SortKey kAvtal[] = {{asKundnr, 5}, {asAvtalnr, 0}, {asTidstampel, 112}};
constexpr SortKey kAvtalrader[] = {{asIngen, 0}};
// This list has no asTidstampel, and neither do the ones below it. Asking such a table for the
// time stamp order is treated like asking for an unknown one:
// validSortOrder(atSkattereduktionPaOrder, asTidstampel) gives the default
// asSkattereduktionOrdernr, and sortOrderKeyField gives kNotAccepted.
constexpr SortKey kSkattereduktionPaOrder[] = {
    {asSkattereduktionOrdernr, 0}, {asSkattereduktionOrderPersonnr, 1}, {asSkattereduktionOrderPersonnrOrder, 0}};
constexpr SortKey kSkattereduktionPaAvtal[] = {
    {asSkattereduktionAvtalnr, 0}, {asSkattereduktionAvtalPersonnr, 1}, {asSkattereduktionAvtalPersonnrAvtal, 0}};
constexpr SortKey kVerifikationsserier[] = {{asVerifikationSerie, 0}};
constexpr SortKey kBokforingshistorik[] = {{asBokhistNr, 0}, {asBokhistDatum, 1}, {asBokhistText, 4}};
constexpr SortKey kPeriodiseringar[] = {{asPeriodiseringarKonto, 2}};
// The first order is keyed by field 0 and the two others by field 1, as single keys. Although all
// three names mention two things, there is no entry for them in kCompositeKeys, so keyFields
// returns one field for each.
constexpr SortKey kKundartiklar[] = {
    {asKundartiklarArtnrKundnr, 0}, {asKundartiklarKundnrArtnr, 1}, {asKundartiklarKundnrKundartnr, 1}};
// The keys are fields 2 and 5, and which of them counts depends on the order in use. isKeyField is
// true for field 2 under asKopplUnderlagLevFakt and false for the same field under
// asKopplUnderlagVerifikation.
constexpr SortKey kKoppladeUnderlag[] = {{asKopplUnderlagLevFakt, 2}, {asKopplUnderlagVerifikation, 5}};
constexpr SortKey kHusarbetstyper[] = {{asHusarbetstyperId, 0}};
constexpr SortKey kInstallningar3[] = {{asIngen, 0}};

// The row position is the table number, because tableInfo uses the number as an index. A new row
// has to go where its enum value says, not where its outside number fits: atKunder is row 1 but
// has outside number 0, and atOrder with 2 stands after atOfferter with 4. Too many rows fail to
// compile, but too few leave blank rows at the end. The length of each key list comes from
// std::size, so adding a sort key needs no change here.
constexpr TableInfo kTables[kTableCount] = {
    {atIngen, "atIngen", "", -1, -1, asIngen, kIngen, std::size(kIngen), ""},
    {atKunder, "atKunder", "Kunder", 0, 135, asKundnr, kKunder, std::size(kKunder), ""},
    {atArtiklar, "atArtiklar", "Artiklar", 1, 77, asArtikelnr, kArtiklar, std::size(kArtiklar), ""},
    {atOfferter, "atOfferter", "Offerter", 4, 149, asOffertNr, kOfferter, std::size(kOfferter), ""},
    {atOffertrader, "atOffertrader", "Offertrader", 5, 51, asIngen, kOffertrader, std::size(kOffertrader), ""},
    {atOrder, "atOrder", "Order", 2, 149, asOrderNr, kOrder, std::size(kOrder), ""},
    {atOrderrader, "atOrderrader", "Orderrader", 3, 51, asIngen, kOrderrader, std::size(kOrderrader), ""},
    {atFakturor, "atFakturor", "Fakturor", 6, 149, asFakturaNr, kFakturor, std::size(kFakturor), ""},
    {atFakturarader, "atFakturarader", "Fakturarader", 7, 51, asIngen, kFakturarader, std::size(kFakturarader), ""},
    {atLevFakturor, "atLevFakturor", "Leverantörsfakturor", 8, 46, asLevFakturaNr, kLevFakturor,
     std::size(kLevFakturor), ""},
    {atLevFakturarader, "atLevFakturarader", "Leverantörsfakturarader", 9, 51, asIngen, kLevFakturarader,
     std::size(kLevFakturarader), ""},
    {atProjekt, "atProjekt", "Projekt", 10, 22, asProjektkod, kProjekt, std::size(kProjekt), ""},
    {atKonto, "atKonto", "Konto", 11, 24, asKontonr, kKonto, std::size(kKonto), ""},
    {atLeverantorer, "atLeverantorer", "Leverantörer", 12, 65, asLevNr, kLeverantorer, std::size(kLeverantorer), ""},
    {atLeveransvillkor, "atLeveransvillkor", "Leveransvillkor", 13, 2, asLevvillkorKod, kLeveransvillkor,
     std::size(kLeveransvillkor), ""},
    {atLeveranssatt, "atLeveranssatt", "Leveranssätt", 14, 2, asLevsattKod, kLeveranssatt, std::size(kLeveranssatt),
     ""},
    {atBetalningsvillkor, "atBetalningsvillkor", "Betalningsvillkor", 15, 3, asBetvillkKod, kBetalningsvillkor,
     std::size(kBetalningsvillkor), ""},
    {atSprak, "atSprak", "Språk", 16, 3, asSprakKod, kSprak, std::size(kSprak), ""},
    {atValutor, "atValutor", "Valutor", 17, 6, asValutaKod, kValutor, std::size(kValutor), ""},
    {atKundkategorier, "atKundkategorier", "Kundkategorier", 18, 3, asKundkategoriKod, kKundkategorier,
     std::size(kKundkategorier), ""},
    {atDistrikt, "atDistrikt", "Distrikt", 19, 2, asDistriktKod, kDistrikt, std::size(kDistrikt), ""},
    {atSaljare, "atSaljare", "Säljare", 20, 5, asSaljareKod, kSaljare, std::size(kSaljare), ""},
    {atRabattavtal, "atRabattavtal", "Rabattavtal", 21, 5, asRabattAvtalnr, kRabattavtal, std::size(kRabattavtal), ""},
    {atRabattavtalsrader, "atRabattavtalsrader", "Rabattavtalsrader", 34, 6, asRabattavtalsraderArtNr,
     kRabattavtalsrader, std::size(kRabattavtalsrader), ""},
    {atArtikelgrupper, "atArtikelgrupper", "Artikelgrupper", 22, 2, asArtikelgruppKod, kArtikelgrupper,
     std::size(kArtikelgrupper), ""},
    {atArtikelkonto, "atArtikelkonto", "Artikelkonto", 23, 16, asArtikelkontoKod, kArtikelkonto,
     std::size(kArtikelkonto), ""},
    {atEnheter, "atEnheter", "Enheter", 24, 6, asEnhetskod, kEnheter, std::size(kEnheter), ""},
    {atResultatenheter, "atResultatenheter", "Resultatenheter", 25, 3, asResultatenhet, kResultatenheter,
     std::size(kResultatenheter), ""},
    {atPrislistor, "atPrislistor", "Prislistor", 26, 15, asPrislista, kPrislistor, std::size(kPrislistor), ""},
    {atInstallningar, "atInstallningar", "Inställningar", 27, 80, asIngen, kInstallningar, std::size(kInstallningar),
     ""},
    {atInventering, "atInventering", "Inventering", 28, 13, asInventeringArtikelnr, kInventering,
     std::size(kInventering), ""},
    {atManuellinleverans, "atManuellinleverans", "Manuellinleverans", 29, 17, asManuellInleverans, kManuellinleverans,
     std::size(kManuellinleverans), ""},
    {atManuellutleverans, "atManuellutleverans", "Manuellutleverans", 30, 15, asManuellUtleverans, kManuellutleverans,
     std::size(kManuellutleverans), ""},
    {atSpeditor, "atSpeditor", "Speditör", 31, 3, asIngen, kSpeditor, std::size(kSpeditor), ""},
    {atBestallningar, "atBestallningar", "Beställningar", 32, 48, asBestallningNr, kBestallningar,
     std::size(kBestallningar), ""},
    {atBestallningrader, "atBestallningrader", "Beställningsrader", 33, 51, asIngen, kBestallningrader,
     std::size(kBestallningrader), ""},
    {atInkommandeFoljesedel, "atInkommandeFoljesedel", "Inkommandeföljesedel", 51, 23, asInkommandefoljesedelNr,
     kInkommandeFoljesedel, std::size(kInkommandeFoljesedel), ""},
    {atInkommandeFoljesedelrader, "atInkommandeFoljesedelrader", "Inkommandeföljesedelsrader", 52, 51, asIngen,
     kInkommandeFoljesedelrader, std::size(kInkommandeFoljesedelrader), ""},
    {atKolli, "atKolli", "Kolli", 53, 14, asKolliOrderNr, kKolli, std::size(kKolli), ""},
    {atKollirader, "atKollirader", "Kollirader", 54, 7, asIngen, kKollirader, std::size(kKollirader), ""},
    {atLeveransaviseringskolli, "atLeveransaviseringskolli", "Leveransaviseringskolli", 55, 13,
     asLevAviKolliInkommandefoljesedelNr, kLeveransaviseringskolli, std::size(kLeveransaviseringskolli), ""},
    {atLeveransaviseringskollirader, "atLeveransaviseringskollirader", "Leveransaviseringskollirader", 56, 6, asIngen,
     kLeveransaviseringskollirader, std::size(kLeveransaviseringskollirader), ""},
    {atForsaljningspriser, "atForsaljningspriser", "Försäljningspriser", 37, 7, asForsaljningspriserArtNr,
     kForsaljningspriser, std::size(kForsaljningspriser), ""},
    {atInkopspriser, "atInkopspriser", "Inköpspriser", 38, 10, asInkopspriserArtNrGrund, kInkopspriser,
     std::size(kInkopspriser), ""},
    {atPaketartiklar, "atPaketartiklar", "Paketartiklar", 35, 12, asPaketArtiklarRadNrPaket, kPaketartiklar,
     std::size(kPaketartiklar), ""},
    {atBetalsatt, "atBetalsatt", "Betalsätt", 39, 3, asBetalsatt, kBetalsatt, std::size(kBetalsatt), ""},
    {atFriKategori1, "atFriKategori1", "Fri kategori 1", 40, 2, asMedlemmarFrikategori1, kFriKategori1,
     std::size(kFriKategori1), ""},
    {atFriKategori2, "atFriKategori2", "Fri kategori 2", 41, 2, asMedlemmarFrikategori2, kFriKategori2,
     std::size(kFriKategori2), ""},
    {atFriKategori3, "atFriKategori3", "Fri kategori 3", 42, 2, asMedlemmarFrikategori3, kFriKategori3,
     std::size(kFriKategori3), ""},
    {atFriKategori4, "atFriKategori4", "Fri kategori 4", 43, 2, asMedlemmarFrikategori4, kFriKategori4,
     std::size(kFriKategori4), ""},
    {atFriKategori5, "atFriKategori5", "Fri kategori 5", 44, 2, asMedlemmarFrikategori5, kFriKategori5,
     std::size(kFriKategori5), ""},
    {atFriKategori6, "atFriKategori6", "Fri kategori 6", 45, 2, asMedlemmarFrikategori6, kFriKategori6,
     std::size(kFriKategori6), ""},
    {atFriKategori7, "atFriKategori7", "Fri kategori 7", 46, 2, asMedlemmarFrikategori7, kFriKategori7,
     std::size(kFriKategori7), ""},
    {atFriKategori8, "atFriKategori8", "Fri kategori 8", 47, 2, asMedlemmarFrikategori8, kFriKategori8,
     std::size(kFriKategori8), ""},
    {atFriKategori9, "atFriKategori9", "Fri kategori 9", 48, 2, asMedlemmarFrikategori9, kFriKategori9,
     std::size(kFriKategori9), ""},
    {atFriKategori10, "atFriKategori10", "Fri kategori 10", 49, 2, asMedlemmarFrikategori10, kFriKategori10,
     std::size(kFriKategori10), ""},
    {atMedlemmar, "atMedlemmar", "Medlemmar", 50, 44, asMedlemmarNr, kMedlemmar, std::size(kMedlemmar), ""},
    {atArtikelbenamningar, "atArtikelbenamningar", "Artikelbenämningar", 36, 4, asArtikelbenamningNr,
     kArtikelbenamningar, std::size(kArtikelbenamningar), ""},
    {atLeveransadresser, "atLeveransadresser", "Leveransadresser", 57, 15, asLevAdressKundNr, kLeveransadresser,
     std::size(kLeveransadresser), ""},
    {atInstallningar2, "atInstallningar2", "Inställningar 2", 58, 91, asIngen, kInstallningar2,
     std::size(kInstallningar2), ""},
    {atKundRefPersoner, "atKundRefPersoner", "Kundreferenspersoner", 59, 3, asErReferensKunder, kKundRefPersoner,
     std::size(kKundRefPersoner), ""},
    {atLevRefPersoner, "atLevRefPersoner", "Leverantörreferenspersoner", 60, 3, atErReferensLev, kLevRefPersoner,
     std::size(kLevRefPersoner), ""},
    {atLandskoder, "atLandskoder", "Landskoder", 61, 3, asLandskod, kLandskoder, std::size(kLandskoder), ""},
    {atKundinbetalningar, "atKundinbetalningar", "Kundinbetalningar", 62, 38, asKundInbetFaktura, kKundinbetalningar,
     std::size(kKundinbetalningar), ""},
    {atBortskrivningskoder, "atBortskrivningskoder", "Bortskrivningar", 63, 3, asBortskrivningskod,
     kBortskrivningskoder, std::size(kBortskrivningskoder), ""},
    {atLevinbetalningar, "atLevinbetalningar", "Leverantörinbetalningar", 64, 48, asLevInbetAlla, kLevinbetalningar,
     std::size(kLevinbetalningar), ""},
    {atVerifikationer, "atVerifikationer", "Verifikationer", 65, 19, asVerificationNr, kVerifikationer,
     std::size(kVerifikationer), "5.0"},
    {atVerifikationsrader, "atVerifikationsrader", "Verifikationsrader", 66, 15, asIngen, kVerifikationsrader,
     std::size(kVerifikationsrader), "5.0"},
    {atBokforingsar, "atBokforingsar", "Bokföringsår", 67, 6, asBokforingsar, kBokforingsar, std::size(kBokforingsar),
     "5.0"},
    {atRabattkoder, "atRabattkoder", "Rabattkoder", 68, 3, asRabattkod, kRabattkoder, std::size(kRabattkoder), "5.0"},
    {atKontakter, "atKontakter", "Kontakter", 69, 23, asKontaktID, kKontakter, std::size(kKontakter), "5.0"},
    {atKontakttitlar, "atKontakttitlar", "Kontakttitlar", 70, 2, asKontakttitelkod, kKontakttitlar,
     std::size(kKontakttitlar), "5.0"},
    {atKontaktgrupper, "atKontaktgrupper", "Kontaktgrupper", 71, 2, asKontaktgruppKod, kKontaktgrupper,
     std::size(kKontaktgrupper), "5.0"},
    {atKontaktkopplingar, "atKontaktkopplingar", "Kontaktkopplingar", 72, 3, asKoppladeKontakterOchKontaktgrupper,
     kKontaktkopplingar, std::size(kKontaktkopplingar), "5.0"},
    {atSkattereduktion, "atSkattereduktion", "Skattereduktion", 73, 10, asSkattereduktionFakturanr, kSkattereduktion,
     std::size(kSkattereduktion), "5.0"},
    {atAvtal, "atAvtal", "Avtal", 74, 119, asAvtalnr, kAvtal, std::size(kAvtal), "5.1"},
    {atAvtalrader, "atAvtalrader", "Avtalrader", 75, 51, asIngen, kAvtalrader, std::size(kAvtalrader), "5.1"},
    {atSkattereduktionPaOrder, "atSkattereduktionPaOrder", "Skattereduktion på order", 76, 10, asSkattereduktionOrdernr,
     kSkattereduktionPaOrder, std::size(kSkattereduktionPaOrder), "5.1"},
    {atSkattereduktionPaAvtal, "atSkattereduktionPaAvtal", "Skattereduktion på avtal", 77, 10, asSkattereduktionAvtalnr,
     kSkattereduktionPaAvtal, std::size(kSkattereduktionPaAvtal), "5.1"},
    {atVerifikationsserier, "atVerifikationsserier", "Verifikationsserier", 78, 4, asVerifikationSerie,
     kVerifikationsserier, std::size(kVerifikationsserier), "5.1"},
    {atBokforingshistorik, "atBokforingshistorik", "Bokföringshistorik", 79, 6, asBokhistNr, kBokforingshistorik,
     std::size(kBokforingshistorik), "5.1"},
    {atPeriodiseringar, "atPeriodiseringar", "Periodiseringar", 80, 22, asPeriodiseringarKonto, kPeriodiseringar,
     std::size(kPeriodiseringar), ""},
    {atKundartiklar, "atKundartiklar", "Kundartiklar", 81, 3, asKundartiklarArtnrKundnr, kKundartiklar,
     std::size(kKundartiklar), ""},
    {atKoppladeUnderlag, "atKoppladeUnderlag", "Kopplade underlag", 82, 7, asKopplUnderlagLevFakt, kKoppladeUnderlag,
     std::size(kKoppladeUnderlag), ""},
    {atHusarbetstyper, "atHusarbetstyper", "Husarbetstyper", 83, 5, asHusarbetstyperId, kHusarbetstyper,
     std::size(kHusarbetstyper), ""},
    {atInstallningar3, "atInstallningar3", "Inställningar3", 84, 0, asIngen, kInstallningar3,
     std::size(kInstallningar3), ""},
};

// The row position is the sort order, because sortOrderInfo uses it as an index; the last number
// is the outside sort number and may run differently. asManuellUtleverans with 99 stands before
// asManuellInleverans with 98 for that reason. The outside numbers are not unique either, since
// the orders for atInventering repeat those of atArtiklar. A row here does not mean that some
// table accepts the order: asSpeditor and asFriKategori are in no key list.
constexpr SortOrderInfo kSortOrders[kSortOrderCount] = {
    {asIngen, "asIngen", -1},
    {asKundnr, "asKundnr", 0},
    {asKundNamn, "asKundNamn", 1},
    {asLevNr, "asLevNr", 2},
    {asLevNamn, "asLevNamn", 3},
    {asKundKortnamn, "asKundKortnamn", 4},
    {asKundPostnummer, "asKundPostnummer", 5},
    {asKundSorteringsbegrepp, "asKundSorteringsbegrepp", 6},
    {asOffertNr, "asOffertNr", 7},
    {asOffertDatum, "asOffertDatum", 8},
    {asOrderNr, "asOrderNr", 9},
    {asOrderDatum, "asOrderDatum", 10},
    {asLeveransDatum, "asLeveransDatum", 11},
    {asFakturaNr, "asFakturaNr", 12},
    {asFakturaDatum, "asFakturaDatum", 13},
    {asLevFakturaNr, "asLevFakturaNr", 14},
    {asLevFakturaForfallodatum, "asLevFakturaForfallodatum", 15},
    {asArtikelnr, "asArtikelnr", 16},
    {asArtikelnamn, "asArtikelnamn", 17},
    {asArtikelKortnamn, "asArtikelKortnamn", 18},
    {asArtikelSorteringsbegrepp, "asArtikelSorteringsbegrepp", 19},
    {asArtikelgrupp, "asArtikelgrupp", 20},
    {asKontonr, "asKontonr", 21},
    {asKontoText, "asKontoText", 22},
    {asProjektkod, "asProjektkod", 23},
    {asProjektnamn, "asProjektnamn", 23},
    {asLevKortnamn, "asLevKortnamn", 25},
    {asLevSorteringsbegrepp, "asLevSorteringsbegrepp", 26},
    {asLevTelefon, "asLevTelefon", 27},
    {asLevvillkorKod, "asLevvillkorKod", 28},
    {asLevsattKod, "asLevsattKod", 29},
    {asBetvillkKod, "asBetvillkKod", 30},
    {asSprakKod, "asSprakKod", 31},
    {asSprakNamn, "asSprakNamn", 32},
    {asValutaKod, "asValutaKod", 33},
    {asKundkategoriKod, "asKundkategoriKod", 34},
    {asDistriktKod, "asDistriktKod", 35},
    {asSaljareKod, "asSaljareKod", 36},
    {asRabattAvtalnr, "asRabattAvtalnr", 37},
    {asRabattAvtaltext, "asRabattAvtaltext", 38},
    {asArtikelgruppKod, "asArtikelgruppKod", 39},
    {asArtikelkontoKod, "asArtikelkontoKod", 40},
    {asEnhetskod, "asEnhetskod", 41},
    {asResultatenhet, "asResultatenhet", 42},
    {asPrislista, "asPrislista", 43},
    {asOffertEjOrderKundnr, "asOffertEjOrderKundnr", 44},
    {asOffertEjUtskrivenOffertnr, "asOffertEjUtskrivenOffertnr", 45},
    {asOffertEjUtskrivenDatum, "asOffertEjUtskrivenDatum", 46},
    {asOffertEjUtskrivenKundnr, "asOffertEjUtskrivenKundnr", 47},
    {asOffertEjUtskrivenKundnamn, "asOffertEjUtskrivenKundnamn", 48},
    {asOrderEjFakturaKundnr, "asOrderEjFakturaKundnr", 49},
    {asOrderOmvandOrdernr, "asOrderOmvandOrdernr", 50},
    {asOrderEjUtskrivenOrdernr, "asOrderEjUtskrivenOrdernr", 51},
    {asOrderEjUtskrivenDatum, "asOrderEjUtskrivenDatum", 52},
    {asOrderEjUtkrivenKundnr, "asOrderEjUtkrivenKundnr", 53},
    {asOrderEjUtkrivenKundnamn, "asOrderEjUtkrivenKundnamn", 54},
    {asOrderEjUtkrivenLeveransdatum, "asOrderEjUtkrivenLeveransdatum", 55},
    {asOrderIngenFoljesedelOrdernr, "asOrderIngenFoljesedelOrdernr", 56},
    {asOrderIngenFoljesedelDatum, "asOrderIngenFoljesedelDatum", 57},
    {asOrderIngenFoljesedelKundnr, "asOrderIngenFoljesedelKundnr", 58},
    {asOrderIngenFoljesedelKundnamn, "asOrderIngenFoljesedelKundnamn", 59},
    {asOrderIngenFoljesedelLeveransdatum, "asOrderIngenFoljesedelLeveransdatum", 60},
    {asFakturaJournalfordForfallodatum, "asFakturaJournalfordForfallodatum", 61},
    {asFakturaJournalfordKundnr, "asFakturaJournalfordKundnr", 62},
    {asFakturaJournalfordKundnamn, "asFakturaJournalfordKundnamn", 63},
    {asFakturaJournalfordFakturanr, "asFakturaJournalfordFakturanr", 64},
    {asFakturaObetaldaKundnr, "asFakturaObetaldaKundnr", 65},
    {asFakturaObetaldaDatum, "asFakturaObetaldaDatum", 66},
    {asFakturaBetaldaKundnr, "asFakturaBetaldaKundnr", 67},
    {asFakturaManuellFakturanr, "asFakturaManuellFakturanr", 68},
    {asFakturaEjUtskrivenFakturanr, "asFakturaEjUtskrivenFakturanr", 69},
    {asFakturaEjUtskrivenDatum, "asFakturaEjUtskrivenDatum", 70},
    {asFakturaEjUtskrivenKundnr, "asFakturaEjUtskrivenKundnr", 71},
    {asFakturaEjUtskrivenKundnamn, "asFakturaEjUtskrivenKundnamn", 72},
    {asFakturaEjRanteFakturanr, "asFakturaEjRanteFakturanr", 73},
    {asFakturaEjRanteKundnr, "asFakturaEjRanteKundnr", 74},
    {asFakturaAvtalFakturanr, "asFakturaAvtalFakturanr", 75},
    {asLevFakturaObetaldaFakturanr, "asLevFakturaObetaldaFakturanr", 76},
    {asLevFakturaObetaldaLevnr, "asLevFakturaObetaldaLevnr", 77},
    {asLevFakturaObetaldaLevnamn, "asLevFakturaObetaldaLevnamn", 78},
    {asLevFakturaObetaldaForfallodatum, "asLevFakturaObetaldaForfallodatum", 79},
    {asLevFakturaBetaldaLevnr, "asLevFakturaBetaldaLevnr", 80},
    {asLevFakturaUtlandsbetalningFakturanr, "asLevFakturaUtlandsbetalningFakturanr", 81},
    {asLevFakturaUtlandsbetalningLevnr, "asLevFakturaUtlandsbetalningLevnr", 82},
    {asLevFakturaUtlandsbetalningLevnamn, "asLevFakturaUtlandsbetalningLevnamn", 83},
    {asLevFakturaUtlandsbetalningForfallodatum, "asLevFakturaUtlandsbetalningForfallodatum", 84},
    {asLevFakturaInrikesFakturanr, "asLevFakturaInrikesFakturanr", 85},
    {asLevFakturaInrikesLevnr, "asLevFakturaInrikesLevnr", 86},
    {asLevFakturaInrikesLevnamn, "asLevFakturaInrikesLevnamn", 87},
    {asLevFakturaInrikesForfallodatum, "asLevFakturaInrikesForfallodatum", 88},
    {asLevFakturaEjJournalfordFakturanr, "asLevFakturaEjJournalfordFakturanr", 89},
    {asArtikelSaknas, "asArtikelSaknas", 90},
    {asArtikelLagerplats, "asArtikelLagerplats", 91},
    {asKontoAkrivaKontonr, "asKontoAkrivaKontonr", 92},
    {asKontoAktivaKontonamn, "asKontoAktivaKontonamn", 93},
    {asProjektEjKlaraProjektkod, "asProjektEjKlaraProjektkod", 94},
    {asProjektEjKlaraNamn, "asProjektEjKlaraNamn", 95},
    {asProjektKlaraProjektkod, "asProjektKlaraProjektkod", 96},
    {asProjektKlaraNamn, "asProjektKlaraNamn", 97},
    {asInventeringArtikelnr, "asInventeringArtikelnr", 16},
    {asInventeringArtikelben, "asInventeringArtikelben", 17},
    {asInvetneringArtikelgrupp, "asInvetneringArtikelgrupp", 20},
    {asInventeringArtikellagervara, "asInventeringArtikellagervara", 91},
    {asManuellUtleverans, "asManuellUtleverans", 99},
    {asManuellInleverans, "asManuellInleverans", 98},
    {asSpeditor, "asSpeditor", 100},
    {asBestallningNr, "asBestallningNr", 101},
    {asBestallningLevrantorsNr, "asBestallningLevrantorsNr", 102},
    {asBestallningLevNamn, "asBestallningLevNamn", 103},
    {asBestallningEjUtskrivenBestNr, "asBestallningEjUtskrivenBestNr", 104},
    {asBestallningEjUtskrivenLevrantorsNr, "asBestallningEjUtskrivenLevrantorsNr", 105},
    {asBestallningEjUtskrivenLevDatum, "asBestallningEjUtskrivenLevDatum", 106},
    {asBestallningEjLevereradBestNr, "asBestallningEjLevereradBestNr", 107},
    {asBestallningEjLevereradLevNr, "asBestallningEjLevereradLevNr", 108},
    {asBestallningEjLevereradLevNamn, "asBestallningEjLevereradLevNamn", 109},
    {asBestallningEjLevereradLevrantorsLevDatum, "asBestallningEjLevereradLevrantorsLevDatum", 110},
    {asRabattavtalsraderArtGrp, "asRabattavtalsraderArtGrp", 111},
    {asRabattavtalsraderArtNr, "asRabattavtalsraderArtNr", 112},
    {asPaketArtiklarRadNrPaket, "asPaketArtiklarRadNrPaket", 113},
    {asPaketArtiklarArtnrPaket, "asPaketArtiklarArtnrPaket", 114},
    {asPaketArtiklarArtnr, "asPaketArtiklarArtnr", 115},
    {asArtikelbenamningNr, "asArtikelbenamningNr", 116},
    {asForsaljningspriserArtNr, "asForsaljningspriserArtNr", 117},
    {asForsaljningspriserGrundArtNr, "asForsaljningspriserGrundArtNr", 118},
    {asForsaljningspriserInteGrundArtnr, "asForsaljningspriserInteGrundArtnr", 119},
    {asForsaljningspriserLista, "asForsaljningspriserLista", 120},
    {asForsaljningspriserGrundlista, "asForsaljningspriserGrundlista", 121},
    {asForsaljningspriserEjGrundlista, "asForsaljningspriserEjGrundlista", 122},
    {asInkopspriserArtNrGrund, "asInkopspriserArtNrGrund", 123},
    {asInkopspriserArtNrStaffling, "asInkopspriserArtNrStaffling", 124},
    {asInkopspriserArtnrAlla, "asInkopspriserArtnrAlla", 125},
    {asInkopspriserLevNrGrund, "asInkopspriserLevNrGrund", 126},
    {asInkopspriserLevNrStaffling, "asInkopspriserLevNrStaffling", 127},
    {asInkopspriserLevNrArtNr, "asInkopspriserLevNrArtNr", 128},
    {asBetalsatt, "asBetalsatt", 129},
    {asMedlemmarNr, "asMedlemmarNr", 130},
    {asMedlemmarFornamn, "asMedlemmarFornamn", 131},
    {asMedlemmarEfternamn, "asMedlemmarEfternamn", 132},
    {asMedlemmarPostnr, "asMedlemmarPostnr", 133},
    {asMedlemmarPersonnr, "asMedlemmarPersonnr", 134},
    {asMedlemmarKategori, "asMedlemmarKategori", 135},
    {asMedlemmarFrikategori1, "asMedlemmarFrikategori1", 136},
    {asMedlemmarFrikategori2, "asMedlemmarFrikategori2", 137},
    {asMedlemmarFrikategori3, "asMedlemmarFrikategori3", 138},
    {asMedlemmarFrikategori4, "asMedlemmarFrikategori4", 139},
    {asMedlemmarFrikategori5, "asMedlemmarFrikategori5", 140},
    {asMedlemmarFrikategori6, "asMedlemmarFrikategori6", 141},
    {asMedlemmarFrikategori7, "asMedlemmarFrikategori7", 142},
    {asMedlemmarFrikategori8, "asMedlemmarFrikategori8", 143},
    {asMedlemmarFrikategori9, "asMedlemmarFrikategori9", 144},
    {asMedlemmarFrikategori10, "asMedlemmarFrikategori10", 145},
    {asInkommandefoljesedelNr, "asInkommandefoljesedelNr", 146},
    {asInkommandefoljesedelLevNr, "asInkommandefoljesedelLevNr", 147},
    {asInkommandefoljesedelLevNamn, "asInkommandefoljesedelLevNamn", 148},
    {asInkommandefoljesedelEjLevereradNr, "asInkommandefoljesedelEjLevereradNr", 149},
    {asInkommandefoljesedelEjLevereradLevNr, "asInkommandefoljesedelEjLevereradLevNr", 150},
    {asInkommandefoljesedelEjLevereradLevNamn, "asInkommandefoljesedelEjLevereradLevNamn", 151},
    {asKolliOrderNr, "asKolliOrderNr", 152},
    {asLevAviKolliInkommandefoljesedelNr, "asLevAviKolliInkommandefoljesedelNr", 153},
    {asLevAdressKundNr, "asLevAdressKundNr", 154},
    {asArtikelWebShop, "asArtikelWebShop", 155},
    {asArtikelStreckkod, "asArtikelStreckkod", 156},
    {asEnhetSprakkod, "asEnhetSprakkod", 157},
    {asErReferensKunder, "asErReferensKunder", 158},
    {atErReferensLev, "atErReferensLev", 159},
    {asLandskod, "asLandskod", 160},
    {asKundInbetFaktura, "asKundInbetFaktura", 161},
    {asKundInbetBortskrivningar, "asKundInbetBortskrivningar", 162},
    {asKundInbetAvgift, "asKundInbetAvgift", 163},
    {asKundInbetFakturaBetDatum, "asKundInbetFakturaBetDatum", 164},
    {asKundInbetEjJournalforda, "asKundInbetEjJournalforda", 165},
    {asKundInbetBortskrivningsValuta, "asKundInbetBortskrivningsValuta", 166},
    {asKundInbetFakturarader, "asKundInbetFakturarader", 167},
    {asBortskrivningskod, "asBortskrivningskod", 168},
    {asLevInbetAlla, "asLevInbetAlla", 169},
    {asLevInbetFaktororAlla, "asLevInbetFaktororAlla", 170},
    {asLevInbetObetFakturor, "asLevInbetObetFakturor", 171},
    {asLevInbetVantandeFakturor, "asLevInbetVantandeFakturor", 172},
    {asLevInbetBetaldaFakturor, "asLevInbetBetaldaFakturor", 173},
    {asKassakvittonr, "asKassakvittonr", 174},
    {asKassakvittoDatum, "asKassakvittoDatum", 175},
    {asKassakvittoKundnr, "asKassakvittoKundnr", 176},
    {asKassakvittoKundnamn, "asKassakvittoKundnamn", 177},
    {asOrderEjFakturerade, "asOrderEjFakturerade", 178},
    {asVerificationNr, "asVerificationNr", 179},
    {asVerificationTransaktionsdatum, "asVerificationTransaktionsdatum", 180},
    {asBokforingsar, "asBokforingsar", 181},
    {asBokforingsarStart, "asBokforingsarStart", 182},
    {asRabattkod, "asRabattkod", 183},
    {asKontaktID, "asKontaktID", 184},
    {asKontakt, "asKontakt", 185},
    {asKontaktforetag, "asKontaktforetag", 186},
    {asKontakttitel, "asKontakttitel", 187},
    {asKontaktKund, "asKontaktKund", 188},
    {asKontaktKundforetag, "asKontaktKundforetag", 189},
    {asKontaktKundtitel, "asKontaktKundtitel", 190},
    {asKontaktKundnr, "asKontaktKundnr", 191},
    {asKontaktLeverantor, "asKontaktLeverantor", 192},
    {asKontaktLeverantorforetag, "asKontaktLeverantorforetag", 193},
    {asKontaktLeverantortitel, "asKontaktLeverantortitel", 194},
    {asKontaktLevnr, "asKontaktLevnr", 195},
    {asKontaktAnnat, "asKontaktAnnat", 196},
    {asKontaktAnnatForetag, "asKontaktAnnatForetag", 197},
    {asKontaktAnnanTitel, "asKontaktAnnanTitel", 198},
    {asKontaktReklamSMS, "asKontaktReklamSMS", 199},
    {asKontaktReklamEpost, "asKontaktReklamEpost", 200},
    {asKontaktKundSign, "asKontaktKundSign", 201},
    {asKontaktLevSign, "asKontaktLevSign", 202},
    {asKontaktAnnatSign, "asKontaktAnnatSign", 203},
    {asKontakttitelkod, "asKontakttitelkod", 204},
    {asKontakttitelnamn, "asKontakttitelnamn", 205},
    {asKontaktgruppKod, "asKontaktgruppKod", 206},
    {asKontaktgruppNamn, "asKontaktgruppNamn", 207},
    {asKoppladeKontakterOchKontaktgrupper, "asKoppladeKontakterOchKontaktgrupper", 208},
    {asKoppladeKontakterOchKontaktgrupperGruppID, "asKoppladeKontakterOchKontaktgrupperGruppID", 209},
    {asSkattereduktionFakturanr, "asSkattereduktionFakturanr", 210},
    {asSkattereduktionFakturanrVerkstallda, "asSkattereduktionFakturanrVerkstallda", 211},
    {asSkattereduktionFakturanrGodkanda, "asSkattereduktionFakturanrGodkanda", 212},
    {asSkattereduktionPersonnr, "asSkattereduktionPersonnr", 213},
    {asSkattereduktionPersonnrVerkstallda, "asSkattereduktionPersonnrVerkstallda", 214},
    {asSkattereduktionPersonnrGodkanda, "asSkattereduktionPersonnrGodkanda", 215},
    {asSkattereduktionPIDFaktura, "asSkattereduktionPIDFaktura", 216},
    {asOrderEjLevererade, "asOrderEjLevererade", 217},
    {asOrderEjLevereradeKundnr, "asOrderEjLevereradeKundnr", 218},
    {asAvtalnr, "asAvtalnr", 219},
    {asTidstampel, "asTidstampel", 220},
    {asFriKategori, "asFriKategori", 221},
    {asVerifikationSerie, "asVerifikationSerie", 222},
    {asBokhistNr, "asBokhistNr", 223},
    {asBokhistDatum, "asBokhistDatum", 224},
    {asBokhistText, "asBokhistText", 225},
    {asSkattereduktionOrdernr, "asSkattereduktionOrdernr", 226},
    {asSkattereduktionOrderPersonnr, "asSkattereduktionOrderPersonnr", 227},
    {asSkattereduktionOrderPersonnrOrder, "asSkattereduktionOrderPersonnrOrder", 228},
    {asSkattereduktionAvtalnr, "asSkattereduktionAvtalnr", 229},
    {asSkattereduktionAvtalPersonnr, "asSkattereduktionAvtalPersonnr", 230},
    {asSkattereduktionAvtalPersonnrAvtal, "asSkattereduktionAvtalPersonnrAvtal", 231},
    {asPeriodiseringarKonto, "asPeriodiseringarKonto", 232},
    {asKundinbetalningarDatum, "asKundinbetalningarDatum", 233},
    {asKundartiklarArtnrKundnr, "asKundartiklarArtnrKundnr", 234},
    {asKundartiklarKundnrArtnr, "asKundartiklarKundnrArtnr", 235},
    {asKundartiklarKundnrKundartnr, "asKundartiklarKundnrKundartnr", 236},
    {asKopplUnderlagLevFakt, "asKopplUnderlagLevFakt", 237},
    {asKopplUnderlagVerifikation, "asKopplUnderlagVerifikation", 238},
    {asHusarbetstyperId, "asHusarbetstyperId", 239},
    {asKundEpost, "asKundEpost", 240},
};

// Gives the complete key of a sort order whose key spans several fields. No table is stored, as
// the key is taken to be the same wherever the order is accepted; keyFields checks separately that
// the table in question accepts it.
struct CompositeKey {
    SortOrder sortOrder;
    // Tells how many entries of fields are meaningful. It must not exceed kMaxKeyFields, since
    // keyFields uses it as the bound when it reads the array and isKeyField relies on it for its
    // own buffer.
    int count;
    // Entries from count onwards are padding. In {0, 2, 0} with a count of 2 the key is fields 0
    // and 2, and the last 0 is not read. A real field 0 has to lie within the count to be seen.
    int fields[kMaxKeyFields];
};

// Sort orders whose key is made of several fields (price tables, discount-agreement
// rows, article names in other languages).
constexpr CompositeKey kCompositeKeys[] = {
    {asRabattavtalsraderArtGrp, 2, {0, 2, 0}},
    {asRabattavtalsraderArtNr, 2, {0, 3, 0}},
    {asArtikelbenamningNr, 2, {0, 1, 0}},
    {asForsaljningspriserArtNr, 2, {0, 1, 0}},
    {asForsaljningspriserGrundArtNr, 2, {0, 1, 0}},
    {asForsaljningspriserGrundlista, 2, {0, 1, 0}},
    {asInkopspriserArtNrGrund, 2, {0, 1, 0}},
    {asInkopspriserArtnrAlla, 2, {0, 1, 0}},
    {asInkopspriserLevNrGrund, 2, {0, 1, 0}},
    {asForsaljningspriserInteGrundArtnr, 3, {0, 1, 2}},
    {asForsaljningspriserEjGrundlista, 3, {0, 1, 2}},
    {asInkopspriserArtNrStaffling, 3, {0, 1, 2}},
    {asInkopspriserLevNrStaffling, 3, {0, 1, 2}},
};

// Pairs the display text of a module with a field index. The module number is not stored; it is
// the position in kModules.
struct ModuleInfo {
    const char *name;
    // An index, not a value: this code hands it out through moduleSettingsField and does not read
    // any setting itself, so whether a module is switched on has to be found out by the caller.
    int settingsField;
};

// The rows are indexed by module number, so their order is fixed by the numbering and not by the
// settings field, which jumps from 74 to 42 between the first two. Inserting a row in the middle
// would shift the name and field of all modules after it.
constexpr ModuleInfo kModules[kActiveModuleCount] = {
    {"Visa streckkod", 74},
    {"Skattereduktion på husarbete", 42},
    {"Kvantitetsredovisning", 47},
    {"Transaktionsinformation", 48},
    {"Subkonton", 49},
    {"Standard leverantörsfaktura attest", 57},
    {"VerificationSerier", 71},
    {"4 decimaler för priser", 72},
};

// Folds the 26 plain letters and passes other bytes through unchanged, so the result does not
// depend on the locale and bytes of non-ASCII letters are not altered. The consequence is that Ä
// and ä count as different when names are compared.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares two zero-terminated strings and expects both pointers to be valid; the lookups by name
// test the caller's pointer for null before they get here.
bool equalsIgnoringCase(const char *a, const char *b)
{
    // Stops at the end of the shorter string, so neither string is read beyond its terminator.
    for (; *a && *b; ++a, ++b) {
        if (lowerAscii(*a) != lowerAscii(*b))
            return false;
    }
    // At least one string has ended here, so the two bytes are equal just when both have. This
    // keeps a prefix from matching: for "asKund" against "asKundnr" the loop runs out with a
    // terminator on one side and n on the other, and the result is false.
    return *a == *b;
}

// Finds the entry for a sort order in the key list of one table, and is the common base of
// tableAcceptsSortOrder and sortOrderKeyField. The pointer leads into a constant array, so it
// stays valid and must not be freed. Null covers both an unknown table and an order the table does
// not list; callers that must tell these apart need tableInfo as well.
const SortKey *findSortKey(int table, int sortOrder)
{
    const TableInfo *t = tableInfo(table);
    if (!t)
        return nullptr;
    for (std::size_t i = 0; i < t->sortKeyCount; ++i) {
        if (t->sortKeys[i].sortOrder == sortOrder)
            return &t->sortKeys[i];
    }
    return nullptr;
}

// Searches by sort order alone and does not look at tables. A hit says that the key has several
// fields, not that the table at hand can be sorted that way. Null is the normal answer for a
// single-field key, not an error.
const CompositeKey *findComposite(int sortOrder)
{
    for (const CompositeKey &c : kCompositeKeys) {
        if (c.sortOrder == sortOrder)
            return &c;
    }
    return nullptr;
}

// Tests an int against a braced list of enum values. Callers name the type, as in oneOf<Table>,
// while the value itself stays an int because table numbers travel as ints through the public
// functions. An empty list gives false.
template <typename T>
bool oneOf(int value, std::initializer_list<T> list)
{
    for (T v : list) {
        if (value == v)
            return true;
    }
    return false;
}

} // namespace

// The lower bound matters because the argument is signed: a -1 from tableByName or tableByAdkId
// can be passed straight on and comes back as null instead of indexing before the array. atIngen
// has a row of its own, so it yields a valid pointer and not null.
const TableInfo *tableInfo(int table) { return (table >= 0 && table < kTableCount) ? &kTables[table] : nullptr; }

// Gives a row by position, with the same protection against a failed lookup's -1. The row tells
// the name and outside number of the order; which tables accept it has to be asked with
// tableAcceptsSortOrder.
const SortOrderInfo *sortOrderInfo(int sortOrder)
{
    return (sortOrder >= 0 && sortOrder < kSortOrderCount) ? &kSortOrders[sortOrder] : nullptr;
}

// Walks the rows from the start and returns the table number of the first name that matches,
// ignoring the case of A to Z. Null and unknown names both give -1, which tableInfo in turn
// answers with null, so the result may be handed on unchecked to the functions here.
int tableByName(const char *name)
{
    if (!name)
        return -1;
    for (const TableInfo &t : kTables) {
        if (equalsIgnoringCase(t.name, name))
            return t.table;
    }
    return -1;
}

// Matches the full name including its prefix, so "ASKUNDNR" finds asKundnr while "Kundnr" gives
// -1. The name "asIngen" is a successful match and returns asIngen, which has to be kept apart
// from the -1 for failure.
int sortOrderByName(const char *name)
{
    if (!name)
        return -1;
    for (const SortOrderInfo &s : kSortOrders) {
        if (equalsIgnoringCase(s.name, name))
            return s.sortOrder;
    }
    return -1;
}

// Translates an outside table number back to the number used in this catalogue. The two differ:
// outside number 0 is atKunder, which is row 1 here. The search is linear because the rows are
// ordered by the inner number.
int tableByAdkId(int adkId)
{
    // The row of atIngen carries -1 as its outside number. Without this test a caller passing -1
    // for no table would get atIngen back as if it had been found, instead of the failure value.
    if (adkId < 0)
        return -1;
    for (const TableInfo &t : kTables) {
        if (t.adkId == adkId)
            return t.table;
    }
    return -1;
}

// Returns -1 in two cases: when the sort order is out of range, and for asIngen, whose row holds
// -1. A caller that has to tell the two apart should ask sortOrderInfo, which is null just for the
// first.
int adkSortId(int sortOrder)
{
    const SortOrderInfo *s = sortOrderInfo(sortOrder);
    return s ? s->adkSortId : -1;
}

// Turns an outside sort number back into a sort order within one table. The table is needed since
// numbers repeat across tables: 16 means asArtikelnr on atArtiklar and asInventeringArtikelnr on
// atInventering. Numbers that belong to other tables give -1, as does an unknown table.
int sortOrderForAdkSortId(int table, int sortId)
{
    const TableInfo *t = tableInfo(table);
    if (!t)
        return -1;
    for (std::size_t i = 0; i < t->sortKeyCount; ++i) {
        // The first entry with the number wins, so the order of a key list matters if two of its
        // entries share one. On a table whose list is just asIngen, a sort number of -1 matches
        // that entry and gives asIngen, while the same -1 on atKunder finds nothing.
        if (adkSortId(t->sortKeys[i].sortOrder) == sortId)
            return t->sortKeys[i].sortOrder;
    }
    return -1;
}

bool tableAcceptsSortOrder(int table, int sortOrder) { return findSortKey(table, sortOrder) != nullptr; }

// Replaces an order that the table does not accept with the table's default, so the answer can be
// used for that table without another check. atKunder with asLevNr becomes asKundnr, and atKunder
// with asKundNamn stays as it is. The defaults in kTables are themselves in the key lists; keep it
// that way when adding a table, or this promise no longer holds. An unknown table gives asIngen.
int validSortOrder(int table, int sortOrder)
{
    const TableInfo *t = tableInfo(table);
    if (!t)
        return asIngen;
    return tableAcceptsSortOrder(table, sortOrder) ? sortOrder : t->defaultSortOrder;
}

// Gives the single field listed for the order, which for a composite key is just one of its
// fields. kNotAccepted says that the table does not have the order; a -1 taken from a key list
// says that it has the order but no field for it. Neither may be used as an index.
int sortOrderKeyField(int table, int sortOrder)
{
    const SortKey *k = findSortKey(table, sortOrder);
    return k ? k->keyField : kNotAccepted;
}

namespace {

// Goes through all tables and compares the key fields of those that accept the order. asTidstampel
// meets 94 on atKunder and 75 on atArtiklar and gives true at that point. asOrderNr is found on
// atOrder alone and gives false, as does an order that no table accepts.
bool computeKeyFieldDependsOnTable(int sortOrder)
{
    // kNotAccepted doubles as the mark for nothing seen yet, so the first table that accepts the
    // order sets the value without being compared with anything.
    int seen = kNotAccepted;
    for (const TableInfo &t : kTables) {
        const int k = sortOrderKeyField(t.table, sortOrder);
        // Tables without the order are left out of the comparison. Otherwise nearly any order
        // would seem to depend on the table, because some table or other does not accept it.
        if (k == kNotAccepted)
            continue;
        if (seen != kNotAccepted && seen != k)
            return true;
        seen = k;
    }
    return false;
}

} // namespace

bool keyFieldDependsOnTable(int sortOrder)
{
    // Asked for every field of every record written: the answers of all
    // sort orders are worked out once.
    static const std::vector<bool> answers = [] {
        // The size of the vector follows from the largest sort order in the key lists, so a new
        // order on a table is covered without touching this function. The extra element in the
        // allocation makes that largest value itself a valid index.
        int highest = 0;
        for (const TableInfo &t : kTables)
            for (std::size_t i = 0; i < t.sortKeyCount; ++i)
                highest = std::max(highest, static_cast<int>(t.sortKeys[i].sortOrder));
        std::vector<bool> out(static_cast<std::size_t>(highest) + 1);
        for (int so = 0; so <= highest; ++so)
            out[static_cast<std::size_t>(so)] = computeKeyFieldDependsOnTable(so);
        return out;
    }();
    // Keeps a negative or too large value from indexing outside the vector. An order above the
    // highest one is in no key list, so the full scan ends in false; it costs a walk through all
    // tables, but does so without failing.
    if (sortOrder < 0 || static_cast<std::size_t>(sortOrder) >= answers.size())
        return computeKeyFieldDependsOnTable(sortOrder);
    return answers[static_cast<std::size_t>(sortOrder)];
}

// Writes the fields that make up the key to out and returns how many there are. A return of 0
// means that there is no key to use: the table is unknown, does not accept the order, or accepts
// it without a field. out may be left untouched, and a maxCount of 0 is allowed for a caller that
// just wants the count.
int keyFields(int table, int sortOrder, int *out, int maxCount)
{
    // Composite keys have to be looked at first. The order is also in the table's key list with
    // one field, so going there first would report asInkopspriserArtNrStaffling as field 0 alone
    // instead of fields 0, 1 and 2.
    if (const CompositeKey *c = findComposite(sortOrder)) {
        // findComposite knows nothing of tables, so this test is what stops, say, atKunder from
        // being given the key of a price table.
        if (!tableAcceptsSortOrder(table, sortOrder))
            return 0;
        for (int i = 0; i < c->count && i < maxCount; ++i)
            out[i] = c->fields[i];
        // The full count is returned even if fewer fields were copied. With maxCount 2 and a
        // three-field key, two values are written and 3 is returned, so a caller with a short
        // buffer must limit its own loop to maxCount before reading out.
        return c->count;
    }
    const int k = sortOrderKeyField(table, sortOrder);
    // Catches two cases at once: the order is not accepted, or its listed field is -1. This relies
    // on kNotAccepted being negative; a value of 0 or more would be passed on as a real field.
    if (k < 0)
        return 0;
    if (maxCount > 0)
        out[0] = k;
    return 1;
}

// Answers whether a field is part of the key under the given order. On atForsaljningspriser with
// asForsaljningspriserArtNr, fields 0 and 1 give true and field 2 gives false; with
// asForsaljningspriserEjGrundlista all three are true.
bool isKeyField(int table, int sortOrder, int field)
{
    int fields[kMaxKeyFields];
    // The buffer has room for kMaxKeyFields, the same size as the array in CompositeKey, so the
    // returned count stays within it. With a count of 0 the loop does not run, and the
    // uninitialised buffer is not read.
    const int n = keyFields(table, sortOrder, fields, kMaxKeyFields);
    for (int i = 0; i < n; ++i) {
        if (fields[i] == field)
            return true;
    }
    return false;
}

// Starts from all known tables and takes away what an edition lacks, one group at a time, so a
// table named in none of the groups belongs to all four editions. The consequence for a new table
// is that it shows up in each edition until it is added to a group here.
bool editionHasTable(int program, int table)
{
    if (!tableInfo(table))
        return false;
    switch (program) {
    case apAdmin2000:
    case apAdmin1000:
    case apAdmin500:
    case apForening: break;
    default: return false; // apUnknown (or no edition at all) has no tables
    }
    // Separates the three Admin editions from apForening, which alone has the member table and the
    // ten free-category tables. The range test depends on atFriKategori1 to atFriKategori10 being
    // consecutive numbers, as their adjacent rows in kTables require; a table placed between them
    // would be hidden along with them.
    const bool big = program == apAdmin2000 || program == apAdmin1000 || program == apAdmin500;
    if (big && ((table >= atFriKategori1 && table <= atFriKategori10) || table == atMedlemmar))
        return false;
    // The first cut below apAdmin2000, and it applies to the three other editions. For apAdmin1000
    // it is the last group that can remove anything: atOfferter gives false there, while atOrder
    // passes on to the final true.
    if ((program == apAdmin1000 || program == apAdmin500 || program == apForening)
        && oneOf<Table>(table,
                        {atOfferter, atOffertrader, atBestallningar, atBestallningrader, atLeveransaviseringskolli,
                         atLeveransaviseringskollirader, atPaketartiklar}))
        return false;
    // A further cut for the two smallest editions, with an exception for apForening. atAvtal is in
    // the list, so apAdmin500 loses it, but the last condition lets apForening keep it together
    // with atAvtalrader. atSkattereduktionPaAvtal is not part of the exception and is gone from
    // both.
    if ((program == apAdmin500 || program == apForening)
        && oneOf<Table>(table,
                        {atOrder, atOrderrader, atProjekt, atDistrikt, atSaljare, atInventering, atManuellinleverans,
                         atManuellutleverans, atInkommandeFoljesedel, atInkommandeFoljesedelrader, atKolli,
                         atKollirader, atInkopspriser, atAvtal, atAvtalrader, atSkattereduktionPaOrder,
                         atSkattereduktionPaAvtal})
        && !(program == apForening && (table == atAvtal || table == atAvtalrader)))
        return false;
    // Applies to apForening on top of the groups above. A table kept by the earlier exception has
    // to stay out of this list too, or the exception would have no effect; atAvtal and
    // atAvtalrader are not in it and end as true.
    if (program == apForening
        && oneOf<Table>(table,
                        {atSprak, atValutor, atSpeditor, atArtikelbenamningar, atKontakttitlar, atKontaktgrupper,
                         atKontaktkopplingar, atSkattereduktion}))
        return false;
    return true;
}

// Accepts module numbers from 0 up to but not including kActiveModuleCount and returns null for
// others, so check the result before using it as a string. The text is constant data and is not to
// be freed.
const char *moduleName(int module)
{
    return (module >= 0 && module < kActiveModuleCount) ? kModules[module].name : nullptr;
}

// Uses the same range as moduleName, with -1 in place of null. Module 0 gives 74 and module 1
// gives 42; a -1 must be caught before it is used as a field index.
int moduleSettingsField(int module)
{
    return (module >= 0 && module < kActiveModuleCount) ? kModules[module].settingsField : -1;
}

} // namespace adkcat
