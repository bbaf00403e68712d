// The bound controls against a small table: what each shows, what an
// operator's change stores, and that a change stays pending until posted.
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasource.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"
#include "platform/ui/dbcontrols.h"
#include "settingsui/sortorders.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// One table with a single record stands behind all the controls of a test. GoogleTest makes a new
// fixture for each test, so a record left in edit by one does not reach the next.
class BoundControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The size 20 is what the edit control later reports as its maxLength().
        table.AddField(QStringLiteral("S"), ftString, 20);
        table.AddField(QStringLiteral("I"), ftInteger);
        table.AddField(QStringLiteral("B"), ftBoolean);
        table.AddField(QStringLiteral("L"), ftLargeint);
        table.CreateDataSet();
        // The values follow the order of the AddField() calls: S empty, I 0, B false, L 41. Edit()
        // in setField() needs this record to work on.
        table.AppendRecord({QString(), 0, false, qlonglong(41)});
    }
    // Edit() and Post() leave the table browsing again, so a dsEdit seen later in a test comes
    // from the control and not from the preparation.
    void setField(const char *name, const QString &text)
    {
        table.Edit();
        table.FieldByName(QLatin1String(name))->SetAsString(text);
        table.Post();
    }
    QString field(const char *name) const { return table.FieldByName(QLatin1String(name))->AsString(); }

    TClientDataSet table;
    // Declared after the table it points to, so it is also destroyed before it.
    TDataSource source{&table};
};

TEST_F(BoundControls, PickComboShowsAndStoresByValueList)
{
    struct Case {
        QStringList values;
        QString stored;
        int shown;      // entry shown for the stored text
        int choose;     // entry the operator picks
        QString result; // what the field then holds
    };
    // Three entries against the two values of `two`: entry 2 has no value of its own, and picking
    // it stores its position, "2".
    const QStringList items = {QStringLiteral("Samtliga"), QStringLiteral("SQL"), QStringLiteral("Tredje")};
    const QStringList two = {QStringLiteral("Alla"), QStringLiteral("SQL")};
    const Case cases[] = {
        {two, QStringLiteral("sql"), 1, 0, QStringLiteral("Alla")},   // ignoring case
        {two, QStringLiteral("okänd"), -1, 1, QStringLiteral("SQL")}, // unknown value: no entry
        {two, QString(), -1, 2, QStringLiteral("2")},                 // beyond the values: its position
        {{}, QStringLiteral("1"), 1, 0, QStringLiteral("0")},         // no values: positions
        {{}, QStringLiteral("x1"), -1, 2, QStringLiteral("2")},       // not a number: no entry, no raise
        {{}, QStringLiteral("7"), -1, 1, QStringLiteral("1")},        // out of range
    };
    for (const Case &c : cases) {
        setField("S", c.stored);
        TDBPickCombo combo;
        combo.SetValues(c.values);
        combo.SetItems(items);
        combo.SetDataSource(&source);
        combo.SetDataField(QStringLiteral("S"));
        EXPECT_EQ(combo.currentIndex(), c.shown) << c.stored.toStdString();
        EXPECT_EQ(field("S"), c.stored) << "showing never changes the field";
        // A pick reaches the field at once but leaves the record in edit. With the first case
        // entry 0 turns "sql" into "Alla", and Cancel() below brings "sql" and entry 1 back.
        combo.Choose(c.choose);
        EXPECT_EQ(table.State(), dsEdit);
        EXPECT_EQ(field("S"), c.result) << c.stored.toStdString();
        table.Cancel();
        EXPECT_EQ(combo.currentIndex(), c.shown) << "cancel shows the stored value again";
    }
}

// Each case clicks once from a known value: a boolean field goes from "False" to "True", an
// integer field from "0" to "1", and both back.
TEST_F(BoundControls, CheckBoxStoresBooleanOrOneAndZeroByFieldType)
{
    struct Case {
        const char *field;
        QString before;
        bool shown;
        QString after; // after one click
    };
    const Case cases[] = {
        {"B", QStringLiteral("False"), false, QStringLiteral("True")},
        {"B", QStringLiteral("True"), true, QStringLiteral("False")},
        {"I", QStringLiteral("0"), false, QStringLiteral("1")},
        {"I", QStringLiteral("1"), true, QStringLiteral("0")},
    };
    for (const Case &c : cases) {
        setField(c.field, c.before);
        TDBCheckBox box(QStringLiteral("x"));
        box.SetDataSource(&source);
        box.SetDataField(QLatin1String(c.field));
        EXPECT_EQ(box.isChecked(), c.shown) << c.field << " " << c.before.toStdString();
        box.click();
        EXPECT_EQ(field(c.field), c.after) << c.field;
        // Storing must not change the field's type. The first letter of the name tells which type
        // is expected, as only B is boolean here.
        EXPECT_EQ(table.FieldByName(QLatin1String(c.field))->DataType(), c.field[0] == 'B' ? ftBoolean : ftInteger);
        // Ends the edit that the click began, so the next setField() starts from browsing.
        table.Post();
    }
}

TEST_F(BoundControls, EditIsPendingUntilPostedAndRefusedOnReadOnlyTables)
{
    setField("S", QStringLiteral("före"));
    TDBEdit edit;
    edit.SetDataSource(&source);
    edit.SetDataField(QStringLiteral("S"));
    EXPECT_EQ(edit.text(), QStringLiteral("före"));
    EXPECT_EQ(edit.maxLength(), 20);
    // With the old text selected, the typed text replaces it instead of being added to it.
    edit.selectAll();
    QTest::keyClicks(&edit, QStringLiteral("efter"));
    EXPECT_EQ(table.State(), dsEdit);
    EXPECT_EQ(field("S"), QStringLiteral("efter"));
    table.Cancel();
    EXPECT_EQ(edit.text(), QStringLiteral("före"));

    // On a read-only table a key press must neither start an edit nor leave its letter in the
    // control: table, field and shown text are all checked.
    table.SetReadOnly(true);
    edit.selectAll();
    QTest::keyClicks(&edit, QStringLiteral("x"));
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(field("S"), QStringLiteral("före"));
    EXPECT_EQ(edit.text(), QStringLiteral("före"));
}

