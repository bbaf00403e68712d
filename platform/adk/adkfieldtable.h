#pragma once
// The typed fields of the simulated ERP: which fields of which tables have a
// type, a length, a name and a read-only flag, and why. Every other field of
// a table is a text field of 50 characters without a name (AdkGetFieldName
// answers 139), which the ERP access layer shows as an unused field.
//
// The change-time field of each table (the key field of its asTidstampel
// sort order in the catalogue) is typed by the schema itself: a read-only
// date-time named "tidstampel". Rows and row-count fields of the document
// heads are listed here.
#include "platform/adk/adkfieldtype.h"

#include <cstddef>
#include <cstdint>

namespace adksim {

struct TypedField {
    std::int16_t index;
    const char *name; // the ADK field name; the ERP access layer names its dataset field after it
    FieldType type;
    std::int16_t length; // characters of a Char field
    std::uint16_t flags; // FieldFlag
    const char *why;     // which part of Kvarnlink relies on the field
};

struct TableLayout {
    int table; // catalogue ordinal (adkcat::Table)
    const TypedField *fields;
    std::size_t count;
};

// One entry per table that has typed fields; tables not listed have only
// unnamed fields (and their change-time field).
const TableLayout *tableLayouts(std::size_t *count);

} // namespace adksim
