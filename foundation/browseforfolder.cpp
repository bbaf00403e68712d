#include "foundation/browseforfolder.h"
#include "platform/ui/dialogservice.h"

#include <QDir>

QString BrowseForFolder(const QString &title, const QString &initialFolder, bool allowNewFolder)
{
    // A start folder that does not exist opens the picker without a selection.
    const QString start = !initialFolder.isEmpty() && QDir(initialFolder).exists() ? initialFolder : QString();
    return ui::dialogService().browseForFolder(title, start, allowNewFolder);
}
