// The catalogue operations the ERP table datasets call.
#include "erp/adkext.h"
#include "erp/adktablecatalog.h"
#include "foundation/exceptiontext.h"

#include <gtest/gtest.h>

using namespace AdkCatalog;

namespace {

// Returns the message so that a test can compare it in one line. The marker text makes a call that
// does not throw differ from any expected message; exceptions other than runtime_error pass
// through to the test framework.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::runtime_error &e) {
        return messageOf(e);
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST(AdkTableCatalog, TableIndexAndFieldCount)
{
    // The first table decides; the second is used only when the first is atIngen. With both empty
    // the result is -1, while a number outside the catalogue raises.
    EXPECT_EQ(GetAdkTableIndex(atRabattavtalsrader, atKunder), 34);
    EXPECT_EQ(GetAdkTableIndex(atIngen, atOrder), 2);
    EXPECT_EQ(GetAdkTableIndex(atIngen, atIngen), -1);
    EXPECT_EQ(errorOf([] { GetAdkTableIndex(86, atKunder); }),
              QStringLiteral("Index 86 is missing as a case in TAdkDataSet.GetAdkTableIndex"));
    // The count is also the highest valid field index, because fields are numbered from 0:
    // atKunder has fields 0 to 135 and therefore 136 captions. An unknown table gives -1 instead
    // of raising.
    EXPECT_EQ(GetAdkFieldCount(atKunder), 135);
    EXPECT_EQ(GetAdkFieldCount(99), -1);
    EXPECT_EQ(GetAdkSortOrderId(asProjektnamn), 23);
}

TEST(AdkTableCatalog, SortOrdersAndKeyFields)
{
    // A sort order that the table does not accept is replaced by one it does, here asKundnr. An
    // unknown table has nothing to fall back on and gives asIngen.
    EXPECT_EQ(GetValidSortOrder(atKunder, asArtikelnr), asKundnr);
    EXPECT_EQ(GetValidSortOrder(120, asKundnr), asIngen);
    // The last argument is the dataset's own table. It matters only for sort orders whose key
    // field differs between tables, such as asKundnr, which is field 5 in atAvtal and field 0 in
    // atKunder. Key field 0 is a real field, not a sign of failure.
    EXPECT_EQ(GetSortOrderKeyField(atOrder, asLeveransDatum, atOrder), 9);
    EXPECT_EQ(GetSortOrderKeyField(atArtiklar, asTidstampel, atArtiklar), 75);
    EXPECT_EQ(GetSortOrderKeyField(atAvtal, asKundnr, atAvtal), 5);
    EXPECT_EQ(GetSortOrderKeyField(atKunder, asKundnr, atKunder), 0);
    EXPECT_EQ(GetSortOrderKeyField(atFriKategori2, asMedlemmarFrikategori2, atFriKategori2), 0);
    // Not table dependent: the own table does not matter.
    EXPECT_EQ(GetSortOrderKeyField(atOrder, asOrderNr, atKunder), 0);
    // Table dependent, on an own table that does not accept it.
    EXPECT_EQ(errorOf([] { GetSortOrderKeyField(atAvtal, asKundnr, atOrder); }),
              QStringLiteral("Den angivna sorteringsordningen (id: 1) kan inte användas på \"Order\"."));
}

TEST(AdkTableCatalog, AvailabilityRules)
{
    // Availability depends on program, table and version together: atAvtal at 5.10 is refused for
    // apAdmin500 and allowed for apForening. An unknown program gets no access even to atKunder.
    EXPECT_FALSE(AdkTableAvailable(apAdmin500, atAvtal, QStringLiteral("5.10")));
    EXPECT_TRUE(AdkTableAvailable(apForening, atAvtal, QStringLiteral("5.10")));
    EXPECT_FALSE(AdkTableAvailable(apForening, atAvtal, QStringLiteral("5.0")));
    EXPECT_FALSE(AdkTableAvailable(apAdmin2000, atVerifikationer, QStringLiteral("4.40")));
    EXPECT_TRUE(AdkTableAvailable(apAdmin2000, atVerifikationer, QStringLiteral("5.0")));
    EXPECT_FALSE(AdkTableAvailable(apUnknown, atKunder, QStringLiteral("17.1")));

    // Starts non-empty so that the check below shows the message is cleared when the table is
    // usable.
    QString message = QStringLiteral("x");
    EXPECT_FALSE(IsTableDisabled(QStringLiteral("5.0"), {}, atSkattereduktion, message));
    EXPECT_TRUE(message.isEmpty());
    // With no modules active the tax reduction table is usable at 5.0, but its order variant is
    // disabled at 5.10.17, so the version decides whether the module is checked at all.
    EXPECT_TRUE(IsTableDisabled(QStringLiteral("5.10.17"), {}, atSkattereduktionPaOrder, message));
    EXPECT_EQ(message,
              QStringLiteral("Denna tabell \"Skattereduktion på order\" är inte tillgänglig när "
                             "skattereduktion är inaktiverat i Visma Administration."));
    EXPECT_FALSE(IsTableDisabled(QStringLiteral("5.1"), {amTaxReduction}, atSkattereduktion, message));
    // Each table looks for its own module: an active amTaxReduction does not open
    // atVerifikationsserier.
    EXPECT_TRUE(IsTableDisabled(QStringLiteral("17.1"), {amTaxReduction}, atVerifikationsserier, message));
    EXPECT_EQ(message,
              QStringLiteral("Denna tabell \"Verifikationsserier\" är inte tillgänglig när "
                             "verifikationsserier är inaktiverat i Visma Administration."));

    // Valid indexes run from 0 up to and including the field count, so 135 passes and 136 does
    // not.
    EXPECT_FALSE(GetAdkFieldOkToUse(atKunder, -1, {}));
    EXPECT_FALSE(GetAdkFieldOkToUse(atKunder, 136, {}));
    EXPECT_TRUE(GetAdkFieldOkToUse(atKunder, 135, {}));
    // Some fields exist only with a certain program property. Field 78 needs piOmvandByggSkatt,
    // and having another property does not help.
    EXPECT_FALSE(GetAdkFieldOkToUse(atKunder, 78, {piArtikelStreckkod}));
    EXPECT_TRUE(GetAdkFieldOkToUse(atKunder, 78, {piOmvandByggSkatt}));
    EXPECT_FALSE(GetAdkFieldOkToUse(atArtikelkonto, 12, {}));
    EXPECT_FALSE(GetAdkFieldOkToUse(atArtiklar, 67, {}));
    EXPECT_TRUE(GetAdkFieldOkToUse(atArtiklar, 67, {piArtikelStreckkod}));
}

TEST(AdkTableCatalog, Captions)
{
    EXPECT_EQ(AdkTableCaption(atLevFakturor), QStringLiteral("Leverantörsfakturor"));
    EXPECT_EQ(AdkTableCaption(atIngen), QString());
    const QStringList kunder = AdkFieldCaptions(atKunder);
    // A fatal check, because the lookup of entry 5 below needs a filled list.
    ASSERT_EQ(kunder.size(), 136);
    EXPECT_EQ(kunder.at(5), QStringLiteral("Besöksadress"));
    EXPECT_EQ(AdkFieldCaptions(atEnheter).at(5), QStringLiteral("ISO-enhet"));
    EXPECT_EQ(AdkFieldCaptions(atVerifikationer).size(), 20);
    EXPECT_EQ(AdkFieldCaptions(atAvtal).size(), 120);
    EXPECT_EQ(AdkFieldCaptions(atOffertrader).size(), 52);
    // Tables without captions give an empty list, so callers must check the size before indexing.
    EXPECT_TRUE(AdkFieldCaptions(atInkopspriser).isEmpty());
    EXPECT_TRUE(AdkFieldCaptions(atRabattavtalsrader).isEmpty());
    EXPECT_EQ(AdminModuleName(amPriceFourDecimals), QStringLiteral("4 decimaler för priser"));
}

TEST(AdkTableCatalog, TableForName)
{
    TADkExt ext;
    ASSERT_EQ(ext.HashList().size(), 86);
    EXPECT_EQ(ext.HashList().at(85), QStringLiteral("atInstallningar3"));
    // Upper and lower case are ignored, but the whole name must match: "atKund" is refused
    // although "atKunder" begins with it. The error repeats the name as it was given.
    EXPECT_EQ(ext.getAdkTableForName(QStringLiteral("ATKUNDER")), atKunder);
    EXPECT_EQ(ext.getAdkTableForName(QStringLiteral("atfrikategori10")), atFriKategori10);
    EXPECT_EQ(errorOf([&] { ext.getAdkTableForName(QString()); }), QStringLiteral("No such table : "));
    EXPECT_EQ(errorOf([&] { ext.getAdkTableForName(QStringLiteral("atKund")); }),
              QStringLiteral("No such table : atKund"));
}
