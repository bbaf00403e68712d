// The timestamp store the scripts keep their points in time in.
#include "app/maindm.h"
#include "app/progressmodel.h"
#include "app/timestamphelper.h"
#include "foundation/winutil.h"
#include "platform/win/datetime.h"
#include "platform/win/formatsettings.h"
#include "progressrecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString read(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class TimestampStore : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("timestamps.xml"));
    const TDateTime noon = win::EncodeDate(2024, 1, 1) + 0.5; // 45292,5
};

TEST_F(TimestampStore, SaveAndReadBack)
{
    EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 7.0), 7.0);
    EXPECT_FALSE(QFileInfo::exists(file)); // reading creates nothing

    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("orders"), noon);
    // The text in the current decimal form, the attribute free of formats.
    EXPECT_TRUE(read(file).contains(QStringLiteral("<orders value=\"45292.5\">45292,5</orders>")))
        << read(file).toStdString();
    EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 0), noon);
    EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("Orders"), 3.0), 3.0); // exact name

    // The same value again leaves the file's text as it was; another value
    // is stored as given (a later time could pass a change of that second).
    const QString before = read(file);
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("orders"), noon);
    EXPECT_EQ(read(file), before);
    const TDateTime later = noon + 1.0 / 24;
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("orders"), later);
    EXPECT_NEAR(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 0), later, 1e-9);

    // The exported documents beside a time, in an element of their own
    // that a reader of the names does not see; a save without replaces them.
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("orders"), noon, {noon, {{QStringLiteral("7"), noon}}});
    EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 0), noon);
    const TExportedDocuments kept = TTimestampHelper::GetExported(file, QStringLiteral("orders"));
    EXPECT_EQ(kept.at, noon);
    ASSERT_EQ(kept.documents.size(), 1);
    EXPECT_EQ(kept.documents.at(0).key, QStringLiteral("7"));
    EXPECT_EQ(kept.documents.at(0).changed, noon);
    EXPECT_TRUE(TTimestampHelper::GetExported(file, QStringLiteral("invoices")).documents.isEmpty());
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("orders"), later);
    EXPECT_TRUE(TTimestampHelper::GetExported(file, QStringLiteral("orders")).documents.isEmpty());
    EXPECT_ANY_THROW(TTimestampHelper::SaveTimeStamp(file, TTimestampHelper::kExportedElement, noon));

    // A second name keeps the first.
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("invoices"), 45000.25);
    EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("invoices"), 0), 45000.25);
    EXPECT_NE(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 0), 0);
}

TEST_F(TimestampStore, UnreadableStoresAreErrorsAndAreKeptAside)
{
    // Read as a default, any of these would export everything again.
    const struct {
        const char *content;
        const char *why;
    } cases[] = {
        {"<vendrixportprefs><orders>", "broken XML"},
        {"<vendrixportprefs><orders>soon</orders></vendrixportprefs>", "no number"},
        {"<?xml version=\"1.0\"?>", "no document element"},
        {"<vendrixportprefs><orders>45292,5,1</orders></vendrixportprefs>", "two separators"},
    };
    for (const auto &c : cases) {
        QFile::remove(file + QStringLiteral(".damaged"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        f.close();
        EXPECT_ANY_THROW(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 9.0)) << c.why;
        // A name that is not there is still the default.
        if (QByteArray(c.why) == "no number") {
            EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("invoices"), 9.0), 9.0);
        }
    }
    // A save replaces an unreadable time.
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("orders"), noon);
    EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 0), noon);
    // A save keeps a store that is no XML aside and writes it anew, whole.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<vendrixportprefs><orders>");
    f.close();
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("orders"), noon);
    EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 0), noon);
    EXPECT_EQ(read(file + QStringLiteral(".damaged")), QStringLiteral("<vendrixportprefs><orders>"));
    // An earlier copy kept aside stays.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<vendrixportprefs>");
    f.close();
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("orders"), noon);
    EXPECT_EQ(read(file + QStringLiteral(".damaged.1")), QStringLiteral("<vendrixportprefs>"));
    EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral(".damaged")));

    // A store emptied by hand takes the name again.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<?xml version=\"1.0\" encoding=\"utf-8\"?><vendrixportprefs/>\n");
    f.close();
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("orders"), noon);
    EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 0), noon);
}

