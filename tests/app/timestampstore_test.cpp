// The timestamp store the scripts keep their points in time in.
#include "app/maindm.h"
#include "app/progressform.h"
#include "app/progressmodel.h"
#include "app/timestamphelper.h"
#include "foundation/winutil.h"
#include "platform/win/datetime.h"
#include "platform/win/formatsettings.h"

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
    EXPECT_TRUE(read(file).contains(QStringLiteral("<orders>45292,5</orders>"))) << read(file).toStdString();
    EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 0), noon);
    EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("Orders"), 3.0), 3.0); // exact name

    // The same value again leaves the file's text as it was; another value
    // is stored 1.5 seconds later than given.
    const QString before = read(file);
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("orders"), noon);
    EXPECT_EQ(read(file), before);
    const TDateTime later = noon + 1.0 / 24;
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("orders"), later);
    EXPECT_NEAR(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 0), later + 1.5 / 86400, 1e-9);

    // A second name keeps the first.
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("invoices"), 45000.25);
    EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("invoices"), 0), 45000.25);
    EXPECT_NE(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 0), 0);
}

TEST_F(TimestampStore, UnreadableStoresGiveTheDefault)
{
    const struct {
        const char *content;
        const char *why;
    } cases[] = {
        {"<vendrixportprefs><orders>", "broken XML"},
        {"<vendrixportprefs><orders>soon</orders></vendrixportprefs>", "no number"},
        {"<?xml version=\"1.0\"?>", "no document element"},
        {"<vendrixportprefs><orders>45292.5</orders></vendrixportprefs>", "decimal point, read with a comma"},
    };
    for (const auto &c : cases) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        f.close();
        EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 9.0), 9.0) << c.why;
    }

    // A store emptied by hand takes the name again.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<?xml version=\"1.0\" encoding=\"utf-8\"?><vendrixportprefs/>\n");
    f.close();
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("orders"), noon);
    EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 0), noon);
}

TEST_F(TimestampStore, ValuesFollowTheDecimalSeparator)
{
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("orders"), noon);
    TTimestampHelper::SaveTimeStamp(file, QStringLiteral("whole"), 45292.0);
    const win::FormatSettings saved = win::FormatSettings::current();
    win::FormatSettings point = saved;
    point.decimalSeparator = QLatin1Char('.');
    point.thousandSeparator = QLatin1Char(',');
    win::FormatSettings::setCurrent(point);
    const TDateTime fraction = TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("orders"), 1.0);
    const TDateTime whole = TTimestampHelper::GetLastTimeStamp(file, QStringLiteral("whole"), 1.0);
    win::FormatSettings::setCurrent(saved);
    EXPECT_EQ(fraction, 1.0);
    EXPECT_EQ(whole, 45292.0);
}

class TimestampsOfMainDM : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstanceFolderName = QStringLiteral("ts-%1").arg(++counter);
        QDir().mkpath(GetPrefsFolder(QString()));
        dm = std::make_unique<TMainDM>();
        progress = std::make_unique<TProgressForm>();
        ProgressForm = progress.get();
    }
    void TearDown() override
    {
        ProgressForm = nullptr;
        InstanceFolderName.clear();
    }
    static inline int counter = 0;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TProgressForm> progress;
};

TEST_F(TimestampsOfMainDM, StoreInTheBaseFolderAndSaveFailuresAsWarnings)
{
    const QString file = dm->getTimestampFile();
    EXPECT_EQ(file, GetPrefsFolder(QString()) + QStringLiteral("timestamps.xml"));

    dm->SaveTimestampByName(QStringLiteral("orders"), 0);
    EXPECT_FALSE(QFileInfo::exists(file)); // 0 is never stored

    dm->SaveTimestampByName(QStringLiteral("orders"), 45292.5);
    EXPECT_EQ(dm->GetTimestampByName(QStringLiteral("orders"), 0), 45292.5);

    // A name that is no XML element name: a warning, the store unchanged.
    const QString before = read(file);
    dm->SaveTimestampByName(QStringLiteral("1orders"), 45292.5);
    EXPECT_EQ(read(file), before);
    const QString dump = progress->Model().dump();
    EXPECT_TRUE(dump.contains(QStringLiteral("Misslyckades att spara timestamp:"))) << dump.toStdString();
    EXPECT_TRUE(progress->Model().warningsShown());
    EXPECT_FALSE(progress->Model().errorsShown());
}

} // namespace
