#pragma once
// The progress window's sink: forwards every report to the progress window
// of the moment (ProgressForm) and does nothing while there is none. The
// program makes the one it uses at its start and gives it to every module
// that reports (SetProgress), the main data module and the main window
// included; a module given none reports nowhere.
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
};
