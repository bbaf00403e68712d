/*
 * Shows the script table as a one-column list and runs the chosen script. Selecting a row moves
 * the table's current record, and RunExecute reads the file path from that record, not from the
 * grid. The button and the action both end in RunExecute, which hands the path to the replaceable
 * RunScript function.
 */
#include "automation/formrunscripts.h"

#include "app/mainform.h"
#include "automation/dmscripts.h"
#include "platform/ui/messagedlgsv.h"
#include "platform/dataset/datasetmodel.h"
#include "platform/dataset/field.h"

#include <QAction>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

// Without a given table DMScripts is used as it is now. If that is null too, the grid gets no
// model and RunExecute does nothing.
TFormRunScripts::TFormRunScripts(QWidget *owner, TDMScripts *scripts)
    : QWidget(owner),
      m_scripts(scripts ? scripts : DMScripts)
{
    setObjectName(QStringLiteral("FormRunScripts"));
    setWindowTitle(QStringLiteral("Scripts"));
    setWindowFlags(windowFlags() | Qt::Tool);
    resize(266, 541);

    Run = new QAction(QStringLiteral("Kör"), this);
    connect(Run, &QAction::triggered, this, [this] { RunExecute(); });
    // MainForm is looked up at each run, so it may be created after this window; while it is null
    // a run does nothing.
    RunScript = [](const QString &file) {
        if (MainForm)
            MainForm->RunScript(file, false);
    };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    RunButton = new QPushButton(Run->text(), this);
    connect(RunButton, &QPushButton::clicked, Run, &QAction::trigger);
    layout->addWidget(RunButton);

    DBLScripts = new QTableView(this);
    DBLScripts->setObjectName(QStringLiteral("DBLScripts"));
    DBLScripts->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBLScripts->setSelectionMode(QAbstractItemView::SingleSelection);
    DBLScripts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBLScripts->verticalHeader()->hide();
    DBLScripts->verticalHeader()->setDefaultSectionSize(DBLScripts->fontMetrics().height() + 6);
    DBLScripts->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(DBLScripts, 1);
    if (m_scripts) {
        m_model = new DataSetModel(&m_scripts->DSScripts, this);
        // Must come before selectionModel() is used below, because setting a model gives the view
        // a new selection model to connect to.
        DBLScripts->setModel(m_model);
        // Only the name shows, as "Script".
        for (int c = 0; c < m_model->columnCount(); ++c) {
            TField *f = m_model->fieldAt(c);
            const bool name = f && f->FieldName().compare(QLatin1String("SCRIPT_NAME"), Qt::CaseInsensitive) == 0;
            // The path column is only hidden; RunExecute still reads it from the table.
            DBLScripts->setColumnHidden(c, !name);
            if (name)
                DBLScripts->setColumnWidth(c, 220);
        }
        // The grid's row is the table's current record, both ways.
        connect(DBLScripts->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex &current) {
                    if (current.isValid())
                        m_model->setCurrentRow(current.row());
                });
    }
}

TFormRunScripts::~TFormRunScripts() = default;

void TFormRunScripts::RunExecute()
{
    if (!m_scripts)
        return;
    TClientDataSet &list = m_scripts->CDSScripts;
    // An empty list has no current record to take a path from.
    if (!list.Active() || list.IsEmpty())
        return;
    const QString file = list.FieldByName(QStringLiteral("SCRIPT_FILENAME"))->AsString();
    // The row may be older than the folder's present content, so the file is looked for again just
    // before the run.
    if (!QFileInfo(file).isFile()) {
        MessageDlgSv(QStringLiteral("Filen finns inte längre: ") + file, ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
        return;
    }
    if (RunScript)
        RunScript(file);
}
