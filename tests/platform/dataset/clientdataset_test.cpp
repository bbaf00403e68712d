#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasource.h"
#include "platform/dataset/fielddatalink.h"
#include "platform/win/convert.h"
#include "platform/win/eabort.h"

#include <gtest/gtest.h>

namespace {

// A table of customers: number, name, balance, active, since.
std::unique_ptr<TClientDataSet> customers()
{
    auto ds = std::make_unique<TClientDataSet>(QStringLiteral("Customers"));
    ds->FieldDefs().Add(QStringLiteral("KUNDNR"), ftString, 10);
    ds->FieldDefs().Add(QStringLiteral("NAMN"), ftString, 30);
    ds->FieldDefs().Add(QStringLiteral("SALDO"), ftFloat);
    ds->FieldDefs().Add(QStringLiteral("AKTIV"), ftBoolean);
    ds->FieldDefs().Add(QStringLiteral("ANTAL"), ftInteger);
    ds->CreateDataSet();
    return ds;
}

void add(TClientDataSet &ds, const QString &nr, const QString &name, double saldo = 0)
{
    ds.AppendRecord({nr, name, saldo, true, 1});
}

QStringList column(TClientDataSet &ds, const QString &field)
{
    QStringList out;
    ds.First();
    while (!ds.Eof()) {
        out << ds.FieldByName(field)->AsString();
        ds.Next();
    }
    return out;
}

struct HookLog {
    QStringList events;
    void attach(TClientDataSet &ds)
    {
        auto rec = [this](const char *name) {
            return [this, name](TClientDataSet &) { events << QString::fromLatin1(name); };
        };
        ds.BeforeInsert = rec("BeforeInsert");
        ds.AfterInsert = rec("AfterInsert");
        ds.OnNewRecord = rec("OnNewRecord");
        ds.BeforeEdit = rec("BeforeEdit");
        ds.AfterEdit = rec("AfterEdit");
        ds.BeforePost = rec("BeforePost");
        ds.AfterPost = rec("AfterPost");
        ds.BeforeCancel = rec("BeforeCancel");
        ds.AfterCancel = rec("AfterCancel");
        ds.BeforeDelete = rec("BeforeDelete");
        ds.AfterDelete = rec("AfterDelete");
        ds.BeforeScroll = rec("BeforeScroll");
        ds.AfterScroll = rec("AfterScroll");
        ds.BeforeOpen = rec("BeforeOpen");
        ds.AfterOpen = rec("AfterOpen");
        ds.BeforeClose = rec("BeforeClose");
        ds.AfterClose = rec("AfterClose");
    }
};

} // namespace

