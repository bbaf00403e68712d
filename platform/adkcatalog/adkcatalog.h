#pragma once
// The ERP table catalogue: one source for the ERP access layer (erp/) and for
// the simulated ERP library (platform/adk, libadk.so), so that the two never
// disagree. Plain C++20, no Qt: libadk.so compiles platform/adkcatalog/*.cpp
// straight into itself.
//
// What it holds
//   - Table (86 members) and SortOrder (246 members): the ordinals are fixed,
//     settings files store sort orders as signed 8-bit numbers (ordinals 128..245
//     as the ordinal minus 256); readers use the low 8 bits.
//   - Per table (tableInfo): member name ("atKunder"), Swedish caption (UTF-8),
//     ADK table id (the number passed to AdkCreateData / AdkGetFieldName; -1 for
//     atIngen), last field index (fields are 0..lastField inclusive), default
//     sort order, the valid sort orders with their key field, and the lowest ERP
//     product version that has the table ("" = every version).
//   - Per sort order (sortOrderInfo): member name and the ADK sort id passed to
//     AdkSetSortOrder (-1 for asIngen). Sort ids are not unique: asProjektnamn
//     shares 23 with asProjektkod, the inventory sort orders reuse article ids;
//     sortOrderForAdkSortId() resolves an id within one table (first match).
//   - Key fields: sortOrderKeyField() gives the one key field of a sort order
//     on a table; keyFields() the full key, which is composite for the price,
//     discount-row and article-name tables (e.g. asInkopspriserArtNrStaffling:
//     fields 0, 1 and 2). The ERP updates and deletes a record by these fields.
//     The timestamp sort order asTidstampel has key field -1 on the tables that
//     accept it but have no timestamp field (atRabattavtalsrader, atInventering,
//     atKolli, atLeveransaviseringskolli).
//   - Editions: Program is the ERP edition; its ordinal is the program code the
//     ADK's AdkGetAdmSize / AdkGetAdmSizeEx / AdkGetVariant report. editionHasTable()
//     is the edition rule (without the product-version part, which callers check
//     against minProductVersion with their own version comparison).
//   - Modules: ActiveModule with its Swedish name and the Boolean field of the
//     settings table atInstallningar that says whether the module is on.
//
// All lookups are total: an ordinal outside the enumeration gives nullptr / -1
// / false as documented, never undefined behaviour.
#include <cstddef>
#include <cstdint>

