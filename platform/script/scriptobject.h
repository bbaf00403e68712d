#pragma once
// Base of every object a script can hold: string lists, streams, exceptions,
// facades of host objects. A script holds objects only through handles of an
// ObjectTable, so an object that is freed (by the script or by its C++
// owner) can never be reached through a stale handle.
#include <QString>
#include <vector>

namespace script {

class ScriptClass;
class ObjectTable;

class ScriptObject {
public:
    explicit ScriptObject(const ScriptClass *cls) : m_class(cls) {}
    virtual ~ScriptObject();
    ScriptObject(const ScriptObject &) = delete;
    ScriptObject &operator=(const ScriptObject &) = delete;

    const ScriptClass *scriptClass() const { return m_class; }
    bool inheritsFrom(const QString &className) const;

protected:
    void setScriptClass(const ScriptClass *cls) { m_class = cls; }

private:
    friend class ObjectTable;
    const ScriptClass *m_class;
    struct Registration {
        ObjectTable *table;
        quint32 slot;
    };
    std::vector<Registration> m_registrations;
};

} // namespace script
