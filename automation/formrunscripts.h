#pragma once
// The "Scripts" window: the script list of DMScripts in a grid that shows
// the script names, and "Kör", which runs the selected script through the
// main window's script runner. The main window docks it into its tab strip.
#include <QString>
#include <QWidget>
#include <functional>

class QAction;
class QPushButton;
class QTableView;
class DataSetModel;
class TDMScripts;

class TFormRunScripts : public QWidget {
    Q_OBJECT
public:
    // Shows the list of `scripts` (DMScripts when null).
    explicit TFormRunScripts(QWidget *owner = nullptr, TDMScripts *scripts = nullptr);
    ~TFormRunScripts() override;

    // Runs the selected script; a file that is gone since the list was made
    // is reported and nothing runs.
    void RunExecute();

    // Runs a script file; by default the main window's RunScript (not a
    // command-line start). Replaceable for tests.
    std::function<void(const QString &file)> RunScript;

    QAction *Run = nullptr;
    QPushButton *RunButton = nullptr;
    QTableView *DBLScripts = nullptr;

private:
    TDMScripts *m_scripts;
    DataSetModel *m_model = nullptr;
};
