// A rule step's settings in plugins.ini keep every letter: Windows-1252 where
// it suffices, UTF-8 with a byte-order mark where it does not, never '?'.
#include "plugins/common/pluginsettingsdm.h"
#include "testenv.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Minimal settings object with two text fields; the name given to the base class comes back as the
// section header [PUT_DIR] in plugins.ini.
class StepSettings : public TPluginSettingsDM {
public:
    StepSettings() : TPluginSettingsDM(QStringLiteral("PUT_DIR"))
    {
        CDSSettings.AddField(QStringLiteral("FOLDER"), ftString, 1024);
        CDSSettings.AddField(QStringLiteral("MASK"), ftString, 255);
        CreateSettings();
    }
};

TEST(StepSettingsFile, FolderWithPolishAndJapaneseLettersRoundTrips)
{
    const QString folder = kvltest::makeTempDir(QStringLiteral("step"));
    // Windows-1252 has ó but not Ł, ź or the Japanese letters, so this value cannot be stored in
    // it without loss.
    const QString value = QStringLiteral("/srv/ut/Łódź_日本");
    {
        // The writer lives only in this block, so the later read through a new object can get the
        // values only from disk.
        StepSettings step;
        step.SetPrefsFolder(folder);
        step.LoadSettings();
        step.CDSSettings.Edit();
        step.CDSSettings.FieldByName(QStringLiteral("FOLDER"))->SetAsString(value);
        // The outer spaces are deliberate: a load or save that trims values fails the MASK check
        // below.
        step.CDSSettings.FieldByName(QStringLiteral("MASK"))->SetAsString(QStringLiteral(" *.xml "));
        step.CDSSettings.Post();
        step.SaveSettings();
    }
    const QByteArray bytes = kvltest::readFile(folder + QStringLiteral("/plugins.ini"));
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF[PUT_DIR]")) << bytes.constData();
    // The value holds no question mark, so one in the file would be a replaced letter.
    EXPECT_FALSE(bytes.contains('?'));
    EXPECT_EQ(QFile::permissions(folder + QStringLiteral("/plugins.ini")) & (QFile::ReadOther | QFile::ReadGroup),
              QFile::Permissions());

    StepSettings again;
    again.SetPrefsFolder(folder);
    again.LoadSettings();
    EXPECT_EQ(again.CDSSettings.FieldByName(QStringLiteral("FOLDER"))->AsString(), value);
    EXPECT_EQ(again.CDSSettings.FieldByName(QStringLiteral("MASK"))->AsString(), QStringLiteral(" *.xml "));

    // A step file in Windows-1252 stays so, byte for byte.
    const QByteArray ansi("[PUT_DIR]\r\nFOLDER=/srv/F\xF6retag\r\nMASK=*.xml\r\n");
    // Replaces the UTF-8 file. The lone byte F6 is ö in Windows-1252 but invalid in UTF-8.
    kvltest::writeFile(folder + QStringLiteral("/plugins.ini"), ansi);
    StepSettings old;
    old.SetPrefsFolder(folder);
    old.LoadSettings();
    EXPECT_EQ(old.CDSSettings.FieldByName(QStringLiteral("FOLDER"))->AsString(), QStringLiteral("/srv/Företag"));
    old.SaveSettings();
    // Saving unedited values must keep key order, CRLF line ends and the absence of a byte-order
    // mark.
    EXPECT_EQ(kvltest::readFile(folder + QStringLiteral("/plugins.ini")), ansi);
}

} // namespace
