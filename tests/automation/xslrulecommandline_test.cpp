// A rule with the XSL step, set up by its files and run by the program itself
// ("/runscript"): the process ends normally and the transformed file is where
// the import takes it.
#include "commandlinefixture.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Each test here starts the built program on a rule that exists only as files in the work folder,
// then judges the run by its exit code, its stderr and the folder each document ends in. SetUp
// writes the rule, its steps, one plugins.ini per step and a script that calls RunRule, so a test
// only drops documents into the source folder and runs the script. The first fixture's rule
// fetches and transforms for import, while the second adds a delivery step and can run with a full
// temporary folder. The base SetUp has to come first, since every path is built on its work
// folder.
class XslRuleCommandLine : public CommandLineRun {
protected:
    XslRuleCommandLine() : CommandLineRun("xslrule") {}

    void SetUp() override
    {
        CommandLineRun::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the files below would be written under a work folder that was never set up.
        if (HasFatalFailure())
            return;
        source = kvltest::makeTempDir(QStringLiteral("inkorg"));
        const QString style = work + QStringLiteral("/order.xsl");
        kvltest::writeFile(style,
                           "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                           "<xsl:template match=\"/\"><orders><order nr=\"{/o/@nr}\"/></orders></xsl:template>"
                           "</xsl:stylesheet>");
        kvltest::writeFile(work + QStringLiteral("/data/rules.txt"), "webb;Ordrar från webben;1\r\n");
        // The first field ties each step to the rule webb. The step's number and plug-in name come
        // back below, as the folder rules/webb/101 and the section [plugin_get_dir], and must be
        // changed together.
        kvltest::writeFile(
            work + QStringLiteral("/data/ruleitems.txt"),
            "webb;101;Hämta;get;plugin_get_dir;1\r\nwebb;102;Transformera;xform;plugin_transform_xstyle;2\r\n");
        // The tests write their documents right before the run, so the settle time is 0 to have
        // them fetched by that same run.
        kvltest::writeFile(work + QStringLiteral("/rules/webb/101/plugins.ini"),
                           "[plugin_get_dir]\r\nSOURCE_FOLDER=" + QFile::encodeName(source)
                               + "\r\nSETTLE_TIME_MS=0\r\n");
        kvltest::writeFile(work + QStringLiteral("/rules/webb/102/plugins.ini"),
                           "[plugin_transform_xstyle]\r\nPLUGIN_STYLESHEET=" + QFile::encodeName(style) + "\r\n");
        script = work + QStringLiteral("/runrule.pas");
        kvltest::writeFile(script, "begin\r\n  RunRule('webb');\r\nend.\r\n");
    }

    // Sorted by name, so that it can be compared with a fixed list. A folder that does not exist
    // gives an empty list.
    QStringList waiting() const
    {
        return QDir(work + QStringLiteral("/import/obehandlade")).entryList(QDir::Files, QDir::Name);
    }

    QString source, script;
};

// The template copies /o/@nr into a new order element, so 5001 in a.xml must come out as <order
// nr="5001"/>.
TEST_F(XslRuleCommandLine, RunEndsNormallyWithTheTransformedFile)
{
    kvltest::writeFile(source + QStringLiteral("/a.xml"), "<o nr=\"5001\"/>");

    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/runscript"), script}, QString(), &err), 0)
        << err.constData() << log().constData();

    // Comparing the whole list also shows that the fetched a.xml no longer lies beside its result.
    EXPECT_EQ(waiting(), QStringList({QStringLiteral("xformed_a.xml")}));
    EXPECT_TRUE(
        kvltest::readFile(work + QStringLiteral("/import/obehandlade/xformed_a.xml")).contains("<order nr=\"5001\"/>"));
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/import/behandlade/a.xml")));
}

