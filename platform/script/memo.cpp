/*
 * Keeps the script's list of lines and a host text editor in step: a change to the lines goes out
 * through sink, while refresh pulls source in with that push held back by m_refreshing.
 */
#include "platform/script/memo.h"

#include "platform/script/library.h"

#include <QPlainTextEdit>
#include <QPointer>

namespace script {

TMemo::TMemo() : TComponent(Library::instance().findClass(QStringLiteral("TMemo")))
{
    m_lines.onChange = [this]() {
        if (!m_refreshing && sink)
            sink(m_lines.text());
    };
}

void TMemo::refresh()
{
    if (!source)
        return;
    m_refreshing = true;
    m_lines.setText(source());
    m_refreshing = false;
}

void TMemo::bindTo(QPlainTextEdit *editor)
{
    QPointer<QPlainTextEdit> guarded(editor);
    source = [guarded]() { return guarded ? guarded->toPlainText() : QString(); };
    sink = [guarded](const QString &text) {
        if (!guarded)
            return;
        // A final line feed would show as an extra empty line.
        QString t = text;
        if (t.endsWith(QLatin1Char('\n')))
            t.chop(1);
        guarded->setPlainText(t);
    };
    refresh();
}

} // namespace script
