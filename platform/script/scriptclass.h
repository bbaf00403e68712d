#pragma once
// A class the script can use: its methods, constructors and properties,
// each registered with its Pascal heading and the host code that runs it.
#include "platform/script/declaration.h"
#include "platform/script/hostcall.h"

#include <QString>
#include <memory>
#include <vector>

namespace script {

class ScriptClass {
public:
    ScriptClass(QString name, const ScriptClass *parent) : m_name(std::move(name)), m_parent(parent) {}

    const QString &name() const { return m_name; }
    const ScriptClass *parent() const { return m_parent; }
    bool inherits(const ScriptClass *other) const
    {
        for (const ScriptClass *c = this; c; c = c->m_parent)
            if (c == other)
                return true;
        return false;
    }

    struct Method {
        Declaration decl;
        HostFunction fn;      // methods
        HostConstructor ctor; // constructors
        const ScriptClass *owner = nullptr;
    };
    struct Property {
        Declaration decl;
        HostFunction getter;
        HostFunction setter; // empty: read-only
        const ScriptClass *owner = nullptr;
    };

    // Each returns false and sets *error when the heading does not parse or
    // the name is taken in this class (overloads of methods by parameter
    // count are allowed).
    bool addMethod(const QString &heading, HostFunction fn, QString *error = nullptr);
    bool addConstructor(const QString &heading, HostConstructor fn, QString *error = nullptr);
    bool addProperty(const QString &heading, HostFunction getter, HostFunction setter = {}, QString *error = nullptr);

    // Methods and constructors of that name, nearest class first.
    std::vector<const Method *> findMethods(const QString &name) const;
    const Property *findProperty(const QString &name) const;
    const Property *defaultProperty() const;

private:
    QString m_name;
    const ScriptClass *m_parent;
    std::vector<std::unique_ptr<Method>> m_methods;
    std::vector<std::unique_ptr<Property>> m_properties;
};

} // namespace script
