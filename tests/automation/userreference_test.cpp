// The user's reference in docs/ against the program as built: every example
// file of the import format goes in as the document says, through
// "kvarnlink /import" on a fresh company, every key of a settings file the
// program writes is described, and every script the documents show compiles
// and, when it is a whole script, runs quietly.
#include "automation/enginescripthandler.h"
#include "commandlinefixture.h"
#include "platform/win/inifile.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

QString docs(const QString &relative) { return QStringLiteral(KVL_TEST_SOURCE_DIR "/docs/") + relative; }

struct Setting {
    const char *section, *key, *value;
};

struct Example {
    const char *file;
    // The settings the example's comment names (empty when none).
    Setting settings[2];
    // What the company shows afterwards: a text of one of its records, and
    // (when given) another text of that record.
    const char *table, *text;
    const char *sameRecord = nullptr;
};

void PrintTo(const Example &e, std::ostream *os) { *os << e.file; }

// One row per file of docs/examples/import/ (a file without a row fails the
// test below).
const Example kExamples[] = {
    {"customers.xml", {}, "atKunder", "Exempelbolaget AB"},
    {"suppliers.xml", {}, "atLeverantorer", "Exempelgrossisten AB"},
    {"articles.xml", {}, "atArtikelbenamningar", "Example shelf 80 cm"},
    {"contacts.xml", {}, "atKontakter", "epost=exempel@example.se"},
    {"projects.xml", {}, "atProjekt", "Exempelprojektet"},
    {"orders.xml", {}, "atOrder", "ertordernr=EX-5001"},
    {"offers.xml", {}, "atOfferter", "Exempelsäljaren"},
    {"invoices.xml", {}, "atFakturor", "Exempelbutiken"},
    {"customerpayments.xml", {}, "atKundInbetalningar", "belopp=312.5"},
    {"agreements.xml", {}, "atAvtal", "Exempelavtal support"},
    {"bests.xml", {{"importbest", "ON_BEST_DOES_NOT_EXIST", "0"}}, "atBestallningar", "Exempelinköparen"},
    {"deliverynotes.xml", {{"importbest", "ON_BEST_DOES_NOT_EXIST", "0"}}, "atInkommandeFoljesedel", "levnr=L201"},
    {"supplierinvoices.xml", {}, "atLevFakturor", "VB-2026-77"},
    {"manualdeliveryin.xml", {}, "atManuellinleverans", "Exempel: inleverans hylla 2"},
    {"manualdeliveryout.xml", {}, "atManuellutleverans", "Exempel: kasserat"},
    {"purchaseprices.xml", {}, "atInkopspriser", "antal=500\tpris=38.25"},
    {"pricelists.xml", {}, "atForsaljningspriser", "antal=24\tpris=44.5"},
    {"aux.xml", {}, "atLeveranssatt", "Exempelexpress"},
    {"webshop.xml",
     {{"importcustomers", "SEARCH_CUSTOMER_MODE", "1"},
      {"importcustomers", "SEARCH_CUSTOMER_SQL", "select kundnr from kund where lower(epost) = lower(:key)"}},
     "atOrder",
     "ertordernr=WEB-10045",
     "kundnr=K1002"},
};

class ImportExamples : public CommandLineRun, public ::testing::WithParamInterface<Example> {
protected:
    ImportExamples() : CommandLineRun("examples") {}
};