// The result waits in the import area for the import: the next run leaves it
// alone, transforms only what it fetched, and a run with nothing new is clean.
TEST_F(XslRuleCommandLine, AResultIsNeverTransformedAgain)
{
    kvltest::writeFile(source + QStringLiteral("/a.xml"), "<o nr=\"1\"/>");
    ASSERT_EQ(kvarnlink({QStringLiteral("/runscript"), script}), 0) << log().constData();
    // Nothing new is in the source folder now, but xformed_a.xml still waits in the folder the
    // transform works in. Taking it up again would add a file to the list or change this one.
    ASSERT_EQ(kvarnlink({QStringLiteral("/runscript"), script}), 0) << log().constData();
    EXPECT_EQ(waiting(), QStringList({QStringLiteral("xformed_a.xml")}));

    kvltest::writeFile(source + QStringLiteral("/b.xml"), "<o nr=\"2\"/>");
    ASSERT_EQ(kvarnlink({QStringLiteral("/runscript"), script}), 0) << log().constData();
    EXPECT_EQ(waiting(), QStringList({QStringLiteral("xformed_a.xml"), QStringLiteral("xformed_b.xml")}));
    // The names alone would not reveal a second transform written over the same file. The result's
    // root is orders, so /o/@nr would then select nothing and the number would come out empty.
    EXPECT_TRUE(
        kvltest::readFile(work + QStringLiteral("/import/obehandlade/xformed_a.xml")).contains("<order nr=\"1\"/>"));
    // This also holds when the folder was never created.
    EXPECT_TRUE(QDir(work + QStringLiteral("/import/felaktiga")).isEmpty());
}

// A file the transform refuses goes to "felaktiga", and the line on stderr
// about it starts with its name, as every line about a file does.
TEST_F(XslRuleCommandLine, ALineAboutAFailedTransformStartsWithTheFilesName)
{
    // The document breaks off inside an attribute, so it is not well-formed and the parser must
    // refuse it.
    kvltest::writeFile(source + QStringLiteral("/trasig.xml"), "<o nr=");

    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/runscript"), script}, QString(), &err), 2) << log().constData();
    // The message gives the path where the transform read the file, in obehandlade, although the
    // file has moved to felaktiga by the time the run ends.
    const QByteArray failed = "[ERROR] trasig.xml: xform::Misslyckades: "
        + QFile::encodeName(work + QStringLiteral("/import/obehandlade/trasig.xml"));
    EXPECT_TRUE(err.startsWith(failed)) << err.constData();
    // Trimming first drops the final newline, which would otherwise give an empty last element
    // that fails the prefix check.
    for (const QByteArray &line : err.trimmed().split('\n'))
        EXPECT_TRUE(line.startsWith("[ERROR] trasig.xml: ")) << err.constData();
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/import/felaktiga/trasig.xml")));
}

// The run's log and the steps' dated log are the program's own files: a
// link planted at either is refused in the documented line, its target is
// left as it was, and the run goes on without that log.
TEST_F(XslRuleCommandLine, ALinkAtALogIsNeverWrittenThrough)
{
    const QString logs = work + QStringLiteral("/logs/");
    ASSERT_TRUE(QDir().mkpath(logs));
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".txt");
    int n = 0;
    // Each round plants one link only, so the refusal of either log is tested by itself.
    for (const QString &name : {QStringLiteral("log.txt"), today}) {
        SCOPED_TRACE(name.toStdString());
        const QString at = logs + name;
        const QString target = kvltest::makeTempDir(QStringLiteral("elsewhere")) + QStringLiteral("/target.txt");
        const QByteArray kept = "the target's own bytes\n";
        kvltest::writeFile(target, kept);
        // QFile::link does not replace an existing file, so a log left by an earlier run has to go
        // first. The result is ignored because there may be none.
        QFile::remove(at);
        ASSERT_TRUE(QFile::link(target, at));
        // A new name for each round, n1.xml and then n2.xml, because the result of the first round
        // is still waiting when the second is checked.
        const QString file = QStringLiteral("n%1.xml").arg(++n);
        kvltest::writeFile(source + QLatin1Char('/') + file, "<o nr=\"1\"/>");

        QByteArray err;
        EXPECT_EQ(kvarnlink({QStringLiteral("/runscript"), script}, QString(), &err), 0) << err.constData();
        // All of stderr is compared, so the refusal must be reported exactly once and nothing else
        // may be written there.
        EXPECT_EQ(err.toStdString(),
                  ("Kvarnlink: loggen kan inte skrivas (" + QFile::encodeName(at)
                   + " är en symbolisk länk; programmets egna filer skrivs aldrig genom en "
                     "länk); körningen fortsätter utan logg\n")
                      .toStdString());
        EXPECT_EQ(kvltest::readFile(target).toStdString(), kept.toStdString());
        // The link must still be a link: replacing it with a new log file would also leave the
        // target's bytes alone, but is not what is documented.
        EXPECT_TRUE(QFileInfo(at).isSymLink());
        EXPECT_TRUE(waiting().contains(QStringLiteral("xformed_") + file));
        // Removes the link and not its target, so that the next round meets only its own.
        QFile::remove(at);
    }
}

