// rules.txt and ruleitems.txt as the settings load reads and writes the plug-in
// host's tables: what loaded saves and loads back unchanged, and a file the
// host cannot hold as it stands is refused, never written over.
#include "app/settingscatalog.h"
#include "app/settingsstore.h"
#include "foundation/exceptiontext.h"
#include "rulefixture.h"

namespace {

class RuleTableFiles : public RuleFixture {
protected:
    const TSettingsCatalog::Table &rulesTable() const { return *TSettingsCatalog::Find(QStringLiteral("Rules")); }
    const TSettingsCatalog::Table &itemsTable() const { return *TSettingsCatalog::Find(QStringLiteral("RuleItems")); }
    QString data(const char *name) const { return base + QStringLiteral("/data/") + QLatin1String(name); }

    // Every value of every row, in table order.
    static QStringList rowsOf(TClientDataSet &table)
    {
        QStringList out;
        for (table.First(); !table.Eof(); table.Next()) {
            QStringList row;
            for (int i = 0; i < table.FieldCount(); ++i)
                row << table.Fields(i)->AsString();
            out << row.join(QLatin1Char('|'));
        }
        return out;
    }
};

TEST_F(RuleTableFiles, WhatLoadedSavesAndLoadsBackUnchanged)
{
    const struct {
        const char *what;
        QByteArray file;
        QStringList rows; // as loaded
        QByteArray saved; // the file the save writes
    } cases[] = {
        // Columns beyond the table's are not kept; the rest is.
        {"extra fields",
         "R1;Hämtar;1;x;\"y;z\"\r\nR2;;0;\r\n",
         {"R1|Hämtar|1", "R2||0"},
         "R1;H\xE4mtar;1\r\nR2;;0\r\n"},
        // Not UTF-8: read as Windows-1252 and written so again.
        {"not UTF-8", "R1;\x81\xE5\xFF;1\r\n", {"R1|\u0081åÿ|1"}, "R1;\x81\xE5\xFF;1\r\n"},
        // Without the byte that made the file no UTF-8 (it lay in a column
        // that is not kept), the Windows-1252 bytes of "Ã¥" would read back
        // as the UTF-8 of "å": the file is written as UTF-8 with a mark.
        {"not UTF-8 in an extra field", "\xC3\xA5;d;1;\xFF\r\n", {"Ã¥|d|1"}, "\xEF\xBB\xBF\xC3\x83\xC2\xA5;d;1\r\n"},
        // UTF-8 from an editor: written in Windows-1252, where it fits.
        {"UTF-8", "R1;H\xC3\xA4mtar;1\r\n", {"R1|Hämtar|1"}, "R1;H\xE4mtar;1\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        makeHost(std::make_unique<TWorkAreaRunServices>(folders));
        kvltest::writeFile(data("rules.txt"), c.file);
        TSettingsStore store;
        store.BeginLoad();
        store.LoadTableFile(dm->Rules, rulesTable(), data("rules.txt"));
        ASSERT_TRUE(store.Loaded(QStringLiteral("Rules"))) << store.Failures().join(' ').toStdString();
        EXPECT_EQ(rowsOf(dm->Rules), c.rows);
        ASSERT_TRUE(store.SaveTableFile(dm->Rules, rulesTable(), data("rules.txt")));
        EXPECT_EQ(kvltest::readFile(data("rules.txt")), c.saved);

        makeHost(std::make_unique<TWorkAreaRunServices>(folders));
        TSettingsStore again;
        again.BeginLoad();
        again.LoadTableFile(dm->Rules, rulesTable(), data("rules.txt"));
        ASSERT_TRUE(again.Loaded(QStringLiteral("Rules")));
        EXPECT_EQ(rowsOf(dm->Rules), c.rows);
    }
}

TEST_F(RuleTableFiles, ARulesFileTheHostCannotHoldIsRefusedAtLoadAndKept)
{
    const struct {
        const char *what;
        QByteArray rules;
        QString failure;
    } cases[] = {
        // The second rule would share the first one's folder and steps.
        {"a name twice", "Order;F\xC3\xB6rsta;1\r\nFakturor;;0\r\norder;Andra;1\r\n",
         QStringLiteral("Det finns redan en regel med namnet order.")},
        // Cut to its field, the name would be another rule's (and a cut
        // could split a character in two).
        {"a name longer than its field", "Order;;1\r\n" + QByteArray(50, 'x') + "\xF0\x9F\x98\x80;;0\r\n",
         QStringLiteral("värdet av RuleName är för långt: 52 tecken, högst 50")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        makeHost(std::make_unique<TWorkAreaRunServices>(folders));
        const QByteArray items = "Order;1;steg;get;plugin_get_dir;1\r\n";
        kvltest::writeFile(data("rules.txt"), c.rules);
        kvltest::writeFile(data("ruleitems.txt"), items);
        TSettingsStore store;
        store.BeginLoad();
        store.LoadTableFile(dm->Rules, rulesTable(), data("rules.txt"));
        store.LoadTableFile(dm->RuleItems, itemsTable(), data("ruleitems.txt"));
        EXPECT_TRUE(store.Failed(QStringLiteral("Rules")));
        ASSERT_EQ(store.Failures().size(), 1);
        EXPECT_EQ(store.Failures().at(0), data("rules.txt") + QStringLiteral(": ") + c.failure);
        EXPECT_FALSE(store.SaveTableFile(dm->Rules, rulesTable(), data("rules.txt")));
        EXPECT_EQ(kvltest::readFile(data("rules.txt")), c.rules);
        EXPECT_TRUE(store.Loaded(QStringLiteral("RuleItems")));
    }
}

TEST_F(RuleTableFiles, ANameAnotherRuleHasIsRefusedWhenPosted)
{
    addRule(QStringLiteral("Order"), 1);
    addRule(QStringLiteral("Fakturor"), 0);
    // A new rule under another's name, letter case aside: the row stays.
    dm->Rules.Append();
    dm->Rules.FieldByName(QStringLiteral("RuleName"))->SetAsString(QStringLiteral("ORDER"));
    EXPECT_EQ(errorOf([&] { dm->Rules.Post(); }), QStringLiteral("Det finns redan en regel med namnet ORDER."));
    EXPECT_EQ(dm->Rules.State(), dsInsert);
    dm->Rules.Cancel();
    // A rule renamed to another's name; its own name in other letter case is
    // no other rule's.
    ASSERT_TRUE(dm->Rules.Locate(QStringLiteral("RuleName"), QStringLiteral("Fakturor")));
    dm->Rules.Edit();
    dm->Rules.FieldByName(QStringLiteral("RuleName"))->SetAsString(QStringLiteral("order"));
    EXPECT_EQ(errorOf([&] { dm->Rules.Post(); }), QStringLiteral("Det finns redan en regel med namnet order."));
    dm->Rules.FieldByName(QStringLiteral("RuleName"))->SetAsString(QStringLiteral("FAKTUROR"));
    EXPECT_EQ(errorOf([&] { dm->Rules.Post(); }), QStringLiteral("<no error>"));
    EXPECT_EQ(rowsOf(dm->Rules), QStringList({"Order||1", "FAKTUROR||0"}));
}

} // namespace
