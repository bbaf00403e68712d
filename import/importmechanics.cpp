#include "import/importmechanics.h"
#include "app/settingvalue.h"

#include "app/progresssink.h"
#include "erp/adkdataset.h"
#include "erp/adklib.h"
#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "foundation/xmlnodehelper.h"
#include "import/keytable.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/dataseterrors.h"
#include "platform/sql/adoquery.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/convert.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"
#include "platform/xml/xmldocument.h"
#include "platform/xml/xmlrecordfile.h"

#include <QHash>
#include <QScopeGuard>
#include <QVarLengthArray>
#include <algorithm>
#include <deque>
#include <exception>
#include <unordered_map>

namespace importframe {

// ---- Sections ----------------------------------------------------------

xml::XmlNode Section(const xml::XmlDocument &doc, const QString &name)
{
    const xml::XmlNode root = doc.documentElement();
    if (root.isNull())
        return {};
    return root.firstChildElement(name);
}

namespace {

// The record files whose sections are read from the file.
std::vector<std::weak_ptr<xml::XmlRecordFile>> &recordFiles()
{
    static std::vector<std::weak_ptr<xml::XmlRecordFile>> files;
    return files;
}

std::shared_ptr<xml::XmlRecordFile> recordFileOf(const xml::XmlNode &parent)
{
    std::vector<std::weak_ptr<xml::XmlRecordFile>> &files = recordFiles();
    for (auto it = files.begin(); it != files.end();) {
        std::shared_ptr<xml::XmlRecordFile> file = it->lock();
        if (!file) {
            it = files.erase(it);
            continue;
        }
        if (file->holds(parent))
            return file;
        ++it;
    }
    return {};
}

// One walk of a section read from its file: the child it is at, and those
// read ahead of it (ChildAt). Each leaves the section when the walk is past it.
struct SectionWalk {
    xml::XmlNode section;
    std::unique_ptr<xml::XmlRecordFile::Records> records;
    int index = -1; // the child the walk is at
    xml::XmlNode current;
    std::deque<std::pair<int, xml::XmlNode>> ahead;
    bool atEnd = false;

    SectionWalk(const xml::XmlNode &s, std::unique_ptr<xml::XmlRecordFile::Records> r)
        : section(s),
          records(std::move(r))
    {}
    ~SectionWalk()
    {
        leave(current);
        for (auto &[i, node] : ahead)
            leave(node);
    }
    SectionWalk(const SectionWalk &) = delete;
    SectionWalk &operator=(const SectionWalk &) = delete;

