/*
 * Decides who answers a dialog and keeps the process-wide state behind that choice. Each call to
 * dialogService() chooses afresh from the installed pointer, the headless flag and the calling
 * thread, so a change takes effect at the next call. The pointer and flag are atomics; the log
 * sink, a std::function, needs a mutex instead. The remaining functions are plain mappings from
 * buttons to results, captions and a default answer.
 */
#include "platform/ui/dialogservice.h"
#include "platform/ui/headlessdialogservice.h"
#include "platform/ui/widgetdialogservice.h"

#include <QApplication>
#include <QThread>

#include <atomic>
#include <mutex>

namespace ui {

namespace {
std::atomic<DialogService *> gInstalled{nullptr};
std::atomic<bool> gHeadless{false};
std::mutex gSinkMutex;
DialogLogSink &sink()
{
    // Built on first use, so a sink set while other globals are still being constructed finds it
    // ready.
    static DialogLogSink s;
    return s;
}
} // namespace

const std::vector<MsgDlgBtn> &allButtons()
{
    static const std::vector<MsgDlgBtn> order = {
        MsgDlgBtn::Yes,    MsgDlgBtn::No,  MsgDlgBtn::OK,      MsgDlgBtn::Cancel,   MsgDlgBtn::Abort, MsgDlgBtn::Retry,
        MsgDlgBtn::Ignore, MsgDlgBtn::All, MsgDlgBtn::NoToAll, MsgDlgBtn::YesToAll, MsgDlgBtn::Help,
    };
    return order;
}

ModalResult resultOf(MsgDlgBtn button)
{
    switch (button) {
    case MsgDlgBtn::Yes: return mrYes;
    case MsgDlgBtn::No: return mrNo;
    case MsgDlgBtn::OK: return mrOk;
    case MsgDlgBtn::Cancel: return mrCancel;
    case MsgDlgBtn::Abort: return mrAbort;
    case MsgDlgBtn::Retry: return mrRetry;
    case MsgDlgBtn::Ignore: return mrIgnore;
    case MsgDlgBtn::All: return mrAll;
    case MsgDlgBtn::NoToAll: return mrNoToAll;
    case MsgDlgBtn::YesToAll: return mrYesToAll;
    case MsgDlgBtn::Help: return mrHelp;
    }
    // Reached only by a value that is no single enumerator, such as several flags combined.
    return mrNone;
}

ModalResult defaultAnswer(const MessageDialogRequest &request)
{
    auto offered = [&request](MsgDlgBtn b) {
        for (const DialogButton &d : request.buttons)
            if (d.button == b)
                return true;
        return false;
    };
    if (request.defaultButton && offered(*request.defaultButton))
        return resultOf(*request.defaultButton);
    // Yes and No without a default: Cancel is not offered, No is, so the answer is mrNo.
    for (MsgDlgBtn b : {MsgDlgBtn::Cancel, MsgDlgBtn::No, MsgDlgBtn::OK})
        if (offered(b))
            return resultOf(b);
    return request.buttons.empty() ? mrNone : resultOf(request.buttons.front().button);
}

QString plainCaption(const QString &caption)
{
    QString out;
    out.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        const QChar c = caption.at(i);
        if (c == QLatin1Char('&')) {
            // "Save && E&xit" becomes "Save & Exit". The second '&' of a pair is skipped so that
            // it cannot mark a key; a single one at the end is dropped.
            if (i + 1 < caption.size() && caption.at(i + 1) == QLatin1Char('&')) {
                out.append(c); // "&&" is a literal ampersand
                ++i;
            }
            continue;
        }
        out.append(c);
    }
    return out;
}

QString toolkitCaption(MsgDlgBtn button)
{
    switch (button) {
    case MsgDlgBtn::Yes: return QStringLiteral("&Yes");
    case MsgDlgBtn::No: return QStringLiteral("&No");
    case MsgDlgBtn::OK: return QStringLiteral("OK");
    case MsgDlgBtn::Cancel: return QStringLiteral("Cancel");
    case MsgDlgBtn::Abort: return QStringLiteral("&Abort");
    case MsgDlgBtn::Retry: return QStringLiteral("&Retry");
    case MsgDlgBtn::Ignore: return QStringLiteral("&Ignore");
    case MsgDlgBtn::All: return QStringLiteral("&All");
    case MsgDlgBtn::NoToAll: return QStringLiteral("N&o to All");
    case MsgDlgBtn::YesToAll: return QStringLiteral("Yes to &All");
    case MsgDlgBtn::Help: return QStringLiteral("&Help");
    }
    return QString();
}

DialogService &dialogService()
{
    if (DialogService *s = gInstalled.load())
        return *s;
    static HeadlessDialogService headless;
    static WidgetDialogService widgets;
    // The cast gives null both without an application and for a console-only one, so app must be
    // tested before app->thread() is read.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (gHeadless.load() || !app || QThread::currentThread() != app->thread())
        return headless;
    return widgets;
}

// Only the pointer is kept: the service must outlive its installation and any reference
// dialogService() has handed out.
void setDialogService(DialogService *service) { gInstalled.store(service); }

DialogService *installedDialogService() { return gInstalled.load(); }

void setHeadless(bool headless) { gHeadless.store(headless); }

bool isHeadless() { return gHeadless.load(); }

void setDialogLogSink(DialogLogSink s)
{
    std::lock_guard<std::mutex> lock(gSinkMutex);
    sink() = std::move(s);
}

void logDialogLine(MsgDlgType type, const QString &line)
{
    DialogLogSink s;
    {
        // Copied under the lock but called outside it, because the mutex is not recursive: a sink
        // that logs or replaces the sink would otherwise deadlock. A replaced sink may therefore
        // still receive a line already on its way.
        std::lock_guard<std::mutex> lock(gSinkMutex);
        s = sink();
    }
    if (s)
        s(type, line);
}

} // namespace ui
