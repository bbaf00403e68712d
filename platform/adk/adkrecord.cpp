/*
 * Sizes and clears the per-field value, assigned and dirty arrays of a record, and judges by field
 * type whether a value counts as empty.
 */
#include "platform/adk/adkrecord.h"

namespace adksim {

AdkRecord::AdkRecord(const TableSchema *s, Kind k) : schema(s), kind(k) { clearValues(); }

void AdkRecord::clearValues()
{
    // lastField is an inclusive index: a last field of 4 gives five slots, and -1 gives none.
    const std::size_t n = schema ? static_cast<std::size_t>(schema->lastField + 1) : 0;
    values.assign(n, FieldValue{});
    assigned.assign(n, 0);
    dirty.assign(n, 0);
}

// Without byCaller the value counts as given but not as a change to be written.
void AdkRecord::markAssigned(int field, bool byCaller)
{
    assigned[static_cast<std::size_t>(field)] = 1;
    if (byCaller)
        dirty[static_cast<std::size_t>(field)] = 1;
}

bool AdkRecord::isEmpty(int field) const
{
    const FieldDef *f = schema->field(field);
    const FieldValue &v = value(field);
    switch (f->type) {
    case FieldType::Char:
    case FieldType::Unused: return v.text.empty();
    case FieldType::Double:
    case FieldType::Number: return v.number == 0;
    case FieldType::Bool:
    case FieldType::Date: return v.integer == 0;
    case FieldType::Data: return rows.empty();
    }
    return true;
}

} // namespace adksim