    void leave(xml::XmlNode &node)
    {
        if (node.isNull())
            return;
        try {
            // With this handle: a record nothing else holds is freed at once.
            section.removeChild(std::move(node));
        } catch (...) {
            // Not in the section any more: nothing to take out.
        }
        node = xml::XmlNode();
    }
    // At least n children read ahead, unless the section ends first.
    bool fill(size_t n)
    {
        while (ahead.size() < n && !atEnd) {
            xml::XmlNode child;
            int i = 0;
            if (records->next(child, i))
                ahead.emplace_back(i, std::move(child));
            else
                atEnd = true;
        }
        return ahead.size() >= n;
    }
    bool advance()
    {
        leave(current);
        if (!fill(1))
            return false;
        index = ahead.front().first;
        current = std::move(ahead.front().second);
        ahead.pop_front();
        return true;
    }
};

std::vector<SectionWalk *> &activeWalks()
{
    static std::vector<SectionWalk *> walks;
    return walks;
}

void walkChildren(const xml::XmlNode &parent, bool elementsOnly,
                  const std::function<bool(const xml::XmlNode &, int)> &fn)
{
    if (parent.isNull())
        return;
    if (const std::shared_ptr<xml::XmlRecordFile> file = recordFileOf(parent)) {
        if ((elementsOnly ? file->elementCount(parent) : file->childCount(parent)) <= 0)
            return;
        SectionWalk walk(parent, file->records(parent));
        activeWalks().push_back(&walk);
        const auto done = qScopeGuard([&walk] {
            std::vector<SectionWalk *> &walks = activeWalks();
            walks.erase(std::find(walks.begin(), walks.end(), &walk));
        });
        while (walk.advance()) {
            if (elementsOnly && !walk.current.isElement())
                continue;
            if (!fn(walk.current, walk.index))
                return;
        }
        return;
    }
    parent.forEachChild(fn, elementsOnly);
}

} // namespace

void ReadSectionsFrom(const std::shared_ptr<xml::XmlRecordFile> &file)
{
    if (file)
        recordFiles().push_back(file);
}

void ForEachChild(const xml::XmlNode &parent, const std::function<bool(const xml::XmlNode &, int)> &fn)
{
    walkChildren(parent, true, fn);
}

void ReadEachChild(const xml::XmlNode &parent, const std::function<bool(const xml::XmlNode &, int)> &fn)
{
    const std::shared_ptr<xml::XmlRecordFile> file = parent.isNull() ? nullptr : recordFileOf(parent);
    if (!file) {
        walkChildren(parent, true, fn);
        return;
    }
    if (file->elementCount(parent) <= 0)
        return;
    file->scan(parent, [&](const xml::XmlNode &child, int index) { return !child.isElement() || fn(child, index); });
}

void ForEachNode(const xml::XmlNode &parent, const std::function<bool(const xml::XmlNode &, int)> &fn)
{
    walkChildren(parent, false, fn);
}

int ChildCount(const xml::XmlNode &parent)
{
    if (const std::shared_ptr<xml::XmlRecordFile> file = recordFileOf(parent))
        return file->childCount(parent);
    return parent.childCount();
}

xml::XmlNode ChildAt(const xml::XmlNode &parent, int index)
{
    if (index < 0)
        return {};
    const std::shared_ptr<xml::XmlRecordFile> file = recordFileOf(parent);
    if (!file)
        return parent.child(index);
    // The outermost walk of the section that has not passed the child.
    for (SectionWalk *walk : activeWalks()) {
        if (walk->section != parent || walk->index < 0 || walk->index > index)
            continue;
        if (walk->index == index)
            return walk->current;
        const size_t ahead = size_t(index - walk->index);
        if (!walk->fill(ahead))
            return {};
        return walk->ahead[ahead - 1].second;
    }
    // No walk is under way: the child is read by itself.
    xml::XmlNode found;
    ForEachNode(parent, [&](const xml::XmlNode &child, int i) {
        if (i == index)
            found = child;
        return i < index;
    });
    return found;
}

QString TrimmedAttribute(const xml::XmlNode &node, const QString &name) { return node.attribute(name).trimmed(); }

// ---- Existence options ---------------------------------------------------

QString invalidOptionText() { return QStringLiteral("Ogiltligt alternativ"); }

TExistDecision DecideExistence(bool found, int onExist, int onDoesNotExist, const QString &existsMessage,
                               const QString &doesNotExistMessage)
{
    const int option = found ? onExist : onDoesNotExist;
    switch (option) {
    case 0: return TExistDecision::Proceed;
    case 1: return TExistDecision::Skip;
    case 2: throw Exception(found ? existsMessage : doesNotExistMessage);
    default: throw Exception(invalidOptionText());
    }
}

void ReportPassedOver(TProgressSink &progress, const QString &word, const QString &key, const QString &number,
                      bool exists)
{
    const QString keyText = key.isEmpty() ? QString() : QStringLiteral(" (nyckel [%1])").arg(win::escapedControls(key));
    const QString numberText = number.trimmed().isEmpty() ? QString() : QLatin1Char(' ') + number.trimmed();
    progress.reportError(
        exists ? QStringLiteral("%1%2%3 finns redan i Visma och hoppas över; filen ändrade den inte")
                     .arg(word, numberText, keyText)
               : QStringLiteral("%1%2%3 finns inte i Visma och hoppas över; inställningarna lägger inte upp den")
                     .arg(word, numberText, keyText),
        level::Info);
}

// ---- Finders -------------------------------------------------------------

void DefaultParameters(sql::TParameters &params, const QString &key)
{
    for (int i = 0; i < params.Count(); ++i)
        params[i].Value = QVariant();
    if (params.Count() == 0)
        return;
    sql::TParameter &first = params[0];
    if (first.DataType == sql::TFieldType::Integer || first.DataType == sql::TFieldType::LargeInt) {
        bool ok = false;
        const qlonglong n = key.trimmed().toLongLong(&ok);
        if (!ok)
            throw Exception(QStringLiteral("'%1' är inte ett giltigt heltal").arg(key));
        first.Value = n;
    } else {
        first.Value = key;
    }
}

int ErpTextLength(TAdkDataSet &ds, int index)
{
    // A field's length is the catalogue's: asked once per table and field.
    static QHash<qint64, int> lengths;
    const int table = ds.GetAdkTableIndex(atIngen);
    const qint64 id = (qint64(table) << 32) | quint32(index);
    if (const auto known = lengths.constFind(id); known != lengths.cend())
        return *known;
    // Asked of a structure of its own: the dataset's structure holds its record.
    TAdkData data = AdkCreateData(table);
    if (!AdkDataAssigned(data))
        return 0;
    std::int32_t length = 0;
    const bool ok = AdkGetLength(data, index, length).lRc == 0;
    AdkDeleteStruct(data);
    const int result = ok ? int(length) : 0;
    lengths.insert(id, result);
    return result;
}

bool KeyFitsSortOrder(TAdkDataSet &ds, int sortOrder, const QString &key)
{
    const TAdkSortOrder order = ds.GetValidSortOrder(ds.AdkTable(), static_cast<TAdkSortOrder>(sortOrder & 0xFF));
    const int keyField = ds.GetSortOrderKeyField(ds.AdkTable(), order);
    const TField *field = keyField >= 0 ? ds.FindFieldByAdkIndex(keyField) : nullptr;
    if (!field)
        return true;
    switch (field->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftFloat:
    case ftCurrency: {
        // Digits with white space around them, as \A\s*[0-9]+\s*\z reads it.
        const auto space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
        const QChar *c = key.constData();
        const QChar *end = c + key.size();
        while (c != end && space(c->unicode()))
            ++c;
        const QChar *digits = c;
        while (c != end && c->unicode() >= u'0' && c->unicode() <= u'9')
            ++c;
        if (c == digits)
            return false;
        while (c != end && space(c->unicode()))
            ++c;
        return c == end;
    }
    case ftString:
    case ftWideString: {
        // A key longer than the field ("webbkund-1234567890" against a
        // customer number of 16) is no value of it: the ERP would refuse the search.
        const int length = ErpTextLength(ds, keyField);
        return length <= 0 || key.size() <= length;
    }
    default: return true;
    }
}

namespace {

TFindResult registerSearch(const TFinder &f, const QString &key)
{
    if (!f.dataset)
        throw Exception(QStringLiteral("Ingen tabell att söka i"));
    TAdkDataSet &ds = *f.dataset;
    TFindResult result;
    // A text key ("kontakt-55") on a numeric sort order names no record; the
    // ERP would refuse the text as a number.
    if (!KeyFitsSortOrder(ds, f.sortOrder, key))
        return result;
    // The sort order goes back to the kind's own also when the search fails.
    const TAdkSortOrder own = f.restoreSortOrder != asIngen ? f.restoreSortOrder : ds.AdkSortOrder();
    const auto restore = qScopeGuard([&ds, own] { ds.restoreSortOrder(own); });
    // Settings keep sort orders as signed 8-bit numbers; the ordinal is the low byte.
    ds.SetAdkSortOrder(static_cast<TAdkSortOrder>(f.sortOrder & 0xFF));
    if (ds.AdkNavFind(key, true, true)) {
        result.found = true;
        result.number = ds.FieldByAdkIndex(0)->AsString();
    }
    return result;
}

TFindResult sqlSearch(const TFinder &f, const QString &key)
{
    const QString text = f.sql.trimmed();
    if (text.isEmpty())
        throw Exception(f.noSqlText);
    if (!f.query)
        throw Exception(QStringLiteral("Ingen SQL-fråga att söka med"));
    sql::TADOQuery &q = *f.query;
    const auto closer = qScopeGuard([&q] { q.Close(); });
    q.Close();
    q.SetSQL(text);
    if (f.fillParameters)
        f.fillParameters(q.Parameters, key);
    else
        DefaultParameters(q.Parameters, key);
    q.Open();
    TFindResult result;
    if (q.RecordCount() > 0) {
        result.found = true;
        if (f.resultColumn.isEmpty())
            result.number = q.Fields(0).AsString().trimmed();
        else
            result.number = q.FieldByName(f.resultColumn).AsString().trimmed();
    }
    return result;
}

// The results of reusable register searches, per ERP table, as of the
// table's change count when they were searched.
struct TReusedFinds {
    TAdkChangeCount seen;
    QHash<QString, TFindResult> results; // sort order and key
};

// A long run over many keys starts the table's results afresh at this size.
constexpr qsizetype kMaxReusedFinds = 10000;

std::unordered_map<int, TReusedFinds> &reusedFinds()
{
    static std::unordered_map<int, TReusedFinds> finds;
    return finds;
}

TFindResult reusableRegisterSearch(const TFinder &f, const QString &key)
{
    if (!f.dataset)
        return registerSearch(f, key);
    TAdkDataSet &ds = *f.dataset;
    const int table = ds.GetAdkTableIndex(atIngen);
    TAdkChangeCount now;
    if (!AdkChangeCount(table, now)) {
        reusedFinds().erase(table);
        return registerSearch(f, key);
    }
    TReusedFinds &finds = reusedFinds()[table];
    if (!(finds.seen == now) || finds.results.size() >= kMaxReusedFinds) {
        finds.results.clear();
        finds.seen = now;
    }
    const QString id = QString::number(f.sortOrder) + QLatin1Char('\n') + key;
    const auto hit = finds.results.constFind(id);
    if (hit == finds.results.cend()) {
        // The count was read before the search: a change made meanwhile
        // shows as a new count at the next search.
        const TFindResult result = registerSearch(f, key);
        finds.results.insert(id, result);
        return result;
    }
    // The dataset ends in the kind's sort order, as after a search.
    if (f.restoreSortOrder != asIngen && ds.AdkSortOrder() != f.restoreSortOrder)
        ds.SetAdkSortOrder(f.restoreSortOrder);
    return *hit;
}

} // namespace

TFinder SettingsFinder(const TSearchSettings &settings, TAdkDataSet *dataset, TAdkSortOrder restoreSortOrder,
                       sql::TADOQuery *query)
{
    TFinder f;
    f.mode = settingInt(settings.prefs, settings.modeField, Missing::Throw{settings.noModeText});
    f.unknownModeText = settings.unknownModeText;
    f.dataset = dataset;
    f.restoreSortOrder = restoreSortOrder;
    f.query = query;
    if (f.mode == 0) {
        if (!settings.emptyCdxText.isEmpty()
            && settingText(settings.prefs, settings.cdxField, Missing::Throw{}).trimmed().isEmpty())
            throw Exception(settings.emptyCdxText);
        f.sortOrder = settingInt(settings.prefs, settings.cdxField, Missing::Throw{settings.noCdxText});
    } else if (f.mode == 1 || settings.unknownModeText.isEmpty()) {
        f.sql = settingText(settings.prefs, settings.sqlField, Missing::Throw{});
    }
    return f;
}

TFindResult Find(const TFinder &finder, const QString &key)
{
    if (finder.mode == 0)
        return finder.reusable ? reusableRegisterSearch(finder, key) : registerSearch(finder, key);
    if (finder.mode != 1 && !finder.unknownModeText.isEmpty())
        throw Exception(finder.unknownModeText + QString::number(finder.mode));
    return sqlSearch(finder, key);
}

// ---- Field mapping -------------------------------------------------------

namespace {

// The rows of a constants list by element name, made once per list: a
// record's children are each looked up once instead of searched once per
// row. The list is held, so its data stays as it is while the index is kept
// (a list changed or made anew has data of its own, and an index of its own).
struct RowIndex {
    const QList<TConstantsTable::Row> rows;
    xml::XmlNameSet names;                // the distinct titles
    std::vector<std::vector<int>> byName; // the rows (positions) of each title, in order

