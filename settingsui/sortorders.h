#pragma once
// The ERP sort orders each import page offers for its register search, and
// the number each stores: the ordinal as a signed 8-bit number (ordinals
// from 128 on are stored minus 256; the import reads the low 8 bits, so
// both forms select the same order). The agreement page alone stores its
// ordinal unsigned.
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace sortorders {

// Stored number of a sort-order ordinal.
int storedValue(int ordinal, bool unsignedForm = false);

struct Choices {
    QStringList names;
    QStringList values; // stored numbers as text
};

// The choices of a page's sort-order picker, by its search field and table
// ("CDSImportOrderPrefs", "SEARCH_ORDER_CDX"); empty when the page has none.
Choices forField(const QString &table, const QString &field);

} // namespace sortorders
