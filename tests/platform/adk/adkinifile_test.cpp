// The ERP's own settings files are written whole, leave no temporary file
// behind and are never written through a link planted beside them.
#include "platform/adk/adkinifile.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(AdkIniFileTest, SavesWholeWithoutLeftoversAndNeverThroughAPlantedLink)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("adkini"));
    const QString file = dir + QStringLiteral("/Ftg.ini");
    const QString victim = kvltest::makeTempDir(QStringLiteral("victim")) + QStringLiteral("/victim");
    kvltest::writeFile(victim, "untouched");
    // A link at the fixed temporary name an earlier writer used.
    const QString planted = file + QStringLiteral(".tmp");
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(planted).constData()), 0);

    adksim::AdkIniFile ini(QFile::encodeName(file).toStdString());
    ini.setValue("Ftg", "Namn", "Demo");
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(kvltest::readFile(file), QByteArray("[Ftg]\r\nNamn=Demo\r\n"));
    EXPECT_FALSE(QFileInfo(file).isSymLink());
    EXPECT_EQ(kvltest::readFile(victim), QByteArray("untouched"));
    EXPECT_TRUE(QFileInfo(planted).isSymLink());
    EXPECT_EQ(entries(dir), (QStringList{QStringLiteral("Ftg.ini"), QStringLiteral("Ftg.ini.tmp")}));

    // A rewrite keeps the other lines and the file's mode.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    adksim::AdkIniFile again(QFile::encodeName(file).toStdString());
    again.setValue("Ftg", "Orgnr", "556000-0000");
    ASSERT_TRUE(again.save());
    EXPECT_EQ(kvltest::readFile(file), QByteArray("[Ftg]\r\nNamn=Demo\r\nOrgnr=556000-0000\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(dir), (QStringList{QStringLiteral("Ftg.ini"), QStringLiteral("Ftg.ini.tmp")}));

    // A folder that is not there: nothing is written, and it says so.
    adksim::AdkIniFile nowhere(QFile::encodeName(dir + QStringLiteral("/missing/Ftg.ini")).toStdString());
    nowhere.setValue("Ftg", "Namn", "x");
    EXPECT_FALSE(nowhere.save());
}
