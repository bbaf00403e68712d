#pragma once
// "Inställningar": the dialog in which every setting is edited, a tree of
// pages on the left and the page area on the right. The pages edit the
// main data module's settings tables in place; OK writes them (running
// numbers included), Cancel puts every settings table back as it was when
// the dialog opened, also what a page posted at once.
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TClientDataSet;

// What every settings table held at one moment, and putting it back.
class TSettingsSnapshot {
public:
    // The settings tables of the main data module and the rule tables.
    static std::vector<TClientDataSet *> SettingsTables();
    explicit TSettingsSnapshot(std::vector<TClientDataSet *> tables);
    ~TSettingsSnapshot();
    // Cancels pending edits and puts back every row of every table.
    void Restore();
    // Whether the table's rows differ from what it held (pending edits included).
    bool Changed(const TClientDataSet *table) const;

private:
    struct Entry;
    std::vector<std::unique_ptr<Entry>> m_entries;
};

class TFormSettings : public QDialog {
    Q_OBJECT
public:
    explicit TFormSettings(QWidget *owner = nullptr);
    ~TFormSettings() override;

    // The page of the "Scripter" node (set by the program); null: a page
    // saying the script pages are not part of this build.
    static std::function<QWidget *(QWidget *)> &ScripterPageFactory();
    // Runs the dialog modally and gives its result (tests drive it here);
    // empty: the dialog's own loop, or Rejected without a display.
    static std::function<int(TFormSettings &)> &ExecHook();

    void BuildPages();
    // Docks the page and adds its node (below the group node, made when missing).
    void AddPage(const QString &group, QWidget *page);
    QTreeWidgetItem *FindNodeByText(const QString &text) const;
    // Shows the page of the selected node and hides every other one.
    void TreeView1Click();
    // Selects the node with that text (and shows its page).
    bool SelectNode(const QString &text);

    const std::vector<QWidget *> &Forms() const { return m_forms; }
    QTreeWidget *TreeView1 = nullptr;
    QWidget *ScrollBox1 = nullptr;
    QPushButton *OkButton = nullptr;
    QPushButton *CancelButton = nullptr;
    QStatusBar *StatusBar1 = nullptr;

private:
    std::vector<QWidget *> m_forms;
};

// The main window's settings action: the dialog, modally. True when closed
// with OK and written: the settings, the running numbers, the rule files
// and the rule folders as one change (a plan recorded before the first of
// them is touched, settled by the next start should the program die
// half-way). False after Cancel, or when OK could not be written: every
// table restored, the files and folders as they were, the failure said once.
bool ShowSettingsDialog(QWidget *owner);
