#pragma once
// The main window. Its creation handler finishes the program's start: it
// dispatches the program's command line and runs a command-line script
// before the window is shown.
#include <QMainWindow>
#include <QStringList>
#include <functional>

class TXmlCommandHelper;

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget *owner = nullptr);
    ~TMainForm() override;

    // Creation handler.
    void FormCreate();
    // The command handler: chooses and runs the script of the command line.
    void HandleNewCommand(QObject *sender, TXmlCommandHelper &command);
    // Runs one script file. from_script is true when a script asked for it.
    void DefaultImport(const QString &script, bool from_script);

    // Scans the script folder for the script list (wired by the program).
    std::function<void()> FindScripts;

    // True when the command dispatch asked the program to end after start.
    bool TerminateRequested() const { return m_terminate; }

private:
    bool m_terminate = false;
};

extern TMainForm *MainForm;
