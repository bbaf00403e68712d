#pragma once
// Writes text lines into a string list, indented by the nesting that lines
// starting with ">" and "<" open and close.
#include <QString>
#include <QStringList>

class c_display {
public:
    explicit c_display(QStringList *p_c_strings) : m_c_strings(p_c_strings) {}

    QStringList *m_c_strings = nullptr;
    bool m_do_display = true;
    int m_indentation = 0;
    QString m_current_string;

    // Collects text for the line in progress.
    void display_text(const QString &p_text) { m_current_string += p_text; }
    void display_line(const QString &p_text);
};

// The one display of the module's callers.
// Makes a new display writing into the list (the previous one is dropped);
// nullptr drops it.
void initialize_display(QStringList *p_c_strings);
// Writes a line to the display; nothing when there is none.
void display(const QString &p_text);
// Writes "*** Stop " and the text. Never ends the host program.
void display_bug_stop(const QString &p_text);
