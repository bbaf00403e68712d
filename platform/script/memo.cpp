#include "platform/script/memo.h"

#include "platform/script/library.h"

#include <QPlainTextEdit>
#include <QPointer>

namespace script {

TMemo::TMemo() : TComponent(Library::instance().findClass(QStringLiteral("TMemo")))
{
    lines_.onChange = [this]() {
        if (!refreshing_ && sink)
            sink(lines_.text());
    };
}

void TMemo::refresh()
{
    if (!source)
        return;
    refreshing_ = true;
    lines_.setText(source());
    refreshing_ = false;
}

void TMemo::bindTo(QPlainTextEdit *editor)
{
    QPointer<QPlainTextEdit> guarded(editor);
    source = [guarded]() { return guarded ? guarded->toPlainText() : QString(); };
    sink = [guarded](const QString &text) {
        if (!guarded)
            return;
        QString t = text;
        if (t.endsWith(QLatin1Char('\n')))
            t.chop(1);
        guarded->setPlainText(t);
    };
    refresh();
}

} // namespace script
