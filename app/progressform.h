#pragma once
// The progress window "Händelseförlopp": shows a run as a tree of events
// with state icons, a phase header, a step counter and footer indicators
// for warnings and errors. Every report also goes to the application log
// and ends by letting the main thread process pending events (at most every
// RepaintIntervalMs, so the window is laid out and painted a few times a
// second however fast a run reports), so the window stays alive while a
// long run reports. A line's tooltip shows it whole.
#include "app/progressmodel.h"
#include "app/progresssink.h"

#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QTimer>
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeView;
class QAbstractProxyModel;

class TProgressForm : public QWidget {
    Q_OBJECT
public:
    explicit TProgressForm(QWidget *owner = nullptr);
    ~TProgressForm() override;

    void addEventItem(const QString &msg, bool nested);
    void CloseNestedEventItem();
    void nextEvent(const QString &title, int imageIndex);
    void setEventCount(int i);
    void reportError(const QString &msg, int errcode);
    void reportFilename(const QString &msg, int errcode, const QString &filename);
    void logOrderMessage(const QString &msg, int status);
    void Clear();
    // Steps the progress bar by one (callers step it after each step).
    void StepIt();
    // Fills the progress bar: the end of a run, whatever its steps counted.
    void Complete();

    // The tree's logic and state.
    TProgressModel &Model() { return m_model; }
    const TProgressModel &Model() const { return m_model; }
    TNestedNode *currentItem() const { return m_model.currentItem(); }
    int idx() const { return m_model.idx(); }

    // Handlers.
    void CloseButtonClick();
    void btnCancelClick();
    // Opens the folder of the selected line's file when that file exists;
    // true when it did.
    bool StatustreeDblClick();

    // Shows a file in the file manager (replaceable for tests).
    std::function<void(const QString &file)> OpenExplorer;
    // The cancel request of btnCancel; wired to the main data module's
    // cancel flag by the main window.
    std::function<void(bool)> SetCancelling;

    // Components used directly by callers.
    QTreeView *Statustree = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *Label2 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QLabel *WarningImage = nullptr;
    QLabel *WarningLabel = nullptr;
    QLabel *ImageErrors = nullptr;
    QLabel *LabelErrors = nullptr;
    QPushButton *CloseButton = nullptr;
    QPushButton *btnCancel = nullptr;

    static constexpr int RepaintIntervalMs = 200;

signals:
    // The window was closed (the main window shows its start panel again).
    void FormClose(TProgressForm *form);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void updateIndicators();
    void updateHeader();
    void updateProgress();
    void processPendingEvents();
    // Expands to and scrolls to the newest item, once per repaint.
    void showNewest();
    // Brings the tree up to date and lets it paint.
    void flush();

    TProgressModel m_model;
    QAbstractProxyModel *m_view = nullptr;
    QPersistentModelIndex m_newest;
    QElapsedTimer m_sinceEvents;
    QTimer m_flushTimer;
};

extern TProgressForm *ProgressForm;