TEST(ClientDataSet, StatesAndHooksRunInOrder)
{
    struct Case {
        const char *name;
        std::function<void(TClientDataSet &)> op;
        QStringList hooks;
        TDataSetState state;
    };
    const std::vector<Case> cases = {
        {"append",
         [](TClientDataSet &d) { d.Append(); },
         {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"},
         dsInsert},
        {"edit", [](TClientDataSet &d) { d.Edit(); }, {"BeforeEdit", "AfterEdit"}, dsEdit},
        {"edit+post",
         [](TClientDataSet &d) {
             d.Edit();
             d.FieldByName("NAMN")->SetAsString("X");
             d.Post();
         },
         {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"},
         dsBrowse},
        {"edit+cancel",
         [](TClientDataSet &d) {
             d.Edit();
             d.Cancel();
         },
         {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"},
         dsBrowse},
        {"unchanged edit, then next",
         [](TClientDataSet &d) {
             d.Edit();
             d.Next();
         },
         {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel", "BeforeScroll", "AfterScroll"},
         dsBrowse},
        {"changed edit, then next",
         [](TClientDataSet &d) {
             d.Edit();
             d.FieldByName("NAMN")->SetAsString("Y");
             d.Next();
         },
         {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost", "BeforeScroll", "AfterScroll"},
         dsBrowse},
        {"delete",
         [](TClientDataSet &d) { d.Delete(); },
         {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"},
         dsBrowse},
        {"next at last row",
         [](TClientDataSet &d) {
             d.Last();
             d.Next();
         },
         {"BeforeScroll", "AfterScroll", "BeforeScroll"},
         dsBrowse},
        {"close and open",
         [](TClientDataSet &d) {
             d.Close();
             d.Open();
         },
         {"BeforeClose", "AfterClose", "BeforeOpen", "AfterOpen"},
         dsBrowse},
    };
    for (const Case &c : cases) {
        auto ds = customers();
        add(*ds, "1", "Anna");
        add(*ds, "2", "Bo");
        ds->First();
        HookLog log;
        log.attach(*ds);
        c.op(*ds);
        EXPECT_EQ(log.events, c.hooks) << c.name;
        EXPECT_EQ(ds->State(), c.state) << c.name;
    }
}

TEST(ClientDataSet, ExceptionInBeforePostLeavesRecordInEdit)
{
    auto ds = customers();
    add(*ds, "1", "Anna");
    bool refuse = true;
    ds->BeforePost = [&](TClientDataSet &) {
        if (refuse)
            throw EDatabaseError("nej");
    };
    ds->Edit();
    ds->FieldByName("NAMN")->SetAsString("Annika");
    EXPECT_THROW(ds->Post(), EDatabaseError);
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_EQ(ds->FieldByName("NAMN")->AsString(), "Annika");
    refuse = false;
    ds->Post();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->FieldByName("NAMN")->AsString(), "Annika");

    // The same for a new record: it stays pending, nothing is stored.
    refuse = true;
    ds->Append();
    ds->FieldByName("KUNDNR")->SetAsString("2");
    EXPECT_THROW(ds->Post(), EDatabaseError);
    EXPECT_EQ(ds->State(), dsInsert);
    EXPECT_EQ(ds->RecordCount(), 1);
}

TEST(ClientDataSet, NavigationEofBofRecNoAndInsertPosition)
{
    auto ds = customers();
    EXPECT_TRUE(ds->Eof());
    EXPECT_TRUE(ds->Bof());
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_EQ(ds->RecNo(), -1);
    add(*ds, "1", "A");
    add(*ds, "3", "C");
    EXPECT_EQ(ds->RecNo(), 2); // on the appended row
    ds->First();
    EXPECT_TRUE(ds->Bof());
    EXPECT_FALSE(ds->Eof());
    ds->Next();
    ds->Insert(); // before the current record
    ds->FieldByName("KUNDNR")->SetAsString("2");
    ds->Post();
    EXPECT_EQ(ds->RecNo(), 2);
    EXPECT_EQ(column(*ds, "KUNDNR"), QStringList({"1", "2", "3"}));
    ds->Last();
    EXPECT_TRUE(ds->Eof());
    ds->Prior();
    EXPECT_EQ(ds->FieldByName("KUNDNR")->AsString(), "2");
    ds->SetRecNo(1);
    EXPECT_EQ(ds->FieldByName("KUNDNR")->AsString(), "1");
    EXPECT_EQ(ds->MoveBy(10), 2);
    EXPECT_TRUE(ds->Eof());
    // Deleting the current record moves to the next one.
    ds->SetRecNo(2);
    ds->Delete();
    EXPECT_EQ(ds->FieldByName("KUNDNR")->AsString(), "3");
    EXPECT_EQ(ds->RecordCount(), 2);
}

TEST(ClientDataSet, EditOnEmptyTableInsertsAndEmptyDataSetClears)
{
    auto ds = customers();
    ds->Edit();
    EXPECT_EQ(ds->State(), dsInsert);
    ds->FieldByName("ANTAL")->SetAsInteger(10);
    ds->Post();
    EXPECT_EQ(ds->RecordCount(), 1);
    ds->EmptyDataSet();
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_TRUE(ds->FieldByName("ANTAL")->IsNull());
}

TEST(ClientDataSet, AnEmptiedTableTakesNewRowsWithNothingOfTheOldOnes)
{
    auto ds = customers();
    ds->AddIndex("byNr", "KUNDNR", ixUnique);
    add(*ds, "1", "Anna", 10);
    add(*ds, "2", "Bertil", 20);
    add(*ds, "3", "Cecilia", 30);
    const TBookmark old = ds->GetBookmark();
    ds->EmptyDataSet();
    EXPECT_FALSE(ds->BookmarkValid(old));

    // Rows with fewer values than the old ones had, one inserted first.
    ds->Append();
    ds->FieldByName("KUNDNR")->SetAsString("4");
    ds->Post();
    ds->Append();
    ds->FieldByName("KUNDNR")->SetAsString("5");
    ds->FieldByName("SALDO")->SetAsFloat(5);
    ds->Post();
    ds->First();
    ds->Insert();
    ds->FieldByName("KUNDNR")->SetAsString("1");
    ds->Post();
    EXPECT_EQ(column(*ds, "KUNDNR"), (QStringList{"1", "4", "5"}));
    EXPECT_EQ(column(*ds, "NAMN"), (QStringList{"", "", ""}));
    EXPECT_EQ(column(*ds, "SALDO"), (QStringList{"", "", "5"}));
    EXPECT_EQ(column(*ds, "AKTIV"), (QStringList{"", "", ""}));

    // The index holds the new rows only.
    ds->Append();
    ds->FieldByName("KUNDNR")->SetAsString("4");
    EXPECT_THROW(ds->Post(), EKeyViolation);
    ds->Cancel();
    EXPECT_TRUE(ds->Locate("KUNDNR", "5"));
    EXPECT_FALSE(ds->Locate("KUNDNR", "2"));
    EXPECT_EQ(ds->RecordCount(), 3);
}

TEST(ClientDataSet, UniqueIndexRefusesDuplicateOnPost)
{
    struct Case {
        TIndexOptions options;
        const char *first;
        const char *second;
        bool refused;
    };
    const Case cases[] = {
        {ixUnique, "Åsa", "Åsa", true},
        {ixUnique, "Åsa", "åsa", false}, // case-sensitive unless the index ignores case
        {ixUnique | ixCaseInsensitive, "Åsa", "åSA", true},
        {ixUnique | ixCaseInsensitive, "Åsa", "Asa", false},
        {{}, "Åsa", "Åsa", false},
    };
    for (const Case &c : cases) {
        auto ds = customers();
        ds->AddIndex("byName", "NAMN", c.options);
        add(*ds, "1", c.first);
        ds->Append();
        ds->FieldByName("NAMN")->SetAsString(c.second);
        // The question asked without posting agrees with the post.
        EXPECT_EQ(ds->PendingKeyViolated(), c.refused) << c.second;
        if (c.refused) {
            EXPECT_THROW(ds->Post(), EKeyViolation) << c.second;
            EXPECT_EQ(ds->State(), dsInsert);
            ds->Cancel();
        } else {
            ds->Post();
        }
        EXPECT_EQ(ds->RecordCount(), c.refused ? 1 : 2) << c.second;
    }
}

TEST(ClientDataSet, KeyViolationOnEditAndPostErrorHandler)
{
    auto ds = customers();
    ds->AddIndex("byNr", "KUNDNR", ixUnique);
    add(*ds, "1", "A");
    add(*ds, "2", "B");
    ds->Edit();
    EXPECT_FALSE(ds->PendingKeyViolated()); // nothing changed yet
    ds->FieldByName("KUNDNR")->SetAsString("2");
    EXPECT_FALSE(ds->PendingKeyViolated()); // its own key
    ds->FieldByName("KUNDNR")->SetAsString("1");
    EXPECT_TRUE(ds->PendingKeyViolated());
    EXPECT_THROW(ds->Post(), EKeyViolation);
    EXPECT_EQ(ds->State(), dsEdit);

    // A handler that aborts: silent, the record stays in edit.
    QString seen;
    ds->OnPostError = [&](TClientDataSet &, const EDatabaseError &e, TDataAction &action) {
        seen = e.message();
        action = daAbort;
    };
    EXPECT_THROW(ds->Post(), EAbort);
    EXPECT_EQ(seen, "Värdet finns redan: det måste vara unikt.");
    EXPECT_EQ(ds->State(), dsEdit);
    ds->FieldByName("KUNDNR")->SetAsString("3");
    ds->Post();
    EXPECT_EQ(column(*ds, "KUNDNR"), QStringList({"1", "3"}));
    // Adding a unique index over duplicate rows is refused.
    add(*ds, "9", "A");
    EXPECT_THROW(ds->AddIndex("byName", "NAMN", ixUnique), EKeyViolation);
    EXPECT_EQ(ds->IndexDefs().IndexOf("byName"), -1);
    add(*ds, "10", "A"); // not enforced
}

TEST(ClientDataSet, IndexOrderIsSwedish)
{
    auto ds = customers();
    const QStringList names = {"ö", "Ärla", "z", "B", "å", "a", "ä", "A", "Östen", "v", "w", "é"};
    for (int i = 0; i < names.size(); ++i)
        add(*ds, QString::number(i), names[i]);
    ds->SetIndexFieldNames("NAMN");
    EXPECT_EQ(column(*ds, "NAMN"), QStringList({"a", "A", "B", "é", "v", "w", "z", "å", "ä", "Ärla", "ö", "Östen"}));
    // Case-insensitive index: equal letters keep their insertion order.
    ds->AddIndex("ci", "NAMN", ixCaseInsensitive);
    ds->SetIndexName("ci");
    EXPECT_EQ(column(*ds, "NAMN").mid(0, 2), QStringList({"a", "A"}));
    ds->AddIndex("desc", "SALDO;NAMN", ixDescending);
    ds->SetIndexName("desc");
    EXPECT_EQ(column(*ds, "NAMN").first(), "Östen");
    // Back to the physical order.
    ds->SetIndexFieldNames(QString());
    EXPECT_EQ(column(*ds, "NAMN"), names);
}

// An order that cannot be applied is refused wherever it is set: on an open
// table the old order stays, and a table that would open with it stays
// closed (also a clone that keeps its own order over rows without it).
TEST(ClientDataSet, AnOrderThatCannotBeAppliedIsRefused)
{
    struct Case {
        const char *indexName;
        const char *fieldNames;
    };
    for (const Case &c : {Case{"nosuch", ""}, Case{"", "NAMN;NOSUCH"}}) {
        SCOPED_TRACE(std::string(c.indexName) + "|" + c.fieldNames);
        const auto setOrder = [&c](TClientDataSet &ds) {
            *c.indexName ? ds.SetIndexName(QLatin1String(c.indexName))
                         : ds.SetIndexFieldNames(QLatin1String(c.fieldNames));
        };
        auto ds = customers();
        for (const char *name : {"c", "a", "b"})
            add(*ds, QLatin1String(name), QLatin1String(name));
        ds->SetIndexFieldNames("NAMN");
        EXPECT_THROW(setOrder(*ds), EDatabaseError);
        EXPECT_EQ(ds->IndexFieldNames(), QStringLiteral("NAMN"));
        EXPECT_EQ(column(*ds, "NAMN"), QStringList({"a", "b", "c"}));

        TClientDataSet clone(QStringLiteral("Clone"));
        setOrder(clone);
        EXPECT_THROW(clone.CloneCursor(*ds, false, true), EDatabaseError);
        EXPECT_FALSE(clone.Active());
        clone.SetIndexFieldNames("KUNDNR");
        clone.Open();
        EXPECT_EQ(column(clone, "NAMN"), QStringList({"a", "b", "c"}));

        ds->Close();
        setOrder(*ds);
        EXPECT_THROW(ds->Open(), EDatabaseError);
        EXPECT_FALSE(ds->Active());
        ds->SetIndexFieldNames(QString());
        ds->Open();
        EXPECT_TRUE(ds->Active());
    }
}

TEST(ClientDataSet, IndexKeepsOrderThroughEditsAndKeepsCurrentRecord)
{
    auto ds = customers();
    ds->SetIndexFieldNames("SALDO");
    for (int i = 0; i < 50; ++i)
        add(*ds, QString::number(i), "n", double((i * 37) % 50));
    ds->Locate("KUNDNR", "7");
    ds->Edit();
    ds->FieldByName("SALDO")->SetAsFloat(-1);
    ds->Post();
    EXPECT_EQ(ds->RecNo(), 1); // moved with its key
    EXPECT_EQ(ds->FieldByName("KUNDNR")->AsString(), "7");
    double last = -2;
    ds->First();
    while (!ds->Eof()) {
        EXPECT_LE(last, ds->FieldByName("SALDO")->AsFloat());
        last = ds->FieldByName("SALDO")->AsFloat();
        ds->Next();
    }
}

// The texts a subclass writes into its stored row outside an edit: cut to
// the field like any text, the index order follows, no hook runs, and only
// in browse mode.
TEST(ClientDataSet, TextsStoredOutsideAnEditKeepTheIndexInOrder)
{
    struct Own : TClientDataSet {
        using TClientDataSet::StoreTexts;
        using TClientDataSet::TClientDataSet;
    } ds(QStringLiteral("Own"));
    ds.FieldDefs().Add(QStringLiteral("KUNDNR"), ftString, 10);
    ds.FieldDefs().Add(QStringLiteral("NAMN"), ftString, 5);
    ds.FieldDefs().Add(QStringLiteral("ANTAL"), ftInteger);
    ds.CreateDataSet();
    ds.SetIndexFieldNames("ANTAL");
    for (int i = 0; i < 5; ++i)
        ds.AppendRecord({QString::number(i), QStringLiteral("n"), i * 10});
    ASSERT_TRUE(ds.Locate("KUNDNR", "1"));
    HookLog log;
    log.attach(ds);
    ds.StoreTexts(
        {{ds.FieldByName("ANTAL"), QStringLiteral("35")}, {ds.FieldByName("NAMN"), QStringLiteral("lång text")}});
    EXPECT_EQ(log.events, QStringList{});
    EXPECT_EQ(ds.FieldByName("NAMN")->AsString(), QStringLiteral("lång "));
    EXPECT_EQ(column(ds, "KUNDNR"), (QStringList{"0", "2", "3", "1", "4"}));
    // An empty text leaves the field null.
    ASSERT_TRUE(ds.Locate("KUNDNR", "4"));
    ds.StoreTexts({{ds.FieldByName("ANTAL"), QString()}});
    EXPECT_TRUE(ds.FieldByName("ANTAL")->IsNull());
    EXPECT_EQ(column(ds, "KUNDNR"), (QStringList{"4", "0", "2", "3", "1"}));
    ds.Edit();
    EXPECT_THROW(ds.StoreTexts({{ds.FieldByName("NAMN"), QStringLiteral("x")}}), EDatabaseError);
}

TEST(ClientDataSet, LocateIgnoringCaseAndPartialKey)
{
    struct Case {
        const char *key;
        TLocateOptions options;
        const char *found; // KUNDNR, or null when none
    };
    const Case cases[] = {
        {"åsa öberg", {}, "2"},
        {"ÅSA ÖBERG", {}, nullptr},
        {"ÅSA ÖBERG", loCaseInsensitive, "2"},
        {"ärl", loPartialKey, nullptr},
        {"ÄRL", loPartialKey | loCaseInsensitive, "3"},
        {"Ärla", loPartialKey, "3"},
        {"", {}, "4"}, // an empty key finds the null value
    };
    enum Search { Scan, Indexed, Folded };
    for (Search search : {Scan, Indexed, Folded}) {
        const bool indexed = search == Indexed;
        auto ds = customers();
        if (indexed)
            ds->AddIndex("byName", "NAMN", ixCaseInsensitive);
        if (search == Folded)
            ds->AddFoldedLookup("NAMN");
        add(*ds, "1", "Bo");
        add(*ds, "2", "åsa öberg");
        add(*ds, "3", "Ärla Åström");
        add(*ds, "4", "");
        for (const Case &c : cases) {
            ds->First();
            const bool ok = ds->Locate("NAMN", QString::fromUtf8(c.key), c.options);
            EXPECT_EQ(ok, c.found != nullptr) << c.key << " search " << search;
            if (ok && c.found) {
                EXPECT_EQ(ds->FieldByName("KUNDNR")->AsString(), QString::fromLatin1(c.found)) << c.key;
            }
        }
    }
}

// A folded lookup answers as the scan does through appends, edits, deletes
// and emptying: the first row in the view's order among texts equal but for
// case, none for a text that is gone.
TEST(ClientDataSet, FoldedLookupFollowsEveryChangeOfRows)
{
    auto ds = customers();
    ds->AddFoldedLookup("NAMN");
    const auto found = [&](const char *name) {
        return ds->Locate("NAMN", QString::fromUtf8(name), loCaseInsensitive) ? ds->FieldByName("KUNDNR")->AsString()
                                                                               : QString();
    };
    add(*ds, "1", "Bo");
    add(*ds, "2", "bo");
    add(*ds, "3", "Åsa");
    EXPECT_EQ(found("BO"), "1");
    EXPECT_EQ(found("åSA"), "3");
    ASSERT_TRUE(ds->Locate("KUNDNR", "1"));
    ds->Edit();
    ds->FieldByName("NAMN")->SetAsString("Eva");
    ds->Post();
    EXPECT_EQ(found("BO"), "2");
    EXPECT_EQ(found("eVA"), "1");
    ASSERT_TRUE(ds->Locate("KUNDNR", "3"));
    ds->Delete();
    EXPECT_EQ(found("åsa"), "");
    add(*ds, "4", "ÅSA");
    EXPECT_EQ(found("åsa"), "4");
    ds->EmptyDataSet();
    EXPECT_EQ(found("bo"), "");
    add(*ds, "5", "BO");
    EXPECT_EQ(found("bo"), "5");
    EXPECT_THROW(ds->AddFoldedLookup("SALDO"), EDatabaseError);
}

TEST(ClientDataSet, LocateOnSeveralFieldsAndTypedKeys)
{
    auto ds = customers();
    ds->AppendRecord({"1", "Anna", 12.5, true, 5});
    ds->AppendRecord({"2", "Anna", 7.0, false, 6});
    ds->AppendRecord({"3", "Bo", 7.0, false, 6});
    EXPECT_TRUE(ds->Locate("NAMN;SALDO", QVariantList{"anna", 7.0}, loCaseInsensitive));
    EXPECT_EQ(ds->FieldByName("KUNDNR")->AsString(), "2");
    EXPECT_TRUE(ds->Locate("ANTAL;AKTIV", QVariantList{"6", false}));
    EXPECT_EQ(ds->FieldByName("KUNDNR")->AsString(), "2");
    EXPECT_TRUE(ds->Locate("SALDO", "12,5")); // text in the locale's format
    EXPECT_EQ(ds->FieldByName("KUNDNR")->AsString(), "1");
    EXPECT_FALSE(ds->Locate("ANTAL", "sex"));
    EXPECT_EQ(ds->Lookup("KUNDNR", "3", "NAMN"), QVariant("Bo"));
    EXPECT_FALSE(ds->Lookup("KUNDNR", "9", "NAMN").isValid());
    EXPECT_THROW(ds->Locate("FINNS_EJ", "x"), EDatabaseError);
}

TEST(ClientDataSet, FilterPredicateNarrowsRows)
{
    auto ds = customers();
    add(*ds, "1", "Åke");
    add(*ds, "2", "Bo");
    add(*ds, "3", "åsa");
    QString wanted = "å";
    ds->SetFilter(
        [&](TClientDataSet &d) { return d.FieldByName("NAMN")->AsString().startsWith(wanted, Qt::CaseInsensitive); });
    EXPECT_EQ(ds->RecordCount(), 3); // not filtered yet
    ds->SetFiltered(true);
    EXPECT_EQ(column(*ds, "KUNDNR"), QStringList({"1", "3"}));
    EXPECT_FALSE(ds->Locate("KUNDNR", "2")); // hidden rows are not found
    wanted = "b";
    ds->Refilter();
    EXPECT_EQ(column(*ds, "KUNDNR"), QStringList({"2"}));
    // A row posted that the filter hides disappears from the view.
    ds->Append();
    ds->FieldByName("KUNDNR")->SetAsString("4");
    ds->FieldByName("NAMN")->SetAsString("Cecilia");
    ds->Post();
    EXPECT_EQ(ds->RecordCount(), 1);
    ds->SetFiltered(false);
    EXPECT_EQ(ds->RecordCount(), 4);
    // The form of the filter expressions field='text'.
    ds->SetFilter(TClientDataSet::FieldEquals("NAMN", "åsa"));
    ds->SetFiltered(true);
    EXPECT_EQ(column(*ds, "KUNDNR"), QStringList({"3"}));
    ds->SetFilter(TClientDataSet::FieldEquals("NAMN", "ÅSA"));
    EXPECT_TRUE(ds->IsEmpty());
}

TEST(ClientDataSet, MasterDetailShowsOnlyTheMastersRows)
{
    TClientDataSet rules("Rules");
    rules.AddField("RuleName", ftString, 50);
    rules.CreateDataSet();
    TClientDataSet items("RuleItems");
    items.AddField("rulename", ftString, 30);
    items.AddField("RULE_ITEM_ORDER", ftInteger);
    items.CreateDataSet();
    items.SetIndexFieldNames("rulename;RULE_ITEM_ORDER");
    for (auto [r, o] : std::vector<std::pair<QString, int>>{{"B", 2}, {"A", 1}, {"B", 1}, {"C", 1}, {"a", 1}})
        items.AppendRecord({r, o});
    rules.AppendRecord({"A"});
    rules.AppendRecord({"B"});
    TDataSource dsRules(&rules);
    items.SetMasterSource(&dsRules);
    items.SetMasterFields("RuleName");

    struct Case {
        const char *rule;
        QStringList orders;
    };
    for (const Case &c : {Case{"A", {"1"}}, Case{"B", {"1", "2"}}}) {
        rules.Locate("RuleName", c.rule);
        EXPECT_EQ(column(items, "RULE_ITEM_ORDER"), c.orders) << c.rule;
    }
    // A new detail row takes the master's link value.
    items.Append();
    EXPECT_EQ(items.FieldByName("rulename")->AsString(), "B");
    items.FieldByName("RULE_ITEM_ORDER")->SetAsInteger(3);
    items.Post();
    EXPECT_EQ(items.RecordCount(), 3);
    // A new master row shows no items until it has items of its own.
    rules.Append();
    rules.FieldByName("RuleName")->SetAsString("D");
    EXPECT_EQ(items.RecordCount(), 0);
    rules.Post();
    // Detached, every item is visible; attached again, the current rule's.
    items.SetMasterSource(nullptr);
    EXPECT_EQ(items.RecordCount(), 6);
    items.SetMasterSource(&dsRules);
    rules.Locate("RuleName", "A");
    EXPECT_EQ(items.RecordCount(), 1);
    // A clone with reset sees all items.
    TClientDataSet clone("Clone");
    clone.CloneCursor(items, true);
    EXPECT_EQ(clone.RecordCount(), 6);
}

TEST(ClientDataSet, MasterDetailWithoutIndexMatchesByName)
{
    TClientDataSet head;
    head.AddField("DOKNR", ftInteger);
    head.CreateDataSet();
    TClientDataSet rows;
    rows.AddField("DOKNR", ftInteger);
    rows.AddField("ART", ftString, 10);
    rows.CreateDataSet();
    rows.AppendRecord({1, "x"});
    rows.AppendRecord({2, "y"});
    rows.AppendRecord({1, "z"});
    head.AppendRecord({1});
    TDataSource src(&head);
    rows.SetMasterSource(&src);
    rows.SetMasterFields("DOKNR");
    EXPECT_EQ(column(rows, "ART"), QStringList({"x", "z"}));
}

TEST(ClientDataSet, OldAndNewValuesDuringEdit)
{
    auto ds = customers();
    ds->AppendRecord({"1", "Anna", 1.5, true, 3});
    ds->Edit();
    TField *name = ds->FieldByName("NAMN");
    TField *count = ds->FieldByName("ANTAL");
    EXPECT_FALSE(name->NewValue().isValid()); // unassigned
    EXPECT_EQ(name->OldValue(), QVariant("Anna"));
    name->SetAsString("Berit");
    count->Clear();
    EXPECT_EQ(name->NewValue(), QVariant("Berit"));
    EXPECT_EQ(name->OldValue(), QVariant("Anna"));
    EXPECT_TRUE(count->NewValue().isValid()); // assigned, and null
    EXPECT_TRUE(count->NewValue().isNull());
    EXPECT_EQ(count->OldValue(), QVariant(qlonglong(3)));
    ds->Post();
    EXPECT_FALSE(name->NewValue().isValid());
    ds->Append();
    EXPECT_TRUE(name->OldValue().isNull());
    EXPECT_FALSE(name->NewValue().isValid());
    ds->Cancel();
}

// A record stored quietly is kept as a post would keep it, without the
// post's hooks and checks, and the next record starts empty.
TEST(ClientDataSet, ARecordStoredQuietlyIsKeptWithoutThePostsHooks)
{
    auto ds = customers();
    add(*ds, "1", "Anna", 1.5);
    int hooks = 0;
    ds->BeforePost = ds->AfterPost = [&](TClientDataSet &) { ++hooks; };
    ds->FieldByName("ANTAL")->SetRequired(true);              // a post would refuse the record
    EXPECT_THROW(ds->StoreInsertedQuietly(), EDatabaseError); // nothing pending
    ds->Append();
    ds->FieldByName("KUNDNR")->SetAsString("2");
    ds->FieldByName("SALDO")->SetAsFloat(2.25);
    ds->StoreInsertedQuietly();
    EXPECT_EQ(hooks, 0);
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->RecordCount(), 2);
    EXPECT_EQ(ds->FieldByName("KUNDNR")->AsString(), "2"); // the record stored is the current one
    EXPECT_EQ(ds->ValueAtRow(1, ds->FieldByName("SALDO")->Index()), QVariant(2.25));
    EXPECT_TRUE(ds->ValueAtRow(1, ds->FieldByName("NAMN")->Index()).isNull());
    ds->Append();
    EXPECT_TRUE(ds->FieldByName("KUNDNR")->IsNull());
    EXPECT_TRUE(ds->FieldByName("SALDO")->IsNull());
    ds->Cancel();
    EXPECT_EQ(column(*ds, "KUNDNR"), QStringList({"1", "2"}));
}

TEST(ClientDataSet, AssignedValuesGiveALaterRecordTheSameAssignments)
{
    auto ds = std::make_unique<TClientDataSet>(QStringLiteral("Customers"));
    ds->FieldDefs().Add(QStringLiteral("KUNDNR"), ftString, 10);
    ds->FieldDefs().Add(QStringLiteral("NAMN"), ftString, 30);
    ds->FieldDefs().Add(QStringLiteral("SALDO"), ftCurrency);
    ds->FieldDefs().Add(QStringLiteral("AKTIV"), ftBoolean);
    ds->FieldDefs().Add(QStringLiteral("ANTAL"), ftSmallint);
    ds->FieldDefs().Add(QStringLiteral("SEDAN"), ftDate);
    ds->CreateDataSet();
    EXPECT_TRUE(ds->AssignedValues().empty()); // nothing pending

    // Each type as the field took it; NAMN assigned empty, ANTAL not at all.
    ds->Append();
    ds->FieldByName("KUNDNR")->SetAsString("K-12345678901");
    ds->FieldByName("NAMN")->SetAsString("Anna");
    ds->FieldByName("NAMN")->Clear();
    ds->FieldByName("SALDO")->SetAsFloat(12.345678);
    ds->FieldByName("AKTIV")->SetAsBoolean(true);
    ds->FieldByName("SEDAN")->SetAsDateTime(45000.75);
    const TClientDataSet::TAssignedValues values = ds->AssignedValues();
    ds->Post();

    QStringList changed;
    ds->FieldByName("SALDO")->OnChange = [&](TField &f) { changed << f.FieldName(); };
    ds->Append();
    ds->AssignValues(values);
    EXPECT_EQ(changed, QStringList{"SALDO"});
    QStringList assigned;
    for (int i = 0; i < ds->FieldCount(); ++i) {
        if (ds->FieldAssigned(*ds->Fields(i)))
            assigned << ds->Fields(i)->FieldName();
    }
    EXPECT_EQ(assigned.join(' '), "KUNDNR NAMN SALDO AKTIV SEDAN");
    ds->Post();

    ds->First();
    const QList<QVariant> first = {ds->Fields(0)->Value(), ds->Fields(1)->Value(), ds->Fields(2)->Value(),
                                   ds->Fields(3)->Value(), ds->Fields(4)->Value(), ds->Fields(5)->Value()};
    ds->Next();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ds->Fields(i)->Value(), first[i]) << ds->Fields(i)->FieldName().toStdString();
    EXPECT_EQ(ds->FieldByName("KUNDNR")->AsString(), "K-12345678");
    EXPECT_TRUE(ds->FieldByName("NAMN")->IsNull());
    EXPECT_DOUBLE_EQ(ds->FieldByName("SALDO")->AsFloat(), 12.3457);
    EXPECT_DOUBLE_EQ(ds->FieldByName("SEDAN")->AsFloat(), 45000);
    EXPECT_TRUE(ds->FieldByName("ANTAL")->IsNull());

    // A read-only field refuses the value as it refuses an assignment.
    ds->Append();
    ds->FieldByName("KUNDNR")->SetReadOnly(true);
    EXPECT_THROW(ds->AssignValues(values), EDatabaseError);
    ds->Cancel();
}

TEST(ClientDataSet, StringSizeNullAndReadOnly)
{
    auto ds = customers();
    ds->Append();
    ds->FieldByName("KUNDNR")->SetAsString("12345678901234");
    EXPECT_EQ(ds->FieldByName("KUNDNR")->AsString(), "1234567890");
    ds->FieldByName("NAMN")->SetAsString("");
    EXPECT_TRUE(ds->FieldByName("NAMN")->IsNull());
    ds->FieldByName("SALDO")->SetValue(QVariant());
    EXPECT_TRUE(ds->FieldByName("SALDO")->IsNull());
    EXPECT_EQ(ds->FieldByName("SALDO")->AsFloat(), 0.0);
    ds->FieldByName("ANTAL")->SetReadOnly(true);
    EXPECT_THROW(ds->FieldByName("ANTAL")->SetAsInteger(1), EDatabaseError);
    ds->Post();
    EXPECT_THROW(ds->FieldByName("NAMN")->SetAsString("x"), EDatabaseError); // not editing
    EXPECT_THROW(ds->FieldByName("SAKNAS"), EDatabaseError);
    EXPECT_EQ(ds->FindField("saldo"), ds->Fields(2));
}

class FieldConversion : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        m_saved = win::FormatSettings::current();
        if (GetParam())
            win::FormatSettings::setCurrent(win::FormatSettings::fromLocale(QLocale(QStringLiteral("en_US"))));
    }
    void TearDown() override { win::FormatSettings::setCurrent(m_saved); }
    QString sep() const { return win::FormatSettings::current().decimalSeparator; }

private:
    win::FormatSettings m_saved;
};

TEST_P(FieldConversion, TextFormsFollowTheLocale)
{
    TClientDataSet ds("T");
    ds.AddField("I", ftInteger);
    ds.AddField("S", ftSmallint);
    ds.AddField("L", ftLargeint);
    ds.AddField("F", ftFloat);
    ds.AddField("C", ftCurrency);
    ds.AddField("B", ftBoolean);
    ds.AddField("D", ftDate);
    ds.AddField("T", ftTime);
    ds.AddField("DT", ftDateTime);
    ds.AddField("M", ftMemo);
    ds.CreateDataSet();
    ds.Append();
    const win::FormatSettings &fs = win::FormatSettings::current();
    const QString date = QDate(2024, 3, 7).toString(fs.shortDateFormat);
    const QString time = QTime(13, 5, 9).toString(fs.longTimeFormat);
    struct Case {
        const char *field;
        QString in;
        QString out;
    };
    const std::vector<Case> cases = {
        {"I", " 42", "42"},
        {"I", "0x1F", "31"},
        {"L", "9007199254740993", "9007199254740993"},
        {"F", "12" + sep() + "5", "12" + sep() + "5"},
        {"F", "1" + sep() + "5E20", "1" + sep() + "5E20"},
        {"F", "0" + sep() + "00001", "1E-5"},
        {"C", "2" + sep() + "123456", "2" + sep() + "1235"},
        {"B", "t", "True"},
        {"B", "FALSE", "False"},
        {"D", date, date},
        {"T", time, time},
        {"DT", date + " " + time, date + " " + time},
        {"DT", date, date}, // midnight shows the date alone
        {"M", "rad1\r\nrad2", "rad1\r\nrad2"},
        {"I", "", ""},
    };
    for (const Case &c : cases) {
        TField *f = ds.FieldByName(QString::fromLatin1(c.field));
        f->SetAsString(c.in);
        EXPECT_EQ(f->AsString(), c.out) << c.field << " " << c.in.toStdString();
    }
    EXPECT_EQ(ds.FieldByName("F")->AsFloat(), 1e-5);
    EXPECT_NEAR(ds.FieldByName("DT")->AsDateTime(), win::EncodeDate(2024, 3, 7), 1e-9);

    // Texts the fields cannot take raise the field's conversion error, in
    // Swedish (the settings dialog shows it).
    struct Bad {
        const char *field;
        QString in;
        const char *says;
    };
    const QString otherSep = sep() == "," ? "." : ",";
    for (const Bad &b :
         {Bad{"I", "12a", "'12a' är inget giltigt heltal för fältet 'I'"},
          Bad{"S", "40000", "40000 är inget giltigt värde för fältet 'S'. Det ska ligga mellan -32768 och 32767"},
          Bad{"F", "1" + otherSep + "5", "decimaltal"}, Bad{"B", "ja", "sanningsvärde"},
          Bad{"D", "2024-13-45", "datum"}}) {
        try {
            ds.FieldByName(QString::fromLatin1(b.field))->SetAsString(b.in);
            ADD_FAILURE() << "accepted " << b.in.toStdString();
        } catch (const EFieldConvertError &e) {
            EXPECT_EQ(e.fieldName(), QString::fromLatin1(b.field));
            EXPECT_TRUE(e.message().contains("'" + QString::fromLatin1(b.field) + "'")) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(b.says))) << e.message().toStdString();
        }
    }
    // Reading a text field as a number converts through the locale too.
    ds.FieldByName("M")->SetAsString("3" + sep() + "25");
    EXPECT_EQ(ds.FieldByName("M")->AsFloat(), 3.25);
    ds.FieldByName("M")->SetAsString("abc");
    EXPECT_THROW(ds.FieldByName("M")->AsInteger(), EFieldConvertError);
    ds.Cancel();
}

