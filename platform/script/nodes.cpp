/*
 * Runs a script by walking its tree: expressions give an integer, float, string or whole Value,
 * and statements give a Flow that tells loops and calls whether to go on, break, continue or
 * leave. The nodes share a RunContext, which carries the current frame, the object table, the
 * array budget and the stop state. Script errors travel as a ScriptException holding an object
 * handle, which the try statements catch. Records and arrays live in shared aggregates, so an
 * assignment copies them through assignCopy or deepCopy, and array storage is accounted for by
 * chargeArray.
 */
#include "platform/script/nodes.h"

#include "platform/script/exceptionobject.h"
#include "platform/script/library.h"
#include "platform/script/pascalformat.h"
#include "platform/script/pollingtext.h"
#include "platform/script/scripterror.h"
#include "platform/script/scriptobject.h"
#include "platform/script/stoppoll.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace script {

// ---- run context ----------------------------------------------------------------

const std::atomic<bool> kNoStopRequest{false};

// Hands out need consecutive slots, moving to the next chunk when the current one has too little
// left. A frame never spans two chunks; the unused tail stays empty until the stack returns below
// it. The chunks are separate heap arrays, so pointers into a live frame stay valid when m_chunks
// itself grows. A first request for 10 slots makes a chunk of 16384 and leaves 16374 free.
Value *FrameStack::pushChunk(size_t need)
{
    if (m_chunks.empty()) {
        const size_t size = std::max<size_t>(need, 16384);
        m_chunks.push_back({std::make_unique<Value[]>(size), size});
        enterChunk(0);
    }
    if (size_t(m_limit - m_next) < need) {
        const size_t next = m_current + 1;
        // A chunk left over from an earlier, deeper call is used again when it is large enough.
        // One that is too small can be replaced, since nothing above the current chunk is in use.
        if (next == m_chunks.size() || m_chunks[next].size < need) {
            const size_t size = std::max<size_t>(need, 16384);
            if (next == m_chunks.size())
                m_chunks.push_back({std::make_unique<Value[]>(size), size});
            else
                m_chunks[next] = {std::make_unique<Value[]>(size), size};
        }
        enterChunk(next);
    }
    Value *p = m_next;
    m_next += need;
    return p;
}

// Sets m_next to the start of the chunk. A return into the middle of one must therefore set m_next
// afterwards, as returnToChunk does.
void FrameStack::enterChunk(size_t k)
{
    m_current = k;
    m_next = m_chunks[k].values.get();
    m_limit = m_next + m_chunks[k].size;
}

// Goes back to where the stack stood when the mark was taken. Chunks above it are kept for the
// next deep call.
void FrameStack::returnToChunk(const Mark &mark)
{
    // A mark from before the first chunk: its start.
    if (mark.chunk == kNoChunk) {
        enterChunk(0);
        return;
    }
    enterChunk(mark.chunk);
    m_next = mark.top;
}

namespace stoppoll {
namespace {
// The context that polling code reaches without being handed one. It is per thread, so runs on
// different threads do not see each other's, and it is null outside a StopPollScope.
thread_local RunContext *current = nullptr;
} // namespace

thread_local int countdown = kStopPollSteps;

// Refills the countdown before anything can throw, so the next check is a full kStopPollSteps away
// in every case. On a thread with no current run nothing more happens.
void check()
{
    countdown = kStopPollSteps;
    RunContext *c = current;
    if (!c)
        return;
    c->checkStop();
    if (c->hooks && c->hooks->interrupt && c->hooks->interrupt())
        c->abortStopped();
}
} // namespace stoppoll

// Remembers the context that was current before, so a run started inside another on the same
// thread gives it back at the end. Scopes must therefore end in the reverse order of their start.
StopPollScope::StopPollScope(RunContext &c) : m_previous(stoppoll::current) { stoppoll::current = &c; }

StopPollScope::~StopPollScope() { stoppoll::current = m_previous; }

// Checks the loop limit and the interrupt hook, then works out in checkAt the iteration count that
// needs the next look. Without a limit, a count of 5 gives 5 | 16383 = 16383, plus one is 16384.
// With a limit of 1000 the smaller 1001 is taken, the first count that is over the limit.
void RunContext::tickCheck()
{
    constexpr qint64 kPoll = 0x3FFF;
    if (maxIterations > 0 && iterations > maxIterations)
        abort(QStringLiteral("Script stopped: more than %1 loop iterations").arg(maxIterations));
    // The hook is asked only at multiples of 16384, so a check that is due for the limit alone
    // does not call it.
    if ((iterations & kPoll) == 0 && hooks && hooks->interrupt && hooks->interrupt())
        abortStopped();
    checkAt = (iterations | kPoll) + 1;
    if (maxIterations > 0 && iterations <= maxIterations)
        checkAt = std::min(checkAt, maxIterations + 1);
}

// Makes an exception object stamped with the current script position and gives it to the object
// table. A class name that is unknown, or that does not descend from the exception class, falls
// back to the exception class itself, so what is raised can be caught as an exception.
qint64 RunContext::newException(const QString &className, const QString &message)
{
    const ScriptClass *cls = Library::instance().findClass(className);
    if (!cls || !cls->inherits(Library::instance().exceptionClass()))
        cls = Library::instance().exceptionClass();
    auto ex = std::make_unique<ExceptionObject>(cls, message);
    ex->line = line;
    ex->col = col;
    return objects->adopt(std::move(ex));
}

// The C++ exception carries just the handle. The script object stays in the table while the stack
// unwinds, and runHandler frees it once it has been handled.
void RunContext::raise(const QString &className, const QString &message)
{
    throw ScriptException{newException(className, message)};
}

// Waits in slices of at most 50 ms and looks for a stop before each, so a long sleep can be ended
// early: 120 ms becomes about 50, 50 and 20. Zero or a negative time still makes one check for a
// stop. The steady clock keeps changes of the system time from stretching the wait.
void RunContext::sleep(qint64 ms)
{
    using Clock = std::chrono::steady_clock;
    constexpr qint64 kStepMs = 50;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max<qint64>(ms, 0));
    for (;;) {
        checkStop();
        if (hooks && hooks->interrupt && hooks->interrupt())
            abortStopped();
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(kStepMs)));
    }
}

void RunContext::raiseObject(qint64 handle) { throw ScriptException{handle}; }

// Turns a handle into its object and does not return null: a freed object and a nil reference each
// raise EAccessViolation, with messages that tell them apart.
ScriptObject *RunContext::object(qint64 handle)
{
    bool stale = false;
    ScriptObject *o = objects->lookup(handle, &stale);
    if (!o) {
        if (stale)
            raise(QStringLiteral("EAccessViolation"), QStringLiteral("Access violation: the object has been freed"));
        raise(QStringLiteral("EAccessViolation"), QStringLiteral("Access violation: the object reference is nil"));
    }
    return o;
}

// ---- HostCall ---------------------------------------------------------------------

ScriptObject *HostCall::objectArg(int i)
{
    const qint64 h = arg(i).i;
    // A nil argument reaches the host as a null pointer, so the host function must expect one. A
    // handle to a freed object raises instead.
    if (h == 0)
        return nullptr;
    return m_ctx.object(h);
}

// Ownership passes to the object table, and the script receives the handle as the result.
void HostCall::setObject(std::unique_ptr<ScriptObject> obj) { m_result.i = m_ctx.objects->adopt(std::move(obj)); }

// Gives the script a handle to an object without adopting it, so ownership does not change hands
// here.
void HostCall::setBorrowed(ScriptObject *obj) { m_result.i = m_ctx.objects->handleOf(obj); }

void HostCall::setObjectArg(int i, std::unique_ptr<ScriptObject> obj)
{
    arg(i).i = m_ctx.objects->adopt(std::move(obj));
}

qint64 HostCall::handleOf(ScriptObject *obj) { return m_ctx.objects->handleOf(obj); }

void HostCall::raise(const QString &message, const QString &className) { m_ctx.raise(className, message); }

// ---- values -------------------------------------------------------------------------

namespace {
// A large array's storage is made and copied in steps with a look at the
// stop between them (4 MB of elements a step).
template <class T>
void resizePolling(std::vector<T> &v, size_t n)
{
    constexpr size_t kStepBytes = size_t(1) << 22;
    // Elements per step, at least one even for a type larger than the step. Single bytes go
    // 4194304 at a time.
    const size_t step = std::max<size_t>(1, kStepBytes / sizeof(T));
    // Shrinking, or growing by no more than one step, is done in one go without a look at the
    // stop.
    if (n <= v.size() || n - v.size() <= step) {
        v.resize(n);
        return;
    }
    // The full capacity is reserved first; otherwise the growth in steps could move the elements
    // several times.
    v.reserve(n);
    while (v.size() < n) {
        pollStopNow();
        v.resize(std::min(n, v.size() + step));
    }
}

// Replaces the contents of to with n bytes. A block of 10 MB goes in three inserts of 4, 4 and 2
// MB with a poll before each, while one that fits a single step is copied without polling.
void copyBytesPolling(std::vector<unsigned char> &to, const unsigned char *from, size_t n)
{
    constexpr size_t kStep = size_t(1) << 22;
    to.clear();
    to.reserve(n);
    for (size_t at = 0; at < n; at += kStep) {
        if (n > kStep)
            pollStopNow();
        to.insert(to.end(), from + at, from + std::min(n, at + kStep));
    }
}
} // namespace

