/*
 * Builds the one schema object that the rest of the simulated ERP reads: the catalogue gives the
 * tables and their sort orders, the field table gives types and names, and the lists below give
 * head and rows pairs and record identities. The constructor does all the work in passes that
 * depend on each other, and the result is constant afterwards. Disagreements between the sources
 * do not stop the build; they are collected as texts in m_problems. Look-ups then go by ADK id or
 * by catalogue ordinal.
 */
#include "platform/adk/adkschema.h"

#include "platform/adk/adkfieldtable.h"
#include "platform/adkcatalog/adkcatalog.h"

#include <algorithm>
#include <set>

namespace adksim {
namespace {

using namespace adkcat;

// One pair links two tables both ways: the constructor sets rowTable on the head and headTable on
// the rows table.
struct HeadRows {
    Table head;
    Table rows;
};

// Document heads and their rows tables.
constexpr HeadRows kHeadRows[] = {
    {atOfferter, atOffertrader},
    {atOrder, atOrderrader},
    {atFakturor, atFakturarader},
    {atLevFakturor, atLevFakturarader},
    {atBestallningar, atBestallningrader},
    {atInkommandeFoljesedel, atInkommandeFoljesedelrader},
    {atKolli, atKollirader},
    {atLeveransaviseringskolli, atLeveransaviseringskollirader},
    {atVerifikationer, atVerifikationsrader},
    {atAvtal, atAvtalrader},
};

// The order of the fields matters: the first one is the field that duplicate-key and not-found
// errors name.
struct Identity {
    Table table;
    std::initializer_list<int> fields;
};

// Tables whose records are not addressed by field 0 alone.
const Identity kIdentities[] = {
    {atForsaljningspriser, {0, 1, 2}},
    {atInkopspriser, {0, 1, 2}},
    {atArtikelbenamningar, {0, 1}},
    {atRabattavtalsrader, {0, 2, 3}},
    {atPaketartiklar, {0, 1}},
    {atKonto, {0, 1}},
    {atResultatenheter, {0, 1}},
    {atKundartiklar, {0, 1}},
    {atLeveransadresser, {0, 1}},
    {atKontaktkopplingar, {0, 1}},
    {atKundRefPersoner, {0, 1}},
    {atLevRefPersoner, {0, 1}},
    {atEnheter, {0, 2}},
    {atVerifikationer, {0, 1}},
};

// These tables get no identity. Their record is found by going to the first one in the table, and
// a second one is refused on adding.
bool isSingleRecord(int table)
{
    return table == atInstallningar || table == atInstallningar2 || table == atInstallningar3;
}

} // namespace

// Null when the table lacks the order, which setSortOrder reports as an invalid sort order.
const SortDef *TableSchema::sortById(int adkSortId) const
{
    for (const SortDef &s : sorts) {
        if (s.adkSortId == adkSortId)
            return &s;
    }
    return nullptr;
}

// Built on the first call; the language guarantees that concurrent first calls build it once.
const AdkSchema &AdkSchema::instance()
{
    static const AdkSchema schema;
    return schema;
}

AdkSchema::AdkSchema()
{
    m_tables.resize(kTableCount);
    for (int t = 0; t < kTableCount; ++t) {
        const TableInfo *info = tableInfo(t);
        TableSchema &s = m_tables[static_cast<std::size_t>(t)];
        s.table = t;
        s.adkId = info->adkId;
        s.member = info->name;
        s.caption = info->caption;
        s.lastField = info->lastField;
        s.singleRecord = isSingleRecord(t);
        for (int i = 0; i <= s.lastField; ++i) {
            FieldDef f;
            f.index = i;
            s.fields.push_back(f);
        }
        if (s.lastField < 0)
            continue;
        // The change-time field: the key field of the table's timestamp sort order.
        const int ts = sortOrderKeyField(t, asTidstampel);
        // A table without this sort order, or whose key field lies outside the table, keeps
        // timestampField at -1 and its records get no change time.
        if (ts >= 0 && ts <= s.lastField) {
            FieldDef &f = s.fields[static_cast<std::size_t>(ts)];
            f.type = FieldType::Date;
            f.length = 4;
            f.name = "tidstampel";
            f.timestamp = true;
            s.timestampField = ts;
        }
        if (!s.singleRecord) {
            // Field 0 is the default. An entry in kIdentities replaces it and does not add to it,
            // which is why those lists name field 0 themselves.
            s.identity = {0};
            for (const Identity &id : kIdentities) {
                if (id.table == t)
                    s.identity.assign(id.fields.begin(), id.fields.end());
            }
        }
    }

    std::size_t layoutCount = 0;
    const TableLayout *layouts = tableLayouts(&layoutCount);
    for (std::size_t l = 0; l < layoutCount; ++l) {
        TableSchema &s = m_tables[static_cast<std::size_t>(layouts[l].table)];
        std::set<std::string> names;
        for (std::size_t i = 0; i < layouts[l].count; ++i) {
            const TypedField &tf = layouts[l].fields[i];
            if (tf.index < 0 || tf.index > s.lastField) {
                m_problems.push_back(s.member + ": field " + std::to_string(tf.index) + " beyond the last field");
                continue;
            }
            FieldDef &f = s.fields[static_cast<std::size_t>(tf.index)];
            // The change-time field keeps the type set above; a layout entry for it is noted as a
            // problem and dropped.
            if (f.timestamp) {
                m_problems.push_back(s.member + ": field " + std::to_string(tf.index) + " is the change-time field");
                continue;
            }
            // A repeated name is noted, but the field is still typed. A search by name then finds
            // the field with the lower index.
            if (!names.insert(tf.name).second)
                m_problems.push_back(s.member + ": field name " + tf.name + " twice");
            f.type = tf.type;
            f.length = tf.length;
            f.name = tf.name;
            f.flags = tf.flags;
            // The flags also tell the table where its special fields are. If two fields carry the
            // same flag, the later entry wins.
            if (tf.flags & ffAutoNumber)
                s.autoNumberField = tf.index;
            if (tf.flags & ffRowCount)
                s.rowCountField = tf.index;
            if (tf.flags & ffRowNumber)
                s.rowNumberField = tf.index;
            if (tf.type == FieldType::Data)
                s.rowsField = tf.index;
        }
    }

    // Runs after the field table pass because it checks rowsField and rowCountField, which that
    // pass sets.
    for (const HeadRows &hr : kHeadRows) {
        TableSchema &head = m_tables[hr.head];
        TableSchema &rows = m_tables[hr.rows];
        head.rowTable = hr.rows;
        rows.headTable = hr.head;
        rows.identity.clear(); // rows are addressed through their head
        if (head.rowsField < 0 || head.rowCountField < 0)
            m_problems.push_back(head.member + ": head without rows or row-count field");
    }

    // Sort orders: the search key first, then the rest of the composite key.
    for (TableSchema &s : m_tables) {
        if (s.lastField < 0)
            continue;
        const TableInfo *info = tableInfo(s.table);
        for (std::size_t k = 0; k < info->sortKeyCount; ++k) {
            const SortKey &sk = info->sortKeys[k];
            if (sk.keyField < 0)
                continue;
            if (sk.sortOrder == asIngen)
                continue; // insertion order; finds address the record's identity
            SortDef d;
            d.sortOrder = sk.sortOrder;
            d.adkSortId = adkSortId(sk.sortOrder);
            d.fields.push_back(sk.keyField);
            int composite[kMaxKeyFields];
            const int n = keyFields(s.table, sk.sortOrder, composite, kMaxKeyFields);
            for (int i = 0; i < n && i < kMaxKeyFields; ++i) {
                // Each field is listed once, since the composite key may contain the search key
                // too: key field 2 with composite 0, 2, 3 gives 2, 0, 3.
                if (std::find(d.fields.begin(), d.fields.end(), composite[i]) == d.fields.end())
                    d.fields.push_back(composite[i]);
            }
            bool usable = true;
            // A Data field has no column to sort by. An order that needs one, or a field beyond
            // the table, is left out altogether.
            for (int f : d.fields)
                usable = usable && f <= s.lastField && s.fields[static_cast<std::size_t>(f)].stored();
            if (usable)
                s.sorts.push_back(d);
        }
        // Only text needs the extra key column. Unnamed fields count as text here already, through
        // the defaults of FieldDef.
        auto markKey = [&s](int f) {
            if (f >= 0 && f <= s.lastField && s.fields[static_cast<std::size_t>(f)].type == FieldType::Char)
                s.fields[static_cast<std::size_t>(f)].hasSortKey = true;
        };
        for (const SortDef &d : s.sorts) {
            for (int f : d.fields)
                markKey(f);
        }
        for (int f : s.identity)
            markKey(f);
        // Unnamed fields are text of 50 in the store as well.
        for (FieldDef &f : s.fields) {
            if (f.name.empty() && !f.timestamp) {
                f.type = FieldType::Char;
                f.length = 50;
            }
        }
    }
}

const TableSchema *AdkSchema::byAdkId(int adkId) const
{
    const int t = tableByAdkId(adkId);
    // Ordinal 0 is the empty entry of the catalogue and is refused together with negative answers.
    return t > 0 ? &m_tables[static_cast<std::size_t>(t)] : nullptr;
}

const TableSchema *AdkSchema::byTable(int table) const
{
    return (table > 0 && table < kTableCount) ? &m_tables[static_cast<std::size_t>(table)] : nullptr;
}

} // namespace adksim
