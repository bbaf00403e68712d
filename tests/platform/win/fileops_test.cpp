/*
 * Runs the file helpers against real temporary folders: matching names to Windows masks, listing,
 * moving, copying, placing under a free name, escaping names for display and telling finished
 * files from growing ones. The rule running through the transfers is that an existing target stays
 * as it is unless replacing is asked for, and that a refused transfer leaves the source in place.
 * The listing tests then show which entries are passed on and which are reported as skipped with a
 * reason. Expected reasons are compared as Swedish text, so a changed wording has to be changed
 * here too.
 */
#include "platform/win/fileops.h"
#include "support/testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace win;

TEST(FileMask, WindowsMaskTable)
{
    struct Case {
        const char *name;
        const char *mask;
        bool match;
    };
    // Letter case is ignored, also for å, ä and ö. "*.*" and "abc.*" match names without a dot,
    // "*." matches just those, "?" stands for exactly one character and an empty mask matches
    // nothing.
    const Case cases[] = {
        {"ORDER.XML", "*.xml", true},
        {"order.xml", "*.XML", true},
        {"order.xml.bak", "*.xml", false},
        {"readme", "*.*", true}, // dotless names match *.*
        {".hidden", "*.*", true},
        {"xformed_a", "xformed*.*", true},
        {"xformed_a.xml", "xformed*.*", true},
        {"Xformed_A.XML", "xformed*.*", true},
        {"other.xml", "xformed*.*", false},
        {"abc", "abc.*", true},
        {"abc.txt", "a?c.txt", true},
        {"ac.txt", "a?c.txt", false},
        {"noext", "*.", true},
        {"has.ext", "*.", false},
        {"plugin_get_dir.so", "plugin*.so", true},
        {"a", "", false},
        {"åäö.xml", "ÅÄÖ.*", true},
    };
    // The table holds UTF-8 bytes, so both strings are decoded as UTF-8 before "åäö" can match
    // "ÅÄÖ".
    for (const Case &c : cases)
        EXPECT_EQ(matchesMask(QString::fromUtf8(c.name), QString::fromUtf8(c.mask)), c.match)
            << c.name << " ~ " << c.mask;
}

TEST(FileMask, ListingIsSortedIgnoringCaseAndFindsHiddenFiles)
{
    const QString dir = kvltest::makeTempDir();
    for (const char *n : {"b.xml", "A.xml", "c.XML", ".h.xml", "d.txt"})
        kvltest::writeFile(dir + QLatin1Char('/') + QLatin1String(n), "x");
    // A folder whose name fits the mask shows that the kind of entry is checked as well as the
    // name.
    QDir(dir).mkdir(QStringLiteral("sub.xml"));
    // Without a third argument the list holds files and no folders. The names keep their own case
    // although the order ignores it.
    EXPECT_EQ(listFolder(dir, QStringLiteral("*.xml")),
              (QStringList{QStringLiteral(".h.xml"), QStringLiteral("A.xml"), QStringLiteral("b.xml"),
                           QStringLiteral("c.XML")}));
    EXPECT_EQ(listFolder(dir, QStringLiteral("*.xml"), ListItem::Folders), QStringList{QStringLiteral("sub.xml")});
    // Five files and one folder; "." and ".." are not counted.
    EXPECT_EQ(listFolder(dir, QStringLiteral("*.*"), ListItem::Files | ListItem::Folders).size(), 6);
    // This call gives an empty list for a folder that does not exist; listRegularFiles, tested
    // further down, reports it.
    EXPECT_TRUE(listFolder(dir + QStringLiteral("/missing"), QStringLiteral("*.*")).isEmpty());
}