// Builds the value a fresh variable starts with. Records and static arrays get their storage at
// once, nested ones by recursion. Other types keep the plain default Value, so a dynamic array
// starts with no aggregate, which counts as length 0. Records are not charged to the budget
// themselves, only the arrays in them; initialBytes must predict the same sum.
Value initialValue(RunContext &c, const Type *t)
{
    Value v;
    if (t->kind == TypeKind::Record) {
        v.a = std::make_shared<Aggregate>();
        v.a->items.reserve(t->fields.size());
        for (const Field &f : t->fields)
            v.a->items.push_back(initialValue(c, f.type));
    } else if (t->kind == TypeKind::Array) {
        v.a = std::make_shared<Aggregate>();
        Aggregate &a = *v.a;
        // Both bounds belong to the array: 3..7 gives 7 - 3 + 1 = 5 elements.
        const size_t n = size_t(t->hi - t->lo + 1);
        // Ordinals and floats packed at their own width, as in a dynamic
        // array; charged before anything is allocated.
        a.packing = packingOf(t->elem);
        chargeArray(c, a, a.packing, n);
        if (a.packing != Packing::None) {
            resizePolling(a.packed, n * packedWidth(a.packing)); // zero: the initial value
            return v;
        }
        // Elements that are not copied on assignment are finished here, since a default Value is
        // already their initial value. Nested records and static arrays still need storage of
        // their own, which the loop below makes.
        resizePolling(a.items, n);
        if (t->elem->copiesOnAssign())
            for (Value &e : a.items) {
                pollStop();
                e = initialValue(c, t->elem);
            }
    }
    return v;
}

// Tells whether a value holds a string or a dynamic array, directly or inside records and static
// arrays. An open array does not count. The search stops at a dynamic array, because dropping it
// drops its elements too.
bool isManaged(const Type *t)
{
    switch (t->kind) {
    case TypeKind::String: return true;
    case TypeKind::DynArray: return !t->openArray;
    case TypeKind::Array: return isManaged(t->elem);
    case TypeKind::Record:
        return std::any_of(t->fields.begin(), t->fields.end(), [](const Field &f) { return isManaged(f.type); });
    default: return false;
    }
}

// Empties the strings and dynamic arrays inside a value and leaves the rest alone: a record of the
// integer 7 and the string 'abc' becomes 7 and ''. A packed array holds just ordinals or floats,
// so it is skipped. invokeGeneral uses this for out parameters.
void emptyManaged(Value &v, const Type *t)
{
    switch (t->kind) {
    case TypeKind::String: v.s = QString(); break;
    case TypeKind::DynArray: v.a.reset(); break;
    case TypeKind::Array:
        if (v.a && v.a->packing == Packing::None)
            for (Value &e : v.a->items)
                emptyManaged(e, t->elem);
        break;
    case TypeKind::Record:
        if (v.a)
            for (size_t k = 0; k < t->fields.size() && k < v.a->items.size(); ++k)
                if (isManaged(t->fields[k].type))
                    emptyManaged(v.a->items[k], t->fields[k].type);
        break;
    default: break;
    }
}

void releaseLater(std::vector<Value> values)
{
    // The values move into the closure, so the caller does not wait while they are destroyed. The
    // thread is detached because nothing needs its end.
    auto release = [v = std::move(values)]() mutable { v.clear(); };
    try {
        std::thread(std::move(release)).detach();
    } catch (const std::system_error &) {
        release(); // no thread to be had: freed here
    }
}

namespace {
// A partial copy that a stop interrupts is freed as the stopped run is.
void releaseLater(std::shared_ptr<Aggregate> a)
{
    std::vector<Value> held(1);
    held[0].a = std::move(a);
    releaseLater(std::move(held));
}
} // namespace

// Copies a value as an assignment would. Types that are not copied on assignment, and values
// without an aggregate, come back sharing what they had. In a record with a static and a dynamic
// array, the static one is duplicated and the dynamic one stays shared. What is charged here must
// match copyBytes, which SetLength relies on to foresee the cost.
Value deepCopy(RunContext &c, const Value &v, const Type *t)
{
    if (!t->copiesOnAssign() || !v.a)
        return v;
    Value out;
    out.a = std::make_shared<Aggregate>();
    if (v.a->packing != Packing::None) {
        chargeArray(c, *out.a, v.a->packing, v.a->count());
        out.a->packing = v.a->packing;
        copyBytesPolling(out.a->packed, v.a->packed.data(), v.a->packed.size());
        return out;
    }
    const auto &src = v.a->items;
    // Only arrays count against the budget; the item list of a record is free, as in initialValue.
    if (t->kind == TypeKind::Array)
        chargeArray(c, *out.a, Packing::None, src.size());
    out.a->items.reserve(src.size());
    try {
        for (size_t k = 0; k < src.size(); ++k) {
            pollStop();
            const Type *et = t->kind == TypeKind::Record ? t->fields[k].type : t->elem;
            out.a->items.push_back(deepCopy(c, src[k], et));
        }
    } catch (const ScriptAbort &) {
        // The part copied so far may be large, so it is handed to another thread and the stop goes
        // on at once.
        releaseLater(std::move(out.a));
        throw;
    }
    return out;
}

// Stores src in dst by the cheapest way that keeps the two independent. In turn it tries sharing
// for types that are not copied, nothing for an assignment to itself, taking over a temporary,
// copying into existing storage, and a fresh deep copy.
void assignCopy(RunContext &c, Value &dst, Value src, const Type *t)
{
    if (!t->copiesOnAssign() || !src.a) {
        dst = std::move(src);
        return;
    }
    if (dst.a == src.a)
        return;
    // A value nothing else holds (a function's result) is taken as it is.
    if (src.a.use_count() == 1) {
        // The count tells a temporary from a variable: a Value read from a variable shares its
        // aggregate with it and so counts at least 2. The same holds for the nested elements
        // passed by value below, which are therefore copied and not taken away from their owner.
        dst.a = std::move(src.a);
        return;
    }
    Aggregate *d = dst.a.get();
    const Aggregate &from = *src.a;
    // Into the target's own storage when nothing else shares it and it has
    // the shape of the source: one copy, and no second array counted while
    // the old one still is. Otherwise a fresh copy replaces it.
    if (!d || dst.a.use_count() != 1 || d->packing != from.packing || d->count() != from.count()) {
        dst = deepCopy(c, src, t);
        return;
    }
    if (from.packing != Packing::None) {
        // The source and target blocks differ, as equal aggregates returned above, so memcpy is
        // allowed. Each 1 MB piece is preceded by a look at the stop.
        constexpr size_t kChunk = size_t(1) << 20;
        const size_t n = from.packed.size();
        for (size_t at = 0; at < n; at += kChunk) {
            pollStopNow();
            std::memcpy(d->packed.data() + at, from.packed.data() + at, std::min(kChunk, n - at));
        }
        return;
    }
    for (size_t k = 0; k < from.items.size(); ++k) {
        pollStop();
        const Type *et = t->kind == TypeKind::Record ? t->fields[k].type : t->elem;
        if (et->copiesOnAssign())
            assignCopy(c, d->items[k], from.items[k], et);
        else
            d->items[k] = from.items[k];
    }
}

// Sorts types by how a store has to treat them. Int is for integers narrower than 8 bytes, which
// AssignStmt cuts to their width. Full-width integers need no cut and go as Ordinal, together with
// booleans, characters and enumerations. Copy gives the target its own storage, while Share lets
// both use the same.
StoreKind storeKindOf(const Type *t)
{
    switch (t->kind) {
    case TypeKind::Integer: return t->size == 8 ? StoreKind::Ordinal : StoreKind::Int;
    case TypeKind::Float: return StoreKind::Float;
    case TypeKind::String: return StoreKind::String;
    case TypeKind::Record:
    case TypeKind::Array: return StoreKind::Copy;
    case TypeKind::DynArray:
    case TypeKind::Set:
    case TypeKind::ConstArray: return StoreKind::Share;
    default: return StoreKind::Ordinal;
    }
}

// Gives the text that WriteStmt prints. An unsigned 8-byte integer must be read as unsigned, so
// stored bits of -1 print as 18446744073709551615; narrower ones fit the signed form. An
// enumeration value without a name prints as its number, and kinds with no text form give an empty
// string.
QString valueToText(const Value &v, const Type *t)
{
    switch (t->kind) {
    case TypeKind::Integer: return t->isSigned || t->size < 8 ? QString::number(v.i) : QString::number(quint64(v.i));
    case TypeKind::Float: return pascalFloatDefault(v.d);
    case TypeKind::Boolean: return v.i ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case TypeKind::Char: return QString(QChar(char16_t(v.i)));
    case TypeKind::String: return v.s;
    case TypeKind::Enum: {
        const QStringList &names = t->enumRoot()->enumNames;
        return v.i >= 0 && v.i < names.size() ? names.at(int(v.i)) : QString::number(v.i);
    }
    default: return QString();
    }
}

// Wraps the typed evaluation that fits the node's type. Every kind but floats and strings goes to
// evalInt, so a node that yields a record, array or set has to override eval.
Value Expr::eval(RunContext &c)
{
    switch (type->kind) {
    case TypeKind::Float: return Value::ofFloat(evalFloat(c));
    case TypeKind::String: return Value::ofString(evalStr(c));
    default: return Value::ofInt(evalInt(c));
    }
}

// ---- variables ----------------------------------------------------------------------

