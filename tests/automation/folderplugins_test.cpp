// The folder modules, loaded from the build tree's plug-in folder, end to
// end: a rule read from rules.txt and ruleitems.txt fetches the files of one
// folder and puts them into another through the work folders.
#include "automation/formdisplaypluginsettings.h"
#include "foundation/datasetie.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/fileops.h"
#include "platform/xml/xmldocument.h"
#include "platform/xml/xmlerror.h"
#include "rulefixture.h"

#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class FolderPlugins : public RuleFixture {
protected:
    void SetUp() override
    {
        RuleFixture::SetUp();
        folders.pluginFolder = kvltest::binDir() + QStringLiteral("/plugins/");
        makeHost(std::make_unique<TWorkAreaRunServices>(folders));
        source = base + QStringLiteral("/Inkorg");
        destination = base + QStringLiteral("/Utkorg/ny/mapp");
        data = base + QStringLiteral("/data");
    }
    // A table file as the settings store writes it: Windows-1252, CR LF.
    void writeTable(const QString &name, const QStringList &lines)
    {
        kvltest::writeFile(data + QLatin1Char('/') + name,
                           win::toAnsi(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    }
    void writeIni(const QString &folder, const QString &section, const QString &key, const QString &value)
    {
        kvltest::writeFile(folder + QStringLiteral("/plugins.ini"),
                           win::toAnsi(QLatin1Char('[') + section + QStringLiteral("]\r\n") + key + QLatin1Char('=')
                                       + value + QStringLiteral("\r\n")));
    }
    void loadRules(const QString &sourceFolder, const QString &destinationFolder)
    {
        writeTable(QStringLiteral("rules.txt"), {QStringLiteral("Mapp till mapp;Hämtar och lämnar filer;0")});
        writeTable(QStringLiteral("ruleitems.txt"),
                   {QStringLiteral("Mapp till mapp;101;Hämta;get;plugin_get_dir;1"),
                    QStringLiteral("Mapp till mapp;102;Lämna;put;plugin_put_dir;2")});
        ASSERT_TRUE(LoadDataSetFromFile(dm->Rules, data + QStringLiteral("/rules.txt"), QLatin1Char(';')));
        ASSERT_TRUE(LoadDataSetFromFile(dm->RuleItems, data + QStringLiteral("/ruleitems.txt"), QLatin1Char(';')));
        writeIni(stepFolder(QStringLiteral("Mapp till mapp"), 101), QStringLiteral("plugin_get_dir"),
                 QStringLiteral("SOURCE_FOLDER"), sourceFolder);
        writeIni(stepFolder(QStringLiteral("Mapp till mapp"), 102), QStringLiteral("plugin_put_dir"),
                 QStringLiteral("DESTINATION_FOLDER"), destinationFolder);
    }

    QString source;
    QString destination;
    QString data;
};

TEST_F(FolderPlugins, RuleMovesFilesFromFolderToFolderThroughTheWorkFolders)
{
    ASSERT_TRUE(QFileInfo::exists(folders.pluginFolder + QStringLiteral("plugin_get_dir.so")));
    ASSERT_TRUE(QFileInfo::exists(folders.pluginFolder + QStringLiteral("plugin_put_dir.so")));
    kvltest::writeFile(source + QStringLiteral("/order1.xml"), "<order nr=\"1\"/>");
    kvltest::writeFile(source + QStringLiteral("/.hidden.xml"), "<order nr=\"2\"/>");
    kvltest::writeFile(source + QStringLiteral("/sub/skip.xml"), "not fetched");
    kvltest::writeFile(destination + QStringLiteral("/order1.xml"), "an older copy");
    loadRules(source, destination);

    dm->RunRule(QStringLiteral("MAPP TILL MAPP"));

    EXPECT_EQ(filesOf(source), QStringList());
    EXPECT_TRUE(QFileInfo::exists(source + QStringLiteral("/sub/skip.xml")));
    EXPECT_EQ(filesOf(destination), QStringList({".hidden.xml", "order1.xml"}));
    EXPECT_EQ(kvltest::readFile(destination + QStringLiteral("/order1.xml")), QByteArray("<order nr=\"1\"/>"));
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickat"))), QStringList({".hidden.xml", "order1.xml"}));
    EXPECT_EQ(filesOf(work(0, QStringLiteral("behandlade"))), QStringList({".hidden.xml", "order1.xml"}));
    EXPECT_TRUE(filesOf(work(0, QStringLiteral("skickas"))).isEmpty());
    EXPECT_TRUE(filesOf(work(0, QStringLiteral("obehandlade"))).isEmpty());
    EXPECT_FALSE(tree().contains(QStringLiteral("[2]"))) << tree().toStdString();

    letUnload();
    EXPECT_EQ(dm->ModuleManager.GetModuleCount(), 0);
}

// The web shop always writes orders.xml: a fetch beside one still waiting
// in "obehandlade" (its import failed) keeps it and brings the new one in
// under a name of its own, with a warning that names both.
TEST_F(FolderPlugins, AFetchKeepsAFileOfTheSameNameThatWaits)
{
    writeTable(QStringLiteral("rules.txt"), {QStringLiteral("Webbshop;Ordrar;1")});
    writeTable(QStringLiteral("ruleitems.txt"), {QStringLiteral("Webbshop;101;Hämta;get;plugin_get_dir;1")});
    ASSERT_TRUE(LoadDataSetFromFile(dm->Rules, data + QStringLiteral("/rules.txt"), QLatin1Char(';')));
    ASSERT_TRUE(LoadDataSetFromFile(dm->RuleItems, data + QStringLiteral("/ruleitems.txt"), QLatin1Char(';')));
    kvltest::writeFile(stepFolder(QStringLiteral("Webbshop"), 101) + QStringLiteral("/plugins.ini"),
                       "[plugin_get_dir]\r\nSOURCE_FOLDER=" + QFile::encodeName(source) + "\r\nSETTLE_TIME_MS=0\r\n");
    const QString in = work(1, QStringLiteral("obehandlade/"));
    kvltest::writeFile(in + QStringLiteral("orders.xml"), "<order nr=\"1\"/>");
    kvltest::writeFile(source + QStringLiteral("/orders.xml"), "<order nr=\"2\"/>");

    dm->RunRule(QStringLiteral("Webbshop"));

    expectFetchedBeside(in, QStringLiteral("orders.xml"), "<order nr=\"1\"/>", "<order nr=\"2\"/>");
    EXPECT_TRUE(filesOf(source).isEmpty());
}

TEST_F(FolderPlugins, EmptyFoldersMeanNothing)
{
    // The current folder holds a file: an empty source folder must not fetch it.
    const QString cwd = kvltest::makeTempDir(QStringLiteral("cwd"));
    kvltest::writeFile(cwd + QStringLiteral("/stay.xml"), "stay");
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(cwd);
    kvltest::writeFile(work(0, QStringLiteral("obehandlade/waiting.xml")), "w");
    loadRules(QString(), QString());

    dm->RunRule(QStringLiteral("Mapp till mapp"));
    QDir::setCurrent(oldCwd);

    EXPECT_TRUE(QFileInfo::exists(cwd + QStringLiteral("/stay.xml")));
    // The put step without a folder fails: the file waits in skickas.
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickas"))), QStringList({"waiting.xml"}));
    EXPECT_TRUE(tree().contains(QStringLiteral("Skickades inte [2]"))) << tree().toStdString();
    EXPECT_EQ(filesOf(cwd), QStringList({"stay.xml"}));

    // A source folder that does not exist, or is a file, fetches nothing
    // and is an error of the run, never an empty folder.
    kvltest::writeFile(base + QStringLiteral("/en-fil"), "not a folder");
    const struct {
        const char *folder;
        const char *why;
    } unreadable[] = {{"/finns-inte", "No such file or directory"}, {"/en-fil", "Not a directory"}};
    for (const auto &c : unreadable) {
        SCOPED_TRACE(c.folder);
        letUnload();
        const QString folder = base + QString::fromLatin1(c.folder);
        writeIni(stepFolder(QStringLiteral("Mapp till mapp"), 101), QStringLiteral("plugin_get_dir"),
                 QStringLiteral("SOURCE_FOLDER"), folder);
        dm->RunRule(QStringLiteral("Mapp till mapp"));
        EXPECT_TRUE(tree().contains(
            QStringLiteral("Kunde inte läsa mappen %1: %2 [2]").arg(folder, QString::fromLatin1(c.why))))
            << tree().toStdString();
    }
}

// A run that stopped between the copy into the destination and the move
// to "skickat" left the file in "skickas" and its copy delivered: the next
// run moves it on without delivering it a second time.
TEST_F(FolderPlugins, AFileDeliveredByAStoppedRunIsNotDeliveredAgain)
{
    QDir().mkpath(source);
    loadRules(source, destination);
    const QString waiting = work(0, QStringLiteral("skickas/f001.xml"));
    kvltest::writeFile(waiting, "<order nr=\"1\"/>");
    QDir().mkpath(destination);
    ASSERT_TRUE(win::copyFile(waiting, destination + QStringLiteral("/f001.xml")));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(destination + QStringLiteral("/f001.xml")).constData(), &before), 0);
    kvltest::writeFile(work(0, QStringLiteral("skickas/f002.xml")), "<order nr=\"2\"/>");
    // A different file under a waiting file's name is still delivered.
    kvltest::writeFile(work(0, QStringLiteral("skickas/f003.xml")), "<order nr=\"3\"/>");
    kvltest::writeFile(destination + QStringLiteral("/f003.xml"), "an older copy");

    dm->RunRule(QStringLiteral("Mapp till mapp"));

    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(destination + QStringLiteral("/f001.xml")).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "delivered a second time";
    EXPECT_EQ(filesOf(destination), QStringList({"f001.xml", "f002.xml", "f003.xml"}));
    EXPECT_EQ(kvltest::readFile(destination + QStringLiteral("/f003.xml")), QByteArray("<order nr=\"3\"/>"));
    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickat"))), QStringList({"f001.xml", "f002.xml", "f003.xml"}));
    EXPECT_TRUE(tree().contains(QStringLiteral("Filen f001.xml ligger redan oförändrad i "))) << tree().toStdString();
    EXPECT_FALSE(tree().contains(QStringLiteral("[2]"))) << tree().toStdString();
}