    explicit RowIndex(const QList<TConstantsTable::Row> &list) : rows(list)
    {
        QStringList titles;
        QHash<QString, int> title;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QString &name = rows.at(i).constTitle;
            auto it = title.constFind(name);
            if (it == title.constEnd()) {
                it = title.insert(name, int(titles.size()));
                titles << name;
                byName.emplace_back();
            }
            byName[size_t(*it)].push_back(int(i));
        }
        names = xml::XmlNameSet(titles);
    }
};

std::shared_ptr<RowIndex> rowIndex(const QList<TConstantsTable::Row> &rows)
{
    // A run maps through a few lists again and again.
    constexpr size_t kKept = 8;
    thread_local std::vector<std::shared_ptr<RowIndex>> kept; // the last used first
    for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i]->rows.constData() != rows.constData() || kept[i]->rows.size() != rows.size())
            continue;
        std::rotate(kept.begin(), kept.begin() + qsizetype(i), kept.begin() + qsizetype(i) + 1);
        return kept.front();
    }
    if (kept.size() >= kKept)
        kept.pop_back();
    kept.insert(kept.begin(), std::make_shared<RowIndex>(rows));
    return kept.front();
}

// Calls fn(index, child) for every row of the constants table that maps a
// child of source onto a field of target, as MapElement walks them: in the
// rows' order, each with the first child element of its title. The children
// are looked up before fn is first called (fn changes no child of source).
template <typename Fn>
void forEachMapped(const QList<TConstantsTable::Row> &rows, const xml::XmlNode &source, TAdkDataSet &target,
                   const TMapOptions &options, const Fn &fn)
{
    if (source.isNull())
        return;
    if (rows.isEmpty()) {
        // No row names any child: each one is unknown.
        xml::XmlNameSet::Found none;
        if (options.unknownChildren)
            xml::XmlNameSet().firstChildElements(source, none, options.unknownChildren);
        return;
    }
    const std::shared_ptr<RowIndex> index = rowIndex(rows);
    xml::XmlNameSet::Found found; // title, child
    index->names.firstChildElements(source, found, options.unknownChildren);
    if (found.isEmpty())
        return;
    QVarLengthArray<std::pair<int, qsizetype>, 16> order; // row position, found
    for (qsizetype f = 0; f < found.size(); ++f)
        for (const int position : index->byName[size_t(found[f].first)])
            order.append({position, f});
    std::sort(order.begin(), order.end());
    // The catalogue gives the last field index; the table has one field more.
    const int fieldCount = target.GetAdkFieldCount(target.AdkTable()) + 1;
    for (const auto &[position, f] : order) {
        const int field = index->rows.at(position).constValue;
        if (field < 0 || field >= fieldCount)
            continue;
        if (options.skipReadOnly && target.IsFieldReadOnly(field))
            continue;
        fn(field, found[f].second);
    }
}

