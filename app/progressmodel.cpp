#include "app/progressmodel.h"

#include "app/nestednode.h"
#include "app/runstatus.h"
#include "foundation/log4u.h"

#include <algorithm>
#include <functional>

namespace {

const QString kSeparator = QStringLiteral(" - ");

QStandardItem *parentOrRoot(QStandardItemModel &tree, QStandardItem *item)
{
    return item && item->parent() ? item->parent() : tree.invisibleRootItem();
}

int itemsIn(const QStandardItem *item)
{
    int n = 1;
    for (int r = 0; r < item->rowCount(); ++r)
        n += itemsIn(item->child(r));
    return n;
}

void filesIn(const QStandardItem *item, std::vector<const void *> &files)
{
    if (const void *file = item->data(TProgressModel::FileRole).value<void *>())
        files.push_back(file);
    for (int r = 0; r < item->rowCount(); ++r)
        filesIn(item->child(r), files);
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
    if (!m_keepLines) {
        // A section opened beside the open one closes it.
        if (!m_open.empty() && !m_open.back().nest)
            m_open.pop_back();
        m_open.push_back({msg, nested, Information});
        m_treeBuilt = false;
        AppLogger()->LogInfo(msg);
        return;
    }
    auto node = std::make_unique<TNestedNode>(msg, nested);
    node->setData(1, StateRole);
    node->setEditable(false);
    TNestedNode *raw = node.get();
    QStandardItem *parent = m_tree.invisibleRootItem();
    if (m_current)
        parent = m_current->nest ? m_current : parentOrRoot(m_tree, m_current);
    parent->appendRow(node.release());
    ++m_itemCount;
    m_current = raw;
    m_newestItem = raw;
    AppLogger()->LogInfo(msg);
    emit itemAdded(raw->index());
    trim();
}

void TProgressModel::CloseNestedEventItem()
{
    if (!m_keepLines) {
        if (m_open.empty())
            return;
        // Back to where it was opened, or to where its chain of siblings was
        // started; a top-level section leaves nothing open.
        const size_t closed = m_open.back().nest ? 1 : 2;
        m_open.resize(m_open.size() - std::min(closed, m_open.size()));
        m_treeBuilt = false;
        return;
    }
    if (!m_current)
        return;
    QStandardItem *parent = m_current->parent();
    if (!parent) {
        m_current = nullptr;
        return;
    }
    // Closing a nested section returns to where it was opened; closing a
    // sibling returns to where the chain of siblings was started.
    QStandardItem *target = m_current->nest ? parent : parent->parent();
    m_current = target && target->type() == TNestedNode::SectionType ? static_cast<TNestedNode *>(target) : nullptr;
}

void TProgressModel::setKeepsLines(bool keep)
{
    if (keep == m_keepLines)
        return;
    if (keep) {
        syncTree();
        m_keepLines = true;
        m_itemCount = int(m_open.size());
        m_open.clear();
        trim();
        return;
    }
    // The open sections leave the tree, which keeps them alone.
    m_open.clear();
    for (const QStandardItem *s = m_current; s; s = s->parent())
        m_open.insert(m_open.begin(), {s->text(), static_cast<const TNestedNode *>(s)->nest, stateOf(s)});
    m_keepLines = false;
    buildTree();
}

void TProgressModel::setItemLimit(int limit)
{
    m_itemLimit = limit;
    trim();
}

void TProgressModel::dropRow(QStandardItem *parent, int row)
{
    const QStandardItem *item = parent->child(row);
    const int n = itemsIn(item);
    std::vector<const void *> files;
    filesIn(item, files);
    parent->removeRow(row);
    m_itemCount -= n;
    m_dropped += n;
    // The file records of the lines that went go with them.
    if (!files.empty())
        extraItems.erase(std::remove_if(extraItems.begin(), extraItems.end(),
                                        [&](const std::unique_ptr<TLogItemFile> &f) {
                                            return std::find(files.begin(), files.end(), f.get()) != files.end();
                                        }),
                         extraItems.end());
}

void TProgressModel::trim()
{
    if (!m_keepLines || m_itemLimit <= 0 || m_itemCount <= m_itemLimit)
        return;
    // Down to nine tenths of the limit, so that a long run trims now and
    // then rather than at every line.
    const int target = m_itemLimit - std::max(1, m_itemLimit / 10);
    std::vector<QStandardItem *> path;
    for (QStandardItem *s = m_current; s; s = s->parent())
        path.insert(path.begin(), s);
    QStandardItem *parent = m_tree.invisibleRootItem();
    for (size_t depth = 0; parent && m_itemCount > target; ++depth) {
        // Off the open path, the oldest first: a closed section goes whole.
        const QStandardItem *open = depth < path.size() ? path[depth] : nullptr;
        const int first = parent == m_tree.invisibleRootItem() && m_notice ? 1 : 0;
        while (m_itemCount > target && parent->rowCount() > first && parent->child(first) != open
               && parent->child(first) != m_newestItem)
            dropRow(parent, first);
        parent = open ? const_cast<QStandardItem *>(open) : nullptr;
    }
    const QString text = QStringLiteral("%1 äldre rader visas inte längre här; loggen har dem alla.").arg(m_dropped);
    if (!m_notice) {
        auto notice = std::make_unique<QStandardItem>(text);
        notice->setData(Information, StateRole);
        notice->setEditable(false);
        m_notice = notice.get();
        m_tree.invisibleRootItem()->insertRow(0, notice.release());
        ++m_itemCount;
    } else {
        m_notice->setText(text);
    }
}

void TProgressModel::buildTree()
{
    m_tree.clear();
    // Only lines held file records; none of them is left.
    extraItems.clear();
    m_notice = nullptr;
    QStandardItem *parent = m_tree.invisibleRootItem();
    m_current = nullptr;
    for (const Open &o : m_open) {
        auto node = std::make_unique<TNestedNode>(o.text, o.nest);
        node->setData(o.state, StateRole);
        node->setEditable(false);
        m_current = node.get();
        parent->appendRow(node.release());
        parent = m_current;
    }
    m_newestItem = m_current;
    m_treeBuilt = true;
}

// The tree is a view of the open sections: building it changes nothing a
// caller could tell.
void TProgressModel::syncTree() const
{
    if (!m_keepLines && !m_treeBuilt)
        const_cast<TProgressModel *>(this)->buildTree();
}

QStandardItemModel *TProgressModel::tree()
{
    syncTree();
    return &m_tree;
}

const QStandardItemModel *TProgressModel::tree() const
{
    syncTree();
    return &m_tree;
}

TNestedNode *TProgressModel::currentItem() const
{
    syncTree();
    return m_current;
}

const QStandardItem *TProgressModel::newestItem() const
{
    syncTree();
    return m_newestItem;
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
    ++m_itemCount;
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
    if (code != Error && code != Warning)
        return;
    // The open section takes the report into its text unless an error is
    // there already; the sections above it take its state, where a warning
    // leaves an error standing.
    const auto takesText = [](int state) { return state != Error; };
    const auto raises = [code](int state) { return code == Error || state != Error; };
    if (!m_keepLines) {
        if (m_open.empty())
            return;
        Open &current = m_open.back();
        if (takesText(current.state)) {
            current.text += kSeparator + msg;
            current.state = code;
        }
        for (auto up = std::next(m_open.rbegin()); up != m_open.rend(); ++up)
            if (raises(up->state))
                up->state = code;
        m_treeBuilt = false;
        return;
    }
    if (!m_current)
        return;
    if (takesText(stateOf(m_current))) {
        m_current->setText(m_current->text() + kSeparator + msg);
        m_current->setData(code, StateRole);
    }
    for (QStandardItem *up = m_current->parent(); up; up = up->parent()) {
        if (raises(stateOf(up)))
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
    trim();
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
    trim();
}

void TProgressModel::logOrderMessage(const QString &msg, int status)
{
    addLine(msg, status);
    mark(status, msg);
    trim();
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
    m_notice = nullptr;
    m_itemCount = 0;
    m_dropped = 0;
    m_tree.clear();
    m_open.clear();
    m_treeBuilt = true;
    // The lines that referred to the file records are gone with the tree.
    extraItems.clear();
    m_errors = m_warnings = false;
    m_position = 0;
    emit indicatorsChanged();
    emit progressChanged();
}

QString TProgressModel::dump() const
{
    syncTree();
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
