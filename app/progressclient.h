#pragma once
// What a module that reports holds of its sink: the sink it was given, or
// one that reports nowhere until then. The program gives each module the
// progress window's sink (TProgressWindowSink); tests give it a recorder.
#include "app/nullprogresssink.h"

class TProgressClient {
public:
    TProgressClient() = default;
    TProgressClient(const TProgressClient &) = delete;
    TProgressClient &operator=(const TProgressClient &) = delete;

    // Where the module reports; never null.
    TProgressSink *Progress() const { return m_progress; }
    // progress is not owned; null: nowhere again.
    void SetProgress(TProgressSink *progress) { m_progress = progress ? progress : &m_nowhere; }

private:
    TNullProgressSink m_nowhere;
    TProgressSink *m_progress = &m_nowhere;
};
