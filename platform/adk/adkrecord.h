#pragma once
// One ADK data structure: a record buffer of a table, a rows buffer, or one
// row inside a head or a rows buffer. The opaque pointers handed out by the
// library are pointers to these.
#include "platform/adk/adkschema.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace adksim {

// A field's value: Char fields use text (UTF-8), Double fields number, Bool
// and Date fields integer (a date number; 0 is no date).
struct FieldValue {
    std::string text;
    double number = 0;
    std::int64_t integer = 0;
};

class AdkRecord {
public:
    enum class Kind { Head, RowsBuffer, Row };

    AdkRecord(const TableSchema *schema, Kind kind);

    static constexpr std::uint32_t kMagic = 0x41444b52; // "ADKR"
    std::uint32_t magic = kMagic;
    const TableSchema *schema;
    Kind kind;

    std::vector<FieldValue> values;
    std::vector<std::uint8_t> assigned; // given by the caller or read from the store
    std::vector<std::uint8_t> dirty;    // given by the caller since the last read

    std::int64_t rid = 0; // the stored record this structure holds; 0: none
    std::vector<FieldValue> identityAtLoad;
    const SortDef *sort = nullptr;    // null: insertion order
    bool positioned = false;          // a walk or find has a current record
    std::vector<FieldValue> position; // sort-key values of that record
    std::int64_t positionRid = 0;

    // A head's rows, or a rows buffer's rows.
    std::vector<std::unique_ptr<AdkRecord>> rows;
    bool rowsLoaded = false;
    bool rowsDirty = false;
    AdkRecord *owner = nullptr; // a row: its head or rows buffer

    void clearValues();
    void markAssigned(int field, bool byCaller);
    bool isAssigned(int field) const { return assigned[static_cast<std::size_t>(field)] != 0; }
    FieldValue &value(int field) { return values[static_cast<std::size_t>(field)]; }
    const FieldValue &value(int field) const { return values[static_cast<std::size_t>(field)]; }
    // True when the field holds nothing (empty text, 0, no date).
    bool isEmpty(int field) const;
};

} // namespace adksim
