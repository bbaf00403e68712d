// The array of strings that crosses the plug-in boundary: bounds, error
// texts and growth.
#include "automation/contract/astringarray.h"

#include <gtest/gtest.h>

namespace {

// The tests fill an aStringArray, drive it to an edge and compare the exact error text, count and
// capacity. errorOf runs one call and turns an EROException into its message; when nothing is
// thrown it returns a marker text, so a missing exception fails the comparison too. Capacity is
// checked beside Count because growing, deleting and resizing each change it by a different rule.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EROException &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

TEST(AStringArray, BoundsAndErrorTexts)
{
    aStringArray a;
    a.Add(QStringLiteral("x"));
    a.Add(QStringLiteral("y"));
    EXPECT_EQ(errorOf([&] { a.Items(2); }), QStringLiteral("Array index out of bounds (2)."));
    EXPECT_EQ(errorOf([&] { a.Items(-1); }), QStringLiteral("Array index out of bounds (-1)."));
    EXPECT_EQ(errorOf([&] { a.SetItems(2, QString()); }), QStringLiteral("Array index out of bounds (2)."));
    EXPECT_EQ(errorOf([&] { a.GetItemRef(5); }), QStringLiteral("Array index out of bounds (5)."));
    // Delete words its error differently from the accessors, so the two texts are not
    // interchangeable.
    EXPECT_EQ(errorOf([&] { a.Delete(2); }), QStringLiteral("Invalid index 2"));
    EXPECT_EQ(errorOf([&] { a.Delete(-1); }), QStringLiteral("Invalid index -1"));
    // Capacity beyond Count is not addressable.
    EXPECT_EQ(a.Capacity(), 4);
    EXPECT_EQ(errorOf([&] { a.Items(3); }), QStringLiteral("Array index out of bounds (3)."));
    *a.GetItemRef(1) = QStringLiteral("z");
    // GetItemRef points at the stored item itself, so the write through it shows here.
    EXPECT_EQ(a.Items(1), QStringLiteral("z"));
}

TEST(AStringArray, GrowthSteps)
{
    // Capacity after adding the n-th item to an empty array.
    const std::vector<std::pair<int, int>> cases = {{1, 4},   {4, 4},   {5, 8},   {8, 8},   {9, 12},  {12, 12},
                                                    {13, 28}, {28, 28}, {29, 44}, {45, 60}, {61, 76}, {77, 95}};
    aStringArray a;
    int added = 0;
    // A full array grows by 4 up to capacity 8, by 16 up to 64 and by a quarter above that: 8 to
    // 12, 12 to 28, 60 to 76, 76 + 19 = 95.
    for (const auto &[n, capacity] : cases) {
        for (; added < n; ++added)
            EXPECT_EQ(a.Add(QString::number(added)), added);
        EXPECT_EQ(a.Capacity(), capacity) << "after " << n << " items";
    }
    // Resize leaves no spare room, so the next Add grows at once by a quarter of 68: 68 + 17 = 85.
    aStringArray b;
    b.Resize(68);
    b.Add(QStringLiteral("x"));
    EXPECT_EQ(b.Capacity(), 85);
    EXPECT_EQ(b.Count(), 69);
}

TEST(AStringArray, DeleteResizeAssignClear)
{
    aStringArray a;
    for (const char *s : {"a", "b", "c", "d", "e"})
        a.Add(QString::fromLatin1(s));
    EXPECT_EQ(a.Capacity(), 8);
    a.Delete(4); // the last one: the others stay, storage shrinks to the count
    EXPECT_EQ(a.Count(), 4);
    EXPECT_EQ(a.Capacity(), 4);
    EXPECT_EQ(a.ToStringList(), QStringList({"a", "b", "c", "d"}));
    a.Delete(1);
    EXPECT_EQ(a.ToStringList(), QStringList({"a", "c", "d"}));
    EXPECT_EQ(a.Capacity(), 3);

    // Growing by Resize keeps the three items and adds empty ones.
    a.Resize(5);
    EXPECT_EQ(a.Count(), 5);
    EXPECT_EQ(a.Capacity(), 5);
    EXPECT_EQ(a.Items(4), QString());
    EXPECT_EQ(a.Items(0), QStringLiteral("a"));

    aStringArray b;
    b.Add(QStringLiteral("old"));
    b.Assign(a);
    EXPECT_EQ(b.ToStringList(), a.ToStringList());
    EXPECT_EQ(b.Capacity(), 5);

    // Clear gives up the storage too, so growth starts over at 4.
    b.Clear();
    EXPECT_EQ(b.Count(), 0);
    EXPECT_EQ(b.Capacity(), 0);
    b.Add(QStringLiteral("again"));
    EXPECT_EQ(b.Capacity(), 4);
}

} // namespace
