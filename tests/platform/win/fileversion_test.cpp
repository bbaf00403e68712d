/*
 * Checks that a version declared in a program can be read back from its ELF file, and that files
 * without one give no value. The test program declares a version for itself and then reads its own
 * executable.
 */
#include "platform/win/fileversion.h"
#include "platform/win/fileversiondecl.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

// 65535 is the largest value a part may have, and the zero shows that an empty-looking part is
// kept.
KVL_DECLARE_FILE_VERSION(7, 0, 65535, 42);

// Checked while compiling: exactly four numbers separated by dots, none above 65535 and none left
// out.
static_assert(kvl_fileversion_detail::validText("1.0.0.1"));
static_assert(!kvl_fileversion_detail::validText("1.0.0"));
static_assert(!kvl_fileversion_detail::validText("1.0.0.65536"));
static_assert(!kvl_fileversion_detail::validText("1.0.0.1.2"));
static_assert(!kvl_fileversion_detail::validText("1..0.1"));

TEST(FileVersion, ReadsTheVersionTheProgramCarries)
{
    const auto v = win::readFileVersion(win::runningProgramFile());
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->major, 7);
    EXPECT_EQ(v->minor, 0);
    EXPECT_EQ(v->release, 65535);
    EXPECT_EQ(v->build, 42);
}

TEST(FileVersion, FilesWithoutVersion)
{
    const QString dir = kvltest::makeTempDir();
    kvltest::writeFile(dir + QStringLiteral("/text.exe"), "KVLVER:1.2.3.4"); // the text alone is no version
    // An ELF file that ends inside its header.
    kvltest::writeFile(dir + QStringLiteral("/short"),
                       "\x7f"
                       "ELF\x02\x01");
    EXPECT_FALSE(win::readFileVersion(dir + QStringLiteral("/text.exe")));
    EXPECT_FALSE(win::readFileVersion(dir + QStringLiteral("/short")));
    EXPECT_FALSE(win::readFileVersion(dir + QStringLiteral("/missing")));
    EXPECT_FALSE(win::readFileVersion(dir));
    EXPECT_FALSE(win::readFileVersion(QStringLiteral("/bin/sh"))); // an ELF file without our section
}
