#pragma once
// Run-time field definitions of an in-memory table.
#include "platform/dataset/dbtypes.h"

#include <QString>
#include <vector>

struct TFieldDef {
    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0; // characters of a string field; 0 is unlimited
    bool Required = false;
};

class TFieldDefs {
public:
    void Add(const QString &name, TFieldType type, int size = 0, bool required = false);
    void Clear() { m_defs.clear(); }
    int Count() const { return int(m_defs.size()); }
    const TFieldDef &operator[](int i) const { return m_defs.at(size_t(i)); }
    int IndexOf(const QString &name) const; // ignoring case; -1 when missing
    const TFieldDef *Find(const QString &name) const;
    auto begin() const { return m_defs.begin(); }
    auto end() const { return m_defs.end(); }

private:
    std::vector<TFieldDef> m_defs;
};