TEST_P(ImportExamples, GoesInAsTheDocumentSays)
{
    const Example &e = GetParam();
    const QString name = QString::fromLatin1(e.file);
    for (const Setting &s : e.settings)
        if (s.key)
            TIniFile(work + QStringLiteral("/kvarnlink.ini"))
                .WriteString(QString::fromLatin1(s.section), QString::fromLatin1(s.key), QString::fromLatin1(s.value));
    const QString inbox = work + QStringLiteral("/import/obehandlade/");
    QDir().mkpath(inbox);
    ASSERT_TRUE(QFile::copy(docs(QStringLiteral("examples/import/")) + name, inbox + name));
    const QString before = erp(e.table);
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/import/behandlade/") + name)) << log().constData();
    const QString after = erp(e.table);
    const QString text = QString::fromUtf8(e.text);
    EXPECT_FALSE(before.contains(text)) << before.toStdString();
    EXPECT_TRUE(after.contains(text)) << after.toStdString();
    if (e.sameRecord) {
        const QStringList records = after.split(QLatin1Char('\n')).filter(text);
        ASSERT_EQ(records.size(), 1) << after.toStdString();
        EXPECT_TRUE(records.first().contains(QString::fromUtf8(e.sameRecord))) << records.first().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Docs, ImportExamples, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<Example> &info) {
                             return QString::fromLatin1(info.param.file).section(QLatin1Char('.'), 0, 0).toStdString();
                         });

TEST(UserReference, EveryExampleFileHasACase)
{
    QSet<QString> cased;
    for (const Example &e : kExamples)
        cased << QString::fromLatin1(e.file);
    const QStringList files =
        QDir(docs(QStringLiteral("examples/import"))).entryList({QStringLiteral("*.xml")}, QDir::Files);
    EXPECT_FALSE(files.isEmpty());
    for (const QString &f : files)
        EXPECT_TRUE(cased.contains(f)) << f.toStdString() << " is imported by no case of kExamples";
}

class FreshSettings : public CommandLineRun {
protected:
    FreshSettings() : CommandLineRun("fresh") {}
};

// The settings file as the program first writes it: the fixture's set-up of
// a new instance ("/setup" saves every table). Every section and key is
// described in docs/settings.md, as `[section]` and `KEY`.
TEST_F(FreshSettings, EveryKeyIsDescribed)
{
    const QString ini = work + QStringLiteral("/kvarnlink.ini");
    ASSERT_TRUE(QFileInfo::exists(ini));
    const QString doc = QString::fromUtf8(kvltest::readFile(docs(QStringLiteral("settings.md"))));
    const TIniFile file(ini);
    const QStringList sections = file.ReadSections();
    EXPECT_GT(sections.size(), 20);
    for (const QString &section : sections) {
        EXPECT_TRUE(doc.contains(QStringLiteral("`[") + section + QStringLiteral("]`")))
            << "[" << section.toStdString() << "]";
        for (const QString &key : file.ReadSection(section))
            EXPECT_TRUE(doc.contains(QLatin1Char('`') + key + QLatin1Char('`')))
                << "[" << section.toStdString() << "] " << key.toStdString();
    }
}

// A script the documents show (a ```pascal block). A comment line before the
// block says what it is when it is no whole script to run:
//   <!-- script fragment: DECLARATIONS -->  statements, compiled between
//                                           DECLARATIONS and begin ... end.
//   <!-- script declarations -->            declarations, compiled before begin end.
//   <!-- script compiled only: WHY -->      a whole script that needs what the
//                                           document set up around it
struct DocScript {
    std::string where; // document:line
    QString text;      // the block as shown
    QString source;    // what is compiled
    bool runs = false;
};

