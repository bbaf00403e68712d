#pragma once
// The executable tree the compiler builds: typed expression and statement
// nodes with every name already resolved to a slot, a routine or a host
// operation. Each expression node evaluates in the form its static type
// calls for (evalInt, evalFloat, evalStr), so ordinal and float arithmetic
// runs without building Value objects.
#include "platform/script/hostcall.h"
#include "platform/script/runcontext.h"
#include "platform/script/scriptclass.h"
#include "platform/script/scripttype.h"
#include "platform/script/value.h"

#include <memory>
#include <vector>

namespace script {

struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;

enum class Flow { Normal, Break, Continue, Exit };

// Strings a script builds hold at most kMaxStringLength characters: past
// it the operation raises EOutOfMemory before anything is allocated.
[[noreturn]] void stringTooLong(RunContext &c);
inline void checkLength(RunContext &c, qint64 n)
{
    if (n > kMaxStringLength) [[unlikely]]
        stringTooLong(c);
}
// Appends add to s, within the bound; near it the string grows to the
// bound and not past it.
void appendBounded(RunContext &c, QString &s, QStringView add);

// Value helpers.
// The packing of a dynamic array of elem (None: one Value each).
Packing packingOf(const Type *elem);
// Charges the run's array budget for count elements of the packing in a,
// raising "Out of memory" past it; unpackArray moves packed elements to
// Values (the address of one is wanted).
void chargeArray(RunContext &c, Aggregate &a, Packing packing, size_t count);
void unpackArray(RunContext &c, Aggregate &a);
// The zero value (records and static arrays allocated) and the copy of a
// record or static array; static arrays are charged to the run's budget.
Value initialValue(RunContext &c, const Type *t);
// Whether a value of the type holds strings or dynamic arrays; emptyManaged
// empties those it holds (an out parameter on entry) and keeps the rest.
bool isManaged(const Type *t);
void emptyManaged(Value &v, const Type *t);
Value deepCopy(RunContext &c, const Value &v, const Type *t);
// Frees values on a thread of its own, for a run that a stop ends: freeing
// millions of records takes seconds, and the run is to end at once. What is
// handed over belongs to the run alone.
void releaseLater(std::vector<Value> values);
// Assignment of a value of type t to dst: a record or static array is
// copied into dst's own storage where it can be (see deepCopy otherwise).
void assignCopy(RunContext &c, Value &dst, Value src, const Type *t);
QString valueToText(const Value &v, const Type *t); // Write/WriteLn form

struct Expr {
    const Type *type = nullptr;
    int line = 0;
    int col = 0;
    bool constant = false; // foldable at compile time
    bool readOnly = false; // const parameter and its parts
    int depth = 1;         // height of the tree below (bounded by the compiler)
    virtual ~Expr() = default;
    virtual Value eval(RunContext &c);
    virtual qint64 evalInt(RunContext &c) { return eval(c).i; }
    virtual double evalFloat(RunContext &c) { return eval(c).d; }
    virtual QString evalStr(RunContext &c) { return eval(c).s; }
    bool evalBool(RunContext &c) { return evalInt(c) != 0; }
    // Address of the storage of an lvalue; `keep` receives the container to
    // keep alive while the address is used (var parameters).
    virtual Value *ref(RunContext &, std::shared_ptr<Aggregate> *) { return nullptr; }
    virtual bool isLvalue() const { return false; }
    // Stores into an lvalue of an ordinal or float type; addInt adds to an
    // integer one, wrapping at its width (Inc, Dec).
    virtual void storeInt(RunContext &c, qint64 v) { ref(c, nullptr)->i = v; }
    virtual void storeFloat(RunContext &c, double v) { ref(c, nullptr)->d = v; }
    virtual void addInt(RunContext &c, qint64 d)
    {
        Value *v = ref(c, nullptr);
        const qint64 r = qint64(quint64(v->i) + quint64(d));
        v->i = type->kind == TypeKind::Integer ? truncateInt(r, type) : r;
    }
};

struct Stmt {
    int line = 0;
    int col = 0;
    virtual ~Stmt() = default;
    [[gnu::always_inline]] Flow run(RunContext &c)
    {
        c.line = line;
        c.col = col;
        c.checkStop();
        return exec(c);
    }
    virtual Flow exec(RunContext &c) = 0;
};

// ---- values and variables -------------------------------------------------

struct LiteralExpr : Expr {
    Value value;
    LiteralExpr(Value v, const Type *t) : value(std::move(v))
    {
        type = t;
        constant = true;
    }
    Value eval(RunContext &) override { return value; }
    qint64 evalInt(RunContext &) override { return value.i; }
    double evalFloat(RunContext &) override { return value.d; }
    QString evalStr(RunContext &) override { return value.s; }
};

struct GlobalAcc {
    int slot;
    Value &get(RunContext &c) const { return c.globals[slot]; }
    void keep(RunContext &, std::shared_ptr<Aggregate> *) const {}
};
struct LocalAcc {
    int slot;
    Value &get(RunContext &c) const { return c.locals[slot]; }
    void keep(RunContext &, std::shared_ptr<Aggregate> *) const {}
};
struct OuterAcc {
    int hops;
    int slot;
    Value &get(RunContext &c) const
    {
        Frame *f = c.frame;
        for (int k = 0; k < hops; ++k)
            f = f->up;
        return f->vars[slot];
    }
    void keep(RunContext &, std::shared_ptr<Aggregate> *) const {}
};
// A var parameter: the slot holds the address of the argument.
template <class A>
struct RefAcc {
    A inner;
    Value &get(RunContext &c) const { return *inner.get(c).ref; }
    void keep(RunContext &c, std::shared_ptr<Aggregate> *k) const
    {
        if (k)
            *k = inner.get(c).a;
    }
};

template <class A>
struct VarExpr : Expr {
    A acc;
    VarExpr(A a, const Type *t) : acc(a) { type = t; }
    Value eval(RunContext &c) override { return acc.get(c); }
    qint64 evalInt(RunContext &c) override { return acc.get(c).i; }
    double evalFloat(RunContext &c) override { return acc.get(c).d; }
    QString evalStr(RunContext &c) override { return acc.get(c).s; }
    Value *ref(RunContext &c, std::shared_ptr<Aggregate> *k) override
    {
        acc.keep(c, k);
        return &acc.get(c);
    }
    bool isLvalue() const override { return true; }
};

// Field of a record.
struct FieldExpr : Expr {
    ExprPtr base;
    int index;
    Value eval(RunContext &c) override;
    qint64 evalInt(RunContext &c) override { return item(c).i; }
    double evalFloat(RunContext &c) override { return item(c).d; }
    QString evalStr(RunContext &c) override { return item(c).s; }
    Value *ref(RunContext &c, std::shared_ptr<Aggregate> *k) override;
    bool isLvalue() const override { return base->isLvalue(); }
    const Value &item(RunContext &c);
    Value m_tmp;
};

// Element of a static or dynamic array.
struct IndexExpr : Expr {
    ExprPtr base;
    ExprPtr index;
    qint64 lo = 0; // static: low bound
    qint64 hi = 0; // static: high bound
    bool dynamic = false;
    Value eval(RunContext &c) override { return item(c); }
    qint64 evalInt(RunContext &c) override;
    double evalFloat(RunContext &c) override;
    QString evalStr(RunContext &c) override { return item(c).s; }
    Value *ref(RunContext &c, std::shared_ptr<Aggregate> *k) override;
    void storeInt(RunContext &c, qint64 v) override;
    void storeFloat(RunContext &c, double v) override;
    void addInt(RunContext &c, qint64 d) override;
    bool isLvalue() const override { return base->isLvalue() || dynamic; }
    const Value &item(RunContext &c);
    // The array and the position of the element (bounds checked).
    Aggregate *locate(RunContext &c, size_t &k, std::shared_ptr<Aggregate> *keep);
    Value m_tmp;  // the array when the base is no variable
    Value m_elem; // a packed element read as a Value
};

// Character of a string, s[i] (1-based).
struct StrCharExpr : Expr {
    ExprPtr base;
    ExprPtr index;
    qint64 evalInt(RunContext &c) override;
};

// ---- conversions ------------------------------------------------------------

struct IntToFloatExpr : Expr {
    ExprPtr e;
    double evalFloat(RunContext &c) override { return double(e->evalInt(c)); }
};
struct CharToStrExpr : Expr {
    ExprPtr e;
    QString evalStr(RunContext &c) override { return QString(QChar(char16_t(e->evalInt(c)))); }
};
struct TruncIntExpr : Expr {
    ExprPtr e;
    qint64 evalInt(RunContext &c) override { return truncateInt(e->evalInt(c), type); }
};
// Same storage, other static type (ordinal casts, Ord, class casts known safe).
struct RetypeExpr : Expr {
    ExprPtr e;
    Value eval(RunContext &c) override { return e->eval(c); }
    qint64 evalInt(RunContext &c) override { return e->evalInt(c); }
    double evalFloat(RunContext &c) override { return e->evalFloat(c); }
    QString evalStr(RunContext &c) override { return e->evalStr(c); }
};
struct ToBoolExpr : Expr {
    ExprPtr e;
    qint64 evalInt(RunContext &c) override { return e->evalInt(c) != 0 ? 1 : 0; }
};

// ---- operators --------------------------------------------------------------

enum class BinOp { Add, Sub, Mul, Div, IntDiv, Mod, And, Or, Xor, Shl, Shr, Eq, Ne, Lt, Gt, Le, Ge };

struct IntUnaryExpr : Expr {
    ExprPtr e;
    enum Op { Neg, Not, BoolNot } op;
    qint64 evalInt(RunContext &c) override
    {
        const qint64 v = e->evalInt(c);
        switch (op) {
        case Neg: return truncateInt(qint64(0ULL - quint64(v)), type);
        case Not: return truncateInt(~v, type);
        default: return v ? 0 : 1;
        }
    }
};
struct FloatNegExpr : Expr {
    ExprPtr e;
    double evalFloat(RunContext &c) override { return -e->evalFloat(c); }
};

struct IntBinExpr : Expr {
    ExprPtr l, r;
    BinOp op;
    qint64 evalInt(RunContext &c) override;
};
struct FloatBinExpr : Expr {
    ExprPtr l, r;
    BinOp op;
    double evalFloat(RunContext &c) override;
};
// Comparisons yield Boolean; operands compared as the named kind.
struct IntCmpExpr : Expr {
    ExprPtr l, r;
    BinOp op;
    bool isUnsigned = false;
    qint64 evalInt(RunContext &c) override;
};
struct FloatCmpExpr : Expr {
    ExprPtr l, r;
    BinOp op;
    qint64 evalInt(RunContext &c) override;
};
struct StrCmpExpr : Expr {
    ExprPtr l, r;
    BinOp op;
    qint64 evalInt(RunContext &c) override;
};
struct LogicExpr : Expr { // short-circuit and / or
    ExprPtr l, r;
    bool isAnd;
    qint64 evalInt(RunContext &c) override
    {
        if (isAnd)
            return (l->evalInt(c) && r->evalInt(c)) ? 1 : 0;
        return (l->evalInt(c) || r->evalInt(c)) ? 1 : 0;
    }
};
struct ConcatExpr : Expr {
    std::vector<ExprPtr> parts;
    QString evalStr(RunContext &c) override;
};

// ---- sets -------------------------------------------------------------------

struct SetCtorExpr : Expr {
    struct Item {
        ExprPtr lo;
        ExprPtr hi; // null for a single element
    };
    std::vector<Item> items;
    Value eval(RunContext &c) override;
};
struct InSetExpr : Expr {
    ExprPtr e;
    ExprPtr set;
    qint64 evalInt(RunContext &c) override;
};
struct SetBinExpr : Expr {
    ExprPtr l, r;
    BinOp op; // Add (union), Sub (difference), Mul (intersection), Eq, Ne, Le, Ge
    Value eval(RunContext &c) override;
    qint64 evalInt(RunContext &c) override;
};

// ---- objects ------------------------------------------------------------------

struct IsExpr : Expr {
    ExprPtr e;
    const ScriptClass *cls;
    qint64 evalInt(RunContext &c) override;
};
// `as` and checked class casts: raise EInvalidCast for another class; nil passes.
struct AsExpr : Expr {
    ExprPtr e;
    const ScriptClass *cls;
    qint64 evalInt(RunContext &c) override;
};

// ---- calls -------------------------------------------------------------------

struct ParamInfo {
    QString name;
    const Type *type;
    bool byRef;
    bool isConst;
    // An out parameter of a managed type (strings, dynamic arrays, what
    // holds them): by reference, and its target arrives emptied.
    bool isOut = false;
};

struct Routine {
    QString name;
    int line = 0;
    int col = 0;
    std::vector<ParamInfo> params;
    const Type *result = nullptr;
    int resultSlot = -1;
    int level = 1; // 1: declared in the program; 2: nested in a level-1 routine; ...
    int frameSize = 0;
    std::vector<std::pair<int, const Type *>> inits; // locals that need an allocated value
    StmtPtr body;
    bool defined = false;
    bool forward = false;
    // A local that is not a scalar has been declared.
    bool nonScalarLocal = false;
    // Parameters by value, Result and locals are all scalars (at most 64
    // parameters; floatParams marks the float ones): a call writes its
    // arguments straight into their slots, and the frame has nothing to
    // release when it goes. Set once the routine is compiled.
    bool scalarFrame = false;
    quint64 floatParams = 0;
    // The routine's frame is on the frame chain while it runs: it is nested
    // (reaches its parents' locals through the chain) or routines declared
    // inside it reach its locals so.
    bool onFrameChain = false;
    // An out parameter of a managed type is among the parameters.
    bool emptiesOut = false;
};

struct UserCallExpr : Expr {
    Routine *routine;
    int hops = 0; // static link: walk this many frames up from the caller's frame
    bool staticLinkIsCaller = false;
    std::vector<ExprPtr> args;
    Value eval(RunContext &c) override;
    // The result taken in its own form, without a Value in between.
    qint64 evalInt(RunContext &c) override;
    double evalFloat(RunContext &c) override;
    QString evalStr(RunContext &c) override;

protected:
    // The call of a routine whose frame holds only scalars (scalarFrame);
    // write(c, vars) puts the arguments into the first slots and returns
    // the slot after the last, take reads the result slot before the frame
    // goes. Defined below.
    template <class Take, class Write>
    auto invokeScalar(RunContext &c, Take take, Write write);

private:
    // Runs the call; take reads the result slot before the frame goes.
    template <class Take>
    auto invoke(RunContext &c, Take take);
    template <class Take>
    auto invokeGeneral(RunContext &c, Take take);
    Frame *staticLink(RunContext &c) const
    {
        Frame *link = c.frame;
        for (int k = 0; k < hops; ++k)
            link = link->up;
        return link;
    }
};

// End the run: no native stack left for one more call / more live calls
// than the run's bound.
[[noreturn]] void nativeStackOverflow(RunContext &c);
[[noreturn]] void callDepthExceeded(RunContext &c);

// A frame of scalars: the arguments are written straight into their slots,
// the other slots are zeroed, and nothing is cleared when the frame goes.
// No guard: an exception that leaves the call is caught by a try statement
// or ends the run, and a try statement gives the frame stack, the frame and
// the depth back to what they were at its start. The caller has checked
// the native stack.
template <class Take, class Write>
[[gnu::always_inline]] inline auto UserCallExpr::invokeScalar(RunContext &c, Take take, Write write)
{
    Routine &r = *routine;
    FrameStack::Mark mark;
    Value *vars = c.stack.pushRaw(r.frameSize, mark);
    for (Value *v = write(c, vars), *const end = vars + r.frameSize; v != end; ++v)
        v->i = 0;
    // Only live calls count: a call whose arguments are still being
    // evaluated is not one yet.
    if (c.depth >= c.maxDepth)
        callDepthExceeded(c);
    ++c.depth;
    // The frame chain is read only by nested routines (their own frames and
    // their parents'): a routine of the program that declares none runs
    // with its caller's frame there.
    Frame f{vars, nullptr};
    Frame *const savedFrame = c.frame;
    Value *const savedLocals = c.locals;
    const int line = c.line;
    const int col = c.col;
    if (r.onFrameChain) {
        if (r.level > 1)
            f.up = staticLink(c);
        c.frame = &f;
    }
    c.locals = vars;
    r.body->run(c);
    auto result = take(r.resultSlot >= 0 ? &vars[r.resultSlot] : nullptr);
    c.frame = savedFrame;
    c.locals = savedLocals;
    c.stack.release(mark);
    --c.depth;
    c.line = line;
    c.col = col;
    return result;
}

// A host operation or a library function resolved at compile time.
struct NativeFn {
    QString name;
    HostFunction fn;
    std::vector<quint8> byRef;
    std::vector<const Type *> paramTypes;
    const Type *result = nullptr;
};

Value callNative(RunContext &c, const NativeFn &f, std::vector<ExprPtr> &args, ScriptObject *self,
                 const ScriptClass *constructing, const HostConstructor *ctor, qint64 *newHandle);

struct NativeCallExpr : Expr {
    const NativeFn *fn;
    std::vector<ExprPtr> args;
    Value eval(RunContext &c) override;
};
struct MethodCallExpr : Expr {
    ExprPtr self;
    const NativeFn *fn;
    std::vector<ExprPtr> args;
    Value eval(RunContext &c) override;
};
struct CtorCallExpr : Expr {
    const ScriptClass *cls; // class created (static)
    ExprPtr classExpr;      // null: cls
    const ScriptClass::Method *ctor;
    const NativeFn *fn; // parameter modes of the constructor
    std::vector<ExprPtr> args;
    qint64 evalInt(RunContext &c) override;
};
struct PropGetExpr : Expr {
    ExprPtr self;
    const ScriptClass::Property *prop = nullptr;
    const NativeFn *getter;
    std::vector<ExprPtr> args;
    Value eval(RunContext &c) override;
};
// The elements of a static or dynamic array passed for an open-array
// parameter: shared, or copied for a value parameter.
struct OpenArrayExpr : Expr {
    ExprPtr e;
    bool copy = false;
    Value eval(RunContext &c) override;
};
// [a, b, c] passed for an open-array parameter.
struct ArrayCtorExpr : Expr {
    std::vector<ExprPtr> items;
    Value eval(RunContext &c) override;
};
struct ConstArrayExpr : Expr { // [a, b, c] passed as array of const
    std::vector<ExprPtr> items;
    Value eval(RunContext &c) override;
};
struct LengthExpr : Expr {
    ExprPtr e;
    bool isString;
    qint64 evalInt(RunContext &c) override;
};
struct HighExpr : Expr { // High of a dynamic array or string
    ExprPtr e;
    bool isString;
    qint64 evalInt(RunContext &c) override;
};
struct OrdStepExpr : Expr { // Succ / Pred
    ExprPtr e;
    qint64 delta;
    qint64 evalInt(RunContext &c) override { return e->evalInt(c) + delta; }
};
struct ChrExpr : Expr {
    ExprPtr e;
    qint64 evalInt(RunContext &c) override { return quint16(e->evalInt(c)); }
};

// ---- statements ----------------------------------------------------------------

struct BlockStmt : Stmt {
    std::vector<StmtPtr> stmts;
    Flow exec(RunContext &c) override
    {
        for (auto &s : stmts) {
            const Flow f = s->run(c);
            if (f != Flow::Normal)
                return f;
        }
        return Flow::Normal;
    }
};
struct ExprStmt : Stmt {
    ExprPtr e;
    Flow exec(RunContext &c) override
    {
        e->eval(c);
        return Flow::Normal;
    }
};

enum class StoreKind { Int, Ordinal, Float, String, Copy, Share };
StoreKind storeKindOf(const Type *t);

struct AssignStmt : Stmt {
    ExprPtr target;
    ExprPtr value;
    StoreKind kind;
    Flow exec(RunContext &c) override;
};
// s := s + x with s a plain variable: append in place.
struct AppendStmt : Stmt {
    ExprPtr target;
    ExprPtr value;
    Flow exec(RunContext &c) override
    {
        QString add = value->evalStr(c);
        appendBounded(c, target->ref(c, nullptr)->s, add);
        return Flow::Normal;
    }
};
// s := s + c with c a character: appends the character, no string made
// for it.
struct AppendCharStmt : Stmt {
    ExprPtr target;
    ExprPtr value; // char
    Flow exec(RunContext &c) override
    {
        const QChar ch(char16_t(value->evalInt(c)));
        QString &s = target->ref(c, nullptr)->s;
        if (s.size() < s.capacity() && s.size() < kMaxStringLength) [[likely]]
            s.append(ch);
        else
            appendBounded(c, s, QStringView(&ch, 1));
        return Flow::Normal;
    }
};
struct StrCharAssignStmt : Stmt {
    ExprPtr target; // string lvalue
    ExprPtr index;
    ExprPtr value; // char
    Flow exec(RunContext &c) override;
};
struct PropSetStmt : Stmt {
    ExprPtr self;
    const NativeFn *setter;
    std::vector<ExprPtr> args; // index arguments, then the value
    Flow exec(RunContext &c) override;
};
// if ... then ... else if ... then ... else ...: the arms in order.
struct IfStmt : Stmt {
    struct Arm {
        int line = 0; // of its `if`, for errors in the condition
        int col = 0;
        ExprPtr cond;
        StmtPtr then;
    };
    std::vector<Arm> arms;
    StmtPtr otherwise;
    // The first arm's position is the statement's own, set by run.
    Flow exec(RunContext &c) override { return execFrom(c, arms.data()); }
    // Runs the statement from the arm `arm` on, its condition not yet
    // evaluated.
    Flow execFrom(RunContext &c, Arm *arm)
    {
        Arm *const end = arms.data() + arms.size();
        for (;;) {
            if (arm->cond->evalInt(c))
                return arm->then ? arm->then->run(c) : Flow::Normal;
            if (++arm == end)
                break;
            c.line = arm->line;
            c.col = arm->col;
        }
        return otherwise ? otherwise->run(c) : Flow::Normal;
    }
    // The arm after the first one, whose condition did not hold.
    Flow execAfterFirst(RunContext &c)
    {
        if (arms.size() == 1)
            return otherwise ? otherwise->run(c) : Flow::Normal;
        Arm *arm = arms.data() + 1;
        c.line = arm->line;
        c.col = arm->col;
        return execFrom(c, arm);
    }
};
struct WhileStmt : Stmt {
    ExprPtr cond;
    StmtPtr body;
    Flow exec(RunContext &c) override;
};
struct RepeatStmt : Stmt {
    std::vector<StmtPtr> body;
    ExprPtr cond;
    Flow exec(RunContext &c) override;
};
struct ForStmt : Stmt {
    ExprPtr var;
    ExprPtr from, to;
    bool down = false;
    StmtPtr body;
    Flow exec(RunContext &c) override;
};
struct CaseStmt : Stmt {
    ExprPtr selector;
    bool isString = false;
    struct Branch {
        std::vector<std::pair<qint64, qint64>> ranges;
        QStringList strings;
        StmtPtr body;
    };
    std::vector<Branch> branches;
    StmtPtr otherwise;
    Flow exec(RunContext &c) override;
};
struct FlowStmt : Stmt { // Break, Continue
    Flow flow;
    Flow exec(RunContext &) override { return flow; }
};
struct ExitStmt : Stmt {
    ExprPtr value;
    int resultSlot = -1;
    StoreKind kind = StoreKind::Ordinal;
    Flow exec(RunContext &c) override;
};
struct TryExceptStmt : Stmt {
    StmtPtr body;
    struct Handler {
        const ScriptClass *cls;
        int slot = -1; // the variable of `on E: X do`, a slot of the frame
        bool global = false;
        StmtPtr body;
    };
    std::vector<Handler> handlers;
    StmtPtr otherwise; // the else part, or the whole handler of a bare except
    bool bare = false;
    Flow exec(RunContext &c) override;
};
struct TryFinallyStmt : Stmt {
    StmtPtr body, final;
    Flow exec(RunContext &c) override;
};
struct RaiseStmt : Stmt {
    ExprPtr e; // null: re-raise the exception being handled
    Flow exec(RunContext &c) override;
};
struct IncDecStmt : Stmt {
    ExprPtr target;
    ExprPtr delta; // null: 1
    bool dec = false;
    Flow exec(RunContext &c) override;
};
struct SetLengthStmt : Stmt {
    ExprPtr target;
    std::vector<ExprPtr> lengths;
    bool isString = false;
    const Type *arrayType = nullptr;
    Flow exec(RunContext &c) override;
};
struct IncludeStmt : Stmt {
    ExprPtr target;
    ExprPtr e;
    bool exclude = false;
    Flow exec(RunContext &c) override;
};
// Frees the object of a script variable; clear: FreeAndNil.
void freeObject(RunContext &c, Expr *target, bool clear);

struct FreeStmt : Stmt { // obj.Free, FreeAndNil(obj)
    ExprPtr target;
    bool clear = false;
    Flow exec(RunContext &c) override;
};
struct WriteStmt : Stmt {
    struct Arg {
        ExprPtr e;
        ExprPtr width, precision;
    };
    std::vector<Arg> args;
    bool newline = false;
    Flow exec(RunContext &c) override;
};

// ---- program ----------------------------------------------------------------------

struct GlobalInfo {
    QString name;
    const Type *type;
    int slot;
};

} // namespace script
