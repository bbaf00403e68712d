/*
 * Tests reading and writing of INI files through TIniFile, mostly by comparing the bytes on disk
 * or by reading with a second object. A write outside an Update reaches the file at once, and a
 * read sees what others have written since; an Update gathers several writes into a single save.
 * Values have to come back exactly as given, whatever characters they hold, and the file's other
 * lines stay as they were. The later tests cover files that must be refused, links, leftovers of
 * interrupted saves, and two processes writing to the same file.
 */
#include "platform/win/inifile.h"

#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The file itself is not created, so a test can start without one.
QString iniPath() { return kvltest::makeTempDir(QStringLiteral("ini")) + QStringLiteral("/Kvarnlink.ini"); }
} // namespace

TEST(IniFile, ReadsIgnoreCaseAndFallBackToDefaults)
{
    const QString path = iniPath();
    // Line endings are mixed on purpose, CRLF and plain LF, and VismaPath occurs in two sections
    // so that a lookup in the wrong one is noticed.
    kvltest::writeFile(path,
                       "; kommentar\r\n[General]\r\n  VismaPath = C:\\Ftg1  \r\nEmpty=\r\n"
                       "Quoted=\"  text  \"\r\nHex=0x1F\r\nBad=12a\n[other]\nVismaPath=fel\r\n");
    const TIniFile ini(path);
    struct Case {
        const char *section;
        const char *key;
        QString expected;
    };
    // Blanks around a plain value are dropped, while quotation marks keep the blanks inside them
    // and are removed themselves.
    const Case cases[] = {
        {"general", "VISMAPATH", "C:\\Ftg1"}, {"GENERAL", "empty", ""}, // present but empty: not the default
        {"General", "Missing", "standard"},   {"Saknas", "VismaPath", "standard"},
        {"General", "Quoted", "  text  "},    {"OTHER", "vismapath", "fel"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "standard"), c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(ini.ReadInteger("general", "hex", 0), 31);
    // Text that is no whole number gives the default, and so does an empty value, unlike in
    // ReadString.
    EXPECT_EQ(ini.ReadInteger("general", "bad", 7), 7);
    EXPECT_EQ(ini.ReadInteger("general", "empty", 7), 7);
    // The stored value is 0x1F, so a number other than 1 counts as true.
    EXPECT_TRUE(ini.ReadBool("general", "hex", false));
    // Names are listed in the file's order and spelling, although lookups ignore case.
    EXPECT_EQ(ini.ReadSections(), QStringList({"General", "other"}));
    EXPECT_EQ(ini.ReadSection("general"), QStringList({"VismaPath", "Empty", "Quoted", "Hex", "Bad"}));
    EXPECT_TRUE(ini.ValueExists("GENERAL", "empty"));
    EXPECT_FALSE(ini.SectionExists("none"));
    // A file that does not exist reads as an empty one, without an exception.
    EXPECT_EQ(TIniFile(path + ".none").ReadString("a", "b", "d"), "d");
}

TEST(IniFile, WritesGoToTheFileAtOnceAndKeepEverythingElse)
{
    const QString path = iniPath();
    kvltest::writeFile(path, "; kommentar\r\n[general]\r\nA=1\r\nB=2\r\n\r\n[identities]\r\nX=9\r\n");
    TIniFile ini(path);
    // The section is found despite its case and its header keeps the old spelling, but the key is
    // rewritten as given here: "B=2" becomes "b=tv\xE5".
    ini.WriteString("GENERAL", "b", "två");
    ini.WriteString("general", "C", "Åsa");
    ini.WriteBool("new", "Flag", true);
    ini.WriteInteger("identities", "X", 10);
    // Each write is on disk: a second object reads it without any flush.
    EXPECT_EQ(TIniFile(path).ReadString("general", "B", ""), "två");
    // The new key C goes after the last key of its section and before the blank line, and the new
    // section goes at the end. The comment and the blank line survive.
    EXPECT_EQ(kvltest::readFile(path),
              QByteArray("; kommentar\r\n[general]\r\nA=1\r\nb=tv\xE5\r\nC=\xC5sa\r\n\r\n"
                         "[identities]\r\nX=10\r\n[new]\r\nFlag=1\r\n"));
    // A change made by someone else is seen by the next read.
    kvltest::writeFile(path, "[general]\r\nA=changed elsewhere\r\n");
    EXPECT_EQ(ini.ReadString("general", "A", ""), "changed elsewhere");
    ini.DeleteKey("general", "a");
    EXPECT_FALSE(ini.ValueExists("general", "A"));
    ini.EraseSection("general");
    EXPECT_FALSE(ini.SectionExists("general"));
}

TEST(IniFile, ValueWithLineBreakStaysOnItsLine)
{
    const QString path = iniPath();
    TIniFile ini(path);
    // Written as it is, this value would add a section header and a password key to the file.
    ini.WriteString("s", "k", "rad1\r\n[general]\r\nCompanyPassword=x");
    EXPECT_EQ(ini.ReadSections(), QStringList({"s"}));
    EXPECT_EQ(TIniFile(path).ReadString("s", "k", ""), "rad1\r\n[general]\r\nCompanyPassword=x");
    // The $'...' form holds the line breaks as \r and \n, so the value takes up one line.
    EXPECT_EQ(kvltest::readFile(path), QByteArray("[s]\r\nk=$'rad1\\r\\n[general]\\r\\nCompanyPassword=x'\r\n"));
}

TEST(IniFile, ControlCharactersKeepTheFileReadable)
{
    // Every control character a pasted text can carry, and values that look
    // like the escaped form without being it.
    QString every;
    // Starts at 1, which leaves out the zero character. 0x7F and 0x85 are control characters
    // outside this range and are added by hand.
    for (char16_t u = 1; u < 0x20; ++u)
        every += QChar(u);
    every += QChar(0x7F);
    every += QChar(0x85);
    // A value that itself looks like $'x' has to be told from an escaped one when read, or it
    // would come back as plain x.
    const QString values[] = {
        QStringLiteral("namn\x01"),
        QStringLiteral("\x1b[31mröd\x1b[0m"),
        every,
        QStringLiteral(" \x02 "),
        QStringLiteral("C:\\mapp\\\x03"),
        QStringLiteral("$'x'"),
        QStringLiteral("$'a\\tb'"),
        QStringLiteral("$'"),
        QStringLiteral("pris $'5'"),
        QStringLiteral("'\x04'"),
    };
    const QString path = iniPath();
    {
        TIniFile ini(path);
        for (int i = 0; i < int(std::size(values)); ++i)
            ini.WriteString("s", QStringLiteral("k%1").arg(i), values[i]);
        // If one of the values above broke out of its line, this section or its key would be lost
        // or misplaced.
        ini.WriteString("t", "after", "kvar");
    }
    const TIniFile again(path);
    for (int i = 0; i < int(std::size(values)); ++i)
        EXPECT_EQ(again.ReadString("s", QStringLiteral("k%1").arg(i), "default"), values[i]) << i;
    EXPECT_EQ(again.ReadSections(), QStringList({"s", "t"}));
    EXPECT_EQ(again.ReadString("t", "after", ""), "kvar");
    // Apart from line ends, no byte below 0x20 may reach the file. The cast is needed because char
    // can be signed, and bytes from 0x80 up would then compare as negative.
    for (char c : kvltest::readFile(path))
        EXPECT_TRUE(c == '\r' || c == '\n' || uchar(c) >= 0x20) << int(c);

    // A file written by hand keeps its unknown escapes as they are.
    kvltest::writeFile(path, "[s]\r\na=$'C:\\ny\\q\\x4'\r\nb=C:\\ny\r\n");
    // Inside $'...' the known escape \n becomes a line break, while the unknown \q and the \x with
    // a single hex digit keep their backslashes.
    EXPECT_EQ(TIniFile(path).ReadString("s", "a", ""), "C:\ny\\q\\x4");
    // Without the $'...' form a backslash is an ordinary character, as a Windows path needs.
    EXPECT_EQ(TIniFile(path).ReadString("s", "b", ""), "C:\\ny");
}

TEST(IniFile, KeepsUtf16FilesInTheirEncoding)
{
    const QString path = iniPath();
    // The mark FF FE means UTF-16 with the low byte first, so each ASCII character is followed by
    // a zero byte. The length is given because the strings here may hold zero bytes.
    QByteArray utf16("\xFF\xFE", 2);
    for (char c : QByteArray("[s]\r\nk=v\r\n"))
        utf16.append(c).append('\0');
    kvltest::writeFile(path, utf16);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("S", "K", ""), "v");
    ini.WriteString("s", "k", "ö");
    // The mark is followed by "[" as two bytes, so the file was not turned into a one-byte
    // encoding by the write.
    EXPECT_TRUE(kvltest::readFile(path).startsWith(QByteArray("\xFF\xFE[\0", 4)));
    EXPECT_EQ(TIniFile(path).ReadString("s", "k", ""), "ö");
}