TEST(FileMove, NeverReplacesUnlessAsked)
{
    const QString dir = kvltest::makeTempDir();
    const QString a = dir + QStringLiteral("/a.txt"), b = dir + QStringLiteral("/b.txt");
    kvltest::writeFile(a, "new");
    kvltest::writeFile(b, "old");
    QString error;
    // A refusal has to leave three things behind: a reason, the old target and the source.
    EXPECT_FALSE(moveFile(a, b, {}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(kvltest::readFile(b), QByteArray("old"));
    EXPECT_TRUE(QFileInfo::exists(a));

    EXPECT_TRUE(moveFile(a, b, TransferOption::ReplaceExisting));
    EXPECT_EQ(kvltest::readFile(b), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(a));

    EXPECT_FALSE(moveFile(a, dir + QStringLiteral("/c.txt"))); // source gone
    // Source and target are the same file here, and it counts as an existing target.
    EXPECT_FALSE(copyFile(b, b));                              // exists
    EXPECT_TRUE(copyFile(b, dir + QStringLiteral("/c.txt")));
    EXPECT_EQ(kvltest::readFile(dir + QStringLiteral("/c.txt")), QByteArray("new"));
    // The two are b.txt and c.txt; hidden files are included so that a leftover with a leading dot
    // would be counted.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary left behind
}

// The names a file takes when its own is taken, and a placement that never
// replaces: not what is there, not what another writer puts under the
// chosen name meanwhile.
TEST(FileMove, PlacedBesideAFileOfTheSameName)
{
    const QString dir = kvltest::makeTempDir();
    // The stamp comes from the clock, so its shape is matched instead of its digits: an
    // underscore, eight digits, a hyphen and six digits.
    const QString stamp = QStringLiteral("_\\d{8}-\\d{6}");
    kvltest::writeFile(dir + QStringLiteral("/orders.xml"), "waiting");
    kvltest::writeFile(dir + QStringLiteral("/README"), "x");
    kvltest::writeFile(dir + QStringLiteral("/.profile"), "x");
    const struct {
        const char *name;
        const char *pattern;
    } cases[] = {
        {"free.xml", "^free\\.xml$"},
        {"orders.xml", "^orders%1\\.xml$"},
        {"README", "^README%1$"},
        {".profile", "^\\.profile%1$"},
    };
    // A free name is returned unchanged. A taken one gets the stamp before its extension, or at
    // the end when it has none; the leading dot of ".profile" does not start an extension.
    for (const auto &c : cases) {
        const QString got = nonClashingName(dir, QString::fromUtf8(c.name));
        QString pattern = QString::fromUtf8(c.pattern);
        pattern.replace(QStringLiteral("%1"), stamp);
        EXPECT_TRUE(QRegularExpression(pattern).match(got).hasMatch()) << c.name << " -> " << got.toStdString();
    }
    // Claimed elsewhere counts as taken; a stamped name taken too gets a counter.
    const QString claimed = nonClashingName(dir, QStringLiteral("free.xml"),
                                            [](const QString &n) { return n == QLatin1String("free.xml"); });
    EXPECT_TRUE(claimed.startsWith(QStringLiteral("free_"))) << claimed.toStdString();
    const QString first = nonClashingName(dir, QStringLiteral("orders.xml"));
    kvltest::writeFile(dir + QLatin1Char('/') + first, "x");
    const QString second = nonClashingName(dir, QStringLiteral("orders.xml"));
    // Cutting four characters removes ".xml". If the clock passed into the next second between the
    // two calls, the stamps differ and no counter is needed, so the counter is checked just when
    // the stems agree, as in orders_20240307-130509.xml and orders_20240307-130509_2.xml.
    if (second.left(first.size() - 4) == first.left(first.size() - 4)) { // the same second
        EXPECT_TRUE(second.endsWith(QStringLiteral("_2.xml"))) << second.toStdString();
    }
    // Frees the stamped name again before the copy below.
    QFile::remove(dir + QLatin1Char('/') + first);

    // Moved and copied in beside the waiting file, which keeps its content.
    const QString src = kvltest::makeTempDir();
    kvltest::writeFile(src + QStringLiteral("/orders.xml"), "new");
    QString error;
    // The first option set to true keeps the source, as the check after it shows; the default
    // options used further down move the file.
    const QString copied =
        placeFile(src + QStringLiteral("/orders.xml"), dir, QStringLiteral("orders.xml"), {true, {}, {}, {}}, &error);
    ASSERT_FALSE(copied.isEmpty()) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(src + QStringLiteral("/orders.xml")));
    // Another writer takes the chosen name first: the file is placed again under a new name.
    PlaceOptions racing;
    QStringList chosen;
    // The hook runs after a name is chosen and before the file is placed under it. Writing a file
    // there on the first call makes the chosen name taken at the last moment; the second call
    // leaves the new name alone.
    racing.beforePlace = [&](const QString &name) {
        chosen << name;
        if (chosen.size() == 1)
            kvltest::writeFile(dir + QStringLiteral("/sub/") + name, "other writer");
    };
    const QString moved = placeFile(src + QStringLiteral("/orders.xml"), dir + QStringLiteral("/sub"),
                                    QStringLiteral("orders.xml"), racing, &error);
    ASSERT_FALSE(moved.isEmpty()) << error.toStdString();
    // Two names were tried: orders.xml, lost to the other writer, and the one that was used.
    EXPECT_EQ(chosen.size(), 2);
    EXPECT_EQ(kvltest::readFile(dir + QStringLiteral("/sub/orders.xml")), QByteArray("other writer"));
    EXPECT_EQ(kvltest::readFile(dir + QStringLiteral("/sub/") + moved), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(src + QStringLiteral("/orders.xml")));
    // Neither placement into the subfolder nor the earlier copy may have touched the files already
    // waiting.
    EXPECT_EQ(kvltest::readFile(dir + QStringLiteral("/orders.xml")), QByteArray("waiting"));
    EXPECT_EQ(kvltest::readFile(dir + QLatin1Char('/') + copied), QByteArray("new"));
    // A source that is gone: no name, a reason.
    EXPECT_TRUE(placeFile(src + QStringLiteral("/gone.xml"), dir, QStringLiteral("gone.xml"), {}, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(FileMove, AcrossFileSystemsCopiesSyncsAndDeletes)
{
    // /dev/shm is a separate (memory) file system on Linux.
    QTemporaryDir other(QStringLiteral("/dev/shm/kvltest-XXXXXX"));
    // Without a second file system the move would be a plain rename and the test would prove
    // nothing.
    if (!other.isValid())
        GTEST_SKIP() << "no second file system";
    const QString dir = kvltest::makeTempDir();
    const QString src = dir + QStringLiteral("/big.bin");
    QByteArray content(300000, 'k');
    // One differing byte shows a copy whose parts have ended up in the wrong place, which uniform
    // content would hide.
    content[12345] = 'x';
    kvltest::writeFile(src, content);
    // Readable by the group and not by others, a combination that the check after the move can
    // tell from common defaults.
    QFile::setPermissions(src, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    const QString dst = other.path() + QStringLiteral("/big.bin");
    kvltest::writeFile(dst, "old");

    // A rename cannot cross file systems, so the content has to be copied, and the copying way
    // must refuse an existing target just as a rename does.
    EXPECT_FALSE(moveFile(src, dst)); // the target is kept
    EXPECT_EQ(kvltest::readFile(dst), QByteArray("old"));
    EXPECT_TRUE(QFileInfo::exists(src));

    ASSERT_TRUE(moveFile(src, dst, TransferOption::ReplaceExisting));
    EXPECT_EQ(kvltest::readFile(dst), content);
    EXPECT_FALSE(QFileInfo::exists(src));
    // The mask keeps two bits: the group's read permission must have come along, and others must
    // not have gained one.
    EXPECT_EQ(QFileInfo(dst).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::ReadGroup);

    // Back without replacing, to a name that is free.
    const QString back = dir + QStringLiteral("/back.bin");
    ASSERT_TRUE(moveFile(dst, back));
    EXPECT_EQ(kvltest::readFile(back), content);
    // Both the moved file and any hidden temporary file have to be gone from the other file
    // system.
    EXPECT_EQ(QDir(other.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

TEST(FileNames, ShownEscapedOnOneLine)
{
    // Control characters become escapes, and a backslash is doubled so that it cannot be taken for
    // the start of one. U+202E, which turns the reading direction and could disguise an extension,
    // is written out, while ordinary letters outside ASCII stay readable.
    const struct {
        QString name;
        QString shown;
    } cases[] = {
        {QStringLiteral("order.xml"), QStringLiteral("order.xml")},
        {QStringLiteral("Łódź_日本.xml"), QStringLiteral("Łódź_日本.xml")},
        {QStringLiteral("a\nb.xml"), QStringLiteral("a\\nb.xml")},
        {QStringLiteral("a\tb\r"), QStringLiteral("a\\tb\\r")},
        {QStringLiteral("\x1b[31mred"), QStringLiteral("\\x1b[31mred")},
        {QStringLiteral("back\\slash"), QStringLiteral("back\\\\slash")},
        {QString::fromUtf16(u"rtl\u202Eexe.xml"), QStringLiteral("rtl\\u202eexe.xml")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(escapedName(c.name), c.shown) << c.name.toStdString();
    // Given raw bytes, a byte that is not valid UTF-8 is shown as its hex value: F6 stands alone
    // and becomes \xf6, while C3 A5 is a valid pair and becomes å.
    EXPECT_EQ(escapedName(QByteArray("K\xf6p\xc3\xa5.xml")), QStringLiteral("K\\xf6på.xml"));
    // escapedControls leaves backslashes alone, so text that already holds escaped names is not
    // escaped a second time.
    EXPECT_EQ(escapedControls(QStringLiteral("K\\xf6p\n")), QStringLiteral("K\\xf6p\\n"));
}

// Listings that feed a run: regular files only, the rest reported.
TEST(FileListing, RegularFilesOnlyAndWhatWasLeft)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("listing"));
    // The system calls below take bytes, and the name with the byte FF cannot be written as a
    // QString that encodes back to it.
    const QByteArray d = QFile::encodeName(dir);
    kvltest::writeFile(dir + QStringLiteral("/B.xml"), "b");
    kvltest::writeFile(dir + QStringLiteral("/a\nb.xml"), "nl");
    // Its folder also serves as the target of dirlink.xml, and c.xml itself must not be listed,
    // since the listing does not go into subfolders.
    kvltest::writeFile(dir + QStringLiteral("/sub/c.xml"), "c");
    // The link leads to a regular file, yet it is to be skipped for being a link.
    ASSERT_EQ(::symlink("/etc/passwd", (d + "/passwd.xml").constData()), 0);
    ASSERT_EQ(::symlink("sub", (d + "/dirlink.xml").constData()), 0);
    ASSERT_EQ(::mkfifo((d + "/pipe.xml").constData(), 0600), 0);
    // If open fails it returns -1, close then fails too, and the assertion catches both.
    ASSERT_EQ(::close(::open((d + "/bad\xff.xml").constData(), O_CREAT | O_WRONLY, 0600)), 0);
    kvltest::writeFile(dir + QStringLiteral("/other.txt"), "not matched");
    kvltest::writeFile(dir + QStringLiteral("/.kvl-transfer-AbC123"), "half a copy");

    const FileListing l = listRegularFiles(dir, QStringLiteral("*.XML"));
    // Sorted ignoring case, so "a" comes before "B". A line break in a name is legal and is
    // returned unescaped, since the name is needed for opening the file.
    EXPECT_EQ(l.names, QStringList({QStringLiteral("a\nb.xml"), QStringLiteral("B.xml")}));
    QStringList skipped;
    for (const SkippedEntry &e : l.skipped)
        skipped << e.shownName + QStringLiteral(": ") + e.reason;
    // Names here are escaped for display. other.txt is not reported, because it does not match the
    // mask.
    EXPECT_EQ(skipped,
              QStringList({QStringLiteral("bad\\xff.xml: namnet är inte giltig UTF-8"),
                           QStringLiteral("dirlink.xml: är en symbolisk länk"),
                           QStringLiteral("passwd.xml: är en symbolisk länk"),
                           QStringLiteral("pipe.xml: är ingen vanlig fil (FIFO)")}));
    // Index 3 is the FIFO in the order above; the folder is passed with a trailing slash and shown
    // without it.
    EXPECT_EQ(skippedText(dir + QLatin1Char('/'), l.skipped.at(3)),
              QStringLiteral("Filen pipe.xml i %1 lämnas kvar: är ingen vanlig fil (FIFO)").arg(dir));
    // A folder that cannot be listed says why; a listed one says nothing.
    const FileListing missing = listRegularFiles(dir + QStringLiteral("/missing"), QStringLiteral("*.*"));
    EXPECT_TRUE(missing.names.isEmpty());
    // The flag tells a folder that is not there from one that cannot be read for another reason; a
    // file given as the folder has an error text but leaves the flag unset.
    EXPECT_TRUE(missing.missing);
    EXPECT_EQ(missing.error, QStringLiteral("Kunde inte läsa mappen %1/missing: No such file or directory").arg(dir));
    const FileListing file = listRegularFiles(dir + QStringLiteral("/other.txt"), QStringLiteral("*.*"));
    EXPECT_EQ(file.error, QStringLiteral("Kunde inte läsa mappen %1/other.txt: Not a directory").arg(dir));
    EXPECT_FALSE(file.missing);
    EXPECT_TRUE(l.error.isEmpty());
    // The temporary file of a copy cut short is no document.
    const FileListing all = listRegularFiles(dir, QStringLiteral("*.*"));
    EXPECT_FALSE(all.names.contains(QStringLiteral(".kvl-transfer-AbC123")));
    // First in the list because its leading dot sorts before letters.
    EXPECT_EQ(all.skipped.at(0).reason, QStringLiteral("är en ofullständig kopia från en avbruten flytt"));

    // Copies refuse all but a regular file at once (a FIFO never blocks).
    const QString target = dir + QStringLiteral("/sub/out.xml");
    QString why;
    // Opening a FIFO for reading normally waits for a writer, so a copy that did not check the
    // type first would hang the test here.
    EXPECT_FALSE(copyFile(dir + QStringLiteral("/pipe.xml"), target, {}, &why));
    EXPECT_TRUE(why.contains(QLatin1String("ingen vanlig fil"))) << why.toStdString();
    EXPECT_FALSE(copyFile(dir + QStringLiteral("/passwd.xml"), target, {}, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("symbolisk länk"))) << why.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
    // The same target now succeeds, so the refusals above were due to the sources.
    EXPECT_TRUE(copyFile(dir + QStringLiteral("/B.xml"), target));
}

TEST(FileListing, SettledFilesAreThoseThatDidNotChange)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("settle"));
    const QString still = dir + QStringLiteral("/still.xml");
    const QString growing = dir + QStringLiteral("/growing.xml");
    const QString vanishing = dir + QStringLiteral("/vanishing.xml");
    for (const QString &f : {still, growing, vanishing})
        kvltest::writeFile(f, "<a>");
    int waited = 0;
    QStringList changing;
    // The callback takes the place of a real wait: it records the time asked for and changes two
    // of the files meanwhile, so the test needs no sleeping.
    const QStringList settled = settledFiles({still, growing, vanishing}, 1000, &changing, [&](int ms) {
        waited += ms;
        QFile g(growing);
        ASSERT_TRUE(g.open(QIODevice::Append));
        g.write("<b/>");
        QFile::remove(vanishing);
    });
    EXPECT_EQ(waited, 1000);
    EXPECT_EQ(settled, QStringList({still}));
    // A file that has vanished during the wait is reported together with the one that grew.
    EXPECT_EQ(changing, QStringList({growing, vanishing}));
    // No wait when there is nothing to wait for.
    EXPECT_EQ(settledFiles({}, 1000, nullptr, [&](int) { ADD_FAILURE() << "waited"; }), QStringList());
}
