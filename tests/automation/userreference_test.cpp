// The user's reference in docs/ against the program as built: every example
// file of the import format goes in as the document says, through
// "kvarnlink /import" on a fresh company, and every key of a settings file
// the program writes is described.
#include "commandlinefixture.h"
#include "platform/win/inifile.h"

#include <QDir>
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

} // namespace