TEST(IniFile, FailedWriteRaisesAndLeavesTheFile)
{
    const QString path = kvltest::makeTempDir(QStringLiteral("ini")) + QStringLiteral("/missing/folder/x.ini");
    TIniFile ini(path);
    // The missing folders are not created; the write fails instead.
    EXPECT_THROW(ini.WriteString("s", "k", "v"), EIniFileException);
    // Root may write in spite of the permission bits set below, so the rest would fail for it.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const QString dir = kvltest::makeTempDir(QStringLiteral("ro"));
    const QString file = dir + QStringLiteral("/x.ini");
    kvltest::writeFile(file, "[s]\r\nk=old\r\n");
    ::chmod(QFile::encodeName(dir).constData(), 0500);
    // The file itself is writable, but the folder allows no new or renamed entries, so a save that
    // puts a new file in place of the old one cannot succeed.
    EXPECT_THROW(TIniFile(file).WriteString("s", "k", "new"), EIniFileException);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    EXPECT_EQ(kvltest::readFile(file), QByteArray("[s]\r\nk=old\r\n"));
}

TEST(IniFile, EveryValueReadsBackAsWritten)
{
    const QString path = iniPath();
    // Each value holds something with a meaning of its own in an INI file: blanks at the ends,
    // quotation marks whole or halved, "=", ";" or brackets. The last one is empty and must come
    // back empty.
    const QString values[] = {
        QStringLiteral(" select kontaktid as [key] from kontakt "),
        QStringLiteral("  två blanka först"),
        QStringLiteral("blank sist "),
        QStringLiteral("\ttab"),
        QStringLiteral("\"citerad\""),
        QStringLiteral("'enkel'"),
        QStringLiteral("\"bara början"),
        QStringLiteral("slut\""),
        QStringLiteral("\""),
        QStringLiteral("\"\""),
        QStringLiteral("\" \""),
        QStringLiteral("a=b=c"),
        QStringLiteral("a;b ; c"),
        QStringLiteral("; som kommentar"),
        QStringLiteral("[som sektion]"),
        QStringLiteral("Łódź_日本 €"),
        QStringLiteral(" "),
        QString(),
    };
    {
        TIniFile ini(path);
        for (int i = 0; i < int(std::size(values)); ++i)
            ini.WriteString("s", QStringLiteral("k%1").arg(i), values[i]);
    }
    const TIniFile again(path);
    // The default differs from all the values, so a lost key shows up as "default" and is not
    // mistaken for an empty value.
    for (int i = 0; i < int(std::size(values)); ++i)
        EXPECT_EQ(again.ReadString("s", QStringLiteral("k%1").arg(i), "default"), values[i]) << i;
    EXPECT_EQ(again.ReadSections(), QStringList({"s"}));
}

