/*
 * Keeps field definitions in the order added and finds them by a linear search that ignores case.
 */
#include "platform/dataset/fielddefs.h"

#include "platform/dataset/dataseterrors.h"

void TFieldDefs::Add(const QString &name, TFieldType type, int size, bool required)
{
    if (IndexOf(name) >= 0)
        throw EDatabaseError(QStringLiteral("Duplicate field name '%1'").arg(name));
    m_defs.push_back(TFieldDef{name, type, size, required});
}

int TFieldDefs::IndexOf(const QString &name) const
{
    for (size_t i = 0; i < m_defs.size(); ++i) {
        if (m_defs[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

// The pointer goes into the vector, so a later Add() or Clear() can leave it dangling.
const TFieldDef *TFieldDefs::Find(const QString &name) const
{
    const int i = IndexOf(name);
    return i < 0 ? nullptr : &m_defs[size_t(i)];
}
