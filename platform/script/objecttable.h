#pragma once
// The handles of one script run. A handle is (generation << 32 | slot + 1);
// 0 is nil. Freeing an object bumps its slot's generation, so every copy of
// the old handle becomes detectably stale. Objects the script created are
// owned here and deleted at the end of the run if the script forgot them;
// objects of the host are only referenced and can't be freed by the script.
#include <QString>
#include <memory>
#include <vector>

namespace script {

class ScriptObject;

class ObjectTable {
public:
    ObjectTable() = default;
    ~ObjectTable();
    ObjectTable(const ObjectTable &) = delete;
    ObjectTable &operator=(const ObjectTable &) = delete;

    enum class Ownership { Script, Host };

    // Takes ownership (script objects) and returns the new handle.
    qint64 adopt(std::unique_ptr<ScriptObject> obj);
    // The handle of a host or member object; registers it once, not owned.
    qint64 handleOf(ScriptObject *obj);

    // nullptr for nil; `stale` tells a freed object from nil.
    ScriptObject *lookup(qint64 handle, bool *stale = nullptr) const;

    enum class FreeResult { Freed, Nil, Stale, NotOwned };
    FreeResult free(qint64 handle);

    // Objects currently alive in the table (for tests and diagnostics).
    int liveCount() const;
    int ownedCount() const;

private:
    friend class ScriptObject;
    void forget(quint32 slot);
    qint64 add(ScriptObject *obj, bool owned);

    struct Entry {
        ScriptObject *obj = nullptr;
        bool owned = false;
        quint32 generation = 1;
    };
    std::vector<Entry> m_entries;
    std::vector<quint32> m_freeSlots;
    bool m_closing = false;
};

} // namespace script