TEST(IniFile, EncodingFollowsTheText)
{
    // Windows-1252 while every character fits, byte for byte as before.
    const QString path = iniPath();
    const QByteArray ansi("[general]\r\nNamn=F\xF6retag \x80\r\n");
    kvltest::writeFile(path, ansi);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("general", "Namn", ""), QStringLiteral("Företag €"));
    ini.WriteString("general", "Namn", QStringLiteral("Företag €"));
    // Writing a value that is already there gives the same bytes, with ö as F6 and € as 80 in
    // Windows-1252.
    EXPECT_EQ(kvltest::readFile(path), ansi);

    // UTF-8 from a Linux editor (no mark) reads as UTF-8.
    kvltest::writeFile(path, "[general]\nFORCED_WORKFOLDER=/srv/F\xC3\xB6retag\n");
    // C3 B6 is the UTF-8 pair for ö; read as Windows-1252 it would give two characters.
    EXPECT_EQ(TIniFile(path).ReadString("general", "FORCED_WORKFOLDER", ""), QStringLiteral("/srv/Företag"));

    // A character outside Windows-1252 makes the file UTF-8 with a mark;
    // nothing becomes '?'.
    TIniFile(path).WriteString("general", "Steg", QStringLiteral("/srv/Łódź_日本"));
    const QByteArray bytes = kvltest::readFile(path);
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF[general]"));
    EXPECT_FALSE(bytes.contains('?'));
    const TIniFile reread(path);
    EXPECT_EQ(reread.ReadString("general", "Steg", ""), QStringLiteral("/srv/Łódź_日本"));
    // The whole file changes encoding, so a value that was not written now has to survive the
    // change as well.
    EXPECT_EQ(reread.ReadString("general", "FORCED_WORKFOLDER", ""), QStringLiteral("/srv/Företag"));
}

