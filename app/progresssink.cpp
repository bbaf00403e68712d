/*
 * Passes reports on to the sink it was made on, opening its own nested event just before the first
 * one that belongs under it. Header, step count, progress bar and the two queries go straight
 * through and open nothing. The destructor closes the event only if it was opened, so opening and
 * closing stay paired.
 */
#include "app/progresssink.h"

TEventWhenReported::TEventWhenReported(TProgressSink &progress, const QString &title, bool deferred)
    : m_progress(progress),
      m_title(title)
{
    if (!deferred)
        open();
}

TEventWhenReported::~TEventWhenReported()
{
    if (m_open)
        m_progress.CloseNestedEventItem();
}

void TEventWhenReported::open()
{
    if (m_open)
        return;
    // Later calls to open() return at once, so the title is added a single time however many
    // reports follow.
    m_open = true;
    m_progress.addEventItem(m_title, true);
}

void TEventWhenReported::addEventItem(const QString &msg, bool nested)
{
    open();
    m_progress.addEventItem(msg, nested);
}

void TEventWhenReported::CloseNestedEventItem()
{
    open();
    m_progress.CloseNestedEventItem();
}

// The header and the bar show no line of the event.
void TEventWhenReported::nextEvent(const QString &title, int imageIndex) { m_progress.nextEvent(title, imageIndex); }

void TEventWhenReported::setEventCount(int count) { m_progress.setEventCount(count); }

void TEventWhenReported::reportError(const QString &msg, int errcode)
{
    open();
    m_progress.reportError(msg, errcode);
}

void TEventWhenReported::reportFilename(const QString &msg, int errcode, const QString &filename)
{
    open();
    m_progress.reportFilename(msg, errcode, filename);
}

void TEventWhenReported::StepIt() { m_progress.StepIt(); }

int TEventWhenReported::errorCount() const { return m_progress.errorCount(); }

bool TEventWhenReported::logsReports() const { return m_progress.logsReports(); }
