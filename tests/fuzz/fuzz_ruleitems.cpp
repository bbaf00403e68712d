// The rules and their steps as the plug-in host reads them: the input is
// rules.txt, then (after the first empty line) ruleitems.txt, loaded as the
// settings load loads them. Any file loads or is refused (one that names a
// rule twice, letter case aside, is refused). What loaded
// saves and loads back unchanged (values holding the delimiter, quotes or
// line breaks included); every rule then runs as far as the host takes it
// without plug-in modules (a rule without steps to its end, one with steps
// to the plug-in it cannot find), failing only with the host's own
// messages; a step's settings folder lies inside the rule folder, and
// nothing is made outside the scratch area.
#include "fuzztarget.h"

#include "app/nullprogresssink.h"
#include "app/settingscatalog.h"
#include "app/settingsstore.h"
#include "automation/dmplugins.h"
#include "automation/workarearunservices.h"
#include "platform/dataset/clientdataset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

struct Setup {
    QString root = QDir::tempPath() + QStringLiteral("/kvl-fuzz-ruleitems-%1").arg(qint64(::getpid()));
    QString base = root + QStringLiteral("/base/");
    std::unique_ptr<QCoreApplication> app;
    TWorkAreaRunServices::Folders folders;
    std::unique_ptr<TWorkAreaRunServices> services;
    TNullProgressSink sink;
    const TSettingsCatalog::Table *rules = TSettingsCatalog::Find(QStringLiteral("Rules"));
    const TSettingsCatalog::Table *items = TSettingsCatalog::Find(QStringLiteral("RuleItems"));
    qint64 now = 0;