// An export rule fetch -> transform -> send whose temporary folder (TMPDIR)
// is a full file system: no transform may deliver what it could not write.
// Each failure names its document and the system's cause at level 2, the
// originals wait whole in "felaktiga", and nothing reaches "skickas",
// "skickat" or the receiver. Put back, each document goes out once, whole.
struct FullTempCase {
    // Also becomes the last part of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char *name;
    const char *stylesheet;
    // Every capital N is replaced by the number, so the text may hold no other capital N.
    const char *expected; // in each delivered file (N: its number)
    const char *last;     // what each delivered file ends with
    int method;           // 0 built-in, 1 our msxsl (its message goes to the plug-ins' log)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FullTempCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const FullTempCase &c, std::ostream *os) { *os << c.name; }

class XslFullTemporaryFolder : public CommandLineRun, public ::testing::WithParamInterface<FullTempCase> {
protected:
    XslFullTemporaryFolder() : CommandLineRun("xslfull") {}

    void SetUp() override
    {
        CommandLineRun::SetUp();
        if (HasFatalFailure())
            return;
        source = kvltest::makeTempDir(QStringLiteral("inkorg"));
        receiver = kvltest::makeTempDir(QStringLiteral("mottagare"));
        // Only a mount point. The small file system over it exists just inside the private mount
        // of runWithFullTemp; for the rest of the test this is an ordinary folder.
        full = kvltest::makeTempDir(QStringLiteral("full-tmp"));
        const QString style = work + QStringLiteral("/order.xsl");
        kvltest::writeFile(style, GetParam().stylesheet);
        kvltest::writeFile(work + QStringLiteral("/data/rules.txt"), "ut;Ordrar till mottagaren;0\r\n");
        kvltest::writeFile(work + QStringLiteral("/data/ruleitems.txt"),
                           "ut;101;Hämta;get;plugin_get_dir;1\r\n"
                           "ut;102;Transformera;xform;plugin_transform_xstyle;2\r\n"
                           "ut;103;Lämna;put;plugin_put_dir;3\r\n");
        kvltest::writeFile(work + QStringLiteral("/rules/ut/101/plugins.ini"),
                           "[plugin_get_dir]\r\nSOURCE_FOLDER=" + QFile::encodeName(source)
                               + "\r\nSETTLE_TIME_MS=0\r\n");
        // The method comes from the test case. The path to msxsl is written in every case and
        // points to the folder of the built programs.
        kvltest::writeFile(work + QStringLiteral("/rules/ut/102/plugins.ini"),
                           "[plugin_transform_xstyle]\r\nPLUGIN_STYLESHEET=" + QFile::encodeName(style)
                               + "\r\nPLUGIN_XSL_METHOD=" + QByteArray::number(GetParam().method)
                               + "\r\nPLUGIN_XSL_PATH_TO_MSXSL=" + QFile::encodeName(kvltest::binDir()) + "\r\n");
        kvltest::writeFile(work + QStringLiteral("/rules/ut/103/plugins.ini"),
                           "[plugin_put_dir]\r\nDESTINATION_FOLDER=" + QFile::encodeName(receiver) + "\r\n");
        script = work + QStringLiteral("/runrule.pas");
        kvltest::writeFile(script, "begin\r\n  RunRule('ut');\r\nend.\r\n");
    }

