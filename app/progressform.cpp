#include "app/progressform.h"

#include "app/appicons.h"
#include "foundation/shellhelper.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QShowEvent>
#include <QTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <map>

TProgressForm *ProgressForm = nullptr;

namespace {

// Shows each item's state code as its icon.
class StateIconProxy : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex &index, int role) const override
    {
        // A long line can be read whole in its tooltip.
        if (role == Qt::ToolTipRole)
            return QIdentityProxyModel::data(index, Qt::DisplayRole);
        if (role != Qt::DecorationRole)
            return QIdentityProxyModel::data(index, role);
        const int code = QIdentityProxyModel::data(index, TProgressModel::StateRole).toInt();
        auto it = m_icons.find(code);
        if (it == m_icons.end())
            it = m_icons.emplace(code, TAppIcons::stateIcon(code)).first;
        return it->second.isNull() ? QVariant() : QVariant(it->second);
    }

private:
    mutable std::map<int, QIcon> m_icons;
};

// A state picture's place; the picture is drawn when the window is first
// shown.
QLabel *iconLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(16, 16);
    return label;
}

} // namespace

TProgressForm::TProgressForm(QWidget *owner) : QWidget(owner)
{
    ProgressForm = this;
    setObjectName(QStringLiteral("ProgressForm"));
    setWindowTitle(QStringLiteral("Händelseförlopp"));
    OpenExplorer = [](const QString &file) { TShellHelper::OpenExplorer(file); };

    auto *layout = new QVBoxLayout(this);

    auto *header = new QHBoxLayout;
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(24, 24);
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    QFont bold = Label2->font();
    bold.setBold(true);
    Label2->setFont(bold);
    header->addWidget(Image1);
    header->addWidget(Label2, 1);
    layout->addLayout(header);

    Statustree = new QTreeView(this);
    Statustree->setObjectName(QStringLiteral("Statustree"));
    Statustree->setHeaderHidden(true);
    Statustree->setIndentation(27);
    Statustree->setUniformRowHeights(true);
    Statustree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The tree takes the model's lines when the window is first shown: a
    // window that is never shown (a command-line run) keeps no view of them
    // up to date.
    m_view = new StateIconProxy(this);
    Statustree->setModel(m_view);
    layout->addWidget(Statustree, 1);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    layout->addWidget(ProgressBar1);

    auto *footer = new QHBoxLayout;
    WarningImage = iconLabel(this);
    WarningLabel = new QLabel(QStringLiteral("Det finns varningar"), this);
    ImageErrors = iconLabel(this);
    LabelErrors = new QLabel(QStringLiteral("Det finns fel"), this);
    btnCancel = new QPushButton(QStringLiteral("Avbryt"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setEnabled(false);
    CloseButton = new QPushButton(QStringLiteral("&Stäng"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setEnabled(false);
    footer->addWidget(WarningImage);
    footer->addWidget(WarningLabel);
    footer->addSpacing(12);
    footer->addWidget(ImageErrors);
    footer->addWidget(LabelErrors);
    footer->addStretch(1);
    footer->addWidget(btnCancel);
    footer->addWidget(CloseButton);
    layout->addLayout(footer);

    connect(CloseButton, &QPushButton::clicked, this, &TProgressForm::CloseButtonClick);
    connect(btnCancel, &QPushButton::clicked, this, &TProgressForm::btnCancelClick);
    connect(Statustree, &QTreeView::doubleClicked, this, [this] { StatustreeDblClick(); });
    connect(&m_model, &TProgressModel::indicatorsChanged, this, &TProgressForm::updateIndicators);
    connect(&m_model, &TProgressModel::headerChanged, this, &TProgressForm::updateHeader);
    // The bar repaints itself at once on every new value: it too waits for
    // the next repaint of the window.
    connect(&m_model, &TProgressModel::progressChanged, this, [this] {
        if (isVisible() && ProgressBar1->updatesEnabled())
            ProgressBar1->setUpdatesEnabled(false);
        updateProgress();
        if (!m_flushTimer.isActive())
            m_flushTimer.start();
    });
    // The newest item is brought into view when the window next repaints,
    // not once per line.
    // Between repaints the tree takes no update requests at all.
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(RepaintIntervalMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &TProgressForm::flush);
    connect(&m_model, &TProgressModel::itemAdded, this, [this](const QModelIndex &index) {
        if (!m_view->sourceModel())
            return;
        m_newest = QPersistentModelIndex(index);
        if (isVisible() && Statustree->updatesEnabled())
            Statustree->setUpdatesEnabled(false);
        if (!m_flushTimer.isActive())
            m_flushTimer.start();
    });

    FormCreate();
}

TProgressForm::~TProgressForm()
{
    if (ProgressForm == this)
        ProgressForm = nullptr;
}

void TProgressForm::FormCreate()
{
    updateHeader();
    updateIndicators();
    updateProgress();
}

void TProgressForm::processPendingEvents()
{
    // A run reports far faster than anyone reads: the tree is laid out and
    // painted a few times a second, whatever the rate of lines.
    if (m_sinceEvents.isValid() && m_sinceEvents.elapsed() < RepaintIntervalMs)
        return;
    flush();
    QCoreApplication::processEvents();
    m_sinceEvents.start();
}

void TProgressForm::flush()
{
    m_flushTimer.stop();
    showNewest();
    if (!Statustree->updatesEnabled())
        Statustree->setUpdatesEnabled(true);
    if (!ProgressBar1->updatesEnabled())
        ProgressBar1->setUpdatesEnabled(true);
}

void TProgressForm::showNewest()
{
    if (!m_newest.isValid())
        return;
    if (!isVisible() || !m_view->sourceModel()) {
        m_newest = QPersistentModelIndex();
        return;
    }
    const QModelIndex shown = m_view->mapFromSource(m_newest);
    m_newest = QPersistentModelIndex();
    Statustree->expand(shown.parent());
    Statustree->scrollTo(shown);
}

void TProgressForm::showEvent(QShowEvent *event)
{
    // Drawing the pictures loads the font database: a window that is never
    // shown (a command-line run) does without them.
    if (WarningImage->pixmap().isNull()) {
        WarningImage->setPixmap(TAppIcons::stateIcon(TProgressModel::Warning).pixmap(16, 16));
        ImageErrors->setPixmap(TAppIcons::stateIcon(TProgressModel::Error).pixmap(16, 16));
    }
    // Shown after all: from now on its lines are kept for the view, and the
    // header shows where the run is.
    const bool rebuilt = !m_model.keepsLines();
    m_model.setKeepsLines(true);
    updateHeader();
    const bool attached = !m_view->sourceModel();
    if (attached)
        m_view->setSourceModel(m_model.tree());
    if (attached || rebuilt) {
        if (const QStandardItem *newest = m_model.newestItem())
            m_newest = QPersistentModelIndex(newest->index());
    }
    QWidget::showEvent(event);
    flush();
}

void TProgressForm::updateIndicators()
{
    WarningImage->setVisible(m_model.warningsShown());
    WarningLabel->setVisible(m_model.warningsShown());
    ImageErrors->setVisible(m_model.errorsShown());
    LabelErrors->setVisible(m_model.errorsShown());
}

void TProgressForm::updateHeader()
{
    // A window nobody will show takes its header when it is shown after all.
    if (!m_model.keepsLines())
        return;
    Image1->setPixmap(TAppIcons::headerImage(m_model.idx()));
    Label2->setText(m_model.headerTitle());
}

void TProgressForm::updateProgress()
{
    ProgressBar1->setMaximum(m_model.eventCount());
    ProgressBar1->setValue(m_model.position());
}

void TProgressForm::addEventItem(const QString &msg, bool nested)
{
    m_model.addEventItem(msg, nested);
    processPendingEvents();
}

void TProgressForm::CloseNestedEventItem() { m_model.CloseNestedEventItem(); }

void TProgressForm::nextEvent(const QString &title, int imageIndex)
{
    m_model.nextEvent(title, imageIndex);
    processPendingEvents();
}

void TProgressForm::setEventCount(int i)
{
    m_model.setEventCount(i);
    processPendingEvents();
}

void TProgressForm::reportError(const QString &msg, int errcode)
{
    m_model.reportError(msg, errcode);
    processPendingEvents();
}

void TProgressForm::reportFilename(const QString &msg, int errcode, const QString &filename)
{
    m_model.reportFilename(msg, errcode, filename);
    processPendingEvents();
}

void TProgressForm::logOrderMessage(const QString &msg, int status)
{
    m_model.logOrderMessage(msg, status);
    processPendingEvents();
}

void TProgressForm::Clear()
{
    m_model.Clear();
    processPendingEvents();
}

void TProgressForm::StepIt() { m_model.stepIt(); }

void TProgressForm::Complete() { m_model.complete(); }

void TProgressForm::CloseButtonClick() { close(); }

void TProgressForm::btnCancelClick()
{
    if (SetCancelling)
        SetCancelling(true);
}

bool TProgressForm::StatustreeDblClick()
{
    const QModelIndex index = m_view->mapToSource(Statustree->currentIndex());
    const TLogItemFile *record = TProgressModel::fileRecord(index);
    if (!record || !QFileInfo::exists(record->FFilename) || !OpenExplorer)
        return false;
    OpenExplorer(record->FFilename);
    return true;
}

void TProgressForm::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    emit FormClose(this);
}
