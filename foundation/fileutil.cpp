#include "foundation/fileutil.h"

QString CleanFileName(const QString &text)
{
    static const QString banned = QStringLiteral(":\"/\\?<>|*");
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (banned.contains(c) || c.unicode() < 32)
            continue;
        out.append(c);
    }
    return out;
}
