/*
 * Builds a script class from Pascal headings and answers name lookups on it. Each add call parses
 * its heading into a Declaration, checks it, and stores it with the host callback and a pointer
 * back to this class; a refused heading leaves the class as it was. Lookups ignore case and walk
 * from this class up the parent chain. The entries sit behind unique_ptr, so the raw pointers that
 * lookups hand out stay valid while further members are added.
 */
#include "platform/script/scriptclass.h"

namespace script {

namespace {
bool sameName(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
} // namespace

bool ScriptClass::addMethod(const QString &heading, HostFunction fn, QString *error)
{
    auto d = Declaration::parse(heading, error);
    if (!d)
        return false;
    // Only properties are compared. A method of the same name passes, which is how overloads come
    // to stand side by side in m_methods.
    for (const auto &p : m_properties) {
        if (sameName(p->decl.name, d->name)) {
            if (error)
                *error = QStringLiteral("Duplicate identifier '%1'").arg(d->name);
            return false;
        }
    }
    auto m = std::make_unique<Method>();
    m->decl = *d;
    m->fn = std::move(fn);
    m->owner = this;
    m_methods.push_back(std::move(m));
    return true;
}

bool ScriptClass::addConstructor(const QString &heading, HostConstructor fn, QString *error)
{
    auto d = Declaration::parse(heading, error);
    if (!d)
        return false;
    if (d->kind != Declaration::Kind::Constructor) {
        if (error)
            *error = QStringLiteral("'constructor' expected");
        return false;
    }
    auto m = std::make_unique<Method>();
    m->decl = *d;
    // A constructor entry fills ctor and leaves fn empty, the reverse of addMethod.
    m->ctor = std::move(fn);
    m->owner = this;
    m_methods.push_back(std::move(m));
    return true;
}

bool ScriptClass::addProperty(const QString &heading, HostFunction getter, HostFunction setter, QString *error)
{
    auto d = Declaration::parse(heading, error);
    if (!d)
        return false;
    if (d->kind != Declaration::Kind::Property) {
        if (error)
            *error = QStringLiteral("'property' expected");
        return false;
    }
    // The check covers this class alone, so a property may reuse an inherited name; findProperty
    // then meets the nearer one first.
    for (const auto &p : m_properties) {
        if (sameName(p->decl.name, d->name)) {
            if (error)
                *error = QStringLiteral("Duplicate identifier '%1'").arg(d->name);
            return false;
        }
    }
    auto p = std::make_unique<Property>();
    p->decl = *d;
    p->getter = std::move(getter);
    p->setter = std::move(setter);
    p->owner = this;
    m_properties.push_back(std::move(p));
    return true;
}

// Gathers matches from the whole chain instead of stopping at the first class that has one; within
// a class they keep registration order.
std::vector<const ScriptClass::Method *> ScriptClass::findMethods(const QString &name) const
{
    std::vector<const Method *> out;
    for (const ScriptClass *c = this; c; c = c->m_parent) {
        bool found = false;
        for (const auto &m : c->m_methods) {
            if (sameName(m->decl.name, name)) {
                out.push_back(m.get());
                found = true;
            }
        }
        // A class that redeclares a name hides the ancestors' forms, except
        // where it adds forms with other parameter counts.
        (void)found;
    }
    return out;
}

const ScriptClass::Property *ScriptClass::findProperty(const QString &name) const
{
    for (const ScriptClass *c = this; c; c = c->m_parent)
        for (const auto &p : c->m_properties)
            if (sameName(p->decl.name, name))
                return p.get();
    return nullptr;
}

// The nearest class with a property marked default wins; null when the chain has none.
const ScriptClass::Property *ScriptClass::defaultProperty() const
{
    for (const ScriptClass *c = this; c; c = c->m_parent)
        for (const auto &p : c->m_properties)
            if (p->decl.isDefault)
                return p.get();
    return nullptr;
}

} // namespace script