TEST_F(FolderPlugins, SettingsPanelEditsAreSavedPrivatelyPerStep)
{
    dm->FindPlugins();
    ASSERT_TRUE(dm->CDSAvailablePlugins.Locate(QStringLiteral("PLUGIN_NAME"), QStringLiteral("plugin_put_dir")));
    const QString step = folders.ruleFolder + QStringLiteral("R/5");
    dm->ExecSettingsDialog = [&](TFormDisplayPluginSettings &form) {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Inställningar för ZNX import")); // the plug-in's own caption
        auto *edit = form.DisplayContent->findChild<QLineEdit *>();
        EXPECT_NE(edit, nullptr);
        if (edit)
            QTest::keyClicks(edit, destination);
        return 1;
    };
    dm->DisplaySettings(step);
    const QString ini = step + QStringLiteral("/plugins.ini");
    const QString text = QString::fromLatin1(kvltest::readFile(ini));
    EXPECT_TRUE(text.contains(QStringLiteral("[plugin_put_dir]"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("DESTINATION_FOLDER=") + destination)) << text.toStdString();
    EXPECT_EQ(modeOf(ini), mode_t(0600));
    EXPECT_EQ(modeOf(step), mode_t(0700));
    EXPECT_EQ(modeOf(folders.ruleFolder + QStringLiteral("R")), mode_t(0700));

    // Shown again: the saved value; edits then cancelled change nothing.
    QString shown;
    dm->ExecSettingsDialog = [&](TFormDisplayPluginSettings &form) {
        auto *edit = form.DisplayContent->findChild<QLineEdit *>();
        if (edit) {
            shown = edit->text();
            QTest::keyClicks(edit, QStringLiteral("/x"));
        }
        return 2;
    };
    dm->DisplaySettings(step);
    EXPECT_EQ(shown, destination);
    EXPECT_EQ(QString::fromLatin1(kvltest::readFile(ini)), text);
    // Another step of the same module keeps its own settings.
    shown = QStringLiteral("<not shown>");
    dm->DisplaySettings(folders.ruleFolder + QStringLiteral("R/6"));
    EXPECT_EQ(shown, QString());
}

// A source folder as a hostile sender leaves it: a link to a file outside,
// a FIFO named like an order, a name that is not UTF-8 and one with a line
// break. Only the regular files travel; the rest stays with a level-2 line,
// and every name reads escaped on one line.
TEST_F(FolderPlugins, OnlyRegularFilesTravelAndNamesAreShownEscaped)
{
    loadRules(source, destination);
    kvltest::writeFile(stepFolder(QStringLiteral("Mapp till mapp"), 101) + QStringLiteral("/plugins.ini"),
                       "[plugin_get_dir]\r\nSOURCE_FOLDER=" + QFile::encodeName(source) + "\r\nSETTLE_TIME_MS=0\r\n");
    kvltest::writeFile(base + QStringLiteral("/secret.txt"), "secret");
    kvltest::writeFile(source + QStringLiteral("/plain.xml"), "<plain/>");
    const QString newline = source + QStringLiteral("/two\nlines.xml");
    kvltest::writeFile(newline, "<nl/>");
    const QByteArray src = QFile::encodeName(source);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(base + QStringLiteral("/secret.txt")).constData(), (src + "/link.xml").constData()),
        0);
    ASSERT_EQ(::mkfifo((src + "/pipe.xml").constData(), 0600), 0);
    const QByteArray latin1 = src + "/K\xf6p.xml"; // "Köp" in Latin-1: no UTF-8
    const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);

    dm->RunRule(QStringLiteral("Mapp till mapp"));

    EXPECT_EQ(filesOf(destination), QStringList({"plain.xml", "two\nlines.xml"}));
    struct stat st {};
    EXPECT_EQ(::lstat((src + "/link.xml").constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(::lstat((src + "/pipe.xml").constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(::lstat(latin1.constData(), &st), 0);
    const QString t = tree();
    EXPECT_TRUE(
        t.contains(QStringLiteral("link.xml i ") + source + QStringLiteral(" lämnas kvar: är en symbolisk länk [2]")))
        << t.toStdString();
    EXPECT_TRUE(t.contains(QStringLiteral("pipe.xml i ") + source
                           + QStringLiteral(" lämnas kvar: är ingen vanlig fil (FIFO) [2]")))
        << t.toStdString();
    EXPECT_TRUE(t.contains(QStringLiteral("K\\xf6p.xml i ") + source
                           + QStringLiteral(" lämnas kvar: namnet är inte giltig UTF-8 [2]")))
        << t.toStdString();
    EXPECT_TRUE(t.contains(QStringLiteral("two\\nlines.xml"))) << t.toStdString();
    for (const QString &l : t.split(QLatin1Char('\n')))
        EXPECT_FALSE(l.trimmed().startsWith(QLatin1String("lines.xml"))) << "a name was split over two lines";
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral("/link.xml")));
}

// A file still being written when the run looks is left where it is with a
// level-3 line; the next run, once it is complete, takes it whole.
TEST_F(FolderPlugins, FileStillBeingWrittenIsTakenWholeByTheNextRun)
{
    loadRules(source, destination);
    const QString getIni = stepFolder(QStringLiteral("Mapp till mapp"), 101) + QStringLiteral("/plugins.ini");
    const auto settleTime = [&](const char *ms) {
        kvltest::writeFile(getIni,
                           "[plugin_get_dir]\r\nSOURCE_FOLDER=" + QFile::encodeName(source) + "\r\nSETTLE_TIME_MS=" + ms
                               + "\r\n");
    };
    // A settle time long enough that the writer cannot miss it, however
    // loaded the machine: it appends all through the run.
    settleTime("5000");
    const QString growing = source + QStringLiteral("/growing.xml");
    kvltest::writeFile(growing, "<order>");
    std::atomic<bool> stop{false};
    QByteArray written = "<order>";
    std::thread writer([&] {
        QFile f(growing);
        if (!f.open(QIODevice::Append))
            return;
        while (!stop) {
            f.write("<row/>");
            f.flush();
            QThread::msleep(10);
        }
        f.write("</order>");
    });
    dm->RunRule(QStringLiteral("Mapp till mapp"));
    stop = true;
    writer.join();
    written = kvltest::readFile(growing);
    EXPECT_TRUE(written.endsWith("</order>"));
    EXPECT_TRUE(filesOf(destination).isEmpty());
    EXPECT_TRUE(filesOf(work(0, QStringLiteral("obehandlade"))).isEmpty());
    EXPECT_TRUE(
        tree().contains(QStringLiteral("growing.xml ändras fortfarande; den lämnas kvar till nästa körning [3]")))
        << tree().toStdString();

    // The writer has ended: the next run need not wait to take it whole.
    letUnload();
    settleTime("0");
    dm->RunRule(QStringLiteral("Mapp till mapp"));
    EXPECT_EQ(kvltest::readFile(destination + QStringLiteral("/growing.xml")), written);
    EXPECT_FALSE(QFileInfo::exists(growing));
}

// The unload timer falls due while a settings panel is open: the panel's
// module stays, its edits are saved with OK, and the unload follows the
// panel. A rule asked for meanwhile is refused instead of waiting inside it.
TEST_F(FolderPlugins, PanelOpenAcrossTheUnloadDelayKeepsItsModule)
{
    dm->FindPlugins();
    ASSERT_TRUE(dm->CDSAvailablePlugins.Locate(QStringLiteral("PLUGIN_NAME"), QStringLiteral("plugin_put_dir")));
    loadRules(source, destination);
    const QString step = folders.ruleFolder + QStringLiteral("R/7");
    dm->ExecSettingsDialog = [&](TFormDisplayPluginSettings &form) {
        dm->StartUnloadTimer();
        dm->Timer1Timer(); // the tick, as the event loop would deliver it
        EXPECT_EQ(dm->ModuleManager.GetModuleCount(), 1);
        dm->RunRule(QStringLiteral("Mapp till mapp"));
        auto *edit = form.DisplayContent->findChild<QLineEdit *>();
        EXPECT_NE(edit, nullptr);
        if (edit)
            QTest::keyClicks(edit, destination);
        return 1;
    };
    dm->DisplaySettings(step);
    EXPECT_TRUE(QString::fromLatin1(kvltest::readFile(step + QStringLiteral("/plugins.ini")))
                    .contains(QStringLiteral("DESTINATION_FOLDER=") + destination));
    EXPECT_TRUE(tree().contains(QStringLiteral("inställningarna för ett plugin visas. [2]"))) << tree().toStdString();
    EXPECT_TRUE(dm->Timer1.isActive());
    letUnload();
    EXPECT_EQ(dm->ModuleManager.GetModuleCount(), 0);
}

} // namespace