TEST_F(BoundControls, NumberEditTakesOnlyNumbersTheFieldCanHold)
{
    // Collects the messages instead of showing them, so that nothing waits for an operator and
    // they can be counted.
    ui::TestDialogService dialogs;
    ui::ScopedDialogService scoped(dialogs);
    TDBEdit edit;
    edit.SetDataSource(&source);
    edit.SetDataField(QStringLiteral("L"));
    edit.selectAll();
    // The "x" is dropped without a message; the single message counted at the end belongs to the
    // number that is too large.
    QTest::keyClicks(&edit, QStringLiteral("-12x"));
    EXPECT_EQ(field("L"), QStringLiteral("-12"));
    table.Post();
    // setText() does not emit textEdited() in Qt, so the signal is sent by hand below to pass the
    // text off as typed. The number exceeds 9223372036854775807, and field and control go back to
    // -12.
    edit.setText(QStringLiteral("9999999999999999999")); // beyond 64 bits
    emit edit.textEdited(edit.text());
    EXPECT_EQ(field("L"), QStringLiteral("-12"));
    EXPECT_EQ(edit.text(), QStringLiteral("-12"));
    EXPECT_EQ(dialogs.messages.size(), size_t(1));
}

TEST_F(BoundControls, RadioGroupStoresValueOrCaptionAndShowsNoneForUnknown)
{
    TDBRadioGroup values(QStringLiteral("Urval"));
    values.SetItems({QStringLiteral("Alla"), QStringLiteral("SQL")});
    // Three values for two items: "CustomerPrice" is a known value without a button, so the group
    // shows none (-1).
    values.SetValues({QStringLiteral("0"), QStringLiteral("SQL"), QStringLiteral("CustomerPrice")});
    values.SetDataSource(&source);
    values.SetDataField(QStringLiteral("S"));
    // Without SetValues() a group stores and recognises the caption itself.
    TDBRadioGroup captions(QStringLiteral("Urval"));
    captions.SetItems({QStringLiteral("Alla"), QStringLiteral("Intervall"), QStringLiteral("SQL")});
    captions.SetDataSource(&source);
    captions.SetDataField(QStringLiteral("S"));

    // Set after both groups are bound, so this also checks that they follow a change of the field.
    setField("S", QStringLiteral("CustomerPrice"));
    EXPECT_EQ(values.ItemIndex(), -1); // a value no item shows
    EXPECT_EQ(captions.ItemIndex(), -1);
    // Stores "0", the value of the first item. The other group has no such caption and still shows
    // none; the next pick tests the same the other way round.
    values.Choose(0);
    EXPECT_EQ(field("S"), QStringLiteral("0"));
    EXPECT_EQ(captions.ItemIndex(), -1);
    captions.Choose(1);
    EXPECT_EQ(field("S"), QStringLiteral("Intervall"));
    EXPECT_EQ(values.ItemIndex(), -1);
}

TEST(SortOrders, StoredNumbersOfThePickers)
{
    struct Case {
        const char *table;
        const char *field;
        const char *name;
        int stored;
    };
    const Case cases[] = {
        {"CDSImportOrderPrefs", "SEARCH_ORDER_CDX", "asOrderEjFakturerade", -73},
        {"CDSImportOrderPrefs", "SEARCH_ORDER_CDX", "asOrderNr", 10},
        {"CDSImportInkFS", "SEARCH_CDX", "asInkommandefoljesedelNr", -105},
        {"CDSImportInkFS", "SEARCH_CDX", "asInkommandefoljesedelEjLevereradNr", -102},
        {"CDSImportContacts", "SEARCH_CDX", "asKontaktID", -67},
        {"CDSImportContacts", "SEARCH_CDX", "asKontaktgruppNamn", -44},
        {"CDSImportAgreementPrefs", "SEARCH_AGREEMENT_CDX", "asAvtalnr", 224},
        {"CDSImportArticlesPrefs", "SEARCH_ARTICLE_CDX", "asArtikelgrupp", 21},
    };
    for (const Case &c : cases) {
        const auto choices = sortorders::forField(QLatin1String(c.table), QLatin1String(c.field));
        // Names and values are parallel lists: the position of the name is also that of its stored
        // number. The ASSERT below keeps -1 from being used as an index.
        const int i = choices.names.indexOf(QLatin1String(c.name));
        ASSERT_GE(i, 0) << c.name;
        EXPECT_EQ(choices.values[i], QString::number(c.stored)) << c.name;
    }
    EXPECT_EQ(sortorders::forField(QStringLiteral("CDSImportContacts"), QStringLiteral("SEARCH_CDX")).names.size(), 24);
    // Both forms of a number select the same sort order.
    EXPECT_EQ(-73 & 0xff, 183);
    // Numbers above 127 are read as signed bytes: 183 - 256 = -73, while 127 stays. With true as
    // second argument 224 is kept as it is.
    EXPECT_EQ(sortorders::storedValue(183), -73);
    EXPECT_EQ(sortorders::storedValue(127), 127);
    EXPECT_EQ(sortorders::storedValue(224, true), 224);
}

} // namespace