    Setup()
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "fuzz_ruleitems";
            static char *argv[] = {name, nullptr};
            app = std::make_unique<QCoreApplication>(argc, argv);
        }
        if (!rules || !items)
            fuzzFailure("the settings catalogue has no rule tables");
        folders.workBase = base + QStringLiteral("work/");
        folders.pluginFolder = base + QStringLiteral("plugins/");
        folders.ruleFolder = base + QStringLiteral("rules/");
        folders.pluginTmpFolder = base + QStringLiteral("tmp/");
        folders.logFile = base + QStringLiteral("logs/plugins.txt");
        for (const QString &f : {folders.pluginFolder, folders.ruleFolder, root + QStringLiteral("/data")})
            QDir().mkpath(f);
        services = std::make_unique<TWorkAreaRunServices>(folders);
    }
    ~Setup() { QDir(root).removeRecursively(); }

    std::unique_ptr<TDMPlugins> host()
    {
        auto dm = std::make_unique<TDMPlugins>();
        dm->SetProgress(&sink);
        dm->SetServices(services.get());
        dm->Now = [this] { return now; };
        dm->Sleep = [this](int ms) { now += ms; };
        return dm;
    }
};

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// Every value of every row, in order.
QStringList rowsOf(TClientDataSet &table)
{
    QStringList out;
    if (!table.Active())
        return out;
    for (table.First(); !table.Eof(); table.Next()) {
        QStringList row;
        for (int i = 0; i < table.FieldCount(); ++i)
            row << table.Fields(i)->AsString();
        out << row.join(QChar(0x1f));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup setup;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    qsizetype split = bytes.indexOf("\n\n");
    if (split < 0)
        split = bytes.size();
    const QString rulesFile = setup.root + QStringLiteral("/data/rules.txt");
    const QString itemsFile = setup.root + QStringLiteral("/data/ruleitems.txt");
    writeFile(rulesFile, bytes.left(split));
    writeFile(itemsFile, bytes.mid(split + 2));

    std::unique_ptr<TDMPlugins> dm = setup.host();
    TSettingsStore store;
    store.BeginLoad();
    store.LoadTableFile(dm->Rules, *setup.rules, rulesFile);
    store.LoadTableFile(dm->RuleItems, *setup.items, itemsFile);
    const bool rulesLoaded = store.Loaded(QLatin1String(setup.rules->name));
    const bool itemsLoaded = store.Loaded(QLatin1String(setup.items->name));

    // A rule's name is its own (its folder and the link of its steps).
    if (rulesLoaded) {
        QSet<QString> seen;
        for (dm->Rules.First(); !dm->Rules.Eof(); dm->Rules.Next()) {
            const QString name = dm->Rules.FieldByName(QStringLiteral("RuleName"))->AsString().toLower();
            if (seen.contains(name))
                fuzzFailure("a rules file that holds a name twice loaded");
            seen.insert(name);
        }
    }

    // Saved and loaded again, the tables hold what they held.
    const QStringList rules = rowsOf(dm->Rules);
    TDataSource *master = dm->RuleItems.MasterSource();
    dm->RuleItems.SetMasterSource(nullptr);
    const QStringList items = rowsOf(dm->RuleItems);
    const QString rulesCopy = setup.root + QStringLiteral("/data/rules-copy.txt");
    const QString itemsCopy = setup.root + QStringLiteral("/data/ruleitems-copy.txt");
    QFile::remove(rulesCopy);
    QFile::remove(itemsCopy);
    try {
        if (rulesLoaded && !store.SaveTableFile(dm->Rules, *setup.rules, rulesCopy))
            fuzzFailure("loaded rules were not saved");
        if (itemsLoaded && !store.SaveTableFile(dm->RuleItems, *setup.items, itemsCopy))
            fuzzFailure("loaded rule items were not saved");
    } catch (const std::exception &) {
        fuzzFailure("loaded rules could not be saved");
    }
    dm->RuleItems.SetMasterSource(master);
    {
        std::unique_ptr<TDMPlugins> again = setup.host();
        TSettingsStore reload;
        reload.BeginLoad();
        if (rulesLoaded) {
            reload.LoadTableFile(again->Rules, *setup.rules, rulesCopy);
            if (!reload.Loaded(QLatin1String(setup.rules->name)) || rowsOf(again->Rules) != rules)
                fuzzFailure("saved rules do not load back as they were");
        }
        if (itemsLoaded) {
            reload.LoadTableFile(again->RuleItems, *setup.items, itemsCopy);
            again->RuleItems.SetMasterSource(nullptr);
            if (!reload.Loaded(QLatin1String(setup.items->name)) || rowsOf(again->RuleItems) != items)
                fuzzFailure("saved rule items do not load back as they were");
        }
    }

    // Each rule as the host runs it.
    QStringList names;
    if (dm->Rules.Active())
        for (dm->Rules.First(); !dm->Rules.Eof() && names.size() < 8; dm->Rules.Next())
            names << dm->Rules.FieldByName(QStringLiteral("RuleName"))->AsString();
    for (const QString &name : names) {
        try {
            dm->RunRule(name);
        } catch (const std::exception &) {
        }
        if (dm->Rules.Locate(QStringLiteral("RuleName"), name, loCaseInsensitive)) {
            dm->RuleItems.SetMasterSource(nullptr);
            const QString ruleFolder = QDir::cleanPath(setup.folders.ruleFolder);
            for (dm->RuleItems.First(); !dm->RuleItems.Eof(); dm->RuleItems.Next()) {
                if (dm->RuleItems.FieldByName(QStringLiteral("rulename"))->AsString() != name)
                    continue;
                try {
                    const QString folder = QDir::cleanPath(dm->getRuleItemFolder());
                    if (!folder.startsWith(ruleFolder + QLatin1Char('/'))
                        || folder.mid(ruleFolder.size() + 1).count(QLatin1Char('/')) != 1)
                        fuzzFailure("a step's settings folder lies outside its rule's folder");
                } catch (const std::exception &) {
                }
            }
            dm->RuleItems.SetMasterSource(master);
        }
    }
    dm.reset();
    // What the runs made lies in the scratch area's own folders.
    for (const QString &name : QDir(setup.base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (name != QLatin1String("work") && name != QLatin1String("plugins") && name != QLatin1String("rules")
            && name != QLatin1String("tmp") && name != QLatin1String("logs"))
            fuzzFailure("a rule run made an entry beside the host's folders");
    return 0;
}