    // One run with TMPDIR on a small file system of its own, filled up,
    // mounted for that run only; -2 when this machine allows no such mount.
    int runWithFullTemp(QByteArray *err)
    {
        // sh -c takes the first argument after the script as $0, here the folder to mount on, and
        // the rest as "$@", here the program and its arguments. The quotes keep paths with spaces
        // whole.
        const QString mount = QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$0\"");
        // Tries the mount alone first, so that a machine which forbids it is told apart from a
        // program that fails. The mount disappears with the probe's shell.
        QProcess probe;
        probe.start(QStringLiteral("unshare"),
                    {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), mount, full});
        if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
            *err = probe.readAllStandardError();
            return -2;
        }
        QProcess p;
        QProcessEnvironment env = programEnvironment();
        env.insert(QStringLiteral("TMPDIR"), full);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
        // dd tries to write 64 blocks of 4k, 256k in all, into 64k and so fails once the space is
        // used up; "true" hides that failure from the && chain. If the mount fails, the program is
        // never started. exec replaces the shell, so the exit code read below is the program's
        // own.
        p.start(QStringLiteral("unshare"),
                {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                 mount
                     + QStringLiteral(" && (dd if=/dev/zero of=\"$0/fill\" bs=4k count=64 2>/dev/null; true) && "
                                      "exec \"$@\""),
                 full, kvltest::binDir() + QStringLiteral("/kvarnlink"), QStringLiteral("/workfolder"), work,
                 QStringLiteral("/runscript"), script});
        EXPECT_TRUE(p.waitForFinished(120000)) << "program did not end";
        *err = kvltest::programStderr(p.readAllStandardError());
        // A crash gives -1, which can be mistaken neither for an exit code of the program nor for
        // the -2 of a missing mount.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QStringList files(const QString &folder) const { return QDir(folder).entryList(QDir::Files, QDir::Name); }
    // What the plug-ins wrote: the dated logs beside the run's log.
    QByteArray pluginLog() const
    {
        // The run's own log is left out, so that counting a message here counts only what the
        // steps wrote.
        QByteArray all;
        const QString logs = work + QStringLiteral("/logs/");
        for (const QString &name : files(logs))
            if (name != QLatin1String("log.txt"))
                all += kvltest::readFile(logs + name);
        return all;
    }
    // The text is appended as it stands: "felaktiga" names the folder, while "felaktiga/" is ready
    // to have a file name added.
    QString area(const char *sub) const { return work + QStringLiteral("/export/") + QLatin1String(sub); }

    QString source, receiver, full, script;
};