INSTANTIATE_TEST_SUITE_P(DecimalCommaAndPoint, FieldConversion, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("point") : std::string("comma"); });

TEST(ClientDataSet, BookmarksSurviveOrderChangesNotDeletion)
{
    auto ds = customers();
    add(*ds, "1", "C");
    add(*ds, "2", "A");
    add(*ds, "3", "B");
    ds->Locate("KUNDNR", "3");
    const TBookmark bm = ds->GetBookmark();
    ds->SetIndexFieldNames("NAMN");
    ds->First();
    ds->GotoBookmark(bm);
    EXPECT_EQ(ds->FieldByName("KUNDNR")->AsString(), "3");
    EXPECT_EQ(ds->RecNo(), 2);
    ds->SetFilter([](TClientDataSet &d) { return d.FieldByName("KUNDNR")->AsString() != "3"; });
    ds->SetFiltered(true);
    EXPECT_FALSE(ds->BookmarkValid(bm));
    EXPECT_THROW(ds->GotoBookmark(bm), EDatabaseError);
    ds->SetFiltered(false);
    ds->GotoBookmark(bm);
    ds->Delete();
    EXPECT_FALSE(ds->BookmarkValid(bm));
    try {
        ds->GotoBookmark(bm);
        ADD_FAILURE();
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), "Invalid bookmark");
    }
    // A new row in the freed slot does not revive the bookmark.
    add(*ds, "4", "D");
    EXPECT_FALSE(ds->BookmarkValid(bm));
}