namespace adkcat {

inline constexpr int kTableCount = 86;
inline constexpr int kSortOrderCount = 246;

enum Table : std::uint8_t {
    atIngen = 0,
    atKunder = 1,
    atArtiklar = 2,
    atOfferter = 3,
    atOffertrader = 4,
    atOrder = 5,
    atOrderrader = 6,
    atFakturor = 7,
    atFakturarader = 8,
    atLevFakturor = 9,
    atLevFakturarader = 10,
    atProjekt = 11,
    atKonto = 12,
    atLeverantorer = 13,
    atLeveransvillkor = 14,
    atLeveranssatt = 15,
    atBetalningsvillkor = 16,
    atSprak = 17,
    atValutor = 18,
    atKundkategorier = 19,
    atDistrikt = 20,
    atSaljare = 21,
    atRabattavtal = 22,
    atRabattavtalsrader = 23,
    atArtikelgrupper = 24,
    atArtikelkonto = 25,
    atEnheter = 26,
    atResultatenheter = 27,
    atPrislistor = 28,
    atInstallningar = 29,
    atInventering = 30,
    atManuellinleverans = 31,
    atManuellutleverans = 32,
    atSpeditor = 33,
    atBestallningar = 34,
    atBestallningrader = 35,
    atInkommandeFoljesedel = 36,
    atInkommandeFoljesedelrader = 37,
    atKolli = 38,
    atKollirader = 39,
    atLeveransaviseringskolli = 40,
    atLeveransaviseringskollirader = 41,
    atForsaljningspriser = 42,
    atInkopspriser = 43,
    atPaketartiklar = 44,
    atBetalsatt = 45,
    atFriKategori1 = 46,
    atFriKategori2 = 47,
    atFriKategori3 = 48,
    atFriKategori4 = 49,
    atFriKategori5 = 50,
    atFriKategori6 = 51,
    atFriKategori7 = 52,
    atFriKategori8 = 53,
    atFriKategori9 = 54,
    atFriKategori10 = 55,
    atMedlemmar = 56,
    atArtikelbenamningar = 57,
    atLeveransadresser = 58,
    atInstallningar2 = 59,
    atKundRefPersoner = 60,
    atLevRefPersoner = 61,
    atLandskoder = 62,
    atKundinbetalningar = 63,
    atBortskrivningskoder = 64,
    atLevinbetalningar = 65,
    atVerifikationer = 66,
    atVerifikationsrader = 67,
    atBokforingsar = 68,
    atRabattkoder = 69,
    atKontakter = 70,
    atKontakttitlar = 71,
    atKontaktgrupper = 72,
    atKontaktkopplingar = 73,
    atSkattereduktion = 74,
    atAvtal = 75,
    atAvtalrader = 76,
    atSkattereduktionPaOrder = 77,
    atSkattereduktionPaAvtal = 78,
    atVerifikationsserier = 79,
    atBokforingshistorik = 80,
    atPeriodiseringar = 81,
    atKundartiklar = 82,
    atKoppladeUnderlag = 83,
    atHusarbetstyper = 84,
    atInstallningar3 = 85
};

enum SortOrder : std::uint8_t {
    asIngen = 0,
    asKundnr = 1,
    asKundNamn = 2,
    asLevNr = 3,
    asLevNamn = 4,
    asKundKortnamn = 5,
    asKundPostnummer = 6,
    asKundSorteringsbegrepp = 7,
    asOffertNr = 8,
    asOffertDatum = 9,
    asOrderNr = 10,
    asOrderDatum = 11,
    asLeveransDatum = 12,
    asFakturaNr = 13,
    asFakturaDatum = 14,
    asLevFakturaNr = 15,
    asLevFakturaForfallodatum = 16,
    asArtikelnr = 17,
    asArtikelnamn = 18,
    asArtikelKortnamn = 19,
    asArtikelSorteringsbegrepp = 20,
    asArtikelgrupp = 21,
    asKontonr = 22,
    asKontoText = 23,
    asProjektkod = 24,
    asProjektnamn = 25,
    asLevKortnamn = 26,
    asLevSorteringsbegrepp = 27,
    asLevTelefon = 28,
    asLevvillkorKod = 29,
    asLevsattKod = 30,
    asBetvillkKod = 31,
    asSprakKod = 32,
    asSprakNamn = 33,
    asValutaKod = 34,
    asKundkategoriKod = 35,
    asDistriktKod = 36,
    asSaljareKod = 37,
    asRabattAvtalnr = 38,
    asRabattAvtaltext = 39,
    asArtikelgruppKod = 40,
    asArtikelkontoKod = 41,
    asEnhetskod = 42,
    asResultatenhet = 43,
    asPrislista = 44,
    asOffertEjOrderKundnr = 45,
    asOffertEjUtskrivenOffertnr = 46,
    asOffertEjUtskrivenDatum = 47,
    asOffertEjUtskrivenKundnr = 48,
    asOffertEjUtskrivenKundnamn = 49,
    asOrderEjFakturaKundnr = 50,
    asOrderOmvandOrdernr = 51,
    asOrderEjUtskrivenOrdernr = 52,
    asOrderEjUtskrivenDatum = 53,
    asOrderEjUtkrivenKundnr = 54,
    asOrderEjUtkrivenKundnamn = 55,
    asOrderEjUtkrivenLeveransdatum = 56,
    asOrderIngenFoljesedelOrdernr = 57,
    asOrderIngenFoljesedelDatum = 58,
    asOrderIngenFoljesedelKundnr = 59,
    asOrderIngenFoljesedelKundnamn = 60,
    asOrderIngenFoljesedelLeveransdatum = 61,
    asFakturaJournalfordForfallodatum = 62,
    asFakturaJournalfordKundnr = 63,
    asFakturaJournalfordKundnamn = 64,
    asFakturaJournalfordFakturanr = 65,
    asFakturaObetaldaKundnr = 66,
    asFakturaObetaldaDatum = 67,
    asFakturaBetaldaKundnr = 68,
    asFakturaManuellFakturanr = 69,
    asFakturaEjUtskrivenFakturanr = 70,
    asFakturaEjUtskrivenDatum = 71,
    asFakturaEjUtskrivenKundnr = 72,
    asFakturaEjUtskrivenKundnamn = 73,
    asFakturaEjRanteFakturanr = 74,
    asFakturaEjRanteKundnr = 75,
    asFakturaAvtalFakturanr = 76,
    asLevFakturaObetaldaFakturanr = 77,
    asLevFakturaObetaldaLevnr = 78,
    asLevFakturaObetaldaLevnamn = 79,
    asLevFakturaObetaldaForfallodatum = 80,
    asLevFakturaBetaldaLevnr = 81,
    asLevFakturaUtlandsbetalningFakturanr = 82,
    asLevFakturaUtlandsbetalningLevnr = 83,
    asLevFakturaUtlandsbetalningLevnamn = 84,
    asLevFakturaUtlandsbetalningForfallodatum = 85,
    asLevFakturaInrikesFakturanr = 86,
    asLevFakturaInrikesLevnr = 87,
    asLevFakturaInrikesLevnamn = 88,
    asLevFakturaInrikesForfallodatum = 89,
    asLevFakturaEjJournalfordFakturanr = 90,
    asArtikelSaknas = 91,
    asArtikelLagerplats = 92,
    asKontoAkrivaKontonr = 93,
    asKontoAktivaKontonamn = 94,
    asProjektEjKlaraProjektkod = 95,
    asProjektEjKlaraNamn = 96,
    asProjektKlaraProjektkod = 97,
    asProjektKlaraNamn = 98,
    asInventeringArtikelnr = 99,
    asInventeringArtikelben = 100,
    asInvetneringArtikelgrupp = 101,
    asInventeringArtikellagervara = 102,
    asManuellUtleverans = 103,
    asManuellInleverans = 104,
    asSpeditor = 105,
    asBestallningNr = 106,
    asBestallningLevrantorsNr = 107,
    asBestallningLevNamn = 108,
    asBestallningEjUtskrivenBestNr = 109,
    asBestallningEjUtskrivenLevrantorsNr = 110,
    asBestallningEjUtskrivenLevDatum = 111,
    asBestallningEjLevereradBestNr = 112,
    asBestallningEjLevereradLevNr = 113,
    asBestallningEjLevereradLevNamn = 114,
    asBestallningEjLevereradLevrantorsLevDatum = 115,
    asRabattavtalsraderArtGrp = 116,
    asRabattavtalsraderArtNr = 117,
    asPaketArtiklarRadNrPaket = 118,
    asPaketArtiklarArtnrPaket = 119,
    asPaketArtiklarArtnr = 120,
    asArtikelbenamningNr = 121,
    asForsaljningspriserArtNr = 122,
    asForsaljningspriserGrundArtNr = 123,
    asForsaljningspriserInteGrundArtnr = 124,
    asForsaljningspriserLista = 125,
    asForsaljningspriserGrundlista = 126,
    asForsaljningspriserEjGrundlista = 127,
    asInkopspriserArtNrGrund = 128,
    asInkopspriserArtNrStaffling = 129,
    asInkopspriserArtnrAlla = 130,
    asInkopspriserLevNrGrund = 131,
    asInkopspriserLevNrStaffling = 132,
    asInkopspriserLevNrArtNr = 133,
    asBetalsatt = 134,
    asMedlemmarNr = 135,
    asMedlemmarFornamn = 136,
    asMedlemmarEfternamn = 137,
    asMedlemmarPostnr = 138,
    asMedlemmarPersonnr = 139,
    asMedlemmarKategori = 140,
    asMedlemmarFrikategori1 = 141,
    asMedlemmarFrikategori2 = 142,
    asMedlemmarFrikategori3 = 143,
    asMedlemmarFrikategori4 = 144,
    asMedlemmarFrikategori5 = 145,
    asMedlemmarFrikategori6 = 146,
    asMedlemmarFrikategori7 = 147,
    asMedlemmarFrikategori8 = 148,
    asMedlemmarFrikategori9 = 149,
    asMedlemmarFrikategori10 = 150,
    asInkommandefoljesedelNr = 151,
    asInkommandefoljesedelLevNr = 152,
    asInkommandefoljesedelLevNamn = 153,
    asInkommandefoljesedelEjLevereradNr = 154,
    asInkommandefoljesedelEjLevereradLevNr = 155,
    asInkommandefoljesedelEjLevereradLevNamn = 156,
    asKolliOrderNr = 157,
    asLevAviKolliInkommandefoljesedelNr = 158,
    asLevAdressKundNr = 159,
    asArtikelWebShop = 160,
    asArtikelStreckkod = 161,
    asEnhetSprakkod = 162,
    asErReferensKunder = 163,
    atErReferensLev = 164,
    asLandskod = 165,
    asKundInbetFaktura = 166,
    asKundInbetBortskrivningar = 167,
    asKundInbetAvgift = 168,
    asKundInbetFakturaBetDatum = 169,
    asKundInbetEjJournalforda = 170,
    asKundInbetBortskrivningsValuta = 171,
    asKundInbetFakturarader = 172,
    asBortskrivningskod = 173,
    asLevInbetAlla = 174,
    asLevInbetFaktororAlla = 175,
    asLevInbetObetFakturor = 176,
    asLevInbetVantandeFakturor = 177,
    asLevInbetBetaldaFakturor = 178,
    asKassakvittonr = 179,
    asKassakvittoDatum = 180,
    asKassakvittoKundnr = 181,
    asKassakvittoKundnamn = 182,
    asOrderEjFakturerade = 183,
    asVerificationNr = 184,
    asVerificationTransaktionsdatum = 185,
    asBokforingsar = 186,
    asBokforingsarStart = 187,
    asRabattkod = 188,
    asKontaktID = 189,
    asKontakt = 190,
    asKontaktforetag = 191,
    asKontakttitel = 192,
    asKontaktKund = 193,
    asKontaktKundforetag = 194,
    asKontaktKundtitel = 195,
    asKontaktKundnr = 196,
    asKontaktLeverantor = 197,
    asKontaktLeverantorforetag = 198,
    asKontaktLeverantortitel = 199,
    asKontaktLevnr = 200,
    asKontaktAnnat = 201,
    asKontaktAnnatForetag = 202,
    asKontaktAnnanTitel = 203,
    asKontaktReklamSMS = 204,
    asKontaktReklamEpost = 205,
    asKontaktKundSign = 206,
    asKontaktLevSign = 207,
    asKontaktAnnatSign = 208,
    asKontakttitelkod = 209,
    asKontakttitelnamn = 210,
    asKontaktgruppKod = 211,
    asKontaktgruppNamn = 212,
    asKoppladeKontakterOchKontaktgrupper = 213,
    asKoppladeKontakterOchKontaktgrupperGruppID = 214,
    asSkattereduktionFakturanr = 215,
    asSkattereduktionFakturanrVerkstallda = 216,
    asSkattereduktionFakturanrGodkanda = 217,
    asSkattereduktionPersonnr = 218,
    asSkattereduktionPersonnrVerkstallda = 219,
    asSkattereduktionPersonnrGodkanda = 220,
    asSkattereduktionPIDFaktura = 221,
    asOrderEjLevererade = 222,
    asOrderEjLevereradeKundnr = 223,
    asAvtalnr = 224,
    asTidstampel = 225,
    asFriKategori = 226,
    asVerifikationSerie = 227,
    asBokhistNr = 228,
    asBokhistDatum = 229,
    asBokhistText = 230,
    asSkattereduktionOrdernr = 231,
    asSkattereduktionOrderPersonnr = 232,
    asSkattereduktionOrderPersonnrOrder = 233,
    asSkattereduktionAvtalnr = 234,
    asSkattereduktionAvtalPersonnr = 235,
    asSkattereduktionAvtalPersonnrAvtal = 236,
    asPeriodiseringarKonto = 237,
    asKundinbetalningarDatum = 238,
    asKundartiklarArtnrKundnr = 239,
    asKundartiklarKundnrArtnr = 240,
    asKundartiklarKundnrKundartnr = 241,
    asKopplUnderlagLevFakt = 242,
    asKopplUnderlagVerifikation = 243,
    asHusarbetstyperId = 244,
    asKundEpost = 245
};

enum Program : std::uint8_t { apUnknown = 0, apAdmin2000 = 1, apAdmin1000 = 2, apAdmin500 = 3, apForening = 4 };

enum ActiveModule : std::uint8_t {
    amBarcode = 0,
    amTaxReduction,
    amQuantityAccounting,
    amTransactionInfo,
    amSubAccounts,
    amDefaultSupInvAttest,
    amVerificationSeries,
    amPriceFourDecimals
};
inline constexpr int kActiveModuleCount = 8;

struct SortKey {
    SortOrder sortOrder;
    std::int16_t keyField; // ADK field index; -1: the table has no such field
};

struct TableInfo {
    Table table;
    const char *name;           // member name, e.g. "atKunder"
    const char *caption;        // Swedish caption, UTF-8
    int adkId;                  // ADK table id; -1 for atIngen
    int lastField;              // last field index; -1 for atIngen
    SortOrder defaultSortOrder; // replaces a sort order the table does not accept
    const SortKey *sortKeys;    // valid sort orders, asTidstampel last where accepted
    std::size_t sortKeyCount;
    const char *minProductVersion; // "", "5.0" or "5.1"
};

struct SortOrderInfo {
    SortOrder sortOrder;
    const char *name; // member name, e.g. "asKundnr"
    int adkSortId;    // passed to AdkSetSortOrder; -1 for asIngen
};

// nullptr outside the enumeration.
const TableInfo *tableInfo(int table);
const SortOrderInfo *sortOrderInfo(int sortOrder);

// Member name, compared ignoring ASCII letter case; -1 when unknown or null.
int tableByName(const char *name);
int sortOrderByName(const char *name);
// The table with that ADK table id; -1 when none (atIngen's -1 is not looked up).
int tableByAdkId(int adkId);

// ADK sort id; -1 outside the enumeration.
int adkSortId(int sortOrder);
// The sort order the table accepts whose ADK sort id is sortId (the first in
// the table's list); -1 when none.
int sortOrderForAdkSortId(int table, int sortId);

bool tableAcceptsSortOrder(int table, int sortOrder);
// sortOrder when the table accepts it, else the table's default sort order;
// asIngen for a table outside the enumeration.
int validSortOrder(int table, int sortOrder);
// Key field of sortOrder on table. kNotAccepted when the table does not
// accept the sort order (or either is outside its enumeration).
inline constexpr int kNotAccepted = -2;
int sortOrderKeyField(int table, int sortOrder);
// True when the sort order is accepted by several tables with different key
// fields (asKundnr, asTidstampel, asMedlemmarFrikategori1..10).
bool keyFieldDependsOnTable(int sortOrder);

// The fields that make up the key of sortOrder on table, in key order:
// composite for a few sort orders, else the one key field. Writes at most
// maxCount fields to out and returns the number of key fields (0 when the
// table does not accept the sort order or its key field is -1).
inline constexpr int kMaxKeyFields = 3;
int keyFields(int table, int sortOrder, int *out, int maxCount);
// True when field is part of keyFields(table, sortOrder).
bool isKeyField(int table, int sortOrder, int field);

// The edition rule: false when the ERP edition lacks the table (apUnknown
// lacks every table). The product-version part is minProductVersion.
bool editionHasTable(int program, int table);

// Fields of the free-category tables atFriKategori1..10 (keyed by their
// code; field 2 is the change time) and of the member table atMedlemmar,
// whose free-category fields 18..27 hold codes of those tables.
inline constexpr int kFreeCategoryCodeField = 0;
inline constexpr int kFreeCategoryTextField = 1;
inline constexpr int kFreeCategoryCodeLength = 10;
inline constexpr int kFreeCategoryTextLength = 50;
inline constexpr int kMemberNumberField = 0;
inline constexpr int kMemberFirstNameField = 1;
inline constexpr int kMemberLastNameField = 2;
inline constexpr int kMemberPostalCodeField = 6;
inline constexpr int kMemberPersonalNumberField = 11;
inline constexpr int kMemberCategoryField = 17;
inline constexpr int kMemberFreeCategory1Field = 18; // .. 27 for free category 10
inline constexpr int kFreeCategoryCount = 10;
// The free-category table of a member's free-category field (atFriKategori1
// .. atFriKategori10), atIngen for any other field.
inline constexpr int freeCategoryTableOfMemberField(int field)
{
    return (field >= kMemberFreeCategory1Field && field < kMemberFreeCategory1Field + kFreeCategoryCount)
        ? atFriKategori1 + (field - kMemberFreeCategory1Field)
        : atIngen;
}

// Swedish name (UTF-8) of a module and the Boolean field of atInstallningar
// that holds its switch; nullptr / -1 outside the enumeration.
const char *moduleName(int module);
int moduleSettingsField(int module);

} // namespace adkcat
