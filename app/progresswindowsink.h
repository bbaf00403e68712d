#pragma once
// The progress window's sink: forwards every report to the progress window
// of the moment (ProgressForm) and does nothing while there is none. The
// program gives it to the modules it makes; the main data module and the
// main window report through shared().
#include "app/progresssink.h"

class TProgressWindowSink : public TProgressSink {
public:
    void addEventItem(const QString &msg, bool nested) override;
    void CloseNestedEventItem() override;
    void nextEvent(const QString &title, int imageIndex) override;
    void setEventCount(int count) override;
    void reportError(const QString &msg, int errcode) override;
    void reportFilename(const QString &msg, int errcode, const QString &filename) override;
    void StepIt() override;
    int errorCount() const override;
    bool logsReports() const override;

    // One sink for the code of this room that reports wherever the window is.
    static TProgressSink &shared();
};