TEST(ClientDataSet, CloneSharesRowsWithOwnCursor)
{
    auto ds = customers();
    ds->AddIndex("byNr", "KUNDNR", ixUnique);
    add(*ds, "1", "A");
    add(*ds, "2", "B");
    TClientDataSet clone("Clone");
    clone.CloneCursor(*ds);
    EXPECT_EQ(clone.RecordCount(), 2);
    clone.Last();
    ds->First();
    EXPECT_EQ(clone.FieldByName("KUNDNR")->AsString(), "2");
    EXPECT_EQ(ds->FieldByName("KUNDNR")->AsString(), "1");
    add(*ds, "3", "C");
    EXPECT_EQ(clone.RecordCount(), 3);
    EXPECT_EQ(clone.FieldByName("KUNDNR")->AsString(), "2"); // stays on its row
    // The unique index holds across cursors.
    clone.Append();
    clone.FieldByName("KUNDNR")->SetAsString("1");
    EXPECT_THROW(clone.Post(), EKeyViolation);
    clone.Cancel();
    clone.Edit();
    clone.FieldByName("NAMN")->SetAsString("Bertil");
    clone.Post();
    ds->Locate("KUNDNR", "2");
    EXPECT_EQ(ds->FieldByName("NAMN")->AsString(), "Bertil");
    // Closing the source leaves the clone's rows.
    ds->Close();
    EXPECT_EQ(clone.RecordCount(), 3);
}