TEST(IniFile, RefusesReadOnlyDamagedAndDanglingFiles)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("refuse"));
    // Read-only (also for root: a file without any write bit).
    const QString ro = dir + QStringLiteral("/ro.ini");
    kvltest::writeFile(ro, "[s]\r\nk=old\r\n");
    ::chmod(QFile::encodeName(ro).constData(), 0444);
    // The folder is writable, so replacing the file would be possible; the refusal has to come
    // from the file's missing write permission. The exception is caught by hand because its
    // message is checked.
    try {
        TIniFile(ro).WriteString("s", "k", "new");
        ADD_FAILURE() << "a read-only file was written";
    } catch (const EIniFileException &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("skrivskyddad"))) << e.message().toStdString();
    }
    EXPECT_EQ(kvltest::readFile(ro), QByteArray("[s]\r\nk=old\r\n"));

    // Binary garbage is no settings file: neither read nor replaced.
    const QString junk = dir + QStringLiteral("/junk.ini");
    // The data contains zero bytes, so its length has to be given; a plain C string would end at
    // the first one.
    const QByteArray garbage("\x7F"
                             "ELF\x02\x01\x01\0\0\0[s]\r\nk=v\r\n",
                             19);
    kvltest::writeFile(junk, garbage);
    // Reading raises an exception too, since returning defaults would hide that the file is
    // damaged.
    EXPECT_THROW(TIniFile(junk).ReadString("s", "k", ""), EIniFileException);
    EXPECT_THROW(TIniFile(junk).WriteString("s", "k", "x"), EIniFileException);
    EXPECT_EQ(kvltest::readFile(junk), garbage);

    // A link to a missing file is an error, never replaced by a new file.
    const QString dangling = dir + QStringLiteral("/dangling.ini");
    // The link itself exists, so this is not the case of a missing file, which reads as empty.
    ASSERT_EQ(::symlink("nowhere.ini", QFile::encodeName(dangling).constData()), 0);
    EXPECT_THROW(TIniFile(dangling).ReadString("s", "k", ""), EIniFileException);
    EXPECT_THROW(TIniFile(dangling).WriteString("s", "k", "x"), EIniFileException);
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    // The write must not have created the link's target either.
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/nowhere.ini")));
}

