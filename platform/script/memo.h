#pragma once
// TMemo of the scripts: a facade over a text editor of the host. The lines
// are a string list; every change is pushed to the editor through `sink`,
// and the current text can be pulled from it through `source`.
#include "platform/script/component.h"
#include "platform/script/stringlist.h"

#include <functional>

class QPlainTextEdit;

namespace script {

class TMemo : public TComponent {
public:
    TMemo();
    TStringList &lines() { return m_lines; }
    QString text() const { return m_lines.text(); }
    void setText(const QString &text) { m_lines.setText(text); }
    void clear() { m_lines.clear(); }
    // Reads the editor's current text into the lines (without pushing back).
    void refresh();

    std::function<void(const QString &)> sink;
    std::function<QString()> source;

    // Connects the facade to a plain-text editor widget.
    void bindTo(QPlainTextEdit *editor);

private:
    TStringList m_lines;
    bool m_refreshing = false;
};

} // namespace script
