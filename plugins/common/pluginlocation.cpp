/*
 * Asks the dynamic loader which loaded file covers an address and returns the absolute folder of
 * that file.
 */
#include "plugins/common/pluginlocation.h"

#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

QString FolderOfCode(const void *address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return QString();
    const QFileInfo file(QFile::decodeName(info.dli_fname));
    return file.absolutePath() + QLatin1Char('/');
}