// RequireFits with the element's name made only for the message.
template <typename Name>
void requireFitsNamed(TAdkDataSet &target, int index, const QString &text, int pieces, const Name &element)
{
    TField *field = target.FindFieldByAdkIndex(index);
    if (!field || (field->DataType() != ftString && field->DataType() != ftWideString) || field->Size() <= 0)
        return;
    // The file's own name for the field is the one its writer knows.
    const auto name = [&] {
        const QString given = element();
        return given.isEmpty() ? field->DisplayName() : win::escapedControls(given);
    };
    // The ERP holds Windows-1252 text; any other character would arrive as '?'.
    if (!win::isAnsiRepresentable(text))
        throw Exception(QStringLiteral("Texten för fältet %1 innehåller tecken som Visma inte kan lagra").arg(name()));
    // A key field is wider in the dataset than in the ERP.
    const int erpLength = ErpTextLength(target, index);
    const qint64 limit = qint64(erpLength > 0 ? std::min(erpLength, field->Size()) : field->Size()) * pieces;
    if (text.size() > limit)
        throw Exception(QStringLiteral("Texten är för lång för fältet %1 (%2 tecken, högst %3)")
                            .arg(name())
                            .arg(text.size())
                            .arg(limit));
}

void requireTextFits(TAdkDataSet &target, const TMapOptions &options, int index, const xml::XmlNode &child,
                     const QString &text)
{
    requireFitsNamed(target, index, text, options.continuedFields.contains(index) ? kMaxDocumentRows : 1,
                     [&] { return child.nodeName(); });
}

} // namespace