// A store written under one set of formats reads the same under another
// (a run from cron with other formats, or LOCALE changed): either decimal
// separator is read, and what the store keeps beside a time as well.
TEST_F(TimestampStore, ReadTheSameUnderOtherFormats)
{
    const TExportedDocuments exported{noon, {{QStringLiteral("7"), noon + 0.25}}};
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("orders"), noon, exported);
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("whole"), 45292.0);
    const win::FormatSettings saved = win::FormatSettings::current();
    win::FormatSettings point = saved;
    point.decimalSeparator = QLatin1Char('.');
    point.thousandSeparator = QLatin1Char(',');
    win::FormatSettings::setCurrent(point);
    TDateTime orders = 0, whole = 0;
    TExportedDocuments kept;
    EXPECT_NO_THROW(orders = TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 1.0));
    EXPECT_NO_THROW(whole = TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("whole"), 1.0));
    EXPECT_NO_THROW(kept = TTimestampHelper::GetExported(file, QStringLiteral("orders")));
    // Saved under the point, read back under the comma.
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("invoices"), noon + 0.125);
    win::FormatSettings::setCurrent(saved);
    EXPECT_EQ(orders, noon);
    EXPECT_EQ(whole, 45292.0);
    EXPECT_EQ(kept.at, noon);
    ASSERT_EQ(kept.documents.size(), 1);
    EXPECT_EQ(kept.documents.at(0).changed, noon + 0.25);
    EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("invoices"), 1.0), noon + 0.125);

    // A text changed by hand counts over the attribute; an unreadable one
    // falls back on it.
    const struct {
        const char *content;
        TDateTime expected;
    } cases[] = {
        {"<vendrixportprefs><orders>45292.5</orders></vendrixportprefs>", noon},
        {"<vendrixportprefs><orders value=\"45292.5\">45000</orders></vendrixportprefs>", 45000.0},
        {"<vendrixportprefs><orders value=\"45292.5\">?</orders></vendrixportprefs>", noon},
    };
    for (const auto &c : cases) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        f.close();
        EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 1.0), c.expected) << c.content;
    }
}

class TimestampsOfMainDM : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstanceFolderName = QStringLiteral("ts-%1").arg(++counter);
        QDir().mkpath(GetPrefsFolder(QString()));
        dm = std::make_unique<TMainDM>();
        progress = std::make_unique<kvltest::ProgressRecorder>();
        dm->SetProgress(progress.get());
    }
    void TearDown() override { InstanceFolderName.clear(); }
    static inline int counter = 0;
    std::unique_ptr<kvltest::ProgressRecorder> progress;
    std::unique_ptr<TMainDM> dm;
};

TEST_F(TimestampsOfMainDM, StoreInTheBaseFolderAndFailuresAsErrors)
{
    const QString file = dm->getTimestampFile();
    EXPECT_EQ(file, GetPrefsFolder(QString()) + QStringLiteral("timestamps.xml"));

    dm->SaveTimestampByName(QStringLiteral("orders"), 0);
    EXPECT_FALSE(QFileInfo::exists(file)); // 0 is never stored

    dm->SaveTimestampByName(QStringLiteral("orders"), 45292.5);
    EXPECT_EQ(dm->GetTimestampByName(QStringLiteral("orders"), 0), 45292.5);
    EXPECT_FALSE(progress->Model().errorsShown());

    // A name that is no XML element name: an error, the store unchanged.
    const QString before = read(file);
    dm->SaveTimestampByName(QStringLiteral("1orders"), 45292.5);
    EXPECT_EQ(read(file), before);
    QString dump = progress->Model().dump();
    EXPECT_TRUE(dump.contains(QStringLiteral("Misslyckades att spara timestamp:"))) << dump.toStdString();
    EXPECT_TRUE(progress->Model().errorsShown());

    // A damaged store: an error and the default; the next save keeps the
    // damaged file aside and writes the store anew.
    progress->Clear();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<vendrixportprefs><orders>4529");
    f.close();
    EXPECT_EQ(dm->GetTimestampByName(QStringLiteral("orders"), 0), 0);
    dump = progress->Model().dump();
    EXPECT_TRUE(dump.contains(QStringLiteral("Misslyckades att läsa timestamp:"))) << dump.toStdString();
    EXPECT_TRUE(progress->Model().errorsShown());
    dm->SaveTimestampByName(QStringLiteral("orders"), 45293.5);
    EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral(".damaged")));
    EXPECT_EQ(dm->GetTimestampByName(QStringLiteral("orders"), 0), 45293.5);

    // A store that cannot be written (its lock cannot be taken): an error.
    // The lock file stays between saves; a folder takes its place here.
    progress->Clear();
    QFile::remove(file + QStringLiteral(".lock"));
    QDir().mkpath(file + QStringLiteral(".lock/x"));
    dm->SaveTimestampByName(QStringLiteral("orders"), 45294.5);
    QDir(file + QStringLiteral(".lock")).removeRecursively();
    EXPECT_TRUE(progress->Model().errorsShown());
    EXPECT_EQ(dm->GetTimestampByName(QStringLiteral("orders"), 0), 45293.5);
}

} // namespace
