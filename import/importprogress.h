#pragma once
// Where the import reports: the progress window's event tree. Every report
// of the import module goes through one of these; by default it forwards to
// the progress window (when there is one), and tests put a recorder in.
#include <QString>

class TImportProgress {
public:
    virtual ~TImportProgress() = default;
    virtual void addEventItem(const QString &msg, bool nested);
    virtual void CloseNestedEventItem();
    virtual void nextEvent(const QString &title, int imageIndex);
    virtual void setEventCount(int count);
    virtual void reportError(const QString &msg, int errcode);
};

// Reporting levels of reportError.
namespace level {
inline constexpr int Info = 1;
inline constexpr int Error = 2;
inline constexpr int Warning = 3;
inline constexpr int Record = 4; // a record created or changed
inline constexpr int Detail = 8;
inline constexpr int Debug = 9;
} // namespace level

// A nested event that is closed however the scope ends.
class TNestedEvent {
public:
    TNestedEvent(TImportProgress &progress, const QString &title)
        : m_progress(progress)
    {
        m_progress.addEventItem(title, true);
    }
    ~TNestedEvent() { m_progress.CloseNestedEventItem(); }
    TNestedEvent(const TNestedEvent &) = delete;
    TNestedEvent &operator=(const TNestedEvent &) = delete;

private:
    TImportProgress &m_progress;
};