TEST(IniFile, LinksAreWrittenThroughAndNeverAtATemporaryName)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("links"));
    const QString realDir = kvltest::makeTempDir(QStringLiteral("real"));
    const QString real = realDir + QStringLiteral("/kvarnlink.ini");
    const QString link = dir + QStringLiteral("/kvarnlink.ini");
    kvltest::writeFile(real, "[s]\r\nk=1\r\n");
    ::chmod(QFile::encodeName(real).constData(), 0640);
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);
    // Links planted at the temporary names older versions used.
    const QString victim = kvltest::makeTempDir(QStringLiteral("victim")) + QStringLiteral("/victim");
    kvltest::writeFile(victim, "untouched");
    for (const QString &name : {real + QStringLiteral(".tmp~"), link + QStringLiteral(".tmp~")})
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(name).constData()), 0);

    TIniFile ini(link);
    // Several saves in a row, so that a leftover of one would meet the next; the last value
    // written is 4.
    for (int i = 0; i < 5; ++i)
        ini.WriteString("s", "k", QString::number(i));
    // A save that put its new file at the link's own path would turn the link into a regular file
    // and leave the real one outdated.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(kvltest::readFile(real), QByteArray("[s]\r\nk=4\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    // The saved file keeps the mode set above instead of getting a new file's default.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(kvltest::readFile(victim), QByteArray("untouched"));
    // No temporary file is left behind.
    const QStringList left = QDir(realDir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // What remains is the file, the lock file that stays between saves, and the link planted by
    // this test.
    EXPECT_EQ(left, QStringList({"kvarnlink.ini", "kvarnlink.ini.lock", "kvarnlink.ini.tmp~"}));
}

TEST(IniFile, AnUpdateWritesTheFileOnceOrNotAtAll)
{
    const QString path = iniPath();
    kvltest::writeFile(path, "[a]\r\nk=0\r\n");
    TIniFile ini(path);
    {
        // While the Update exists, writes through ini are held back, the new section "b" included;
        // Commit then puts them in the file together.
        TIniFile::Update update(ini);
        ini.WriteString("a", "k", "1");
        ini.WriteString("b", "k", "2");
        // Nothing on disk until the commit.
        EXPECT_EQ(kvltest::readFile(path), QByteArray("[a]\r\nk=0\r\n"));
        update.Commit();
    }
    EXPECT_EQ(kvltest::readFile(path), QByteArray("[a]\r\nk=1\r\n[b]\r\nk=2\r\n"));
    {
        // Leaving the block without Commit drops the change, so the read below finds the old
        // value.
        TIniFile::Update update(ini);
        ini.WriteString("a", "k", "dropped");
    }
    EXPECT_EQ(ini.ReadString("a", "k", ""), "1");
}

