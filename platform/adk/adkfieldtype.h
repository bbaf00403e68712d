#pragma once
// Field types as the ERP library reports them through AdkGetType.
#include <cstdint>

namespace adksim {

enum class FieldType : std::int32_t {
    Unused = 0, // no usable field (every field without a name reports Char 50, see the schema)
    Bool = 1,
    Char = 2,
    Number = 3,
    Double = 4,
    Date = 5, // a date number; on the table's change-time field a date-time number
    Data = 6, // a rows buffer (the rows of a document head)
};

// Flags of a typed field.
enum FieldFlag : std::uint16_t {
    ffNone = 0,
    ffReadOnly = 1 << 0,    // AdkIsReadWrite answers 0; writes are refused
    ffAutoNumber = 1 << 1,  // an empty value gets the next number on AdkAdd
    ffCustomerRef = 1 << 2, // a non-empty value must name an existing customer
    ffSupplierRef = 1 << 3, // ... an existing supplier
    ffArticleRef = 1 << 4,  // ... an existing article
    ffRowNumber = 1 << 5,   // on a row: its 1-based position, kept by the library
    ffRowCount = 1 << 6,    // on a head: the number of its rows
};

} // namespace adksim
