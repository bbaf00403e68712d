#include "app/progresssink.h"

#include "app/progressform.h"

void TProgressSink::addEventItem(const QString &msg, bool nested)
{
    if (ProgressForm)
        ProgressForm->addEventItem(msg, nested);
}

void TProgressSink::CloseNestedEventItem()
{
    if (ProgressForm)
        ProgressForm->CloseNestedEventItem();
}

void TProgressSink::nextEvent(const QString &title, int imageIndex)
{
    if (ProgressForm)
        ProgressForm->nextEvent(title, imageIndex);
}

void TProgressSink::setEventCount(int count)
{
    if (ProgressForm)
        ProgressForm->setEventCount(count);
}

void TProgressSink::reportError(const QString &msg, int errcode)
{
    if (ProgressForm)
        ProgressForm->reportError(msg, errcode);
}

void TProgressSink::reportFilename(const QString &msg, int errcode, const QString &filename)
{
    if (ProgressForm)
        ProgressForm->reportFilename(msg, errcode, filename);
}

void TProgressSink::StepIt()
{
    if (ProgressForm)
        ProgressForm->StepIt();
}

int TProgressSink::errorCount() const
{
    return ProgressForm ? ProgressForm->Model().errorCount() : 0;
}

bool TProgressSink::logsReports() const
{
    return ProgressForm != nullptr;
}

TProgressSink &progressSink()
{
    static TProgressSink sink;
    return sink;
}