// A save killed while it wrote leaves its temporary file beside the file:
// the next save removes it, but only a regular file of the save's own
// name whose writer is gone (a live writer holds its file locked).
TEST(IniFile, TheNextSaveRemovesTheTemporaryFileOfADeadWriter)
{
    const QString path = iniPath();
    const QString folder = QFileInfo(path).absolutePath() + QLatin1Char('/');
    kvltest::writeFile(path, "[a]\r\nk=0\r\n");
    // A save's temporary name is a dot, the INI file's name, sixteen hex digits and ".tmp".
    const QString dead = folder + QStringLiteral(".Kvarnlink.ini.0123456789abcdef.tmp");
    const QString live = folder + QStringLiteral(".Kvarnlink.ini.fedcba9876543210.tmp");
    // The link and the FIFO have fitting names and are told apart by their type alone.
    const QString link = folder + QStringLiteral(".Kvarnlink.ini.00000000000000aa.tmp");
    const QString fifo = folder + QStringLiteral(".Kvarnlink.ini.00000000000000bb.tmp");
    // Near misses that must stay: another INI file's name, a middle part that is not hex, and an
    // extra ending.
    const QStringList others = {folder + QStringLiteral(".Other.ini.0123456789abcdef.tmp"),
                                folder + QStringLiteral(".Kvarnlink.ini.notarandompart!.tmp"),
                                folder + QStringLiteral(".Kvarnlink.ini.0123456789abcdef.tmp.keep")};
    const QString users = kvltest::makeTempDir(QStringLiteral("home")) + QStringLiteral("/mine.txt");
    kvltest::writeFile(dead, "[a]\r\nk=half");
    kvltest::writeFile(live, "[a]\r\nk=being written");
    kvltest::writeFile(users, "mine");
    for (const QString &o : others)
        kvltest::writeFile(o, "other");
    ASSERT_EQ(::symlink(QFile::encodeName(users).constData(), QFile::encodeName(link).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int writer = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // The test plays the live writer. An flock lock belongs to the opened descriptor, so the save
    // in this same process, which opens the file anew, still finds it locked.
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    TIniFile ini(path);
    ini.WriteString("a", "k", "1");
    EXPECT_EQ(kvltest::readFile(path), QByteArray("[a]\r\nk=1\r\n"));
    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_EQ(kvltest::readFile(live), "[a]\r\nk=being written");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(kvltest::readFile(users), "mine");
    struct stat st {};
    // lstat looks at the entry itself without opening it; opening a FIFO to read could block.
    EXPECT_TRUE(::lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    for (const QString &o : others)
        EXPECT_EQ(kvltest::readFile(o), "other") << o.toStdString();
    ::close(writer);
    // Its writer gone, the next save takes it too; the save's own never stays.
    ini.WriteString("a", "k", "2");
    EXPECT_FALSE(QFileInfo::exists(live));
    // The filters leave out the link and the FIFO, and the pattern does not match the name ending
    // in ".keep", so one file is left to see.
    EXPECT_EQ(
        QDir(folder).entryList({QStringLiteral(".Kvarnlink.ini.*.tmp")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks),
        QStringList{QStringLiteral(".Kvarnlink.ini.notarandompart!.tmp")});
}

// Two processes change one file 40 times each, every change reading the
// counter and writing it plus one: with the writers' lock no change is lost.
TEST(IniFile, WritersInTwoProcessesLoseNothing)
{
    const QString path = iniPath();
    kvltest::writeFile(path, "[count]\r\nn=0\r\n");
    QProcess a, b;
    for (QProcess *p : {&a, &b}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KVL_INI_CHILD_FILE"), path);
        // The variables tell the child which file to share and which section is its own; without
        // them the child test skips itself.
        env.insert(QStringLiteral("KVL_INI_CHILD_NAME"), p == &a ? QStringLiteral("a") : QStringLiteral("b"));
        p->setProcessEnvironment(env);
        // The child is this same test program, restricted to the one test that counts.
        p->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=IniFileChild.*")});
    }
    // Waiting starts after both have been started, so that they run side by side and compete for
    // the file.
    for (QProcess *p : {&a, &b}) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAll().constData();
    }
    const TIniFile ini(path);
    // 2 times 40 increments. A smaller number would mean that one process overwrote the other's
    // step; the last index in each process is 39.
    EXPECT_EQ(ini.ReadInteger("count", "n", -1), 80);
    EXPECT_EQ(ini.ReadInteger("a", "last", -1), 39);
    EXPECT_EQ(ini.ReadInteger("b", "last", -1), 39);
}

// The child of the test above; does nothing in a normal run.
TEST(IniFileChild, CountsForty)
{
    const QString path = qEnvironmentVariable("KVL_INI_CHILD_FILE");
    const QString name = qEnvironmentVariable("KVL_INI_CHILD_NAME");
    if (path.isEmpty())
        GTEST_SKIP() << "started by WritersInTwoProcessesLoseNothing only";
    TIniFile ini(path);
    for (int i = 0; i < 40; ++i) {
        // The Update has to cover the read as well as the writes. If the other process could save
        // between them, both would write the same next number and one step would be lost.
        TIniFile::Update update(ini);
        // The default of -1000 makes a failed read visible, since the final count would then be
        // far from 80.
        ini.WriteInteger("count", "n", ini.ReadInteger("count", "n", -1000) + 1);
        ini.WriteInteger(name, "last", i);
        update.Commit();
    }
}
