#pragma once
// The program as cron starts it: a company of the simulated ERP connected by
// a "/setup" run, a work folder, and private data and configuration folders
// for every run.
#include "erpcompany.h"
#include "platform/win/ansicodepage.h"
#include "testenv.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

class CommandLineRun : public ::testing::Test {
protected:
    // `tag` names the work folder.
    explicit CommandLineRun(const char *tag) : m_tag(tag) {}

    void SetUp() override
    {
        const erptest::Installation *inst = erptest::installation();
        ASSERT_NE(inst, nullptr) << "erpsim could not make an installation";
        registry = inst->registry;
        company = erptest::newCompany();
        work = kvltest::makeTempDir(QString::fromLatin1(m_tag));
        dataHome = kvltest::makeTempDir(QStringLiteral("data"));
        configHome = kvltest::makeTempDir(QStringLiteral("config"));
        // The company the runs connect to, as an installation's set-up gives it.
        const QString cwd = kvltest::makeTempDir(QStringLiteral("setup"));
        kvltest::writeFile(cwd + QStringLiteral("/setup.ini"),
                           "[General]\r\nVismaPath=" + QFile::encodeName(company) + "\r\n");
        ASSERT_EQ(kvarnlink({QStringLiteral("/setup")}, cwd), 0) << log().constData();
    }

    // The environment of a run of the program: the test's registry, data
    // and configuration folders, no display.
    QProcessEnvironment programEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KVARNLINK_REGISTRY"), registry);
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // The exit code of one run on the work folder; -1 when it crashed.
    // `err` receives what the run wrote on stderr (kvltest::programStderr).
    int kvarnlink(const QStringList &args, const QString &cwd = QString(), QByteArray *err = nullptr)
    {
        QProcess p;
        QProcessEnvironment env = programEnvironment();
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(cwd.isEmpty() ? kvltest::makeTempDir(QStringLiteral("cwd")) : cwd);
        p.start(kvltest::binDir() + QStringLiteral("/kvarnlink"),
                QStringList{QStringLiteral("/workfolder"), work} + args);
        // Generous: the machine may be loaded; a hostile file must not hang the run.
        EXPECT_TRUE(p.waitForFinished(120000)) << "program did not end";
        if (err)
            *err = kvltest::programStderr(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // What erpsim shows of one ERP table of the company.
    QString erp(const char *table) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KVARNLINK_REGISTRY"), registry);
        p.setProcessEnvironment(env);
        p.start(kvltest::binDir() + QStringLiteral("/erpsim"),
                {QStringLiteral("show"), company, QString::fromLatin1(table)});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // The log (written in the ANSI code page) as UTF-8.
    QByteArray log() const { return win::fromAnsi(kvltest::readFile(work + QStringLiteral("/logs/log.txt"))).toUtf8(); }

    // The rule "efter" (for the order import's ON_IMPORT_RUN_RULE): it
    // fetches the one file of a folder of its own and sends it back there,
    // so that each run leaves one file in the export area's "skickat".
    void writeSendBackRule() const
    {
        const QString trail = kvltest::makeTempDir(QStringLiteral("spar"));
        kvltest::writeFile(trail + QStringLiteral("/spar.txt"), "efter varje order\r\n");
        kvltest::writeFile(work + QStringLiteral("/data/rules.txt"), "efter;Efter varje order;0\r\n");
        kvltest::writeFile(work + QStringLiteral("/data/ruleitems.txt"),
                           "efter;201;Hämta;get;plugin_get_dir;1\r\nefter;202;Lämna;put;plugin_put_dir;2\r\n");
        kvltest::writeFile(work + QStringLiteral("/rules/efter/201/plugins.ini"),
                           "[plugin_get_dir]\r\nSOURCE_FOLDER=" + QFile::encodeName(trail)
                               + "\r\nSETTLE_TIME_MS=0\r\n");
        kvltest::writeFile(work + QStringLiteral("/rules/efter/202/plugins.ini"),
                           "[plugin_put_dir]\r\nDESTINATION_FOLDER=" + QFile::encodeName(trail) + "\r\n");
    }

    QString registry, company, work, dataHome, configHome;

private:
    const char *m_tag;
};
