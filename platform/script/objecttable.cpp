/*
 * Maps script handles to objects and keeps the link in both directions: a table entry points at
 * the object, and the object's registrations name each table and slot that hold it. Whichever side
 * dies first uses its half to clear the other. Adopted objects and those first seen by handleOf
 * both enter through add, and every slot is given back through forget.
 */
#include "platform/script/objecttable.h"

#include "platform/script/scriptclass.h"
#include "platform/script/scriptobject.h"

#include <algorithm>

namespace script {

ScriptObject::~ScriptObject()
{
    for (const Registration &r : m_registrations)
        r.table->forget(r.slot);
}

// Walks from the object's own class up through its parents, so a class counts as inheriting from
// itself; with no class set the answer is false.
bool ScriptObject::inheritsFrom(const QString &className) const
{
    for (const ScriptClass *c = m_class; c; c = c->parent()) {
        if (c->name().compare(className, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

ObjectTable::~ObjectTable()
{
    // Deleting one object may destroy others registered here; forget then just empties their
    // entries, which the loop skips.
    m_closing = true;
    for (quint32 slot = 0; slot < m_entries.size(); ++slot) {
        Entry &e = m_entries[slot];
        if (!e.obj)
            continue;
        ScriptObject *obj = e.obj;
        auto &regs = obj->m_registrations;
        // Dropped before the delete, so the object's destructor does not call back into this
        // table; registrations in other tables stay.
        regs.erase(std::remove_if(regs.begin(), regs.end(),
                                  [this](const ScriptObject::Registration &r) { return r.table == this; }),
                   regs.end());
        e.obj = nullptr;
        if (e.owned)
            delete obj;
    }
}

qint64 ObjectTable::add(ScriptObject *obj, bool owned)
{
    quint32 slot;
    if (!m_freeSlots.empty()) {
        slot = m_freeSlots.back();
        m_freeSlots.pop_back();
    } else {
        slot = quint32(m_entries.size());
        m_entries.emplace_back();
    }
    Entry &e = m_entries[slot];
    e.obj = obj;
    e.owned = owned;
    obj->m_registrations.push_back({this, slot});
    // Slot 0 at generation 1 gives 4294967297; the + 1 keeps the low half nonzero.
    return (qint64(e.generation) << 32) | qint64(slot + 1);
}

qint64 ObjectTable::adopt(std::unique_ptr<ScriptObject> obj)
{
    if (!obj)
        return 0;
    return add(obj.release(), true);
}

qint64 ObjectTable::handleOf(ScriptObject *obj)
{
    if (!obj)
        return 0;
    // An object already adopted here gets its existing handle and stays owned.
    for (const auto &r : obj->m_registrations) {
        if (r.table == this)
            return (qint64(m_entries[r.slot].generation) << 32) | qint64(r.slot + 1);
    }
    return add(obj, false);
}

ScriptObject *ObjectTable::lookup(qint64 handle, bool *stale) const
{
    if (stale)
        *stale = false;
    if (handle == 0)
        return nullptr;
    // A low half of 0 wraps to the largest quint32 and fails the bounds check below.
    const quint32 slot = quint32(handle & 0xffffffff) - 1;
    const quint32 gen = quint32(quint64(handle) >> 32);
    if (slot >= m_entries.size() || m_entries[slot].generation != gen || !m_entries[slot].obj) {
        if (stale)
            *stale = true;
        return nullptr;
    }
    return m_entries[slot].obj;
}

ObjectTable::FreeResult ObjectTable::free(qint64 handle)
{
    bool stale = false;
    ScriptObject *obj = lookup(handle, &stale);
    if (!obj)
        return stale ? FreeResult::Stale : FreeResult::Nil;
    const quint32 slot = quint32(handle & 0xffffffff) - 1;
    if (!m_entries[slot].owned)
        return FreeResult::NotOwned;
    // Cleared first, so a nested free of this handle during the destructor returns NotOwned
    // instead of deleting twice.
    m_entries[slot].owned = false;
    delete obj; // its destructor forgets every registration
    return FreeResult::Freed;
}

void ObjectTable::forget(quint32 slot)
{
    if (slot >= m_entries.size())
        return;
    Entry &e = m_entries[slot];
    e.obj = nullptr;
    e.owned = false;
    if (m_closing)
        return;
    // Must precede reuse: slot 0 next yields 8589934593, and the old 4294967297 no longer matches.
    ++e.generation;
    m_freeSlots.push_back(slot);
}

int ObjectTable::liveCount() const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry &e) { return e.obj != nullptr; }));
}

int ObjectTable::ownedCount() const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry &e) { return e.obj && e.owned; }));
}

} // namespace script
