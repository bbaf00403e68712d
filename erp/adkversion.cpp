#include "erp/adkversion.h"

#include "foundation/winutil.h"

#include <QStringList>

int CompareAdkVersions(const QString &a, const QString &b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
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
    Q_UNUSED(fileName);
    Q_UNUSED(parts);
    return false;
}

void NoteAdkEnvironmentInfo(const QString &name, const QString &value)
{
    SetEnvironmentInfo(name, value);
}