void RequireElementFits(const QList<TConstantsTable::Row> &rows, const xml::XmlNode &source, TAdkDataSet &target,
                        const TMapOptions &options)
{
    forEachMapped(rows, source, target, options, [&](int index, const xml::XmlNode &child) {
        requireTextFits(target, options, index, child, child.text());
    });
}

void ForEachMappedChild(const QList<TConstantsTable::Row> &rows, const xml::XmlNode &source, TAdkDataSet &target,
                        const TMapOptions &options, const std::function<void(int index, const xml::XmlNode &child)> &fn)
{
    forEachMapped(rows, source, target, options, fn);
}

void CollectUnknownElements(const QList<TConstantsTable::Row> &rows, const xml::XmlNode &node, QStringList &unknown,
                            const QStringList &own)
{
    const std::shared_ptr<RowIndex> index = rows.isEmpty() ? nullptr : rowIndex(rows);
    ForEachChild(node, [&](const xml::XmlNode &child, int) {
        // A name the table knows needs no text of its own.
        if (index && index->names.indexOf(child) >= 0)
            return true;
        const QString name = child.nodeName();
        if (!own.contains(name) && !unknown.contains(name))
            unknown << name;
        return true;
    });
}

void RefuseUnknownElements(const QStringList &unknown, TProgressSink &progress, const QString &document)
{
    // An element the constants table does not know would be dropped without a word.
    for (const QString &name : unknown)
        progress.reportError(QStringLiteral("Okänt element <%1> i %2").arg(win::escapedControls(name), document),
                             level::Error);
    if (!unknown.isEmpty())
        throw Exception(QStringLiteral("%1 har element som inte kan importeras: %2")
                            .arg(document, win::escapedControls(unknown.join(QStringLiteral(", ")))));
}

void RequireKnownElements(const QList<TConstantsTable::Row> &rows, const xml::XmlNode &node, const QStringList &own,
                          TProgressSink &progress, const QString &document)
{
    QStringList unknown;
    CollectUnknownElements(rows, node, unknown, own);
    RefuseUnknownElements(unknown, progress, document);
}

