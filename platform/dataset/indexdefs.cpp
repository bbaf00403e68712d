/*
 * Keeps index definitions in the order added, found by name ignoring case; field names are not
 * checked here.
 */
#include "platform/dataset/indexdefs.h"

#include "platform/dataset/dataseterrors.h"

void TIndexDefs::Add(const QString &name, const QString &fields, TIndexOptions options)
{
    // Unnamed definitions skip the duplicate test, so several may coexist; IndexOf() with an empty
    // name finds the first.
    if (!name.isEmpty() && IndexOf(name) >= 0)
        throw EDatabaseError(QStringLiteral("Duplicate index name '%1'").arg(name));
    m_defs.push_back(TIndexDef{name, fields, options});
}

int TIndexDefs::IndexOf(const QString &name) const
{
    for (size_t i = 0; i < m_defs.size(); ++i) {
        if (m_defs[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

const TIndexDef *TIndexDefs::Find(const QString &name) const
{
    const int i = IndexOf(name);
    return i < 0 ? nullptr : &m_defs[size_t(i)];
}
