/*
 * Checks that a path on a network mount is rewritten to begin with its server and share, going by
 * a mount table passed as text, and that the server can be read back from the result. Other paths
 * come back unchanged and give an empty server.
 */
#include "platform/win/universalname.h"

#include <gtest/gtest.h>

namespace {

// The table gets \040, the octal escape for a space, so the fourth mount point is "/mnt/my erp".
// Its source nas:/export/erp has to become //nas/export/erp.
const char *const kMounts = "/dev/sda1 / ext4 rw 0 0\n"
                            "//srv01/data /mnt/data cifs rw,vers=3.0 0 0\n"
                            "//srv02/data/ftg /mnt/data/nested cifs rw 0 0\n"
                            "nas:/export/erp /mnt/my\\040erp nfs4 rw 0 0\n"
                            "tmpfs /tmp tmpfs rw 0 0\n";

} // namespace

TEST(UniversalName, PathsOnNetworkSharesGetTheirServer)
{
    const struct {
        const char *path;
        const char *universal;
        const char *server;
    } cases[] = {
        {"/mnt/data/ftg1", "//srv01/data/ftg1", "srv01"},
        {"/mnt/data", "//srv01/data", "srv01"},
        {"/mnt/datax/ftg1", "/mnt/datax/ftg1", ""},            // not below the mount point
        {"/mnt/data/nested/f", "//srv02/data/ftg/f", "srv02"}, // the innermost mount holds it
        {"/mnt/my erp/ftg", "//nas/export/erp/ftg", "nas"},
        {"/tmp/ftg", "/tmp/ftg", ""},
        {"\\\\srv03\\data\\ftg", "\\\\srv03\\data\\ftg", "srv03"}, // already in network form
        {"//srv04/x", "//srv04/x", "srv04"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        // The table is passed in, so the result does not hang on the mounts of the machine that
        // runs the test.
        const QString universal = win::UniversalName(QString::fromUtf8(c.path), QString::fromUtf8(kMounts));
        EXPECT_EQ(universal.toStdString(), c.universal) << c.path;
        EXPECT_EQ(win::ServerOfUniversalName(universal).toStdString(), c.server) << c.path;
    }
}
