#pragma once
// A sink that keeps a run's reports in a progress model, as the progress
// window keeps them, without the window: a test gives it to the module it
// runs and reads the tree, its marks and its counters from Model(). Like
// the window's, its lines reach the application log.
#include "app/progressmodel.h"
#include "app/progresssink.h"

namespace kvltest {

class ProgressRecorder : public TProgressSink {
public:
    void addEventItem(const QString &msg, bool nested) override { m_model.addEventItem(msg, nested); }
    void CloseNestedEventItem() override { m_model.CloseNestedEventItem(); }
    void nextEvent(const QString &title, int imageIndex) override { m_model.nextEvent(title, imageIndex); }
    void setEventCount(int count) override { m_model.setEventCount(count); }
    void reportError(const QString &msg, int errcode) override { m_model.reportError(msg, errcode); }
    void reportFilename(const QString &msg, int errcode, const QString &filename) override
    {
        m_model.reportFilename(msg, errcode, filename);
    }
    void StepIt() override { m_model.stepIt(); }
    int errorCount() const override { return m_model.errorCount(); }
    bool logsReports() const override { return true; }

    TProgressModel &Model() { return m_model; }
    const TProgressModel &Model() const { return m_model; }
    // Forgets what was reported, for the next run.
    void Clear() { m_model.Clear(); }

private:
    TProgressModel m_model;
};

} // namespace kvltest
