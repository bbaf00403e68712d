// A rule get_dir -> xform (built-in XSLT) -> put_dir over 1,000 small files,
// beside a shell loop of cp + xsltproc doing the same work, in one run.
// Prints both times and their ratio.
#include "app/progressform.h"
#include "app/progresswindowsink.h"
#include "automation/dmplugins.h"
#include "automation/workarearunservices.h"
#include "platform/win/inifile.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

// Sets the number of input files for both sides, and is also the number each must deliver for the
// program to succeed.
constexpr int kFiles = 1000;

// Moves nr into an attribute and turns each row's text into qty. The first source becomes an Order
// with number 0 and two Rows: art A1 with qty 2, and art B2 with qty 5.
const char *kSheet = R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/order"><Order number="{nr}"><xsl:for-each select="row"><Row art="{@art}" qty="{.}"/></xsl:for-each></Order></xsl:template>
</xsl:stylesheet>)";

// Makes the parent folders first. A file that cannot be opened or is cut short ends the process
// through qFatal, so nothing is timed on incomplete input.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Pads the number to four digits, so file 7 is order0007.xml. Both sides get their input from
// here, which makes the contents identical.
void makeSources(const QString &folder)
{
    for (int i = 0; i < kFiles; ++i)
        write(folder + QStringLiteral("/order%1.xml").arg(i, 4, 10, QLatin1Char('0')),
              "<order><nr>" + QByteArray::number(i) + "</nr><row art=\"A1\">2</row><row art=\"B2\">5</row></order>");
}

// Counts the files directly in the folder; a folder that does not exist gives 0.
int countFiles(const QString &folder) { return int(QDir(folder).entryList(QDir::Files).size()); }

} // namespace

