#pragma once
// Where a run reports: the progress window's event tree, seen through the
// few operations the import, the exports, the rules and the work areas use,
// so that none of them needs the window itself. Each module is given the
// sink it reports into (the progress window's, TProgressWindowSink, in the
// program; a recorder in tests); TNullProgressSink reports nowhere.
#include "foundation/reportlevel.h"

#include <QString>

class TProgressSink {
public:
    virtual ~TProgressSink() = default;
    virtual void addEventItem(const QString &msg, bool nested) = 0;
    virtual void CloseNestedEventItem() = 0;
    virtual void nextEvent(const QString &title, int imageIndex) = 0;
    virtual void setEventCount(int count) = 0;
    // msg at a level of foundation/reportlevel.h.
    virtual void reportError(const QString &msg, int errcode) = 0;
    // A line that names a file (the window opens its folder on a double click).
    virtual void reportFilename(const QString &msg, int errcode, const QString &filename) = 0;
    // One step of the progress bar.
    virtual void StepIt() = 0;
    // Error lines reported so far in this run.
    virtual int errorCount() const = 0;
    // Whether reportError also reaches the application log (the progress
    // window logs every line it shows); a line that must be logged in any
    // case is logged by its caller when not.
    virtual bool logsReports() const = 0;
};

// A nested event that is closed however the scope ends.
class TNestedEvent {
public:
    TNestedEvent(TProgressSink &progress, const QString &title) : m_progress(progress)
    {
        m_progress.addEventItem(title, true);
    }
    ~TNestedEvent() { m_progress.CloseNestedEventItem(); }
    TNestedEvent(const TNestedEvent &) = delete;
    TNestedEvent &operator=(const TNestedEvent &) = delete;

private:
    TProgressSink &m_progress;
};

// A nested event that may wait to be opened until something is reported
// under it: the run of a section the file does not have leaves no empty event
// behind, but whatever it has to say stands under its event as always.
// Everything reported through it goes on to the sink it was made on; the
// event is closed when the scope ends, if it was opened.
class TEventWhenReported : public TProgressSink {
public:
    // deferred false: the event is opened at once, as TNestedEvent does.
    TEventWhenReported(TProgressSink &progress, const QString &title, bool deferred);
    ~TEventWhenReported() override;
    TEventWhenReported(const TEventWhenReported &) = delete;
    TEventWhenReported &operator=(const TEventWhenReported &) = delete;

    void addEventItem(const QString &msg, bool nested) override;
    void CloseNestedEventItem() override;
    void nextEvent(const QString &title, int imageIndex) override;
    void setEventCount(int count) override;
    void reportError(const QString &msg, int errcode) override;
    void reportFilename(const QString &msg, int errcode, const QString &filename) override;
    void StepIt() override;
    int errorCount() const override;
    bool logsReports() const override;

private:
    void open();

    TProgressSink &m_progress;
    QString m_title;
    bool m_open = false;
};
