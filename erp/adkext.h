#pragma once
// Turns a table's identifier text ("atKunder") into its TAdkTable.
#include "erp/adktypes.h"

#include <QString>
#include <QStringList>

class TADkExt {
public:
    TADkExt();

    // The 86 table member names in enumeration order.
    const QStringList &HashList() const { return m_hashList; }

    // The table named, compared without regard to letter case; raises
    // Exception "No such table : <name>" for any other name.
    TAdkTable getAdkTableForName(const QString &tablename) const;

private:
    QStringList m_hashList;
};