namespace {

TEST_F(FolderPlugins, SettleTimeIsAStepSetting)
{
    dm->FindPlugins();
    ASSERT_TRUE(dm->CDSAvailablePlugins.Locate(QStringLiteral("PLUGIN_NAME"), QStringLiteral("plugin_get_dir")));
    const QString step = folders.ruleFolder + QStringLiteral("R/8");
    int shown = -1;
    dm->ExecSettingsDialog = [&](TFormDisplayPluginSettings &form) {
        auto *spin = form.DisplayContent->findChild<QSpinBox *>(QStringLiteral("SettleTime"));
        EXPECT_NE(spin, nullptr);
        if (spin) {
            shown = spin->value();
            spin->setValue(250);
        }
        return 1;
    };
    dm->DisplaySettings(step);
    EXPECT_EQ(shown, 1000); // the default
    EXPECT_TRUE(QString::fromLatin1(kvltest::readFile(step + QStringLiteral("/plugins.ini")))
                    .contains(QStringLiteral("SETTLE_TIME_MS=250")));
}

using PluginGuide = RuleFixture;

// The minimal module of docs/plugins.md, built from the page, sends the
// files of an export rule.
TEST_F(PluginGuide, MinimalModuleRunsInARule)
{
    QDir().mkpath(QFileInfo(folders.logFile).absolutePath());
    const QString module = folders.pluginFolder + QStringLiteral("plugin_put_null.so");
    ASSERT_TRUE(QFile::copy(QStringLiteral(KVL_MINIMALPLUGIN), module));
    addRule(QStringLiteral("Null"), 0);
    addStep(QStringLiteral("Null"), 9, QStringLiteral("plugin_put_null"), 1);
    kvltest::writeFile(work(0, QStringLiteral("obehandlade/a.xml")), "<a/>");

    dm->RunRule(QStringLiteral("Null"));

    EXPECT_EQ(filesOf(work(0, QStringLiteral("skickat"))), QStringList({"a.xml"}));
    EXPECT_TRUE(QString::fromUtf8(kvltest::readFile(folders.logFile)).contains(QStringLiteral("plugin_put_null: ")))
        << tree().toStdString();
    letUnload();
    EXPECT_EQ(dm->ModuleManager.GetModuleCount(), 0);
}

} // namespace

