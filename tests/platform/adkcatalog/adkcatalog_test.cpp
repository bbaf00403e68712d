// The catalogue is shared by the ERP access layer and the simulated ERP, so
// its internal consistency is what keeps the two in agreement.
#include "platform/adkcatalog/adkcatalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace adkcat;

// Checks the catalogue's lookups against each other and against fixed numbers. The first two tests
// walk the whole range of tables and sort orders, so a new entry is covered as soon as the counts
// grow. Each walk takes an entry by its index, then feeds its name, id or sort keys back through
// the lookups and expects the same index again. The later tests pin chosen answers, including what
// comes back for an unknown table, an order a table does not accept, or an edition without the
// table.
TEST(AdkCatalog, EnumerationsHaveTheirFixedSizesAndNames)
{
    // Values start at 0, so each count is one more than its highest value: 85 gives 86 and 245
    // gives 246. The counts are also the first invalid arguments to the lookups below.
    EXPECT_EQ(kTableCount, 86);
    EXPECT_EQ(kSortOrderCount, 246);
    EXPECT_EQ(atInstallningar3, 85);
    EXPECT_EQ(asKundEpost, 245);
    EXPECT_EQ(asTidstampel, 225);
    EXPECT_EQ(asMedlemmarFrikategori1, 141);
    EXPECT_EQ(asMedlemmarFrikategori10, 150);
    EXPECT_EQ(atFriKategori1, 46);
    EXPECT_EQ(atFriKategori10, 55);
    EXPECT_EQ(tableInfo(86), nullptr);
    EXPECT_EQ(tableInfo(-1), nullptr);
    EXPECT_EQ(sortOrderInfo(246), nullptr);

    // One set takes both table and sort order names, so a name used once in each enumeration fails
    // too.
    std::set<std::string> names;
    std::set<int> ids;
    for (int t = 0; t < kTableCount; ++t) {
        const TableInfo *info = tableInfo(t);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->table, t);
        EXPECT_TRUE(names.insert(info->name).second) << info->name;
        EXPECT_EQ(tableByName(info->name), t);
        // The id of atIngen is kept out of the uniqueness check, and looking it up must give -1,
        // not atIngen.
        if (t != atIngen) {
            EXPECT_TRUE(ids.insert(info->adkId).second) << "duplicate ADK id " << info->adkId;
        }
        EXPECT_EQ(tableByAdkId(info->adkId), t == atIngen ? -1 : t);
    }
    for (int s = 0; s < kSortOrderCount; ++s) {
        ASSERT_NE(sortOrderInfo(s), nullptr);
        EXPECT_EQ(sortOrderInfo(s)->sortOrder, s);
        EXPECT_TRUE(names.insert(sortOrderInfo(s)->name).second) << sortOrderInfo(s)->name;
        EXPECT_EQ(sortOrderByName(sortOrderInfo(s)->name), s);
    }
    EXPECT_EQ(tableByName("ATKUNDER"), atKunder);
    // Empty and null names are ordinary misses that give -1; neither may resolve to atIngen.
    EXPECT_EQ(tableByName(""), -1);
    EXPECT_EQ(tableByName(nullptr), -1);
    EXPECT_EQ(sortOrderByName("atErReferensLev"), atErReferensLev);
}

