#pragma once
// The logic of the progress window, free of widgets: the event tree of one
// run (sections and report lines with their state codes), the marks that
// errors and warnings leave on the sections above them, the footer
// indicators, the phase header and the step counter. Reports also go to the
// application log at the level their code gives.
#include "app/logitemfile.h"

#include <QObject>
#include <QStandardItemModel>
#include <memory>
#include <vector>

class TNestedNode;

class TProgressModel : public QObject {
    Q_OBJECT
public:
    // Line codes of reportError: also the state icon index of a line.
    enum Code {
        Information = 1,
        Error = 2,
        Warning = 3,
        Changed = 4,
        Verbose = 8,
        Debug = 9,
    };
    // Item data roles of the tree.
    enum Role {
        StateRole = Qt::UserRole + 1, // int: the state icon index
        FileRole,                     // TLogItemFile* of a file line (as void*)
    };

    explicit TProgressModel(QObject *parent = nullptr);
    ~TProgressModel() override;

    // The tree, for views.
    QStandardItemModel *tree();
    const QStandardItemModel *tree() const;
    // The open section; null when there is none.
    TNestedNode *currentItem() const;
    // The item added last (an event or a line); null after Clear.
    const QStandardItem *newestItem() const;

    void addEventItem(const QString &msg, bool nested);
    void CloseNestedEventItem();
    void reportError(const QString &msg, int errcode);
    void reportFilename(const QString &msg, int errcode, const QString &filename);
    void logOrderMessage(const QString &msg, int status);
    void nextEvent(const QString &title, int imageIndex);
    void setEventCount(int i);
    // One step of the counter (the callers' step after each step of a run).
    void stepIt();
    // The counter at its end: the run is over.
    void complete();
    // Empties the model for a new run.
    void Clear();
    // A model nobody will show (the window of a command-line run, which the
    // program ends after its script) keeps only its open sections: each
    // report is logged, counted and marks the open sections as always, then
    // let go, and so is a section once it is closed or followed by a sibling;
    // a run of many documents holds nothing of each. Clear keeps the setting;
    // a model keeps every line unless told otherwise. Such a model keeps its
    // open sections outside the tree, which it builds from them only when
    // asked for the tree or its items; it announces no item (itemAdded).
    void setKeepsLines(bool keep);
    bool keepsLines() const { return m_keepLines; }
    // A model that keeps its lines keeps at most this many items (0: no
    // bound): past it the oldest closed sections and lines go, whole, and a
    // first line says how many the window no longer shows (the log has
    // them). The open sections and the newest lines always stay; so do the
    // marks and the indicators.
    void setItemLimit(int limit);
    int itemLimit() const { return m_itemLimit; }
    // The items the tree holds now, and how many were let go since Clear.
    int itemCount() const { return m_keepLines ? m_itemCount : int(m_open.size()); }
    int droppedCount() const { return m_dropped; }
    static constexpr int DefaultItemLimit = 20000;

    bool errorsShown() const { return m_errors; }
    // How many errors (level 2) have been reported since the start.
    int errorCount() const { return m_errorCount; }
    bool warningsShown() const { return m_warnings; }
    QString headerTitle() const { return m_headerTitle; }
    int idx() const { return m_idx; }
    int eventCount() const { return m_eventCount; }
    int position() const { return m_position; }

    // The file record of a line; null for other lines.
    static const TLogItemFile *fileRecord(const QModelIndex &index);
    static int stateOf(const QStandardItem *item);

    // The text of the tree, one item per line indented by two blanks per
    // level, followed by " [state]" (diagnostics and tests).
    QString dump() const;

signals:
    void indicatorsChanged();
    void headerChanged();
    void progressChanged();
    // A section was opened or a line added (views scroll to it).
    void itemAdded(const QModelIndex &index);

private:
    QStandardItem *addLine(const QString &msg, int code);
    void mark(int code, const QString &msg);
    void showIndicator(int code);
    static void logReport(const QString &msg, int errcode);
    // With keepsLines: the oldest closed items past the limit.
    void trim();
    // Removes row `row` of parent with all it holds; counts it.
    void dropRow(QStandardItem *parent, int row);
    // Without keepsLines: the tree made to hold the open sections, and no more.
    void buildTree();
    void syncTree() const;

    QStandardItemModel m_tree;
    TNestedNode *m_current = nullptr;
    QStandardItem *m_newestItem = nullptr;
    std::vector<std::unique_ptr<TLogItemFile>> extraItems;
    bool m_errors = false;
    int m_errorCount = 0;
    bool m_warnings = false;
    QString m_headerTitle;
    int m_idx = -1;
    int m_eventCount = 100;
    int m_position = 0;
    bool m_keepLines = true;
    int m_itemLimit = DefaultItemLimit;
    int m_itemCount = 0;
    int m_dropped = 0;
    // The first line that says what was let go; null until then.
    QStandardItem *m_notice = nullptr;
    // Without keepsLines: the open sections, outermost first, and whether
    // the tree still shows them.
    struct Open {
        QString text;
        bool nest;
        int state;
    };
    std::vector<Open> m_open;
    bool m_treeBuilt = true;
};