TEST_P(XslFullTemporaryFolder, NothingCutIsDeliveredAndTheDocumentsGoOutOnceWhenPutBack)
{
    const QStringList names{QStringLiteral("a.xml"), QStringLiteral("b.xml"), QStringLiteral("c.xml")};
    // Keeps the exact bytes of each document, numbered 7001 to 7003, to compare with what is left
    // after the failed run.
    QHash<QString, QByteArray> originals;
    for (int i = 0; i < names.size(); ++i) {
        originals[names[i]] = "<o nr=\"" + QByteArray::number(7001 + i) + "\"/>";
        kvltest::writeFile(source + QLatin1Char('/') + names[i], originals[names[i]]);
    }

    QByteArray err;
    const int code = runWithFullTemp(&err);
    // A machine without the right to mount skips the test instead of failing it, and gives the
    // reason.
    if (code == -2)
        GTEST_SKIP() << "no private mount here: " << err.constData();
    EXPECT_EQ(code, 2) << err.constData() << log().constData();
    // Exactly one line for each document: none means a silent loss, two mean that a failure was
    // reported or tried twice.
    for (const QString &name : names) {
        const QByteArray line = "xform::Misslyckades: " + QFile::encodeName(area("obehandlade/") + name) + ": ";
        EXPECT_EQ(err.count(line), 1) << name.toStdString() << "\n" << err.constData();
    }
    const QByteArray cause = "No space left on device";
    // The built-in transform reports the system's cause on stderr, while msxsl's message ends in
    // the plug-ins' log. Either way it must appear once for each of the three documents.
    EXPECT_EQ((GetParam().method == 0 ? err : pluginLog()).count(cause), names.size())
        << err.constData() << pluginLog().constData();
    EXPECT_TRUE(files(receiver).isEmpty()) << files(receiver).join(' ').toStdString();
    EXPECT_TRUE(files(area("skickas")).isEmpty()) << files(area("skickas")).join(' ').toStdString();
    EXPECT_TRUE(files(area("skickat")).isEmpty()) << files(area("skickat")).join(' ').toStdString();
    EXPECT_TRUE(files(area("behandlade")).isEmpty()) << files(area("behandlade")).join(' ').toStdString();
    // Fatal, because the comparison and the renames below need all three files to be here.
    ASSERT_EQ(files(area("felaktiga")), names);
    for (const QString &name : names)
        EXPECT_EQ(kvltest::readFile(area("felaktiga/") + name), originals[name]);

    // The operator puts them back; with room again each goes out once.
    for (const QString &name : names)
        ASSERT_TRUE(QFile::rename(area("felaktiga/") + name, area("obehandlade/") + name));
    // An ordinary run, without the full TMPDIR, so the only change from the failed one is that
    // there is room to write.
    EXPECT_EQ(kvarnlink({QStringLiteral("/runscript"), script}, QString(), &err), 0)
        << err.constData() << log().constData();
    // The delivered files bear the names of the originals, without the xformed_ prefix seen in the
    // import rule.
    EXPECT_EQ(files(receiver), names);
    EXPECT_EQ(files(area("skickat")), names);
    EXPECT_EQ(files(area("behandlade")), names);
    EXPECT_TRUE(files(area("felaktiga")).isEmpty());
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray got = kvltest::readFile(receiver + QLatin1Char('/') + names[i]);
        // For b.xml, i is 1 and N becomes 7002, so the Text case expects order;7002;end. This also
        // catches results delivered under each other's names.
        EXPECT_TRUE(got.contains(QByteArray(GetParam().expected).replace("N", QByteArray::number(7001 + i))))
            << names[i].toStdString() << ": " << got.constData();
        // A result cut short could still contain the expected element, so its end is checked too.
        // Trimming allows for a final newline.
        EXPECT_TRUE(got.trimmed().endsWith(GetParam().last)) << names[i].toStdString() << ": " << got.constData();
    }
}

// The Text case has no closing tag to show a cut, so its template ends with the word "end".
// OurMsxsl uses the same stylesheet as Xml and differs only in method, so a difference between
// them comes from the way the transform is run.
INSTANTIATE_TEST_SUITE_P(
    Results, XslFullTemporaryFolder,
    ::testing::Values(FullTempCase{"Xml",
                                   "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                   "<xsl:template match=\"/\"><orders><order nr=\"{/o/@nr}\"/></orders></xsl:template>"
                                   "</xsl:stylesheet>",
                                   "<order nr=\"N\"/>", "</orders>", 0},
                      FullTempCase{
                          "Text",
                          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                          "<xsl:output method=\"text\"/>"
                          "<xsl:template match=\"/\">order;<xsl:value-of select=\"/o/@nr\"/>;end</xsl:template>"
                          "</xsl:stylesheet>",
                          "order;N;end", "end", 0},
                      FullTempCase{"OurMsxsl",
                                   "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                   "<xsl:template match=\"/\"><orders><order nr=\"{/o/@nr}\"/></orders></xsl:template>"
                                   "</xsl:stylesheet>",
                                   "<order nr=\"N\"/>", "</orders>", 1}),
    [](const ::testing::TestParamInfo<FullTempCase> &info) { return std::string(info.param.name); });

} // namespace