void RequireDocumentFits(const QList<TConstantsTable::Row> &headRows, const xml::XmlNode &head, TAdkDataSet &headSet,
                         const QList<TConstantsTable::Row> &rowRows, const xml::XmlNode &rows, TAdkDataSet &rowSet,
                         int rowTextIndex, TProgressSink &progress, const QString &document, bool checkTexts)
{
    // The document number is read by the kind itself.
    QStringList unknown;
    CollectUnknownElements(headRows, head, unknown, {QStringLiteral("OOI_HEAD_DOCUMENT_NUMBER")});
    // One walk of the rows: a row's text that does not fit is said after
    // the unknown elements and the head's texts, as if checked last.
    TMapOptions rowOptions;
    rowOptions.continuedFields = {rowTextIndex};
    std::exception_ptr rowRefused;
    ForEachChild(rows, [&](const xml::XmlNode &row, int) {
        CollectUnknownElements(rowRows, row, unknown);
        if (checkTexts && !rowRefused) {
            try {
                RequireElementFits(rowRows, row, rowSet, rowOptions);
            } catch (...) {
                rowRefused = std::current_exception();
            }
        }
        return true;
    });
    // The VAT figures an export computes for its own readers are known: the
    // ERP computes its own from the rows, so they are passed over, never written.
    static const QStringList computed{
        QStringLiteral("OOI_ROW_CALCULATED_VAT"),
        QStringLiteral("OOI_ROW_CALCULATED_VAT_FLOAT"),
        QStringLiteral("OOI_ROW_CALCULATED_VAT_BEFORE_ADJUSTMENT"),
        QStringLiteral("OOI_HEAD_CARGO_CALCULATED_VAT"),
        QStringLiteral("OOI_HEAD_DISPATCH_FEE_CALCULATED_VAT"),
        QStringLiteral("OOI_HEAD_SUM_ROW_CALCULATED_VAT"),
        QStringLiteral("OOI_HEAD_SUM_ROW_CALCULATED_VAT_FLOAT"),
        QStringLiteral("OOI_HEAD_SUM_CALCULATED_VAT"),
        QStringLiteral("OOI_HEAD_SUM_CALCULATED_VAT_FLOAT"),
        QStringLiteral("OOI_HEAD_SUM_CALCULATED_VAT_DIFF"),
    };
    QStringList passed;
    for (const QString &name : computed) {
        if (unknown.removeAll(name) > 0)
            passed << name;
    }
    if (!passed.isEmpty())
        progress.reportError(
            QStringLiteral("%1: beräknade momsfält från en export läses inte in (Visma räknar momsen själv): %2")
                .arg(document, passed.join(QStringLiteral(", "))),
            level::Info);
    RefuseUnknownElements(unknown, progress, document);
    if (checkTexts)
        RequireElementFits(headRows, head, headSet);
    if (rowRefused)
        std::rethrow_exception(rowRefused);
}

void RequireRowCount(int rows)
{
    if (rows > kMaxDocumentRows)
        throw Exception(
            QStringLiteral("Dokumentet får för många rader (%1, högst %2)").arg(rows).arg(kMaxDocumentRows));
}

namespace {
QHash<const TAdkDataSet *, std::vector<int>> &mappedFields()
{
    static QHash<const TAdkDataSet *, std::vector<int>> fields;
    return fields;
}
} // namespace

std::vector<int> MappedFields(const TAdkDataSet &target) { return mappedFields().value(&target); }

void SetMappedFields(const TAdkDataSet &target, std::vector<int> fields)
{
    mappedFields()[&target] = std::move(fields);
}

std::function<void()> BeforeDocuments;
std::function<void()> AfterDocument;

void MapElement(const QList<TConstantsTable::Row> &rows, const xml::XmlNode &source, TAdkDataSet &target,
                const TMapOptions &options)
{
    std::vector<int> &mapped = mappedFields()[&target];
    mapped.clear();
    forEachMapped(rows, source, target, options, [&](int index, const xml::XmlNode &child) {
        const QString text = child.text();
        requireTextFits(target, options, index, child, text);
        try {
            if (options.rule && options.rule(index, child, text))
                return;
            // Fields of a type the dataset does not hold have no dataset field.
            if (TField *field = target.FindFieldByAdkIndex(index)) {
                field->SetAsString(text);
                mapped.push_back(index);
            }
        } catch (const win::EConvertError &) {
            throw Exception(invalidValueText(child.nodeName(), child.text()));
        } catch (const EFieldConvertError &) {
            throw Exception(invalidValueText(child.nodeName(), child.text()));
        }
    });
}

QString invalidValueText(const QString &field, const QString &value)
{
    // A value from outside may be of any length: the message shows its start.
    const QString shown = value.size() > 60 ? value.left(60) + QStringLiteral("…") : value;
    return QStringLiteral("Fältet %1 har värdet '%2', som inte är ett giltigt tal eller datum").arg(field, shown);
}

double NodeFloat(const xml::XmlNode &node, double def)
{
    try {
        return GetNodeFloat(node, def);
    } catch (const win::EConvertError &) {
        throw Exception(invalidValueText(node.nodeName(), node.text()));
    }
}

void RequireFits(TAdkDataSet &target, int index, const QString &text, int pieces, const QString &element)
{
    requireFitsNamed(target, index, text, pieces, [&] { return element; });
}

// ---- References ----------------------------------------------------------

void SetChildText(const xml::XmlNode &node, const QString &name, const QString &text)
{
    xml::XmlNode parent = node;
    xml::XmlNode child = parent.firstChildElement(name);
    if (child.isNull())
        child = parent.addChild(name);
    child.setText(text);
}

