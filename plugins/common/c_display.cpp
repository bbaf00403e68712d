/*
 * Indents lines by nesting and appends them to the caller's string list through one shared
 * display, which stays silent until initialize_display sets it up. The list is not owned and must
 * outlive the display.
 */
#include "plugins/common/c_display.h"

#include <memory>

void c_display::display_line(const QString &p_text)
{
    if (!m_do_display || !m_c_strings)
        return;
    // A closing line steps back before it is written and an opening one steps in afterwards, so
    // >a, b, <a start at columns 0, 2, 0.
    if (p_text.startsWith(QLatin1Char('<'))) {
        m_indentation -= 2;
        if (m_indentation < 0) {
            m_c_strings->append(QStringLiteral("*** negative indent"));
            m_indentation = 0;
        }
    }
    QString line;
    if (m_current_string.isEmpty())
        line = QString(m_indentation, QLatin1Char(' '));
    line += m_current_string + p_text;
    m_c_strings->append(line);
    m_current_string.clear();
    if (p_text.startsWith(QLatin1Char('>')))
        m_indentation += 2;
}

namespace {
std::unique_ptr<c_display> &theDisplay()
{
    static std::unique_ptr<c_display> d;
    return d;
}
} // namespace

void initialize_display(QStringList *p_c_strings)
{
    theDisplay().reset(p_c_strings ? new c_display(p_c_strings) : nullptr);
}

void display(const QString &p_text)
{
    if (theDisplay())
        theDisplay()->display_line(p_text);
}

void display_bug_stop(const QString &p_text) { display(QStringLiteral("*** Stop ") + p_text); }
