// The data a run records in a key's entry and the next run reads back: any
// text read gives fields that write and read back unchanged, and their
// evidence reads without fault.
#include "fuzztarget.h"

#include "import/documentkeydata.h"

#include <QString>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QHash<QString, QString> fields = keydata::decode(text);
    keydata::EntryData pairs;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        pairs.append({it.key(), it.value()});
    if (keydata::decode(keydata::encode(pairs)) != fields)
        fuzzFailure("entry data does not read back as it was written");
    const keydata::Evidence e = keydata::evidence(fields);
    if (e.rows >= 0 && e.rowFields.size() != e.rows)
        fuzzFailure("the rows of the evidence are not as many as it says");
    for (const auto &row : e.rowFields) {
        if (!std::is_sorted(row.begin(), row.end()))
            fuzzFailure("a row's fields are out of order");
    }
    (void)keydata::digitsNumber(text);
    return 0;
}
