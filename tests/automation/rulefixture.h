#pragma once
// A plug-in host over temporary folders: a plug-in folder holding copies of
// the fake module, a rule folder, work areas, a progress window to read the
// run's lines from, and a clock that the unload wait advances.
#include "app/progressform.h"
#include "app/progresswindowsink.h"
#include "automation/dmplugins.h"
#include "automation/workarearunservices.h"
#include "foundation/exceptiontext.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

// The permission bits of a file or folder; 0 when it is missing.
inline mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

class RuleFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = kvltest::makeTempDir(QStringLiteral("rules"));
        folders.workBase = base + QStringLiteral("/work/");
        folders.pluginFolder = base + QStringLiteral("/plugins/");
        folders.ruleFolder = base + QStringLiteral("/rules/");
        folders.pluginTmpFolder = base + QStringLiteral("/tmp/");
        folders.logFile = base + QStringLiteral("/logs/plugins.txt");
        QDir().mkpath(folders.pluginFolder);
        QDir().mkpath(folders.ruleFolder);
        calls = base + QStringLiteral("/calls.log");
        qputenv("KVL_FAKEPLUGIN_LOG", calls.toLocal8Bit());
        progress = std::make_unique<TProgressForm>();
        makeHost(std::make_unique<TWorkAreaRunServices>(folders));
    }
    void TearDown() override
    {
        dm.reset();
        progress.reset();
        qunsetenv("KVL_FAKEPLUGIN_LOG");
    }

    void makeHost(std::unique_ptr<IRuleRunServices> s)
    {
        dm.reset();
        services = std::move(s);
        dm = std::make_unique<TDMPlugins>();
        dm->SetProgress(&windowSink);
        dm->SetServices(services.get());
        dm->Now = [this] { return now; };
        dm->Sleep = [this](int ms) { now += ms; };
    }

    // A copy of the fake module in the plug-in folder (or below it).
    QString fakeModule(const QString &relative)
    {
        const QString path = folders.pluginFolder + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(QStringLiteral(KVL_FAKEPLUGIN), path)) << path.toStdString();
        return path;
    }

    void addRule(const QString &name, int direction)
    {
        dm->Rules.Append();
        dm->Rules.FieldByName(QStringLiteral("RuleName"))->SetAsString(name);
        dm->Rules.FieldByName(QStringLiteral("RULE_IMPORT_OR_EXPORT"))->SetAsInteger(direction);
        dm->Rules.Post();
    }
    // A step of the rule; settings go to plugins.ini in its settings folder
    // (an empty one without settings: a step that was set up).
    void addStep(const QString &rule, int itemName, const QString &plugin, int order,
                 const QString &fakeSettings = QString())
    {
        dm->RuleItems.Append();
        dm->RuleItems.FieldByName(QStringLiteral("rulename"))->SetAsString(rule);
        dm->RuleItems.FieldByName(QStringLiteral("RULE_ITEM_NAME"))->SetAsInteger(itemName);
        dm->RuleItems.FieldByName(QStringLiteral("RULE_ITEM_PLUGIN_NAME"))->SetAsString(plugin);
        dm->RuleItems.FieldByName(QStringLiteral("RULE_ITEM_ORDER"))->SetAsInteger(order);
        dm->RuleItems.Post();
        kvltest::writeFile(stepFolder(rule, itemName) + QStringLiteral("/plugins.ini"), fakeSettings.toUtf8());
    }
    QString stepFolder(const QString &rule, int itemName) const
    {
        return folders.ruleFolder + rule + QLatin1Char('/') + QString::number(itemName);
    }

    QString work(int direction, const QString &sub) const
    {
        return folders.workBase + (direction == 0 ? QStringLiteral("export/") : QStringLiteral("import/")) + sub;
    }
    // Names of the files of a folder, sorted.
    static QStringList filesOf(const QString &folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QStringList callLines() const
    {
        return QString::fromUtf8(kvltest::readFile(calls)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The calls made of one operation (the lines starting "<plugin> <op>").
    QStringList callsOf(const QString &plugin, const QString &op) const
    {
        QStringList out;
        const QString prefix = plugin + QLatin1Char(' ') + op;
        for (const QString &l : callLines())
            if (l == prefix || l.startsWith(prefix + QLatin1Char(' ')))
                out << l;
        return out;
    }
    QString tree() const { return progress->Model().dump(); }

    // After a fetch beside a file of the same name that waited in `folder`
    // (with a trailing delimiter): the waiting file keeps its name and
    // content, the fetched one lies beside it under a name of its own, and
    // a line in the log (level 1) names both.
    void expectFetchedBeside(const QString &folder, const QString &name, const QByteArray &waiting,
                             const QByteArray &fetched) const
    {
        const QStringList files = filesOf(folder);
        ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString() << tree().toStdString();
        const QString other = files[0] == name ? files[1] : files[0];
        EXPECT_EQ(kvltest::readFile(folder + name), waiting);
        EXPECT_EQ(kvltest::readFile(folder + other), fetched);
        EXPECT_TRUE(tree().contains(QStringLiteral("Filen fanns redan [") + folder + name
                                    + QStringLiteral("], hämtade den nya som [") + folder + other
                                    + QStringLiteral("] [1]")))
            << tree().toStdString();
    }

    // Runs the unload wait to its end (the clock advances in the wait).
    void letUnload()
    {
        now += TDMPlugins::UnloadDelayMs;
        if (dm->Timer1.isActive())
            dm->Timer1Timer();
    }

    QString base;
    QString calls;
    TWorkAreaRunServices::Folders folders;
    qint64 now = 1000;
    std::unique_ptr<TProgressForm> progress;
    // The host reports to the window, as the work areas' movers do.
    TProgressWindowSink windowSink;
    std::unique_ptr<IRuleRunServices> services;
    std::unique_ptr<TDMPlugins> dm;
};

// The message of what the call raised, "<no error>" when it raised nothing.
inline QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return messageOf(e);
    }
    return QStringLiteral("<no error>");
}