namespace {

// A reference resolved through its key table; with noNumberText, a row
// without an ERP number raises it (the key as the file gave it, trimmed).
QString resolveReference(TClientDataSet &keyTable, const xml::XmlNode &node, const QString &attribute,
                         const QString &fieldElement, const QString &notFoundText,
                         const std::function<QString(const QString &)> &noNumberText, bool *present)
{
    const std::optional<QString> value = node.attributeValue(attribute);
    if (present)
        *present = value.has_value();
    if (!value)
        return QString();
    const QString key = value->trimmed();
    bool found = false;
    const QString number = keytable::VismaValue(keyTable, key, &found);
    if (!found)
        throw Exception(notFoundText);
    if (noNumberText && number.trimmed().isEmpty())
        throw Exception(noNumberText(key));
    if (!fieldElement.isEmpty()) {
        // Resolved before (a rehearsal of the same record): the text stands.
        const xml::XmlNode child = node.firstChildElement(fieldElement);
        const xml::XmlNode only = child.firstChild();
        if (only.nodeType() != xml::NodeType::Text || !only.nextSibling().isNull() || only.text() != number)
            SetChildText(node, fieldElement, number);
    }
    return number;
}

} // namespace

QString ResolveReference(TClientDataSet &keyTable, const xml::XmlNode &node, const QString &attribute,
                         const QString &fieldElement, const QString &notFoundText, bool *present)
{
    return resolveReference(keyTable, node, attribute, fieldElement, notFoundText, {}, present);
}

QString customerNotInErpText(const QString &key)
{
    return QStringLiteral("Kunden med nyckel [%1] finns inte i Visma").arg(win::escapedControls(key));
}

QString ResolveCustomerReference(TClientDataSet &customerKeys, const xml::XmlNode &node, const QString &attribute,
                                 const QString &fieldElement, const QString &notFoundText, bool *present)
{
    return resolveReference(customerKeys, node, attribute, fieldElement, notFoundText, customerNotInErpText, present);
}

QString supplierNotInErpText(const QString &key)
{
    return QStringLiteral("Leverantören med nyckel [%1] finns inte i Visma").arg(win::escapedControls(key));
}

QString articleNotInErpText(const QString &key)
{
    return QStringLiteral("Artikeln med nyckel [%1] finns inte i Visma").arg(win::escapedControls(key));
}

QString ResolveSupplierReference(TClientDataSet &supplierKeys, const xml::XmlNode &node, const QString &attribute,
                                 const QString &fieldElement, const QString &notFoundText)
{
    return resolveReference(supplierKeys, node, attribute, fieldElement, notFoundText, supplierNotInErpText, nullptr);
}

QString RequireSupplierNumber(const QString &number, const QString &key, const xml::XmlNode &head,
                              const QString &element)
{
    if (!number.trimmed().isEmpty())
        return number;
    const QString own = head.firstChildElement(element).text().trimmed();
    if (own.isEmpty())
        throw Exception(supplierNotInErpText(key.trimmed()));
    return own;
}

bool ResolveDocumentCustomer(TProgressSink &progress, TClientDataSet &customerKeys, const xml::XmlNode &head,
                             const QString &fieldElement, const std::function<QString()> &document)
{
    bool present = false;
    ResolveCustomerReference(customerKeys, head, QStringLiteral("customerkey"), fieldElement,
                             QStringLiteral("Nyckeln fanns ej i systemet"), &present);
    if (!present)
        progress.reportError(document() + QStringLiteral(" saknar customerkey attribut"), level::Error);
    return present;
}

bool ResolveDocumentCustomer(TProgressSink &progress, TClientDataSet &customerKeys, const xml::XmlNode &head,
                             const QString &fieldElement, const QString &document)
{
    return ResolveDocumentCustomer(progress, customerKeys, head, fieldElement, [&] { return document; });
}

// ---- Table precondition --------------------------------------------------

QString notAvailableText(const QString &word)
{
    return QStringLiteral("Tabellen ") + word
        + QStringLiteral(" är inte tillgänglig för denna programversionen av Visma Administration/Förening.");
}

void RequireOpen(TAdkDataSet *dataset, const QString &word)
{
    if (dataset && dataset->MadeOpen())
        return;
    if (dataset && dataset->AdkTableAvailible())
        throw Exception(QStringLiteral("Tabellen ") + word + QStringLiteral(" är inte öppen. "));
    throw Exception(notAvailableText(word));
}

// ---- Run frame -----------------------------------------------------------

QString CurrentExceptionMessage() { return messageOf(std::current_exception()); }

QString errorForKeyText(const QString &key, const QString &message)
{
    return QStringLiteral("Ett fel uppstod för key [%1]: %2").arg(key, message);
}