// Prepares and times the rule first, then the shell loop on its own copy of the sources, and
// compares the number of files delivered. The temporary folder holds all data of the run and goes
// away with tmp.
int main(int argc, char **argv)
{
    // Qt picks its platform plugin when the QApplication is built, so this has to be set before
    // it. The XDG folders are redirected at the same point, which keeps the user's own data and
    // settings out of the run.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir tmp;
    const QString base = tmp.path();
    qputenv("XDG_DATA_HOME", (base + "/xdg/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (base + "/xdg/config").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (base + "/xdg/run").toLocal8Bit());
    QDir().mkpath(base + "/xdg/run");
    // The XDG rules demand a runtime folder that only its owner can enter, and Qt checks this.
    QFile::setPermissions(base + "/xdg/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QApplication app(argc, argv);

    const QString sheet = base + "/order.xsl";
    write(sheet, kSheet);

    // The rule.
    TWorkAreaRunServices::Folders folders;
    // The folder ends in a slash because paths are made by plain joining, as with ruleFolder +
    // "Bench/1" below.
    folders.workBase = base + "/work/";
    folders.pluginFolder = QStringLiteral(KVL_TEST_BIN_DIR) + "/plugins/";
    folders.ruleFolder = base + "/rules/";
    folders.pluginTmpFolder = base + "/tmp/";
    folders.logFile = base + "/logs/plugins.txt";
    QDir().mkpath(base + "/logs");
    const QString src = base + "/rule-in";
    const QString out = base + "/rule-out";
    makeSources(src);
    auto progress = std::make_unique<TProgressForm>();
    TProgressWindowSink windowSink;
    TWorkAreaRunServices services(folders);
    auto dm = std::make_unique<TDMPlugins>();
    dm->SetProgress(&windowSink);
    dm->SetServices(&services);
    dm->Rules.Append();
    dm->Rules.FieldByName("RuleName")->SetAsString("Bench");
    dm->Rules.FieldByName("RULE_IMPORT_OR_EXPORT")->SetAsInteger(0);
    dm->Rules.Post();
    const struct {
        int item;
        const char *plugin;
    } steps[] = {{1, "plugin_get_dir"}, {2, "plugin_transform_xstyle"}, {3, "plugin_put_dir"}};
    // The item number serves as the item's name, its place in the order and its folder: step 2 is
    // the transformation, with its settings in rules/Bench/2/.
    for (const auto &s : steps) {
        dm->RuleItems.Append();
        dm->RuleItems.FieldByName("rulename")->SetAsString("Bench");
        dm->RuleItems.FieldByName("RULE_ITEM_NAME")->SetAsInteger(s.item);
        dm->RuleItems.FieldByName("RULE_ITEM_PLUGIN_NAME")->SetAsString(QString::fromLatin1(s.plugin));
        dm->RuleItems.FieldByName("RULE_ITEM_ORDER")->SetAsInteger(s.item);
        dm->RuleItems.Post();
        QDir().mkpath(folders.ruleFolder + "Bench/" + QString::number(s.item));
    }
    // Each step's settings lie in its own plugins.ini, in a section named after the plugin, and
    // must be written before RunRule. The first step's source and the last step's destination are
    // the two folders counted and filled here.
    TIniFile(folders.ruleFolder + "Bench/1/plugins.ini").WriteString("plugin_get_dir", "SOURCE_FOLDER", src);
    TIniFile xf(folders.ruleFolder + "Bench/2/plugins.ini");
    xf.WriteString("plugin_transform_xstyle", "PLUGIN_STYLESHEET", sheet);
    xf.WriteString("plugin_transform_xstyle", "PLUGIN_XSL_METHOD", "0");
    TIniFile(folders.ruleFolder + "Bench/3/plugins.ini").WriteString("plugin_put_dir", "DESTINATION_FOLDER", out);

    // The clock covers RunRule alone; sources and settings are already in place, and the output is
    // counted after the time is read.
    QElapsedTimer t;
    t.start();
    dm->RunRule("Bench");
    const qint64 ruleMs = t.elapsed();
    const int ruleOut = countFiles(out);

    // The shell loop: a copy and an xsltproc run per file.
    const QString shellIn = base + "/shell-in";
    const QString shellWork = base + "/shell-work";
    const QString shellOut = base + "/shell-out";
    // A fresh set of files, so the loop does not depend on what the rule did with its own input.
    makeSources(shellIn);
    QDir().mkpath(shellWork);
    QDir().mkpath(shellOut);
    // $1 is the source folder, $2 the work folder, $3 the output and $4 the stylesheet. The &&
    // chain deletes a source only after its transformation succeeded; a failed file is passed over
    // and shows up as a lower count.
    const QString script = QStringLiteral("for f in \"$1\"/*.xml; do n=$(basename \"$f\"); cp \"$f\" \"$2/$n\" && "
                                          "xsltproc -o \"$3/$n\" \"$4\" \"$2/$n\" && rm \"$f\"; done");
    t.restart();
    QProcess sh;
    // The "sh" after the script text becomes $0, which lets the first folder arrive as $1.
    sh.start("/bin/sh", {"-c", script, "sh", shellIn, shellWork, shellOut, sheet});
    // -1 waits without a limit; the default of 30 seconds could end the wait in the middle of the
    // loop. The time includes the processes started for each file.
    sh.waitForFinished(-1);
    const qint64 shellMs = t.elapsed();
    const int shellOutFiles = countFiles(shellOut);

    std::printf("files: %d\n", kFiles);
    std::printf("rule get_dir -> xform (method 0) -> put_dir: %lld ms (%d files delivered, %.2f ms/file)\n",
                static_cast<long long>(ruleMs), ruleOut, double(ruleMs) / kFiles);
    std::printf("shell loop cp + xsltproc:                    %lld ms (%d files delivered, %.2f ms/file)\n",
                static_cast<long long>(shellMs), shellOutFiles, double(shellMs) / kFiles);
    // Above 1 the rule is the faster side: 6000 ms against 2000 ms gives 3.00. A rule time of 0 ms
    // prints 0.00 instead of dividing by zero.
    std::printf("ratio shell / rule: %.2f\n", ruleMs > 0 ? double(shellMs) / double(ruleMs) : 0.0);
    // Frees the module while the services and the sink it was given still exist.
    dm.reset();
    // The exit code depends on the delivered files only, not on the times: a slow run still
    // succeeds, a missing file does not.
    return ruleOut == kFiles && shellOutFiles == kFiles ? 0 : 1;
}
