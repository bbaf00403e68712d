/*
 * Resolves a table's identifier text to its enumeration value: the constructor lists the names in
 * table order, so the position of a match is the value.
 */
#include "erp/adkext.h"

#include "platform/win/exception.h"

TADkExt::TADkExt()
{
    for (int t = 0; t < adkcat::kTableCount; ++t)
        m_hashList << QString::fromLatin1(adkcat::tableInfo(t)->name);
}

TAdkTable TADkExt::getAdkTableForName(const QString &tablename) const
{
    for (int t = 0; t < m_hashList.size(); ++t) {
        if (m_hashList.at(t).compare(tablename, Qt::CaseInsensitive) == 0)
            return static_cast<TAdkTable>(t);
    }
    throw Exception(QStringLiteral("No such table : ") + tablename);
}
