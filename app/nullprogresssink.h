#pragma once
// A sink that reports nowhere: for a module that nobody gave a sink.
#include "app/progresssink.h"

class TNullProgressSink : public TProgressSink {
public:
    void addEventItem(const QString &, bool) override {}
    void CloseNestedEventItem() override {}
    void nextEvent(const QString &, int) override {}
    void setEventCount(int) override {}
    void reportError(const QString &, int) override {}
    void reportFilename(const QString &, int, const QString &) override {}
    void StepIt() override {}
    int errorCount() const override { return 0; }
    bool logsReports() const override { return false; }
};
