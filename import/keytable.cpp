#include "import/keytable.h"

#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datastore.h"
#include "platform/win/exception.h"

#include <QHash>
#include <vector>

namespace keytable {

namespace {

// The rows of a key table by folded key, with what the look-ups read of
// them, as long as the table holds what it held when they were read
// (DataVersion). The writes of this file keep it current; any other change
// of the table makes it read again, though not before it has been asked
// often enough at one version to be worth reading again.
struct KeyRow {
    TBookmark bookmark;
    QString value;          // KEY_VALUE_IN_VISMA
    QString option;         // KEY_OPTION
    bool ambiguous = false; // two rows of the key: the table's own search decides
};

struct KeyIndex {
    const TClientDataSet *table = nullptr;
    quint64 version = 0; // 0: not read
    QHash<QString, KeyRow> rows;
    quint64 askedAt = 0; // the version the asks since the last change counted at
    int asked = 0;
};

// A few tables at once: an import looks up its customers, articles and documents.
constexpr size_t kTables = 8;

std::vector<KeyIndex> &indexes()
{
    thread_local std::vector<KeyIndex> all;
    return all;
}

// The key as a comparison that ignores case folds it; a key that is folded
// already (the common lower-case ASCII key) is given as it is.
QString folded(const QString &key)
{
    const QChar *c = key.constData();
    const qsizetype size = key.size();
    qsizetype i = 0;
    for (; i < size; ++i) {
        const char16_t u = c[i].unicode();
        if (u >= 0x80)
            return dsd::foldedText(key);
        if (u >= 'A' && u <= 'Z')
            break;
    }
    if (i == size)
        return key;
    QString out = key;
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    for (; i < size; ++i) {
        const char16_t u = o[i];
        if (u >= 0x80)
            return dsd::foldedText(key);
        if (u >= 'A' && u <= 'Z')
            o[i] = char16_t(u + ('a' - 'A'));
    }
    return out;
}

int fieldIndex(const TClientDataSet &table, const char *name)
{
    const TField *f = table.FindField(QLatin1String(name));
    return f ? f->Index() : -1;
}

// Rows are visible by more than their data under a filter or a master link;
// a pending edit is posted by the table's own search first.
bool plainTable(const TClientDataSet &table)
{
    return table.Active() && table.State() == dsBrowse && !table.Filtered() && !table.MasterSource();
}

KeyIndex &slotOf(const TClientDataSet &table)
{
    std::vector<KeyIndex> &all = indexes();
    for (KeyIndex &k : all)
        if (k.table == &table)
            return k;
    if (all.size() >= kTables)
        all.erase(all.begin());
    all.emplace_back();
    all.back().table = &table;
    return all.back();
}

void read(KeyIndex &k, const TClientDataSet &table)
{
    k.rows.clear();
    k.version = 0;
    const int keyCol = fieldIndex(table, KEY_KEY_VALUE);
    const int valueCol = fieldIndex(table, KEY_VALUE_IN_VISMA);
    const int optionCol = fieldIndex(table, KEY_OPTION);
    if (keyCol < 0 || valueCol < 0 || optionCol < 0)
        return;
    const int count = table.RecordCount();
    k.rows.reserve(count);
    for (int row = 0; row < count; ++row) {
        const QString key = table.TextAtRow(row, keyCol);
        if (key.isEmpty())
            continue; // only the table's own search looks up an empty key
        KeyRow &r = k.rows[folded(key)];
        if (!r.bookmark.isNull()) {
            r.ambiguous = true;
            continue;
        }
        r.bookmark = table.BookmarkAtRow(row);
        r.value = table.TextAtRow(row, valueCol);
        r.option = table.TextAtRow(row, optionCol);
    }
    k.version = table.DataVersion();
}

// The index of the table as it stands now; null where the table's own
// search answers (an empty key, a table whose rows are not all visible, or
// one that changes between a few asks).
KeyIndex *current(const TClientDataSet &table, const QString &key)
{
    if (key.isEmpty() || !plainTable(table))
        return nullptr;
    KeyIndex &k = slotOf(table);
    const quint64 version = table.DataVersion();
    if (k.version == version)
        return &k;
    if (k.askedAt != version) {
        k.askedAt = version;
        k.asked = 0;
    }
    // Read again once the asks at this version could pay for it.
    if (++k.asked * 4 < table.RecordCount())
        return nullptr;
    read(k, table);
    return k.version == version ? &k : nullptr;
}

// The row of the key in the index: null when the table has none;
// `answered` false when the table's own search must say it.
const KeyRow *rowOf(KeyIndex &k, const QString &key, bool &answered)
{
    const auto it = k.rows.constFind(folded(key));
    answered = it == k.rows.cend() || !it->ambiguous;
    return it == k.rows.cend() ? nullptr : &*it;
}

// After a write of this file to the table: the index stays current when it
// was before, nothing but the write ran (no handler of the table's posts)
// and `update` tells what the write did (false: it cannot).
template <typename Update>
void wrote(const TClientDataSet &table, quint64 before, Update update)
{
    for (KeyIndex &k : indexes()) {
        if (k.table != &table)
            continue;
        const bool kept = k.version != 0 && k.version == before && plainTable(table) && !table.BeforePost
            && !table.AfterPost && update(k);
        k.version = kept ? table.DataVersion() : 0;
        return;
    }
}

} // namespace

QString notImplementedOption() { return QStringLiteral("Not implemented"); }

void CreateKeyTable(TClientDataSet &table, const QString &indexName, bool withType)
{
    table.AddField(QLatin1String(KEY_KEY_VALUE), ftString, kKeySize);
    table.AddField(QLatin1String(KEY_IN_TREE), ftBoolean);
    table.AddField(QLatin1String(KEY_IN_VISMA), ftBoolean);
    table.AddField(QLatin1String(KEY_VALUE_IN_VISMA), ftString, 256);
    table.AddField(QLatin1String(KEY_OPTION), ftString, 30);
    if (withType)
        table.AddField(QLatin1String(KEY_TYPE), ftString, 30);
    table.CreateDataSet();
    table.AddIndex(indexName, withType ? QStringLiteral("KEY_TYPE;KEY_KEY_VALUE") : QLatin1String(KEY_KEY_VALUE),
                   TIndexOptions(ixPrimary) | ixUnique | ixCaseInsensitive);
}

bool Locate(TClientDataSet &table, const QString &key)
{
    if (KeyIndex *k = current(table, key)) {
        bool answered = false;
        const KeyRow *row = rowOf(*k, key, answered);
        if (answered) {
            if (!row)
                return false;
            if (table.GetBookmark() != row->bookmark)
                table.GotoBookmark(row->bookmark);
            return true;
        }
    }
    return table.Locate(QLatin1String(KEY_KEY_VALUE), key, loCaseInsensitive);
}

void RequireStorable(const QString &key)
{
    // A longer key would be cut by the field and then match no reference.
    if (key.size() > kKeySize)
        throw Exception(QStringLiteral("Nyckeln är längre än %1 tecken: ").arg(kKeySize) + key.left(40)
                        + QStringLiteral("..."));
}

void Register(TClientDataSet &table, const QString &key, const QString &option)
{
    if (key.isEmpty())
        return;
    RequireStorable(key);
    if (Locate(table, key)) {
        const quint64 before = table.DataVersion();
        table.Edit();
        table.FieldByName(QLatin1String(KEY_IN_TREE))->SetAsBoolean(true);
        table.Post();
        wrote(table, before, [](KeyIndex &) { return true; });
        return;
    }
    const quint64 before = table.DataVersion();
    table.Append();
    try {
        table.FieldByName(QLatin1String(KEY_KEY_VALUE))->SetAsString(key.toLower());
        table.FieldByName(QLatin1String(KEY_IN_TREE))->SetAsBoolean(true);
        table.FieldByName(QLatin1String(KEY_IN_VISMA))->SetAsBoolean(false);
        table.FieldByName(QLatin1String(KEY_VALUE_IN_VISMA))->SetAsString(QString());
        table.FieldByName(QLatin1String(KEY_OPTION))->SetAsString(option);
        table.Post();
    } catch (...) {
        table.Cancel();
        throw;
    }
    // The new row, as the field holds its key (a field shorter than the key cuts it).
    const QString stored = table.FieldByName(QLatin1String(KEY_KEY_VALUE))->AsString();
    const TBookmark bookmark = table.GetBookmark();
    wrote(table, before, [&](KeyIndex &k) {
        KeyRow &r = k.rows[folded(stored)];
        if (!r.bookmark.isNull() || stored.isEmpty() || bookmark.isNull())
            return false;
        r.bookmark = bookmark;
        r.value.clear();
        r.option = table.FieldByName(QLatin1String(KEY_OPTION))->AsString();
        return true;
    });
}

namespace {

// A text of the key's row: from the index without moving the table, else
// from the row the table's own search finds.
QString rowText(TClientDataSet &table, const QString &key, bool *found, QString KeyRow::*text, const char *field)
{
    if (KeyIndex *k = current(table, key)) {
        bool answered = false;
        const KeyRow *row = rowOf(*k, key, answered);
        if (answered) {
            if (found)
                *found = row != nullptr;
            return row ? row->*text : QString();
        }
    }
    const bool ok = Locate(table, key);
    if (found)
        *found = ok;
    return ok ? table.FieldByName(QLatin1String(field))->AsString() : QString();
}

} // namespace

QString VismaValue(TClientDataSet &table, const QString &key, bool *found)
{
    return rowText(table, key, found, &KeyRow::value, KEY_VALUE_IN_VISMA);
}

QString Option(TClientDataSet &table, const QString &key, bool *found)
{
    return rowText(table, key, found, &KeyRow::option, KEY_OPTION);
}

QString notFoundText(const QString &key)
{
    return QStringLiteral("Hittade inte nyckeln [") + key + QStringLiteral("] när den skulle uppdateras med vismanr");
}

void StoreVismaKeyValue(TClientDataSet &table, const QString &key, const QString &value, const QString &keyType)
{
    if (!Locate(table, key))
        throw Exception(notFoundText(key));
    const quint64 before = table.DataVersion();
    table.Edit();
    TField *valueField = nullptr;
    try {
        valueField = table.FieldByName(QLatin1String(KEY_VALUE_IN_VISMA));
        valueField->SetAsString(value);
        if (TField *t = table.FindField(QLatin1String(KEY_TYPE)))
            t->SetAsString(keyType);
        table.Post();
    } catch (...) {
        table.Cancel();
        throw;
    }
    const QString stored = valueField->AsString();
    wrote(table, before, [&](KeyIndex &k) {
        const auto it = k.rows.find(folded(key));
        if (it == k.rows.end() || it->ambiguous)
            return false;
        it->value = stored;
        return true;
    });
}

} // namespace keytable