bool RunImport(TProgressSink &progress, const xml::XmlDocument &doc, const TImportRun &run,
               const std::function<void(const xml::XmlNode &, int)> &perDocument)
{
    bool result = true;
    if (run.phaseHeader)
        progress.nextEvent(run.title, run.image);
    // A section the loaded file does not have gets its event only when there
    // is something to say about it; every document runs inside the event.
    const bool loaded = !doc.documentElement().isNull();
    const xml::XmlNode section = loaded ? Section(doc, run.section) : xml::XmlNode();
    TEventWhenReported event(progress, run.title, loaded && section.isNull());
    try {
        if (doc.documentElement().isNull()) {
            if (run.noRootText.isEmpty())
                return true;
            event.reportError(run.noRootText, level::Error);
            return false;
        }
        if (section.isNull()) {
            if (!run.missingSectionText.isEmpty())
                event.reportError(run.missingSectionText, level::Info);
            return true;
        }
        const int count = ChildCount(section);
        if (count == 0) {
            if (!run.emptySectionText.isEmpty())
                progress.reportError(run.emptySectionText, level::Info);
            return true;
        }
        progress.setEventCount(count);
        if (BeforeDocuments)
            BeforeDocuments();
        ForEachChild(section, [&](const xml::XmlNode &node, int index) {
            try {
                perDocument(node, index);
                if (AfterDocument)
                    AfterDocument();
            } catch (...) {
                const QString message = CurrentExceptionMessage();
                // The document's own error is the one to report.
                for (TAdkDataSet *ds : run.cancelOnError) {
                    if (ds)
                        CancelQuietly(*ds);
                }
                result = false;
                if (run.errorContinue < 0)
                    throw Exception(message);
                const QString text = errorForKeyText(run.documentKey ? run.documentKey(node) : QString(), message);
                if (run.errorContinue == 1) {
                    progress.reportError(text, level::Error);
                    return true;
                }
                throw Exception(text);
            }
            return true;
        });
    } catch (...) {
        event.reportError(CurrentExceptionMessage(), level::Error);
        result = false;
    }
    return result;
}

// ---- Register records ----------------------------------------------------

TRegisterStep PrepareRegisterRecord(TProgressSink &progress, const TRegisterKind &kind, const xml::XmlNode &node)
{
    TRegisterStep step;
    const std::optional<QString> attr = node.attributeValue(QStringLiteral("key"));
    if (!attr)
        throw Exception(kind.noKeyText);
    step.key = attr->trimmed();
    if (step.key.isEmpty() && !kind.emptyKeyText.isEmpty())
        throw Exception(kind.emptyKeyText);
    step.option = RegisteredOption(*kind.keyTable, step.key, kind.notRegisteredText);
    if (step.option != QLatin1String("autocreate") && kind.search)
        step.found = kind.search(step.key, node);
    else if (step.option == QLatin1String("autocreate") && kind.remembered)
        step.found = kind.remembered(step.key);
    if (!kind.eventText.isEmpty())
        progress.addEventItem(kind.eventText + step.key, false);
    const TExistDecision decision = DecideExistence(step.found, kind.onExist, kind.onDoesNotExist,
                                                    kind.existsText + step.key, kind.doesNotExistText + step.key);
    if (decision == TExistDecision::Skip)
        step.action = TRegisterAction::Skip;
    else if (step.option == QLatin1String("noedit"))
        step.action = TRegisterAction::ResolveOnly;
    else
        step.action = TRegisterAction::Write;
    return step;
}

void CancelQuietly(TAdkDataSet &ds)
{
    try {
        if (ds.Active())
            ds.Cancel();
    } catch (...) {
        // The caller reports the document's own error; the log keeps why the
        // dataset may still hold the change.
        AppLogger()->LogWarn(
            QStringLiteral("Ändringen i %1 kunde inte ångras: %2").arg(ds.Name(), CurrentExceptionMessage()));
    }
}

TMapOptions FittingMapOptions(TAdkDataSet &, bool skipReadOnly)
{
    // Every mapping checks its texts itself.
    TMapOptions o;
    o.skipReadOnly = skipReadOnly;
    return o;
}

TFilterOff::~TFilterOff()
{
    if (table)
        table->SetFiltered(false);
}

QString RegisteredOption(TClientDataSet &keyTable, const QString &key, const QString &notRegisteredText)
{
    bool registered = false;
    const QString option = keytable::Option(keyTable, key, &registered).toLower();
    if (!registered)
        throw Exception(notRegisteredText + key + QStringLiteral("]bland registrerade nycklar"));
    return option;
}

bool EditOrAppend(TProgressSink &progress, TAdkDataSet &ds, const QString &existing, TAdkSortOrder sortOrder,
                  bool emptyFirst)
{
    if (existing.isEmpty()) {
        ds.Append();
        progress.reportError(QStringLiteral("Lägger till "), level::Detail);
        return false;
    }
    ds.SetAdkSortOrder(sortOrder);
    if (emptyFirst)
        ds.EmptyDataSet();
    if (!ds.AdkNavFind(existing, true, true))
        throw Exception(QStringLiteral("Hittade inte nyckel ") + existing);
    ds.Edit();
    return true;
}

} // namespace importframe