TEST(AdkCatalog, EverySortKeyLiesWithinItsTableAndEveryDefaultIsValid)
{
    for (int t = 0; t < kTableCount; ++t) {
        const TableInfo *info = tableInfo(t);
        EXPECT_TRUE(tableAcceptsSortOrder(t, info->defaultSortOrder)) << info->name;
        // An accepted order must come back unchanged; the fallback is only for orders the table
        // refuses.
        EXPECT_EQ(validSortOrder(t, info->defaultSortOrder), info->defaultSortOrder);
        ASSERT_GT(info->sortKeyCount, 0u) << info->name;
        for (std::size_t i = 0; i < info->sortKeyCount; ++i) {
            const SortKey &k = info->sortKeys[i];
            if (k.keyField == -1) {
                // Only the timestamp order may name a field the table lacks.
                EXPECT_EQ(k.sortOrder, asTidstampel) << info->name;
                continue;
            }
            EXPECT_GE(k.keyField, 0) << info->name;
            // The limit is raised to 0 when lastField is negative, so such a table may still name
            // field 0.
            EXPECT_LE(k.keyField, std::max(info->lastField, 0)) << info->name << " " << k.sortOrder;
            int fields[kMaxKeyFields];
            // The return value is how many entries were filled in. The array starts uninitialised,
            // so only the first n may be read.
            const int n = keyFields(t, k.sortOrder, fields, kMaxKeyFields);
            ASSERT_GE(n, 1);
            for (int f = 0; f < n; ++f)
                EXPECT_LE(fields[f], std::max(info->lastField, 0)) << info->name;
        }
    }
}

TEST(AdkCatalog, SortOrderLookups)
{
    // An order the table refuses is replaced by one it accepts, while an unknown table such as 200
    // leaves only asIngen.
    EXPECT_EQ(validSortOrder(atKunder, asArtikelnr), asKundnr);
    EXPECT_EQ(validSortOrder(200, asKundnr), asIngen);
    EXPECT_EQ(sortOrderKeyField(atOrder, asLeveransDatum), 9);
    EXPECT_EQ(sortOrderKeyField(atArtiklar, asTidstampel), 75);
    EXPECT_EQ(sortOrderKeyField(atAvtal, asKundnr), 5);
    EXPECT_EQ(sortOrderKeyField(atKunder, asArtikelnr), kNotAccepted);
    // The free-category tables have three fields; they are keyed by field 0.
    for (int t = atFriKategori1; t <= atFriKategori10; ++t) {
        // Both enumerations list the ten categories in the same sequence, so one offset serves
        // both. For table 48 the offset is 2, giving order 143, which is field 0 in its own table
        // and field 20 in atMedlemmar.
        const int order = asMedlemmarFrikategori1 + (t - atFriKategori1);
        EXPECT_EQ(tableInfo(t)->defaultSortOrder, order);
        EXPECT_EQ(sortOrderKeyField(t, order), 0);
        EXPECT_EQ(sortOrderKeyField(atMedlemmar, order), 18 + (t - atFriKategori1));
        EXPECT_TRUE(keyFieldDependsOnTable(order));
    }
    // asKundnr is field 5 in atAvtal but field 0 in atKunder, so its field cannot be known without
    // the table.
    EXPECT_TRUE(keyFieldDependsOnTable(asKundnr));
    EXPECT_FALSE(keyFieldDependsOnTable(asIngen));
    EXPECT_FALSE(keyFieldDependsOnTable(asOrderNr));
}