const Value &FieldExpr::item(RunContext &c)
{
    // A field of a variable is read in its place without copying the record.
    if (base->isLvalue())
        return base->ref(c, nullptr)->a->items[size_t(index)];
    // A record that is a temporary is kept in m_tmp, so the returned reference stays valid until
    // this node is evaluated again.
    m_tmp = base->eval(c);
    return m_tmp.a->items[size_t(index)];
}

Value FieldExpr::eval(RunContext &c) { return item(c); }

// Gives the address of the field's slot. When k is passed, it ends up holding the aggregate that
// contains the slot, which keeps the address valid even if the variable is given another aggregate
// meanwhile.
Value *FieldExpr::ref(RunContext &c, std::shared_ptr<Aggregate> *k)
{
    Value *b = base->ref(c, k);
    if (k)
        *k = b->a;
    return &b->a->items[size_t(index)];
}

// Chooses the compact storage for array elements, so 1000 booleans take 1000 bytes instead of 1000
// Values. Strings, records, nested arrays and the like give None and are stored as whole Values.
// Storage and cost estimates both rest on this choice and have to agree.
Packing packingOf(const Type *elem)
{
    switch (elem->kind) {
    case TypeKind::Integer:
        switch (elem->size) {
        case 1: return elem->isSigned ? Packing::I8 : Packing::U8;
        case 2: return elem->isSigned ? Packing::I16 : Packing::U16;
        case 4: return elem->isSigned ? Packing::I32 : Packing::U32;
        default: return Packing::I64;
        }
    case TypeKind::Float: return Packing::F64;
    case TypeKind::Boolean: return Packing::U8;
    case TypeKind::Char: return Packing::U16;
    case TypeKind::Enum: return Packing::I32;
    default: return Packing::None;
    }
}

