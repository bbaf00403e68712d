#include "platform/script/objecttable.h"

#include "platform/script/scriptclass.h"
#include "platform/script/scriptobject.h"

#include <algorithm>

namespace script {

ScriptObject::~ScriptObject()
{
    for (const Registration &r : registrations_)
        r.table->forget(r.slot);
}

bool ScriptObject::inheritsFrom(const QString &className) const
{
    for (const ScriptClass *c = class_; c; c = c->parent()) {
        if (c->name().compare(className, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

ObjectTable::~ObjectTable()
{
    closing_ = true;
    for (quint32 slot = 0; slot < entries_.size(); ++slot) {
        Entry &e = entries_[slot];
        if (!e.obj)
            continue;
        ScriptObject *obj = e.obj;
        auto &regs = obj->registrations_;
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
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        slot = quint32(entries_.size());
        entries_.emplace_back();
    }
    Entry &e = entries_[slot];
    e.obj = obj;
    e.owned = owned;
    obj->registrations_.push_back({this, slot});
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
    for (const auto &r : obj->registrations_) {
        if (r.table == this)
            return (qint64(entries_[r.slot].generation) << 32) | qint64(r.slot + 1);
    }
    return add(obj, false);
}

ScriptObject *ObjectTable::lookup(qint64 handle, bool *stale) const
{
    if (stale)
        *stale = false;
    if (handle == 0)
        return nullptr;
    const quint32 slot = quint32(handle & 0xffffffff) - 1;
    const quint32 gen = quint32(quint64(handle) >> 32);
    if (slot >= entries_.size() || entries_[slot].generation != gen || !entries_[slot].obj) {
        if (stale)
            *stale = true;
        return nullptr;
    }
    return entries_[slot].obj;
}

ObjectTable::FreeResult ObjectTable::free(qint64 handle)
{
    bool stale = false;
    ScriptObject *obj = lookup(handle, &stale);
    if (!obj)
        return stale ? FreeResult::Stale : FreeResult::Nil;
    const quint32 slot = quint32(handle & 0xffffffff) - 1;
    if (!entries_[slot].owned)
        return FreeResult::NotOwned;
    entries_[slot].owned = false;
    delete obj; // its destructor forgets every registration
    return FreeResult::Freed;
}

void ObjectTable::forget(quint32 slot)
{
    if (slot >= entries_.size())
        return;
    Entry &e = entries_[slot];
    e.obj = nullptr;
    e.owned = false;
    if (closing_)
        return;
    ++e.generation;
    freeSlots_.push_back(slot);
}

int ObjectTable::liveCount() const
{
    return int(std::count_if(entries_.begin(), entries_.end(), [](const Entry &e) { return e.obj != nullptr; }));
}

int ObjectTable::ownedCount() const
{
    return int(std::count_if(entries_.begin(), entries_.end(), [](const Entry &e) { return e.obj && e.owned; }));
}

} // namespace script