TEST(ClientDataSet, AssignDataCopiesStructureAndRows)
{
    auto ds = customers();
    ds->Fields(1)->SetDisplayLabel("Namn");
    add(*ds, "1", "Åsa", 2.5);
    add(*ds, "2", "Örjan");
    ds->SetFilter([](TClientDataSet &d) { return d.FieldByName("KUNDNR")->AsString() == "1"; });
    ds->SetFiltered(true);
    TClientDataSet copy("Copy");
    copy.AssignData(*ds);
    EXPECT_EQ(copy.RecordCount(), 2); // every row, not only the visible ones
    EXPECT_EQ(copy.FieldCount(), 5);
    EXPECT_EQ(copy.Fields(1)->DisplayLabel(), "Namn");
    EXPECT_EQ(column(copy, "NAMN"), QStringList({"Åsa", "Örjan"}));
    copy.First();
    copy.Edit();
    copy.FieldByName("NAMN")->SetAsString("x");
    copy.Post();
    ds->SetFiltered(false);
    EXPECT_EQ(ds->FieldByName("NAMN")->AsString(), "Åsa"); // independent rows
}

namespace {
struct RecordingLink : TFieldDataLink {
    int dataChanges = 0;
    int editingChanges = 0;
    QString shown;
    RecordingLink()
    {
        OnDataChange = [this] {
            ++dataChanges;
            shown = Field() ? Field()->AsString() : QString();
        };
        OnEditingChange = [this] { ++editingChanges; };
    }
};
} // namespace