QList<DocScript> docScripts()
{
    static const QRegularExpression block(
        QStringLiteral("(?:<!-- script ([a-z ]+?)(?:: (.*?))? -->\n)?```pascal\n(.*?)```"),
        QRegularExpression::DotMatchesEverythingOption);
    QStringList files;
    for (const QString &f : QDir(docs(QString())).entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
        files << docs(f);
    files << QStringLiteral(KVL_TEST_SOURCE_DIR "/README.md");
    QList<DocScript> out;
    for (const QString &file : files) {
        const QString text = QString::fromUtf8(kvltest::readFile(file));
        for (auto it = block.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            DocScript d;
            d.where = QFileInfo(file).fileName().toStdString() + ":"
                + std::to_string(text.left(m.capturedStart(3)).count(QLatin1Char('\n')) + 1);
            d.text = m.captured(3);
            const QString kind = m.captured(1);
            if (kind == QLatin1String("fragment"))
                d.source = m.captured(2) + QStringLiteral("\nbegin\n") + d.text + QStringLiteral("end.\n");
            else if (kind == QLatin1String("declarations"))
                d.source = d.text + QStringLiteral("begin\nend.\n");
            else
                d.source = d.text;
            d.runs = kind.isEmpty();
            if (!kind.isEmpty() && kind != QLatin1String("fragment") && kind != QLatin1String("declarations")
                && kind != QLatin1String("compiled only"))
                ADD_FAILURE() << d.where << ": unknown script comment '" << kind.toStdString() << "'";
            out << d;
        }
    }
    return out;
}

// Compiled by the program's own script host, which registers the API.
TEST(DocScripts, EachCompiles)
{
    const QList<DocScript> scripts = docScripts();
    EXPECT_GE(scripts.size(), 8);
    TEngineScriptHandler host;
    for (const DocScript &d : scripts) {
        SCOPED_TRACE(d.where);
        EXPECT_TRUE(!d.runs || d.text.trimmed().endsWith(QLatin1String("end.")))
            << "neither a whole script nor marked as a part of one";
        host.Engine().setScript(d.source);
        EXPECT_TRUE(host.Compile()) << d.source.toStdString()
                                    << host.CompilerMessages().join(QLatin1Char('\n')).toStdString();
    }
}

class DocScriptRuns : public CommandLineRun {
protected:
    DocScriptRuns() : CommandLineRun("docscripts") {}

    int run(const DocScript &d, QByteArray *err)
    {
        const QString file = work + QStringLiteral("/docscript.pas");
        kvltest::writeFile(file, d.text.toUtf8());
        return kvarnlink({QStringLiteral("/runscript"), file}, QString(), err);
    }
    QStringList exported() const
    {
        return QDir(work + QStringLiteral("/export/obehandlade")).entryList(QDir::Files, QDir::Name);
    }
};

// A whole script goes to its end, and a good run is quiet: twice, since the
// second run of an incremental one finds nothing new.
TEST_F(DocScriptRuns, EachWholeScriptRunsQuietly)
{
    for (const DocScript &d : docScripts()) {
        if (!d.runs)
            continue;
        SCOPED_TRACE(d.where);
        for (int round = 0; round < 2; ++round) {
            QByteArray err;
            EXPECT_EQ(run(d, &err), 0) << err.constData() << log().constData();
            EXPECT_EQ(err.toStdString(), "") << "round " << round;
        }
    }
}

// The incremental export of the reference exports an order once, and a run
// in which nothing changed is quiet, so cron mails nothing.
TEST_F(DocScriptRuns, TheIncrementalExportExportsWhatChangedAndStaysQuietOtherwise)
{
    DocScript incremental;
    for (const DocScript &d : docScripts())
        if (d.runs && d.text.contains(QLatin1String("GetOrdersByTimeStamp")))
            incremental = d;
    ASSERT_FALSE(incremental.text.isEmpty()) << "no whole script of the documents exports orders incrementally";
    const QString inbox = work + QStringLiteral("/import/obehandlade/");
    QDir().mkpath(inbox);
    ASSERT_TRUE(QFile::copy(docs(QStringLiteral("examples/import/orders.xml")), inbox + QStringLiteral("orders.xml")));
    ASSERT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();

    QByteArray err;
    EXPECT_EQ(run(incremental, &err), 0) << err.constData() << log().constData();
    EXPECT_EQ(err.toStdString(), "");
    const QStringList first = exported();
    EXPECT_FALSE(first.isEmpty()) << log().constData();
    EXPECT_EQ(run(incremental, &err), 0) << err.constData() << log().constData();
    EXPECT_EQ(err.toStdString(), "");
    EXPECT_EQ(exported(), first);
}

} // namespace
