/*
 * Looks up the global ProgressForm anew at each call, so the sink keeps no state of its own and
 * follows a window that is made or goes away between two reports.
 */
#include "app/progresswindowsink.h"

#include "app/progressform.h"

void TProgressWindowSink::addEventItem(const QString &msg, bool nested)
{
    if (ProgressForm)
        ProgressForm->addEventItem(msg, nested);
}

void TProgressWindowSink::CloseNestedEventItem()
{
    if (ProgressForm)
        ProgressForm->CloseNestedEventItem();
}

void TProgressWindowSink::nextEvent(const QString &title, int imageIndex)
{
    if (ProgressForm)
        ProgressForm->nextEvent(title, imageIndex);
}

void TProgressWindowSink::setEventCount(int count)
{
    if (ProgressForm)
        ProgressForm->setEventCount(count);
}

void TProgressWindowSink::reportError(const QString &msg, int errcode)
{
    if (ProgressForm)
        ProgressForm->reportError(msg, errcode);
}

void TProgressWindowSink::reportFilename(const QString &msg, int errcode, const QString &filename)
{
    if (ProgressForm)
        ProgressForm->reportFilename(msg, errcode, filename);
}

void TProgressWindowSink::StepIt()
{
    if (ProgressForm)
        ProgressForm->StepIt();
}

// The model's Clear leaves this count standing, so it is not a count since the last Clear.
int TProgressWindowSink::errorCount() const { return ProgressForm ? ProgressForm->Model().errorCount() : 0; }

// False tells a caller to log for itself whatever must reach the log.
bool TProgressWindowSink::logsReports() const { return ProgressForm != nullptr; }