TEST(AdkCatalog, AdkSortIds)
{
    // Ids do not follow the enumeration and need not be unique: asProjektkod and asProjektnamn
    // share 23. Values outside the enumeration give -1, as asIngen does.
    struct Case {
        int sortOrder;
        int id;
    } cases[] = {
        {asIngen, -1},
        {asKundnr, 0},
        {asProjektkod, 23},
        {asProjektnamn, 23},
        {asLevKortnamn, 25},
        {asProjektKlaraNamn, 97},
        {asInventeringArtikelnr, 16},
        {asInventeringArtikelben, 17},
        {asInvetneringArtikelgrupp, 20},
        {asInventeringArtikellagervara, 91},
        {asManuellUtleverans, 99},
        {asManuellInleverans, 98},
        {asSpeditor, 100},
        {asTidstampel, 220},
        {asKundEpost, 240},
        {246, -1},
        {-3, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(adkSortId(c.sortOrder), c.id) << c.sortOrder;
    // The way back needs the table and must settle shared ids: 23 gives asProjektkod, not
    // asProjektnamn. An id belonging to another table's order gives -1.
    EXPECT_EQ(sortOrderForAdkSortId(atProjekt, 23), asProjektkod);
    EXPECT_EQ(sortOrderForAdkSortId(atInventering, 91), asInventeringArtikellagervara);
    EXPECT_EQ(sortOrderForAdkSortId(atKunder, 16), -1);
}

TEST(AdkCatalog, CompositeKeys)
{
    // Fields are listed in key order, which the comparison checks along with their number. An
    // empty list means keyFields returned 0.
    struct Case {
        int table;
        int sortOrder;
        std::vector<int> fields;
    } cases[] = {
        {atRabattavtalsrader, asRabattavtalsraderArtGrp, {0, 2}},
        {atRabattavtalsrader, asRabattavtalsraderArtNr, {0, 3}},
        {atArtikelbenamningar, asArtikelbenamningNr, {0, 1}},
        {atForsaljningspriser, asForsaljningspriserArtNr, {0, 1}},
        {atForsaljningspriser, asForsaljningspriserEjGrundlista, {0, 1, 2}},
        {atInkopspriser, asInkopspriserArtNrStaffling, {0, 1, 2}},
        {atInkopspriser, asInkopspriserLevNrArtNr, {1}},
        {atKunder, asKundnr, {0}},
        {atKolli, asTidstampel, {}},
        {atKunder, asArtikelnr, {}},
    };
    for (const Case &c : cases) {
        int fields[kMaxKeyFields] = {};
        const int n = keyFields(c.table, c.sortOrder, fields, kMaxKeyFields);
        EXPECT_EQ(std::vector<int>(fields, fields + n), c.fields) << c.sortOrder;
    }
    // The answer depends on the order as well as the table: field 2 is outside this key but part
    // of asInkopspriserArtNrStaffling in the same table.
    EXPECT_TRUE(isKeyField(atInkopspriser, asInkopspriserArtNrGrund, 1));
    EXPECT_FALSE(isKeyField(atInkopspriser, asInkopspriserArtNrGrund, 2));
}

TEST(AdkCatalog, EditionRule)
{
    EXPECT_FALSE(editionHasTable(apUnknown, atKunder));
    EXPECT_TRUE(editionHasTable(apAdmin2000, atOfferter));
    EXPECT_FALSE(editionHasTable(apAdmin2000, atMedlemmar));
    EXPECT_FALSE(editionHasTable(apAdmin1000, atPaketartiklar));
    EXPECT_TRUE(editionHasTable(apAdmin1000, atOrder));
    // Editions are not steps on one scale: apForening has atAvtal, which apAdmin500 lacks, yet has
    // no atOrder, which apAdmin1000 has.
    EXPECT_FALSE(editionHasTable(apAdmin500, atAvtal));
    EXPECT_TRUE(editionHasTable(apForening, atAvtal));
    EXPECT_TRUE(editionHasTable(apForening, atAvtalrader));
    EXPECT_FALSE(editionHasTable(apForening, atOrder));
    EXPECT_FALSE(editionHasTable(apForening, atValutor));
    EXPECT_TRUE(editionHasTable(apForening, atFriKategori3));
    EXPECT_FALSE(editionHasTable(apAdmin2000, 86));
    // The versions are C strings, so their text is compared; EXPECT_EQ would compare pointers.
    EXPECT_STREQ(tableInfo(atVerifikationer)->minProductVersion, "5.0");
    EXPECT_STREQ(tableInfo(atSkattereduktion)->minProductVersion, "5.0");
    EXPECT_STREQ(tableInfo(atAvtal)->minProductVersion, "5.1");
    EXPECT_STREQ(tableInfo(atBokforingshistorik)->minProductVersion, "5.1");
    EXPECT_STREQ(tableInfo(atPeriodiseringar)->minProductVersion, "");
    EXPECT_EQ(moduleSettingsField(amVerificationSeries), 71);
    // The comparison is byte by byte, so the å matches only if this source and the catalogue use
    // the same encoding.
    EXPECT_STREQ(moduleName(amTaxReduction), "Skattereduktion på husarbete");
}
