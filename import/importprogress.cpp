#include "import/importprogress.h"

#include "app/progressform.h"

void TImportProgress::addEventItem(const QString &msg, bool nested)
{
    if (ProgressForm)
        ProgressForm->addEventItem(msg, nested);
}

void TImportProgress::CloseNestedEventItem()
{
    if (ProgressForm)
        ProgressForm->CloseNestedEventItem();
}

void TImportProgress::nextEvent(const QString &title, int imageIndex)
{
    if (ProgressForm)
        ProgressForm->nextEvent(title, imageIndex);
}

void TImportProgress::setEventCount(int count)
{
    if (ProgressForm)
        ProgressForm->setEventCount(count);
}

void TImportProgress::reportError(const QString &msg, int errcode)
{
    if (ProgressForm)
        ProgressForm->reportError(msg, errcode);
}
