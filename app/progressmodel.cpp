#include "app/progressmodel.h"

#include "app/nestednode.h"
#include "app/runstatus.h"
#include "foundation/log4u.h"

#include <functional>

namespace {

const QString kSeparator = QStringLiteral(" - ");

QStandardItem *parentOrRoot(QStandardItemModel &tree, QStandardItem *item)
{
    return item && item->parent() ? item->parent() : tree.invisibleRootItem();
}

} // namespace

TProgressModel::TProgressModel(QObject *parent)
    : QObject(parent),
      m_headerTitle(QStringLiteral("Ansluter till Visma Administration"))
{}

TProgressModel::~TProgressModel() = default;

int TProgressModel::stateOf(const QStandardItem *item) { return item ? item->data(StateRole).toInt() : 0; }

const TLogItemFile *TProgressModel::fileRecord(const QModelIndex &index)
{
    return static_cast<const TLogItemFile *>(index.data(FileRole).value<void *>());
}

void TProgressModel::addEventItem(const QString &msg, bool nested)
{
    auto node = std::make_unique<TNestedNode>(msg, nested);
    node->setData(1, StateRole);
    node->setEditable(false);
    TNestedNode *raw = node.get();
    QStandardItem *parent = m_tree.invisibleRootItem();
    if (m_current)
        parent = m_current->nest ? m_current : parentOrRoot(m_tree, m_current);
    parent->appendRow(node.release());
    m_current = raw;
    m_newestItem = raw;
    AppLogger()->LogInfo(msg);
    emit itemAdded(raw->index());
    dropClosed();
}

void TProgressModel::CloseNestedEventItem()
{
    if (!m_current)
        return;
    QStandardItem *parent = m_current->parent();
    if (!parent) {
        m_current = nullptr;
        dropClosed();
        return;
    }
    // Closing a nested section returns to where it was opened; closing a
    // sibling returns to where the chain of siblings was started.
    QStandardItem *target = m_current->nest ? parent : parent->parent();
    m_current = target && target->type() == TNestedNode::SectionType ? static_cast<TNestedNode *>(target) : nullptr;
    dropClosed();
}

void TProgressModel::setKeepsLines(bool keep)
{
    m_keepLines = keep;
    dropClosed();
}

void TProgressModel::dropClosed()
{
    if (m_keepLines)
        return;
    // Whatever lies off the path from the top to the open section is closed:
    // it can never be current again.
    QStandardItem *keep = m_current;
    if (keep)
        keep->removeRows(0, keep->rowCount());
    QStandardItem *top = m_tree.invisibleRootItem();
    while (true) {
        QStandardItem *parent = keep ? parentOrRoot(m_tree, keep) : top;
        const int row = keep ? keep->row() : parent->rowCount();
        if (parent->rowCount() > row + 1)
            parent->removeRows(row + 1, parent->rowCount() - row - 1);
        if (row > 0)
            parent->removeRows(0, row);
        if (parent == top)
            break;
        keep = parent;
    }
    m_newestItem = m_current;
}

void TProgressModel::logReport(const QString &msg, int errcode)
{
    TAppLogger *log = AppLogger();
    switch (errcode) {
    case Information: log->LogInfo(msg); break;
    case Error: log->LogError(QLatin1Char(' ') + msg); break;
    case Warning: log->LogWarn(QLatin1Char(' ') + msg); break;
    case Verbose: log->LogExcessive(QLatin1Char(' ') + msg); break;
    case Debug: log->LogDebug(msg); break;
    default: break; // icon-only marks and unknown codes stay out of the log
    }
}

QStandardItem *TProgressModel::addLine(const QString &msg, int code)
{
    if (!m_keepLines)
        return nullptr;
    auto line = std::make_unique<QStandardItem>(msg);
    line->setData(code, StateRole);
    line->setEditable(false);
    QStandardItem *raw = line.get();
    QStandardItem *parent = m_current ? static_cast<QStandardItem *>(m_current) : m_tree.invisibleRootItem();
    parent->appendRow(line.release());
    m_newestItem = raw;
    emit itemAdded(raw->index());
    return raw;
}

// Marks the open section and every section above it for an error or a
// warning. An error mark is never replaced by a warning mark; the section's
// own text records the first error, or the warnings before any error.
void TProgressModel::mark(int code, const QString &msg)
{
    if (code == Error) {
        // Any level-2 report makes a command-line run end with its own code.
        RunStatus::markErrorsReported();
        ++m_errorCount;
    }
    if ((code != Error && code != Warning) || !m_current)
        return;
    if (stateOf(m_current) != Error) {
        m_current->setText(m_current->text() + kSeparator + msg);
        m_current->setData(code, StateRole);
    }
    for (QStandardItem *up = m_current->parent(); up; up = up->parent()) {
        if (code == Error || stateOf(up) != Error)
            up->setData(code, StateRole);
    }
}

void TProgressModel::showIndicator(int code)
{
    bool &shown = code == Error ? m_errors : m_warnings;
    if ((code == Error || code == Warning) && !shown) {
        shown = true;
        emit indicatorsChanged();
    }
}

void TProgressModel::reportError(const QString &msg, int errcode)
{
    logReport(msg, errcode);
    addLine(msg, errcode);
    showIndicator(errcode);
    mark(errcode, msg);
}

void TProgressModel::reportFilename(const QString &msg, int errcode, const QString &filename)
{
    AppLogger()->LogResource(QStringLiteral("  ") + msg);
    // The exports name each file they write here.
    RunStatus::countExported();
    // The file record serves only a line that is kept.
    if (QStandardItem *line = addLine(msg, errcode)) {
        extraItems.push_back(std::make_unique<TLogItemFile>(filename));
        line->setData(QVariant::fromValue(static_cast<void *>(extraItems.back().get())), FileRole);
    }
    showIndicator(errcode);
    mark(errcode, msg);
}

void TProgressModel::logOrderMessage(const QString &msg, int status)
{
    addLine(msg, status);
    mark(status, msg);
}

void TProgressModel::nextEvent(const QString &title, int imageIndex)
{
    m_idx = imageIndex;
    m_headerTitle = title;
    emit headerChanged();
}

void TProgressModel::setEventCount(int i)
{
    m_eventCount = i;
    m_position = 0;
    emit progressChanged();
}

void TProgressModel::stepIt()
{
    if (m_position < m_eventCount)
        ++m_position;
    emit progressChanged();
}

void TProgressModel::complete()
{
    m_position = m_eventCount;
    emit progressChanged();
}

void TProgressModel::Clear()
{
    m_current = nullptr;
    m_newestItem = nullptr;
    m_tree.clear();
    // The lines that referred to the file records are gone with the tree.
    extraItems.clear();
    m_errors = m_warnings = false;
    m_position = 0;
    emit indicatorsChanged();
    emit progressChanged();
}

QString TProgressModel::dump() const
{
    QString out;
    std::function<void(const QStandardItem *, int)> walk = [&](const QStandardItem *parent, int depth) {
        for (int r = 0; r < parent->rowCount(); ++r) {
            const QStandardItem *item = parent->child(r);
            out += QString(depth * 2, QLatin1Char(' ')) + item->text() + QStringLiteral(" [")
                + QString::number(stateOf(item)) + QStringLiteral("]\n");
            walk(item, depth + 1);
        }
    };
    walk(m_tree.invisibleRootItem(), 0);
    return out;
}