// Sets the charge of an array to count elements and moves the budget by the difference. Growing
// from 4000 to 6000 bytes tests and adds 2000; shrinking gives a negative difference, which is not
// tested. A limit of 0 means no limit. Call it before allocating: when it refuses, it raises
// EOutOfMemory before the run's own budget is changed.
void chargeArray(RunContext &c, Aggregate &a, Packing packing, size_t count)
{
    if (!c.arrays)
        return;
    const qint64 bytes = qint64(count) * qint64(packing == Packing::None ? sizeof(Value) : packedWidth(packing));
    ArrayBudget &b = *c.arrays;
    // An array charged to another budget is first given back there, then counted in full against
    // this one.
    if (a.budget && a.budget.get() != &b) {
        a.budget->used -= a.charged;
        a.charged = 0;
    }
    const qint64 delta = bytes - a.charged;
    if (delta > 0 && b.limit > 0 && b.used + delta > b.limit)
        c.raise(QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory"));
    b.used += delta;
    a.charged = bytes;
    a.budget = c.arrays;
}

// Turns packed elements into whole Values, which have an address that ref can return. The larger
// size is charged first, so a refusal leaves the array packed and intact.
void unpackArray(RunContext &c, Aggregate &a)
{
    if (a.packing == Packing::None)
        return;
    const size_t n = a.count();
    chargeArray(c, a, Packing::None, n);
    std::vector<Value> items(n);
    for (size_t k = 0; k < n; ++k)
        items[k] = a.valueAt(k);
    a.items = std::move(items);
    a.packing = Packing::None;
    // Assigning a new vector gives the memory back, which clear() would not do.
    a.packed = std::vector<unsigned char>();
}

namespace {
[[noreturn]] void rangeError(RunContext &c)
{
    c.raise(QStringLiteral("ERangeError"), QStringLiteral("Range check error"));
}
} // namespace

// Finds the array and the zero-based position k of an element, and raises ERangeError when the
// index is outside. For a static array 3..7, index 5 gives k = 2. A dynamic array counts from 0,
// and one with no aggregate has no valid index. With keep, the caller holds on to the storage.
Aggregate *IndexExpr::locate(RunContext &c, size_t &k, std::shared_ptr<Aggregate> *keep)
{
    Value *b;
    if (base->isLvalue()) {
        b = base->ref(c, nullptr);
    } else {
        m_tmp = base->eval(c);
        b = &m_tmp;
    }
    const qint64 i = index->evalInt(c);
    // Read after the index has been evaluated, because a function called in the index may give the
    // variable another array.
    Aggregate *agg = b->a.get();
    if (keep)
        *keep = b->a;
    if (dynamic) {
        if (!agg || i < 0 || i >= qint64(agg->count()))
            rangeError(c);
        k = size_t(i);
    } else {
        if (i < lo || i > hi)
            rangeError(c);
        k = size_t(i - lo);
    }
    return agg;
}

const Value &IndexExpr::item(RunContext &c)
{
    size_t k;
    const Aggregate *agg = locate(c, k, nullptr);
    if (agg->packing == Packing::None)
        return agg->items[k];
    // A packed element has no Value of its own, so it is rebuilt in m_elem. The reference is good
    // until the next read through this node.
    m_elem = agg->valueAt(k);
    return m_elem;
}

qint64 IndexExpr::evalInt(RunContext &c)
{
    size_t k;
    return locate(c, k, nullptr)->intAt(k);
}

double IndexExpr::evalFloat(RunContext &c)
{
    size_t k;
    return locate(c, k, nullptr)->floatAt(k);
}

// The caller needs the address of a Value, so a packed array is unpacked and stays so, taking more
// memory. Plain reads and stores go through evalInt, storeInt and their float partners, which
// leave the packing alone.
Value *IndexExpr::ref(RunContext &c, std::shared_ptr<Aggregate> *keep)
{
    size_t k;
    Aggregate *agg = locate(c, k, keep);
    unpackArray(c, *agg);
    return &agg->items[k];
}

void IndexExpr::storeInt(RunContext &c, qint64 v)
{
    size_t k;
    locate(c, k, nullptr)->setInt(k, v);
}

void IndexExpr::storeFloat(RunContext &c, double v)
{
    size_t k;
    locate(c, k, nullptr)->setFloat(k, v);
}

// Locates the element once for reading and writing, so a function call in the index runs a single
// time. The sum is made unsigned and cut to the element's width: 255 plus 1 in an unsigned byte
// gives 0.
void IndexExpr::addInt(RunContext &c, qint64 d)
{
    size_t k;
    Aggregate *agg = locate(c, k, nullptr);
    const qint64 r = qint64(quint64(agg->intAt(k)) + quint64(d));
    agg->setInt(k, type->kind == TypeKind::Integer ? truncateInt(r, type) : r);
}

// Characters count from 1, so index 1 of 'abc' reads position 0, and an empty string has no valid
// index. The index is evaluated before the string; a string variable is then read in place.
qint64 StrCharExpr::evalInt(RunContext &c)
{
    const qint64 k = index->evalInt(c);
    if (base->isLvalue()) {
        const QString &s = base->ref(c, nullptr)->s;
        if (k < 1 || k > s.size())
            rangeError(c);
        return s.at(k - 1).unicode();
    }
    const QString s = base->evalStr(c);
    if (k < 1 || k > s.size())
        rangeError(c);
    return s.at(k - 1).unicode();
}

// ---- operators -----------------------------------------------------------------------

qint64 IntBinExpr::evalInt(RunContext &c)
{
    // Both operands are evaluated, left first, also for And and Or, which work on bits here. Sums
    // and products go through unsigned numbers because signed overflow is undefined in C++.
    const qint64 a = l->evalInt(c);
    const qint64 b = r->evalInt(c);
    qint64 v = 0;
    // Shift counts are taken modulo the operand's width, as the processor
    // does.
    const int shiftMask = type->size == 8 ? 63 : 31;
    switch (op) {
    case BinOp::Add: v = qint64(quint64(a) + quint64(b)); break;
    case BinOp::Sub: v = qint64(quint64(a) - quint64(b)); break;
    case BinOp::Mul: v = qint64(quint64(a) * quint64(b)); break;
    case BinOp::IntDiv:
        if (b == 0)
            c.raise(QStringLiteral("EDivByZero"), QStringLiteral("Division by zero"));
        // Dividing the lowest 64-bit number by -1 overflows and may trap on the processor.
        // Negating it as unsigned wraps back to the same number instead.
        v = b == -1 ? qint64(0ULL - quint64(a)) : a / b;
        break;
    case BinOp::Mod:
        if (b == 0)
            c.raise(QStringLiteral("EDivByZero"), QStringLiteral("Division by zero"));
        // The remainder by -1 is 0 for every number, and giving it directly avoids the same
        // overflow.
        v = b == -1 ? 0 : a % b;
        break;
    case BinOp::And: v = a & b; break;
    case BinOp::Or: v = a | b; break;
    case BinOp::Xor: v = a ^ b; break;
    // With a 32-bit type, 1 shl 33 shifts by 33 & 31 = 1 and gives 2.
    case BinOp::Shl: v = qint64(quint64(a) << (b & shiftMask)); break;
    case BinOp::Shr: {
        // Shifts work on the operand's storage width.
        const quint64 u = type->size == 8 ? quint64(a) : quint64(quint32(a));
        // The vacated bits are filled with zeros. In a 32-bit type, -1 shr 1 starts from
        // 4294967295 and gives 2147483647, where the sign-extended 64-bit form would have brought
        // ones in from above.
        v = qint64(u >> (b & shiftMask));
        break;
    }
    default: return 0;
    }
    // Integer arithmetic wraps at the width of its type (32 bits for
    // Integer and Cardinal), constant and run time alike.
    return type->kind == TypeKind::Integer ? truncateInt(v, type) : v;
}

double FloatBinExpr::evalFloat(RunContext &c)
{
    const double a = l->evalFloat(c);
    const double b = r->evalFloat(c);
    double v = 0;
    switch (op) {
    case BinOp::Add: v = a + b; break;
    case BinOp::Sub: v = a - b; break;
    case BinOp::Mul: v = a * b; break;
    case BinOp::Div:
        // Zero by zero, or NaN by zero, is an invalid operation; any other number by zero is a
        // division by zero. For example 0/0 raises EInvalidOp and 1/0 raises EZeroDivide.
        if (b == 0) {
            if (a == 0 || std::isnan(a))
                c.raise(QStringLiteral("EInvalidOp"), QStringLiteral("Invalid floating point operation"));
            c.raise(QStringLiteral("EZeroDivide"), QStringLiteral("Floating point division by zero"));
        }
        v = a / b;
        break;
    default: return 0;
    }
    // An overflow or an invalid operation raises, as the native compilers'
    // unmasked floating point exceptions do: no INF or NAN reaches a value.
    if (!std::isfinite(v)) [[unlikely]] {
        // An error is raised where it arises: 1e308 * 10 has finite operands and an infinite
        // result, so it is an EOverflow. A NaN or infinity that was already in an operand does not
        // raise again.
        if (std::isnan(v) && !std::isnan(a) && !std::isnan(b))
            c.raise(QStringLiteral("EInvalidOp"), QStringLiteral("Invalid floating point operation"));
        if (std::isinf(v) && std::isfinite(a) && std::isfinite(b))
            c.raise(QStringLiteral("EOverflow"), QStringLiteral("Floating point overflow"));
    }
    return v;
}

namespace {
// One comparison for integers, floats and the sign of a string comparison. For a NaN operand just
// Ne is true, as IEEE arithmetic has it.
template <class T>
bool compare(BinOp op, const T &a, const T &b)
{
    switch (op) {
    case BinOp::Eq: return a == b;
    case BinOp::Ne: return a != b;
    case BinOp::Lt: return a < b;
    case BinOp::Gt: return a > b;
    case BinOp::Le: return a <= b;
    case BinOp::Ge: return a >= b;
    default: return false;
    }
}
} // namespace

qint64 IntCmpExpr::evalInt(RunContext &c)
{
    const qint64 a = l->evalInt(c);
    const qint64 b = r->evalInt(c);
    // Large unsigned numbers are stored with the sign bit set, so 18446744073709551615 is held as
    // -1. Compared as signed it would come out below 1.
    if (isUnsigned)
        return compare(op, quint64(a), quint64(b)) ? 1 : 0;
    return compare(op, a, b) ? 1 : 0;
}

qint64 FloatCmpExpr::evalInt(RunContext &c)
{
    const double a = l->evalFloat(c);
    const double b = r->evalFloat(c);
    return compare(op, a, b) ? 1 : 0;
}

qint64 StrCmpExpr::evalInt(RunContext &c)
{
    const QString a = l->evalStr(c);
    const QString b = r->evalStr(c);
    // The result is below, equal to or above 0, so applying the operator to it and 0 answers the
    // question for the strings: a negative result makes Lt true.
    const int cmp = compareStrPolling(a, b);
    return compare(op, cmp, 0) ? 1 : 0;
}

void stringTooLong(RunContext &c) { c.raise(QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory")); }

void appendBounded(RunContext &c, QString &s, QStringView add)
{
    // The new length is computed in 64 bits and checked before s is touched.
    const qint64 need = qint64(s.size()) + add.size();
    checkLength(c, need);
    // The usual growth past half the bound would reserve more than the
    // bound: take what is needed, doubled but no more than the bound.
    if (need > s.capacity() && need > kMaxStringLength / 2)
        s.reserve(qsizetype(std::min(kMaxStringLength, std::max(need, qint64(s.capacity()) * 2))));
    appendPolling(s, add);
}

// Appends the parts one after another to a single buffer, so a chain of additions builds no string
// for each step. At least one part is required. While the total fits kTextChunk a plain append is
// used; longer ones go through the polling append.
QString ConcatExpr::evalStr(RunContext &c)
{
    QString out = parts[0]->evalStr(c);
    for (size_t k = 1; k < parts.size(); ++k) {
        const QString part = parts[k]->evalStr(c);
        checkLength(c, qint64(out.size()) + part.size());
        if (qint64(out.size()) + part.size() <= kTextChunk) [[likely]]
            out += part;
        else
            appendPolling(out, part);
    }
    return out;
}

// ---- sets ------------------------------------------------------------------------------

Value SetCtorExpr::eval(RunContext &c)
{
    Value v;
    v.a = std::make_shared<Aggregate>();
    for (auto &it : items) {
        const qint64 lo = it.lo->evalInt(c);
        const qint64 hi = it.hi ? it.hi->evalInt(c) : lo;
        // A set holds the numbers 0 to 255. A backward range such as 9..5 is accepted and adds
        // nothing, since the loop below does not start.
        if (lo < 0 || hi > 255 || (lo > hi && it.hi == nullptr))
            c.raise(QStringLiteral("ERangeError"), QStringLiteral("Range check error"));
        for (qint64 k = lo; k <= hi; ++k)
            v.a->bits.set(size_t(k));
    }
    return v;
}

// A number outside 0..255 is simply not in the set and raises nothing, and a set without an
// aggregate is empty. A literal set is tested where it lies, which saves making a Value on each
// evaluation.
qint64 InSetExpr::evalInt(RunContext &c)
{
    const qint64 k = e->evalInt(c);
    if (auto *lit = dynamic_cast<LiteralExpr *>(set.get()))
        return (k >= 0 && k < 256 && lit->value.a && lit->value.a->bits.test(size_t(k))) ? 1 : 0;
    const Value s = set->eval(c);
    return (k >= 0 && k < 256 && s.a && s.a->bits.test(size_t(k))) ? 1 : 0;
}

// Comparisons of sets have a Boolean type and are passed on to evalInt. The others build a new
// set: [1,2,3] minus [2] keeps the bits of x that y lacks, giving [1,3].
Value SetBinExpr::eval(RunContext &c)
{
    if (type->kind == TypeKind::Boolean)
        return Value::ofInt(evalInt(c));
    const Value a = l->eval(c);
    const Value b = r->eval(c);
    const std::bitset<256> x = a.a ? a.a->bits : std::bitset<256>();
    const std::bitset<256> y = b.a ? b.a->bits : std::bitset<256>();
    Value v;
    v.a = std::make_shared<Aggregate>();
    switch (op) {
    case BinOp::Add: v.a->bits = x | y; break;
    case BinOp::Sub: v.a->bits = x & ~y; break;
    case BinOp::Mul: v.a->bits = x & y; break;
    default: break;
    }
    return v;
}

qint64 SetBinExpr::evalInt(RunContext &c)
{
    const Value a = l->eval(c);
    const Value b = r->eval(c);
    const std::bitset<256> x = a.a ? a.a->bits : std::bitset<256>();
    const std::bitset<256> y = b.a ? b.a->bits : std::bitset<256>();
    switch (op) {
    case BinOp::Eq: return x == y;
    case BinOp::Ne: return x != y;
    // x is contained in y when no bit of x is missing in y. Equal sets therefore satisfy both Le
    // and Ge.
    case BinOp::Le: return (x & ~y).none();
    case BinOp::Ge: return (y & ~x).none();
    default: return 0;
    }
}

// ---- objects -----------------------------------------------------------------------------

qint64 IsExpr::evalInt(RunContext &c)
{
    // Uses lookup and not object, so nil and freed references answer false without raising.
    const qint64 h = e->evalInt(c);
    ScriptObject *o = c.objects->lookup(h);
    return (o && o->scriptClass()->inherits(cls)) ? 1 : 0;
}

// Returns the same handle once the class fits. Nil passes as nil, while a freed object or a wrong
// class raises.
qint64 AsExpr::evalInt(RunContext &c)
{
    const qint64 h = e->evalInt(c);
    if (h == 0)
        return 0;
    ScriptObject *o = c.object(h);
    if (!o->scriptClass()->inherits(cls))
        c.raise(QStringLiteral("EInvalidCast"), QStringLiteral("Invalid class typecast"));
    return h;
}

// ---- calls ---------------------------------------------------------------------------------

namespace {
// Gives the caller back its frame, position and depth when a call ends,
// also by an exception.
struct CallGuard {
    // invokeGeneral fills in these fields before it evaluates an argument, so they hold the
    // caller's state.
    RunContext &c;
    Value *vars;
    int n;
    FrameStack::Mark mark;
    Frame *savedFrame;
    Value *savedLocals;
    int line, col;
    bool counted = false; // the call is live: its arguments are in
    // The order matters: after a stop, the aggregates must leave the slots before the frame is
    // popped. The depth is lowered only if it was raised, because an argument that throws ends the
    // call before it was counted.
    ~CallGuard()
    {
        // A stopped run's locals are freed apart from it: a large array
        // takes seconds to free, the stop ends the run at once.
        if (c.stopped) [[unlikely]]
            for (int k = 0; k < n; ++k)
                if (vars[k].a)
                    c.leftByStop.emplace_back().a = std::move(vars[k].a);
        c.frame = savedFrame;
        c.locals = savedLocals;
        c.stack.pop(vars, n, mark);
        if (counted)
            --c.depth;
        c.line = line;
        c.col = col;
    }
};
} // namespace

void nativeStackOverflow(RunContext &c)
{
    c.abort(QStringLiteral("Stack overflow: no stack left after %1 nested calls").arg(c.depth));
}

void callDepthExceeded(RunContext &c)
{
    c.abort(QStringLiteral("Stack overflow: more than %1 nested calls").arg(c.maxDepth));
}

// Runs the routine and hands the result slot to take, or null for a procedure. take is called
// while the frame still exists, so it has to move or copy the result out and must not keep the
// pointer.
template <class Take>
inline auto UserCallExpr::invoke(RunContext &c, Take take)
{
    // The native stack is checked at every call: nothing else recurses
    // without a bound the compiler sets.
    if (scriptStackExhausted(c.stackLimit))
        nativeStackOverflow(c);
    // Frames marked scalar are filled by the loop below with integers and floats alone, without
    // references, strings or aggregates. The other routines take the general way.
    if (!routine->scalarFrame)
        return invokeGeneral(c, take);
    return invokeScalar(c, take, [this](RunContext &c, Value *v) {
        const ExprPtr *arg = args.data();
        const ExprPtr *const argEnd = arg + args.size();
        // Bit k is set when parameter k is a float: the mask 5, binary 101, makes parameters 0 and
        // 2 floats and parameter 1 an integer. A mask of 0 allows the shorter loop without tests.
        const quint64 floats = routine->floatParams;
        if (floats == 0) {
            for (; arg != argEnd; ++arg, ++v)
                v->i = (*arg)->evalInt(c);
        } else {
            for (quint64 bit = 1; arg != argEnd; ++arg, ++v, bit <<= 1) {
                if (floats & bit)
                    v->d = (*arg)->evalFloat(c);
                else
                    v->i = (*arg)->evalInt(c);
            }
        }
        // Points to the first slot after the arguments.
        return v;
    });
}

// The general call in a function of its own, so that the scalar one keeps
// a small native frame.
template <class Take>
[[gnu::noinline]] auto UserCallExpr::invokeGeneral(RunContext &c, Take take)
{
    // Sets up a frame for parameters of every kind and runs the body. The arguments belong to the
    // caller, so c.frame and c.locals stay the caller's until they have been evaluated. The guard
    // is made right after the push, so the slots go back even if an argument throws.
    Routine &r = *routine;
    FrameStack::Mark mark;
    Value *vars = c.stack.push(r.frameSize, mark);
    CallGuard guard{c, vars, r.frameSize, mark, c.frame, c.locals, c.line, c.col};
    const size_t n = r.params.size();
    for (size_t k = 0; k < n; ++k) {
        const ParamInfo &p = r.params[k];
        if (p.byRef) {
            // The slot gets the address of the caller's variable. Its own a field keeps the
            // aggregate around that variable alive, so the address survives if the array or record
            // is replaced during the call.
            vars[k].ref = args[k]->ref(c, &vars[k].a);
        } else {
            switch (p.type->kind) {
            case TypeKind::Float: vars[k].d = args[k]->evalFloat(c); break;
            case TypeKind::String: vars[k].s = args[k]->evalStr(c); break;
            case TypeKind::Record:
            // Records and static arrays are values, so the routine gets its own copy. Dynamic
            // arrays and sets are shared with the caller.
            case TypeKind::Array: vars[k] = deepCopy(c, args[k]->eval(c), p.type); break;
            case TypeKind::DynArray:
            case TypeKind::Set:
            case TypeKind::ConstArray: vars[k] = args[k]->eval(c); break;
            default: vars[k].i = args[k]->evalInt(c); break;
            }
        }
    }
    // Out parameters are emptied once every argument is in.
    if (r.emptiesOut)
        for (size_t k = 0; k < n; ++k)
            if (r.params[k].isOut)
                emptyManaged(*vars[k].ref, r.params[k].type);
    // Checked after the arguments, so a call inside an argument has ended and no longer counts: in
    // f(f(1)) the inner call is over before the outer one adds its level.
    if (c.depth >= c.maxDepth)
        callDepthExceeded(c);
    ++c.depth;
    guard.counted = true;
    // These are the slots that need more than the default, such as static arrays and records with
    // storage of their own.
    for (const auto &init : r.inits)
        vars[init.first] = initialValue(c, init.second);
    // Needed only for a routine nested in another. The link is worked out before c.frame is
    // switched, from the caller's frame.
    Frame f{vars, r.level > 1 ? staticLink(c) : nullptr};
    c.frame = &f;
    c.locals = vars;
    r.body->run(c);
    return take(r.resultSlot >= 0 ? &vars[r.resultSlot] : nullptr);
}

Value UserCallExpr::eval(RunContext &c)
{
    // The frame ends right after this, so the result is moved out instead of copied; a procedure
    // gives an empty Value.
    return invoke(c, [](Value *v) { return v ? std::move(*v) : Value(); });
}

qint64 UserCallExpr::evalInt(RunContext &c)
{
    return invoke(c, [](Value *v) { return v ? v->i : 0; });
}

double UserCallExpr::evalFloat(RunContext &c)
{
    return invoke(c, [](Value *v) { return v ? v->d : 0.0; });
}

QString UserCallExpr::evalStr(RunContext &c)
{
    return invoke(c, [](Value *v) { return v ? std::move(v->s) : QString(); });
}

Value callNative(RunContext &c, const NativeFn &f, std::vector<ExprPtr> &args, ScriptObject *self,
                 const ScriptClass *constructing, const HostConstructor *ctor, qint64 *newHandle)
{
    constexpr size_t kInline = 6;
    const size_t n = args.size();
    // Up to six arguments live on the native stack; longer lists take a heap block.
    Value inlineArgs[kInline];
    std::vector<Value> heapArgs;
    Value *argv = inlineArgs;
    if (n > kInline) {
        heapArgs.resize(n);
        argv = heapArgs.data();
    }
    for (size_t k = 0; k < n; ++k) {
        if (f.byRef[k]) {
            // As in a script call, the argument keeps the aggregate around the variable alive
            // while the host holds its address.
            argv[k].ref = args[k]->ref(c, &argv[k].a);
        } else {
            const Type *t = f.paramTypes[k];
            switch (t->kind) {
            case TypeKind::Float: argv[k].d = args[k]->evalFloat(c); break;
            case TypeKind::String: argv[k].s = args[k]->evalStr(c); break;
            case TypeKind::Record:
            case TypeKind::Array:
            case TypeKind::DynArray:
            case TypeKind::Set:
            // Records and static arrays are not copied here, unlike in a script call, so the host
            // function may be looking at the caller's own storage.
            case TypeKind::ConstArray: argv[k] = args[k]->eval(c); break;
            default: argv[k].i = args[k]->evalInt(c); break;
            }
        }
    }
    HostCall hc(c, argv, int(n), f.byRef.data(), self, constructing);
    // Taken after the arguments, and put back before an error is raised, so the error is reported
    // at this call wherever the host function left the position.
    const int line = c.line, col = c.col;
    try {
        if (ctor) {
            std::unique_ptr<ScriptObject> obj = (*ctor)(hc);
            if (!obj)
                c.raise(QStringLiteral("Class %1 cannot be created by a script").arg(constructing->name()));
            *newHandle = c.objects->adopt(std::move(obj));
        } else {
            f.fn(hc);
        }
    } catch (const EScriptError &e) {
        c.line = line;
        c.col = col;
        c.raise(e.className(), e.message());
    } catch (const std::bad_alloc &) {
        // std::bad_alloc is caught ahead of its base std::exception, so running out of memory
        // keeps its own class, EOutOfMemory.
        c.line = line;
        c.col = col;
        c.raise(QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory"));
    } catch (const std::exception &e) {
        c.line = line;
        c.col = col;
        c.raise(QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()));
    }
    // What an operation made is held to the string bound too (those that
    // can make long strings check before they build them).
    if (hc.result().s.size() > kMaxStringLength) [[unlikely]] {
        c.line = line;
        c.col = col;
        stringTooLong(c);
    }
    for (size_t k = 0; k < n; ++k)
        if (f.byRef[k] && argv[k].ref->s.size() > kMaxStringLength) [[unlikely]]
            stringTooLong(c);
    return std::move(hc.result());
}

Value NativeCallExpr::eval(RunContext &c) { return callNative(c, *fn, args, nullptr, nullptr, nullptr, nullptr); }

Value MethodCallExpr::eval(RunContext &c)
{
    // The object is looked up before the arguments are evaluated, so a nil or freed object raises
    // without running them.
    ScriptObject *o = c.object(self->evalInt(c));
    return callNative(c, *fn, args, o, nullptr, nullptr, nullptr);
}

qint64 CtorCallExpr::evalInt(RunContext &c)
{
    const ScriptClass *k = cls;
    qint64 h = 0;
    // The returned Value is of no use here; the handle of the new object comes back through h.
    callNative(c, *fn, args, nullptr, k, &ctor->ctor, &h);
    return h;
}

Value PropGetExpr::eval(RunContext &c)
{
    ScriptObject *o = c.object(self->evalInt(c));
    return callNative(c, *getter, args, o, nullptr, nullptr, nullptr);
}

Value OpenArrayExpr::eval(RunContext &c)
{
    // Without copy, the callee shares the caller's array. With it, writes in the callee do not
    // reach the caller. The array is copied by hand because deepCopy of a dynamic array would just
    // share it.
    Value v = e->eval(c);
    if (!copy || !v.a)
        return v;
    Value out;
    out.a = std::make_shared<Aggregate>();
    Aggregate &to = *out.a;
    const Aggregate &from = *v.a;
    to.packing = from.packing;
    chargeArray(c, to, to.packing, from.count());
    if (to.packing != Packing::None) {
        to.packed = from.packed;
        return out;
    }
    to.items.reserve(from.items.size());
    for (const Value &item : from.items)
        to.items.push_back(deepCopy(c, item, type->elem));
    return out;
}

Value ArrayCtorExpr::eval(RunContext &c)
{
    Value v;
    v.a = std::make_shared<Aggregate>();
    v.a->items.reserve(items.size());
    // Each element is copied, so a record taken from a variable is independent of it afterwards.
    for (auto &e : items)
        v.a->items.push_back(deepCopy(c, e->eval(c), type->elem));
    return v;
}

Value ConstArrayExpr::eval(RunContext &c)
{
    // Builds two lists of equal length: the values, and a tag with the kind of each, since the
    // elements can differ in type and a Value does not say which of its fields is in use.
    Value v;
    v.a = std::make_shared<Aggregate>();
    v.a->items.reserve(items.size());
    v.a->kinds.reserve(items.size());
    for (auto &e : items) {
        v.a->items.push_back(e->eval(c));
        quint8 tag = quint8(e->type->kind);
        // Integers of 8 bytes share their kind with narrower ones, so an extra bit in the tag
        // marks them.
        if (e->type->kind == TypeKind::Integer && e->type->size == 8)
            tag |= kWideIntTag;
        v.a->kinds.push_back(tag);
    }
    return v;
}

// Reads a variable in place, which saves copying its Value. A dynamic array without an aggregate
// has length 0.
qint64 LengthExpr::evalInt(RunContext &c)
{
    if (isString) {
        if (e->isLvalue())
            return e->ref(c, nullptr)->s.size();
        return e->evalStr(c).size();
    }
    if (e->isLvalue()) {
        const Value *v = e->ref(c, nullptr);
        return v->a ? qint64(v->a->count()) : 0;
    }
    const Value v = e->eval(c);
    return v.a ? qint64(v.a->count()) : 0;
}

// The highest index is the count less one, so five elements give 4 and an empty array gives -1.
// Strings count from 1, so theirs is the length itself.
qint64 HighExpr::evalInt(RunContext &c)
{
    if (isString)
        return e->evalStr(c).size();
    const Value v = e->eval(c);
    return (v.a ? qint64(v.a->count()) : 0) - 1;
}

// ---- statements ------------------------------------------------------------------------------

Flow AssignStmt::exec(RunContext &c)
{
    // In each case the value is evaluated before the target is located. A function called on the
    // right may resize or replace the array that holds the target, and an address taken earlier
    // would then be stale.
    switch (kind) {
    case StoreKind::Int: {
        // Cut to the target's width: 300 stored in an unsigned byte becomes 300 - 256 = 44.
        const qint64 v = truncateInt(value->evalInt(c), target->type);
        target->storeInt(c, v);
        break;
    }
    case StoreKind::Ordinal: {
        const qint64 v = value->evalInt(c);
        target->storeInt(c, v);
        break;
    }
    case StoreKind::Float: {
        const double v = value->evalFloat(c);
        target->storeFloat(c, v);
        break;
    }
    case StoreKind::String: {
        QString v = value->evalStr(c);
        target->ref(c, nullptr)->s = std::move(v);
        break;
    }
    case StoreKind::Copy: {
        Value v = value->eval(c);
        // v is moved in so that a temporary, such as a function's result, counts as unshared and
        // assignCopy can take it over.
        assignCopy(c, *target->ref(c, nullptr), std::move(v), target->type);
        break;
    }
    case StoreKind::Share: {
        Value v = value->eval(c);
        Value *t = target->ref(c, nullptr);
        t->a = std::move(v.a);
        break;
    }
    }
    return Flow::Normal;
}

Flow StrCharAssignStmt::exec(RunContext &c)
{
    // Index and value come first and the string is located last, so calls in them cannot leave s
    // pointing to old storage. Positions count from 1.
    const qint64 k = index->evalInt(c);
    const qint64 ch = value->evalInt(c);
    QString &s = target->ref(c, nullptr)->s;
    if (k < 1 || k > s.size())
        rangeError(c);
    // A long text shared with another variable is copied in chunks first.
    if (s.size() > kTextChunk && !s.isDetached()) [[unlikely]]
        s = copyPolling(s);
    s[k - 1] = QChar(char16_t(ch));
    return Flow::Normal;
}

Flow PropSetStmt::exec(RunContext &c)
{
    ScriptObject *o = c.object(self->evalInt(c));
    callNative(c, *setter, args, o, nullptr, nullptr, nullptr);
    return Flow::Normal;
}

// Each round is counted by tick, even with an empty body, so an endless loop can still be limited
// or interrupted. Continue needs no case of its own: it ends the body and the condition is tested
// again. Exit is passed up to end the routine.
Flow WhileStmt::exec(RunContext &c)
{
    while (cond->evalInt(c)) {
        c.tick();
        const Flow f = body ? body->run(c) : Flow::Normal;
        if (f == Flow::Break)
            break;
        if (f == Flow::Exit)
            return f;
    }
    return Flow::Normal;
}

Flow RepeatStmt::exec(RunContext &c)
{
    while (true) {
        c.tick();
        for (auto &s : body) {
            const Flow f = s->run(c);
            if (f == Flow::Break)
                return Flow::Normal;
            if (f == Flow::Exit)
                return f;
            // Continue leaves the rest of the statements, but the condition below is still tested.
            if (f == Flow::Continue)
                break;
        }
        // The condition is not a statement that sets the position itself, so an error in it would
        // otherwise be reported at the last line of the body.
        c.line = cond->line;
        if (cond->evalInt(c))
            break;
    }
    return Flow::Normal;
}

namespace {
// The iterations of a for loop from a to b (a not past b); set gives the
// variable each value.
template <bool Down, class Set>
Flow forLoop(RunContext &c, Stmt *body, qint64 a, qint64 b, Set set)
{
    // The loop counts in its own k, so a body that writes to the variable does not change the
    // number of rounds. From 1 to 3 sets 1, 2 and 3, and the variable keeps 3 afterwards unless
    // the body changed it.
    for (qint64 k = a;; Down ? --k : ++k) {
        set(k);
        c.tick();
        if (body) {
            const Flow f = body->run(c);
            if (f == Flow::Break)
                break;
            if (f == Flow::Exit)
                return f;
        }
        // Tested before the step, not after, so a loop that ends at the largest or smallest 64-bit
        // number does not overflow k.
        if (k == b)
            break;
    }
    return Flow::Normal;
}
} // namespace

Flow ForStmt::exec(RunContext &c)
{
    // Both bounds are evaluated once, before the first round. If the range is empty, the variable
    // is not touched.
    const qint64 a = from->evalInt(c);
    const qint64 b = to->evalInt(c);
    if (down ? a < b : a > b)
        return Flow::Normal;
    Value *v = var->ref(c, nullptr);
    const Type *t = var->type;
    // Bounds in the variable's range keep every value between them in it.
    if (t->kind != TypeKind::Integer || (truncateInt(a, t) == a && truncateInt(b, t) == b)) {
        const auto set = [v](qint64 k) { v->i = k; };
        return down ? forLoop<true>(c, body.get(), a, b, set) : forLoop<false>(c, body.get(), a, b, set);
    }
    // Bounds outside the variable's range still give every round, with the stored value wrapped:
    // an unsigned byte from 250 to 260 takes 250 to 255 and then 0 to 4, which is 11 rounds.
    const auto wrap = [v, t](qint64 k) { v->i = truncateInt(k, t); };
    return down ? forLoop<true>(c, body.get(), a, b, wrap) : forLoop<false>(c, body.get(), a, b, wrap);
}

// The first branch that matches wins, in the order of the branches, and both ends of a range
// belong to it. A matching branch with no body ends the statement without reaching otherwise.
Flow CaseStmt::exec(RunContext &c)
{
    if (isString) {
        const QString s = selector->evalStr(c);
        for (auto &b : branches)
            if (b.strings.contains(s))
                return b.body ? b.body->run(c) : Flow::Normal;
    } else {
        const qint64 v = selector->evalInt(c);
        for (auto &b : branches)
            for (const auto &r : b.ranges)
                if (v >= r.first && v <= r.second)
                    return b.body ? b.body->run(c) : Flow::Normal;
    }
    return otherwise ? otherwise->run(c) : Flow::Normal;
}

Flow ExitStmt::exec(RunContext &c)
{
    if (value) {
        // The result slot of the running routine, where the call picks the value up after the body
        // ends. The reference stays valid while the value is evaluated, since nested calls do not
        // move the frames below them.
        Value &r = c.locals[resultSlot];
        switch (kind) {
        case StoreKind::Int:
        case StoreKind::Ordinal: r.i = value->evalInt(c); break;
        case StoreKind::Float: r.d = value->evalFloat(c); break;
        case StoreKind::String: r.s = value->evalStr(c); break;
        case StoreKind::Copy: assignCopy(c, r, value->eval(c), value->type); break;
        case StoreKind::Share: r = value->eval(c); break;
        }
    }
    return Flow::Exit;
}

namespace {
// Runs a handler with its exception on the handling list, where a raise without an object finds
// it. Whichever way the handler ends, the entry is removed, so the list keeps matching the
// handlers that are active. Leaving normally, or by break or exit, frees the exception object.
Flow runHandler(RunContext &c, qint64 handle, Stmt *body)
{
    c.handling.push_back(handle);
    Flow f = Flow::Normal;
    try {
        f = body ? body->run(c) : Flow::Normal;
    } catch (const ScriptException &inner) {
        c.handling.pop_back();
        // Raising the same exception again keeps its object alive for the outer handler. A
        // different one takes its place, so the old object is freed here.
        if (inner.handle != handle)
            c.objects->free(handle);
        throw;
    } catch (...) {
        c.handling.pop_back();
        throw;
    }
    c.handling.pop_back();
    c.objects->free(handle);
    return f;
}
} // namespace

Flow TryExceptStmt::exec(RunContext &c)
{
    qint64 handle = 0;
    const CallState state(c);
    try {
        return body->run(c);
    } catch (const ScriptException &ex) {
        // Only the handle is kept, so the C++ catch block is over before a script handler runs.
        handle = ex.handle;
    } catch (const std::bad_alloc &) {
        // Memory ran out (the process's limit, not the script's bounds):
        // the unwinding has given back what the body held, so the script
        // may handle it as EOutOfMemory.
        state.restore(c);
        handle = c.newException(QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory"));
    }
    // Calls that the exception cut short may have left other values in the context, so the state
    // from before the body is put back before a handler uses it.
    state.restore(c);
    ScriptObject *o = c.objects->lookup(handle);
    const ScriptClass *cls = o ? o->scriptClass() : nullptr;
    for (auto &h : handlers) {
        // Handlers are tried in order, and a class also matches its descendants, so one for a base
        // class hides those for its descendants after it. An object no longer in the table matches
        // no class, only a bare or otherwise part.
        if (cls && cls->inherits(h.cls)) {
            // A negative slot means that the handler names no variable for the exception.
            if (h.slot >= 0) {
                if (h.global)
                    c.globals[h.slot].i = handle;
                else
                    c.locals[h.slot].i = handle;
            }
            return runHandler(c, handle, h.body.get());
        }
    }
    if (bare || otherwise)
        return runHandler(c, handle, otherwise.get());
    // Nothing matched: the same handle goes on outwards, with its object still alive.
    throw ScriptException{handle};
}

// Runs the final part after a normal end, a break, continue or exit, a script exception or a
// failed allocation; any other C++ exception passes without it. If the final part throws, its
// exception replaces the first one.
Flow TryFinallyStmt::exec(RunContext &c)
{
    Flow f;
    const CallState state(c);
    try {
        f = body->run(c);
    } catch (const ScriptException &) {
        state.restore(c);
        final->run(c);
        throw;
    } catch (const std::bad_alloc &) {
        state.restore(c);
        final->run(c);
        throw;
    }
    const Flow g = final->run(c);
    // A break, continue or exit in the final part overrides how the body ended. After an
    // exception, though, its Flow is dropped and the exception goes on.
    return g != Flow::Normal ? g : f;
}

Flow RaiseStmt::exec(RunContext &c)
{
    if (!e) {
        if (c.handling.empty())
            c.raise(QStringLiteral("Re-raise outside an exception handler"));
        // The innermost handler's exception is last in the list. Its object is thrown again
        // unchanged and keeps the position where it was first raised.
        throw ScriptException{c.handling.back()};
    }
    const qint64 h = e->evalInt(c);
    ScriptObject *o = c.object(h);
    auto *ex = dynamic_cast<ExceptionObject *>(o);
    if (!ex)
        c.raise(QStringLiteral("EInvalidCast"), QStringLiteral("Only exception objects can be raised"));
    // The position is that of this raise, not of the place where the object was created.
    ex->line = line;
    ex->col = col;
    throw ScriptException{h};
}

Flow IncDecStmt::exec(RunContext &c)
{
    const qint64 d = delta ? delta->evalInt(c) : 1;
    // A decrease is an addition of the negated amount, so Dec by 3 adds -3. The negation is done
    // unsigned, because the lowest 64-bit number has no positive counterpart.
    target->addInt(c, dec ? qint64(0ULL - quint64(d)) : d);
    return Flow::Normal;
}

namespace {

// Byte counts of the array budget that saturate: a shape past any budget
// stays past it, whatever its dimensions multiply to.
constexpr qint64 kHugeBytes = qint64(1) << 62;
qint64 satMul(qint64 a, qint64 b)
{
    // A zero or negative factor gives 0, so an empty dimension costs nothing. The test by division
    // comes before the product, which might not fit: 2^40 times 2^30 is cut to 2^62 because 2^62 /
    // 2^30 is only 2^32.
    if (a <= 0 || b <= 0)
        return 0;
    return a > kHugeBytes / b ? kHugeBytes : a * b;
}
qint64 satAdd(qint64 a, qint64 b) { return std::min(a + b, kHugeBytes); }

qint64 elementBytes(Packing p) { return p == Packing::None ? qint64(sizeof(Value)) : qint64(packedWidth(p)); }

// Whether a value of the type can hold an aggregate charged to the budget.
bool holdsArrays(const Type *t)
{
    switch (t->kind) {
    case TypeKind::Array:
    case TypeKind::DynArray: return true;
    case TypeKind::Record:
        return std::any_of(t->fields.begin(), t->fields.end(), [](const Field &f) { return holdsArrays(f.type); });
    default: return false;
    }
}

const Type *itemType(const Type *t, size_t k) { return t->kind == TypeKind::Record ? t->fields[k].type : t->elem; }

// What initialValue charges for a value of the type (its static arrays).
qint64 initialBytes(const Type *t)
{
    // Follows initialValue step by step and has to change with it. Ten rows of 100 four-byte
    // integers cost ten Values for the outer array and 10 * 400 = 4000 bytes for the rows. A
    // dynamic array costs nothing, as it starts without storage.
    if (t->kind == TypeKind::Record) {
        qint64 b = 0;
        for (const Field &f : t->fields)
            b = satAdd(b, initialBytes(f.type));
        return b;
    }
    if (t->kind != TypeKind::Array)
        return 0;
    const qint64 n = t->hi - t->lo + 1;
    const Packing p = packingOf(t->elem);
    qint64 b = satMul(n, elementBytes(p));
    if (p == Packing::None && t->elem->copiesOnAssign())
        b = satAdd(b, satMul(n, initialBytes(t->elem)));
    return b;
}

// What deepCopy charges for a copy of v.
qint64 copyBytes(const Value &v, const Type *t)
{
    if (!t->copiesOnAssign() || !v.a)
        return 0;
    const Aggregate &a = *v.a;
    if (a.packing != Packing::None)
        return satMul(qint64(a.count()), elementBytes(a.packing));
    // As in deepCopy, a record costs nothing itself, but the arrays in its fields do.
    qint64 b = t->kind == TypeKind::Array ? satMul(qint64(a.items.size()), elementBytes(Packing::None)) : 0;
    for (size_t k = 0; k < a.items.size(); ++k)
        if (holdsArrays(itemType(t, k)))
            b = satAdd(b, copyBytes(a.items[k], itemType(t, k)));
    return b;
}

// What the budget gets back when v goes: the aggregates only v holds.
qint64 heldBytes(const Value &v, const Type *t)
{
    // An aggregate that someone else also holds stays alive when v goes, so it gives nothing back,
    // nor does what lies inside it.
    if (!v.a || v.a.use_count() > 1)
        return 0;
    const Aggregate &a = *v.a;
    qint64 b = a.charged;
    if (a.packing == Packing::None && (t->kind == TypeKind::Record || t->elem))
        for (size_t k = 0; k < a.items.size(); ++k)
            if (holdsArrays(itemType(t, k)))
                b += heldBytes(a.items[k], itemType(t, k));
    return b;
}

struct ResizeCost {
    qint64 add = 0;   // charged by the resize
    qint64 freed = 0; // given back by it
};

// The budget a SetLength of v to lens (from level on) takes and gives back,
// as resizeArray will charge it; nothing is allocated. `unique`: the array
// around v is v's caller's alone, so what v alone holds goes.
void resizeCost(const Value *v, const Type *t, const std::vector<qint64> &lens, size_t level, bool unique,
                ResizeCost &cost)
{
    const qint64 n = lens[level];
    const Aggregate *a = v ? v->a.get() : nullptr;
    unique = unique && a && v->a.use_count() == 1;
    const Packing p = a ? a->packing : packingOf(t->elem);
    const qint64 had = a ? qint64(a->count()) : 0;
    const qint64 keep = std::min(n, had);
    // The whole new size is added here and the whole old charge counted as freed below, so just
    // the difference matters: 100 elements of 4 bytes grown to 150 add 600 and free 400.
    cost.add = satAdd(cost.add, satMul(n, elementBytes(p)));
    const bool deep = p == Packing::None && holdsArrays(t->elem);
    if (unique) {
        cost.freed += a->charged;
        if (deep)
            for (qint64 k = n; k < had; ++k)
                cost.freed += heldBytes(a->items[size_t(k)], t->elem);
    } else if (deep) {
        // A shared array is left to its other holders and its kept elements are copied, so the
        // copies are added and nothing is freed.
        for (qint64 k = 0; k < keep; ++k)
            cost.add = satAdd(cost.add, copyBytes(a->items[size_t(k)], t->elem));
    }
    if (level + 1 < lens.size() && t->elem->kind == TypeKind::DynArray) {
        for (qint64 k = 0; k < keep; ++k)
            resizeCost(&a->items[size_t(k)], t->elem, lens, level + 1, unique, cost);
        if (n > keep) {
            // New rows are all alike, so one is computed and multiplied. For 1000 new rows of 1000
            // elements this takes one step instead of 1000.
            ResizeCost row;
            resizeCost(nullptr, t->elem, lens, level + 1, false, row);
            cost.add = satAdd(cost.add, satMul(n - keep, row.add));
        }
    } else if (n > keep) {
        cost.add = satAdd(cost.add, satMul(n - keep, initialBytes(t->elem)));
    }
}

// Resizes one dimension and then, by recursion, the rows for the next: lengths 3 and 4 first make
// three rows, then give each four elements. The order is fixed: storage of its own, the charge,
// the growth, the new elements.
void resizeArray(RunContext &c, Value &v, const Type *t, const std::vector<qint64> &lens, size_t level)
{
    const qint64 n = lens[level];
    if (!v.a || v.a.use_count() > 1) {
        // Others see the old array (copies, var parameters): give this
        // variable its own storage, with its own copies of the elements
        // (records and static arrays are values; dynamic arrays in them
        // stay shared, as an assignment leaves them).
        auto fresh = std::make_shared<Aggregate>();
        fresh->packing = v.a ? v.a->packing : packingOf(t->elem);
        if (v.a) {
            // Only the elements that survive are copied, so shrinking a shared array does not
            // duplicate the part it drops.
            const size_t keep = std::min<size_t>(v.a->count(), size_t(n));
            chargeArray(c, *fresh, fresh->packing, keep);
            if (fresh->packing == Packing::None) {
                fresh->items.reserve(keep);
                try {
                    for (size_t k = 0; k < keep; ++k) {
                        pollStop();
                        fresh->items.push_back(deepCopy(c, v.a->items[k], t->elem));
                    }
                } catch (const ScriptAbort &) {
                    releaseLater(std::move(fresh));
                    throw;
                }
            } else {
                copyBytesPolling(fresh->packed, v.a->packed.data(), keep * packedWidth(fresh->packing));
            }
        }
        v.a = std::move(fresh);
    }
    Aggregate &agg = *v.a;
    chargeArray(c, agg, agg.packing, size_t(n));
    if (agg.packing != Packing::None) {
        resizePolling(agg.packed, size_t(n) * packedWidth(agg.packing)); // zero: the initial value
        return;
    }
    auto &items = agg.items;
    // Elements below the old length keep their values; the loop below fills in the new ones alone.
    const size_t old = items.size();
    resizePolling(items, size_t(n));
    if (t->elem->copiesOnAssign())
        for (size_t k = old; k < size_t(n); ++k) {
            pollStop();
            items[k] = initialValue(c, t->elem);
        }
    // Old rows are resized too, not just the new ones, so all rows end up with the same length.
    if (level + 1 < lens.size() && t->elem->kind == TypeKind::DynArray)
        for (auto &e : items)
            resizeArray(c, e, t->elem, lens, level + 1);
}
} // namespace

Flow SetLengthStmt::exec(RunContext &c)
{
    // All lengths are evaluated before the target is located, so a call in one of them cannot make
    // its address stale.
    std::vector<qint64> lens;
    for (auto &e : lengths)
        lens.push_back(e->evalInt(c));
    Value *v = target->ref(c, nullptr);
    if (isString) {
        const qint64 n = lens[0];
        if (n < 0)
            c.raise(QStringLiteral("ERangeError"), QStringLiteral("Range check error"));
        if (n > kMaxStringLength)
            c.raise(QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory"));
        QString &str = v->s;
        // A longer string is filled up with spaces. A shorter one is cut in place when nothing
        // shares its text; otherwise only the part that remains is copied, not the whole text.
        if (n >= str.size())
            appendFill(str, QLatin1Char(' '), n - str.size());
        else if (str.isDetached())
            str.truncate(qsizetype(n));
        else
            str = copyPolling(QStringView(str).left(qsizetype(n)));
        return Flow::Normal;
    }
    // The whole shape is checked before anything is allocated: every
    // length, then the bytes of the elements it adds against the run's
    // budget, so a refused SetLength leaves the array as it was.
    for (const qint64 n : lens) {
        if (n < 0)
            c.raise(QStringLiteral("ERangeError"), QStringLiteral("Range check error"));
        if (n > kMaxArrayLength)
            c.raise(QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory"));
    }
    ArrayBudget *budget = c.arrays.get();
    if (budget && budget->limit > 0) {
        ResizeCost cost;
        resizeCost(v, arrayType, lens, 0, true, cost);
        // What the resize gives back counts in its favour, so an array near the limit can still be
        // reshaped when the net growth fits.
        if (budget->used - cost.freed + cost.add > budget->limit)
            c.raise(QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory"));
    }
    // Within the budget now: the rows are resized one after another, and
    // one that grows before another shrinks must not be refused halfway.
    struct Unbounded {
        // The destructor puts the limit back on every way out, also when a stop or a failed
        // allocation throws during the resize.
        ArrayBudget *budget;
        qint64 limit;
        ~Unbounded()
        {
            if (budget)
                budget->limit = limit;
        }
    } unbounded{budget, budget ? budget->limit : 0};
    // 0 switches the test in chargeArray off, while the use is still counted.
    if (budget)
        budget->limit = 0;
    resizeArray(c, *v, arrayType, lens, 0);
    return Flow::Normal;
}

Flow IncludeStmt::exec(RunContext &c)
{
    const qint64 k = e->evalInt(c);
    if (k < 0 || k > 255)
        c.raise(QStringLiteral("ERangeError"), QStringLiteral("Range check error"));
    Value *v = target->ref(c, nullptr);
    // An assignment shares a set between variables, so the change is made in a new aggregate;
    // altering the old one would change the other variables as well. A set without an aggregate
    // counts as empty.
    auto fresh = std::make_shared<Aggregate>();
    if (v->a)
        fresh->bits = v->a->bits;
    fresh->bits.set(size_t(k), !exclude);
    v->a = std::move(fresh);
    return Flow::Normal;
}

Flow FreeStmt::exec(RunContext &c)
{
    freeObject(c, target.get(), clear);
    return Flow::Normal;
}

// Frees the object and, with clear, sets the variable to nil afterwards, which needs a target that
// can be assigned. Freeing nil does nothing. An object that was freed before, or that belongs to
// the host, raises, and the variable then keeps its handle.
void freeObject(RunContext &c, Expr *target, bool clear)
{
    Value *slot = clear ? target->ref(c, nullptr) : nullptr;
    const qint64 h = clear ? slot->i : target->evalInt(c);
    switch (c.objects->free(h)) {
    case ObjectTable::FreeResult::Freed:
    case ObjectTable::FreeResult::Nil: break;
    case ObjectTable::FreeResult::Stale:
        c.raise(QStringLiteral("EInvalidPointer"),
                QStringLiteral("Invalid pointer operation: the object has already been freed"));
    case ObjectTable::FreeResult::NotOwned:
        c.raise(QStringLiteral("EInvalidOperation"),
                QStringLiteral("The object belongs to the host and cannot be freed by the script"));
    }
    if (clear)
        target->ref(c, nullptr)->i = 0;
}

Flow WriteStmt::exec(RunContext &c)
{
    // The whole text is put together before any output, so an error in a later argument prints
    // nothing of the earlier ones.
    QString out;
    for (auto &a : args) {
        QString piece;
        if (a.precision && a.e->type->kind == TypeKind::Float) {
            // Applies to floats alone, with the number of decimals held between 0 and 30.
            piece = pascalFixed(a.e->evalFloat(c), int(std::clamp<qint64>(a.precision->evalInt(c), 0, 30)));
        } else {
            piece = valueToText(a.e->eval(c), a.e->type);
        }
        if (a.width) {
            // Any width within the string bound pads (past it: EOutOfMemory).
            const qint64 w = a.width->evalInt(c);
            // Pads on the left: '42' with a width of 6 gets four spaces in front. A text as long
            // as the width or longer is not cut.
            if (w > piece.size()) {
                checkLength(c, qint64(out.size()) + w);
                appendFill(out, QLatin1Char(' '), w - piece.size());
            }
        }
        checkLength(c, qint64(out.size()) + piece.size());
        appendPolling(out, piece);
    }
    if (newline)
        out += QLatin1Char('\n');
    // Without an output hook the text is dropped, but the arguments have been evaluated and their
    // side effects have happened.
    if (!c.hooks || !c.hooks->output)
        return Flow::Normal;
    // A long text goes out in pieces, with a look at the stop between
    // them; no piece but the last ends with the line feed of a WriteLn, and
    // none ends inside a surrogate pair.
    if (out.size() <= kTextChunk) {
        c.hooks->output(out);
        return Flow::Normal;
    }
    for (qsizetype at = 0; at < out.size();) {
        qsizetype end = textChunkEnd(out, at);
        // Moves the end forward past line feeds and first halves of a pair. The loop stops at the
        // end of the text, where the last piece may end with a line feed.
        while (end < out.size() && (out.at(end - 1) == QLatin1Char('\n') || out.at(end - 1).isHighSurrogate()))
            ++end;
        pollStopNow();
        c.hooks->output(out.mid(at, end - at));
        at = end;
    }
    return Flow::Normal;
}

} // namespace script