namespace {

// The XSL module links the XML code of the program too; once it is unloaded,
// XML the program made before, during and after the rule is still freed and
// parsed by the program without calling into the module.
TEST_F(FolderPlugins, ProgramXmlOutlivesTheUnloadedXslModule)
{
    ASSERT_TRUE(QFileInfo::exists(folders.pluginFolder + QStringLiteral("plugin_transform_xstyle.so")));
    auto before = std::make_unique<xml::XmlDocument>();
    before->loadXml(QByteArrayLiteral("<export><row nr=\"1\"/></export>"));

    const QString style = base + QStringLiteral("/order.xsl");
    kvltest::writeFile(style,
                       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                       "<xsl:template match=\"/\"><orders nr=\"{/o/@nr}\"/></xsl:template></xsl:stylesheet>");
    writeTable(QStringLiteral("rules.txt"), {QStringLiteral("XSL;Hämtar och transformerar;1")});
    writeTable(QStringLiteral("ruleitems.txt"),
               {QStringLiteral("XSL;201;Hämta;get;plugin_get_dir;1"),
                QStringLiteral("XSL;202;Transformera;xform;plugin_transform_xstyle;2")});
    ASSERT_TRUE(LoadDataSetFromFile(dm->Rules, data + QStringLiteral("/rules.txt"), QLatin1Char(';')));
    ASSERT_TRUE(LoadDataSetFromFile(dm->RuleItems, data + QStringLiteral("/ruleitems.txt"), QLatin1Char(';')));
    writeIni(stepFolder(QStringLiteral("XSL"), 201), QStringLiteral("plugin_get_dir"), QStringLiteral("SOURCE_FOLDER"),
             source);
    writeIni(stepFolder(QStringLiteral("XSL"), 202), QStringLiteral("plugin_transform_xstyle"),
             QStringLiteral("PLUGIN_STYLESHEET"), style);
    kvltest::writeFile(source + QStringLiteral("/a.xml"), "<o nr=\"7\"/>");

    dm->RunRule(QStringLiteral("XSL"));
    letUnload();
    ASSERT_EQ(dm->ModuleManager.GetModuleCount(), 0);

    EXPECT_EQ(filesOf(work(1, QStringLiteral("obehandlade"))), QStringList({QStringLiteral("xformed_a.xml")}));
    xml::XmlDocument after;
    after.load(work(1, QStringLiteral("obehandlade/xformed_a.xml")));
    EXPECT_EQ(after.documentElement().attribute(QStringLiteral("nr")), QStringLiteral("7"));
    after.clear();
    before.reset();
    xml::XmlDocument hostile;
    EXPECT_THROW(
        hostile.loadXml(QByteArrayLiteral("<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a>&x;</a>")),
        xml::XmlError);
}

} // namespace