TEST(ClientDataSet, DataLinksFollowTheTable)
{
    auto ds = customers();
    add(*ds, "1", "Anna");
    add(*ds, "2", "Bo");
    TDataSource src(ds.get());
    RecordingLink link;
    link.SetFieldName("NAMN");
    link.SetDataSource(&src);
    ASSERT_EQ(link.Field(), ds->FieldByName("NAMN"));
    ds->First();
    EXPECT_EQ(link.shown, "Anna");
    ds->Next();
    EXPECT_EQ(link.shown, "Bo");
    // A control's edit puts the table into edit and writes before the post.
    link.OnUpdateData = [&] { link.Field()->SetAsString("Berit"); };
    EXPECT_TRUE(link.Edit());
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_TRUE(link.Editing());
    link.Modified();
    ds->Post();
    EXPECT_EQ(ds->FieldByName("NAMN")->AsString(), "Berit");
    EXPECT_FALSE(link.Editing());
    // Read-only links and disabled sources do not edit.
    link.SetReadOnly(true);
    EXPECT_FALSE(link.Edit());
    EXPECT_EQ(ds->State(), dsBrowse);
    link.SetReadOnly(false);
    // Display updates off: one notification at the end.
    ds->DisableControls();
    const int before = link.dataChanges;
    ds->First();
    ds->Next();
    ds->First();
    EXPECT_EQ(link.dataChanges, before);
    ds->EnableControls();
    EXPECT_EQ(link.dataChanges, before + 1);
    EXPECT_EQ(link.shown, "Anna");
    // Closing the table and removing the source clear the link.
    ds->Close();
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(link.Field(), nullptr);
    ds->Open();
    {
        TDataSource temp(ds.get());
        link.SetDataSource(&temp);
        EXPECT_TRUE(link.Active());
    }
    EXPECT_EQ(link.DataSource(), nullptr);
}

TEST(ClientDataSet, HoldsManyRowsWithUniqueIndex)
{
    TClientDataSet ds("Big");
    for (int f = 0; f < 150; ++f)
        ds.AddField(QStringLiteral("F%1").arg(f), f % 3 == 0 ? ftInteger : ftString, 20);
    ds.CreateDataSet();
    ds.AddIndex("key", "F0", ixUnique);
    ds.DisableControls();
    for (int r = 0; r < 20000; ++r) {
        ds.Append();
        ds.Fields(0)->SetAsInteger((r * 7919) % 20000);
        ds.Fields(1)->SetAsString(QStringLiteral("v%1").arg(r));
        ds.Post();
    }
    ds.EnableControls();
    EXPECT_EQ(ds.RecordCount(), 20000);
    EXPECT_TRUE(ds.Locate("F0", 12345));
    EXPECT_EQ(ds.Fields(0)->AsInteger(), 12345);
    ds.Append();
    ds.Fields(0)->SetAsInteger(12345);
    EXPECT_THROW(ds.Post(), EKeyViolation);
    ds.Cancel();
}
