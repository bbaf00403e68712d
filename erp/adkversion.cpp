/*
 * Compares version texts numerically and passes file versions and environment entries through to
 * the foundation functions.
 */
#include "erp/adkversion.h"

#include "foundation/fileutil.h"
#include "foundation/winutil.h"

#include <QStringList>

int CompareAdkVersions(const QString &a, const QString &b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    // Parts compare as numbers, so 5.10 against 5.9 gives 10 - 9 = 1, and 5.1 equals 5.1.0.0.
    for (int i = 0; i < 4; ++i) {
        const int x = i < pa.size() ? pa.at(i).toInt() : 0;
        const int y = i < pb.size() ? pb.at(i).toInt() : 0;
        if (x != y)
            return x - y;
    }
    return 0;
}

bool ReadFileVersionParts(const QString &fileName, int parts[4])
{
    std::uint16_t major = 0, minor = 0, release = 0, build = 0;
    if (!GetFileVersionNumbers(fileName, major, minor, release, build))
        return false;
    // Written only on success; on false the caller's array is untouched.
    parts[0] = major;
    parts[1] = minor;
    parts[2] = release;
    parts[3] = build;
    return true;
}

void NoteAdkEnvironmentInfo(const QString &name, const QString &value)
{
    SetEnvironmentInfo(name, value);
}
