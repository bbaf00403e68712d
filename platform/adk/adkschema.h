#pragma once
// The schema of the simulated ERP: every table of the catalogue with its
// fields (typed where the field table says so, else unnamed text of 50),
// its storage names, its record identity and its document links.
#include "platform/adk/adkfieldtype.h"

#include <cstdint>
#include <string>
#include <vector>

namespace adksim {

struct FieldDef {
    int index = 0;
    FieldType type = FieldType::Char; // unnamed fields are Char 50 for reads and writes
    int length = 50;
    std::string name; // empty: unnamed (AdkGetFieldName answers 139)
    std::uint16_t flags = 0;
    bool timestamp = false; // the table's change-time field (date-time number)
    bool readOnly() const { return (flags & ffReadOnly) != 0 || timestamp; }
    bool stored() const { return type != FieldType::Data; }
    std::string column() const { return "f" + std::to_string(index); }
    // Text fields that are sorted or searched get a column with a Swedish,
    // case-insensitive sort key beside the value.
    bool hasSortKey = false;
    std::string keyColumn() const { return "k" + std::to_string(index); }
};

// The fields and direction-independent order of one sort order on one table.
struct SortDef {
    int sortOrder = 0;       // catalogue ordinal
    int adkSortId = -1;      // what AdkSetSortOrder receives
    std::vector<int> fields; // search key first, then the rest of the composite key
};

struct TableSchema {
    int table = 0; // catalogue ordinal
    int adkId = -1;
    std::string member; // "atKunder": also the SQL table name
    std::string caption;
    int lastField = -1;
    std::vector<FieldDef> fields; // index 0 .. lastField
    int timestampField = -1;
    std::vector<int> identity; // fields that address a record on update and delete; empty: one-record table
    bool singleRecord = false; // settings tables
    // Document heads and rows.
    int rowTable = -1;       // head: catalogue ordinal of its rows table
    int headTable = -1;      // rows table: catalogue ordinal of its head
    int rowsField = -1;      // head: rows field ("RADER")
    int rowCountField = -1;  // head: row-count field ("ANTALRADER")
    int rowNumberField = -1; // rows table: the "radnr" field
    int autoNumberField = -1;
    std::vector<SortDef> sorts;

    const FieldDef *field(int index) const
    {
        return (index >= 0 && index <= lastField) ? &fields[static_cast<std::size_t>(index)] : nullptr;
    }
    const SortDef *sortById(int adkSortId) const;
    bool isRowTable() const { return headTable >= 0; }
    std::string fileName() const { return member + ".dbf"; } // table name in error texts
};

class AdkSchema {
public:
    static const AdkSchema &instance();

    const TableSchema *byAdkId(int adkId) const;
    const TableSchema *byTable(int table) const; // catalogue ordinal
    const std::vector<TableSchema> &tables() const { return m_tables; }

    // Problems found while building (typed fields outside a table, clashes);
    // empty when the field table agrees with the catalogue.
    const std::vector<std::string> &problems() const { return m_problems; }

private:
    AdkSchema();
    std::vector<TableSchema> m_tables; // by catalogue ordinal; atIngen included, empty
    std::vector<std::string> m_problems;
};

} // namespace adksim
