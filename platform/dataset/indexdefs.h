#pragma once
// Index definitions of an in-memory table: a name, the key fields and the
// options (unique, descending, ignoring case).
#include "platform/dataset/dbtypes.h"

#include <QString>
#include <vector>

struct TIndexDef {
    QString Name;
    QString Fields; // field names separated by ';'
    TIndexOptions Options;
};

class TIndexDefs {
public:
    void Add(const QString &name, const QString &fields, TIndexOptions options = {});
    void Clear() { m_defs.clear(); }
    int Count() const { return int(m_defs.size()); }
    const TIndexDef &operator[](int i) const { return m_defs.at(size_t(i)); }
    int IndexOf(const QString &name) const; // ignoring case; -1 when missing
    const TIndexDef *Find(const QString &name) const;
    auto begin() const { return m_defs.begin(); }
    auto end() const { return m_defs.end(); }

private:
    std::vector<TIndexDef> m_defs;
};
