#include "platform/script/intnodes.h"

#include <cstddef>
#include <limits>
#include <type_traits>
#include <typeinfo>

namespace script {

namespace {

// The value at a slot of a frame or of the globals, the slot kept as its
// offset in bytes: one addition to reach it, no multiplication by the
// size of a value.
struct SlotOffset {
    ptrdiff_t bytes = 0;
    SlotOffset() = default;
    explicit SlotOffset(int slot) : bytes(ptrdiff_t(slot) * ptrdiff_t(sizeof(Value))) {}
    Value &in(Value *values) const { return *reinterpret_cast<Value *>(reinterpret_cast<char *>(values) + bytes); }
};

// Where an operand lives.
struct FromLocal {
    SlotOffset at;
    FromLocal() = default;
    explicit FromLocal(int slot) : at(slot) {}
    Value &ref(RunContext &c) const { return at.in(c.locals); }
    qint64 get(RunContext &c) const { return ref(c).i; }
};
struct FromGlobal {
    SlotOffset at;
    FromGlobal() = default;
    explicit FromGlobal(int slot) : at(slot) {}
    Value &ref(RunContext &c) const { return at.in(c.globals); }
    qint64 get(RunContext &c) const { return ref(c).i; }
};
struct FromConst {
    qint64 v;
    qint64 get(RunContext &) const { return v; }
};
struct FromAny {
    Expr *e;
    qint64 get(RunContext &c) const { return e->evalInt(c); }
};
// A constant divisor of magnitude 2 or more (0 and -1 keep their own paths,
// which raise and wrap): the quotient of the magnitudes is a multiplication
// by a rounded-up reciprocal and a shift, exact for every dividend below
// 2^63, instead of a division instruction. The signs are applied as div and
// mod truncate: the quotient toward zero, the remainder with the sign of
// the dividend.
struct ByConst {
    qint64 v;
    quint64 magnitude;
    quint64 magic; // ceil(2^(63 + shift) / magnitude), below 2^64
    int shift;     // ceil(log2 magnitude), at least 1
    qint64 get(RunContext &) const { return v; }

    static bool fits(qint64 d) { return d != 0 && d != 1 && d != -1 && d != std::numeric_limits<qint64>::min(); }
    static ByConst of(qint64 d)
    {
        ByConst b{d, d < 0 ? 0ULL - quint64(d) : quint64(d), 0, 0};
        while ((quint64(1) << b.shift) < b.magnitude)
            ++b.shift;
        const unsigned __int128 num = (unsigned __int128)1 << (63 + b.shift);
        b.magic = quint64(num / b.magnitude) + (num % b.magnitude != 0 ? 1 : 0);
        return b;
    }
    quint64 quotient(quint64 n) const
    {
        const quint64 high = quint64(((unsigned __int128)n * magic) >> 64);
        return high >> (shift - 1);
    }
    qint64 div(qint64 a) const
    {
        const quint64 n = a < 0 ? 0ULL - quint64(a) : quint64(a);
        const quint64 q = quotient(n);
        return (a < 0) != (v < 0) ? qint64(0ULL - q) : qint64(q);
    }
    qint64 mod(qint64 a) const
    {
        const quint64 n = a < 0 ? 0ULL - quint64(a) : quint64(a);
        const quint64 r = n - quotient(n) * magnitude;
        return a < 0 ? qint64(0ULL - r) : qint64(r);
    }
};

// Calls f with the place of e when it is a variable or a constant, other
// with e otherwise. Only the exact node types qualify: a var parameter or
// an outer variable reads through its own node.
template <class F, class Other>
auto withPlaceOr(Expr *e, F &&f, Other &&other)
{
    if (typeid(*e) == typeid(VarExpr<LocalAcc>))
        return f(FromLocal(static_cast<VarExpr<LocalAcc> *>(e)->acc.slot));
    if (typeid(*e) == typeid(VarExpr<GlobalAcc>))
        return f(FromGlobal(static_cast<VarExpr<GlobalAcc> *>(e)->acc.slot));
    if (typeid(*e) == typeid(LiteralExpr))
        return f(FromConst{static_cast<LiteralExpr *>(e)->value.i});
    return other(e);
}

// Calls f with the place of e, any other node read through its own node.
template <class F>
auto withPlace(Expr *e, F &&f)
{
    return withPlaceOr(e, f, [&](Expr *any) { return f(FromAny{any}); });
}

// Wrapping at the width: 4 for Integer, 8 for Int64 (none).
template <int W>
inline qint64 wrapTo(qint64 v)
{
    if constexpr (W == 4)
        return qint64(qint32(v));
    else
        return v;
}

inline bool fits32(qint64 v) { return v == qint64(qint32(v)); }

[[noreturn]] void divisionByZero(RunContext &c)
{
    c.raise(QStringLiteral("EDivByZero"), QStringLiteral("Division by zero"));
}

// The same operations as IntBinExpr::evalInt, one per instance.
template <BinOp Op, int W>
inline qint64 arith(RunContext &c, qint64 a, qint64 b)
{
    if constexpr (Op == BinOp::Add)
        return wrapTo<W>(qint64(quint64(a) + quint64(b)));
    else if constexpr (Op == BinOp::Sub)
        return wrapTo<W>(qint64(quint64(a) - quint64(b)));
    else if constexpr (Op == BinOp::Mul)
        return wrapTo<W>(qint64(quint64(a) * quint64(b)));
    else if constexpr (Op == BinOp::IntDiv) {
        if (b == 0)
            divisionByZero(c);
        if (b == -1)
            return wrapTo<W>(qint64(0ULL - quint64(a)));
        // The 32-bit division is several times faster than the 64-bit one.
        if (fits32(a) && fits32(b))
            return qint32(a) / qint32(b);
        return wrapTo<W>(a / b);
    } else if constexpr (Op == BinOp::Mod) {
        if (b == 0)
            divisionByZero(c);
        if (b == -1)
            return 0;
        if (fits32(a) && fits32(b))
            return qint32(a) % qint32(b);
        return wrapTo<W>(a % b);
    } else if constexpr (Op == BinOp::And)
        return wrapTo<W>(a & b);
    else if constexpr (Op == BinOp::Or)
        return wrapTo<W>(a | b);
    else
        return wrapTo<W>(a ^ b);
}

template <BinOp Op>
inline bool compareInt(qint64 a, qint64 b)
{
    if constexpr (Op == BinOp::Eq)
        return a == b;
    else if constexpr (Op == BinOp::Ne)
        return a != b;
    else if constexpr (Op == BinOp::Lt)
        return a < b;
    else if constexpr (Op == BinOp::Gt)
        return a > b;
    else if constexpr (Op == BinOp::Le)
        return a <= b;
    else
        return a >= b;
}

template <BinOp Op, int W, class L, class R>
struct IntBinT final : IntBinExpr {
    L lp;
    R rp;
    qint64 evalInt(RunContext &c) override
    {
        const qint64 a = lp.get(c);
        if constexpr (std::is_same_v<R, ByConst>) {
            // The one dividend the reciprocal does not cover.
            if (a == std::numeric_limits<qint64>::min()) [[unlikely]]
                return arith<Op, W>(c, a, rp.v);
            if constexpr (Op == BinOp::IntDiv)
                return wrapTo<W>(rp.div(a));
            else
                return wrapTo<W>(rp.mod(a));
        } else {
            const qint64 b = rp.get(c);
            return arith<Op, W>(c, a, b);
        }
    }
};

template <BinOp Op, class L, class R>
struct IntCmpT final : IntCmpExpr {
    L lp;
    R rp;
    qint64 evalInt(RunContext &c) override
    {
        const qint64 a = lp.get(c);
        const qint64 b = rp.get(c);
        return compareInt<Op>(a, b) ? 1 : 0;
    }
};

void copyBase(Expr &to, const Expr &from)
{
    to.type = from.type;
    to.line = from.line;
    to.col = from.col;
    to.constant = from.constant;
    to.readOnly = from.readOnly;
    to.depth = from.depth;
}

// The specialised node of an operator or comparison n, its operands taken
// over from n.
template <class Node, class Generic, class L, class R>
ExprPtr buildOp(Generic &n, L lp, R rp)
{
    auto out = std::make_unique<Node>();
    copyBase(*out, n);
    out->op = n.op;
    if constexpr (std::is_same_v<Generic, IntCmpExpr>)
        out->isUnsigned = n.isUnsigned;
    out->lp = lp;
    out->rp = rp;
    out->l = std::move(n.l);
    out->r = std::move(n.r);
    return out;
}

template <BinOp Op, int W, class L, class R>
ExprPtr buildBin(IntBinExpr &n, L lp, R rp)
{
    return buildOp<IntBinT<Op, W, L, R>>(n, lp, rp);
}

template <BinOp Op, int W>
ExprPtr makeBin(IntBinExpr &n)
{
    if constexpr (Op == BinOp::IntDiv || Op == BinOp::Mod) {
        const Expr &right = *n.r;
        if (typeid(right) == typeid(LiteralExpr)) {
            const qint64 d = static_cast<LiteralExpr *>(n.r.get())->value.i;
            if (ByConst::fits(d))
                return withPlace(n.l.get(), [&](auto lp) { return buildBin<Op, W>(n, lp, ByConst::of(d)); });
        }
    }
    return withPlace(
        n.l.get(), [&](auto lp) { return withPlace(n.r.get(), [&](auto rp) { return buildBin<Op, W>(n, lp, rp); }); });
}

template <int W>
ExprPtr makeBinOfWidth(IntBinExpr &n)
{
    switch (n.op) {
    case BinOp::Add: return makeBin<BinOp::Add, W>(n);
    case BinOp::Sub: return makeBin<BinOp::Sub, W>(n);
    case BinOp::Mul: return makeBin<BinOp::Mul, W>(n);
    case BinOp::IntDiv: return makeBin<BinOp::IntDiv, W>(n);
    case BinOp::Mod: return makeBin<BinOp::Mod, W>(n);
    case BinOp::And: return makeBin<BinOp::And, W>(n);
    case BinOp::Or: return makeBin<BinOp::Or, W>(n);
    case BinOp::Xor: return makeBin<BinOp::Xor, W>(n);
    default: return nullptr;
    }
}

template <BinOp Op>
ExprPtr makeCmp(IntCmpExpr &n)
{
    return withPlace(n.l.get(), [&](auto lp) {
        return withPlace(n.r.get(),
                         [&](auto rp) { return buildOp<IntCmpT<Op, decltype(lp), decltype(rp)>>(n, lp, rp); });
    });
}

ExprPtr makeCmpOf(IntCmpExpr &n)
{
    switch (n.op) {
    case BinOp::Eq: return makeCmp<BinOp::Eq>(n);
    case BinOp::Ne: return makeCmp<BinOp::Ne>(n);
    case BinOp::Lt: return makeCmp<BinOp::Lt>(n);
    case BinOp::Gt: return makeCmp<BinOp::Gt>(n);
    case BinOp::Le: return makeCmp<BinOp::Le>(n);
    case BinOp::Ge: return makeCmp<BinOp::Ge>(n);
    default: return nullptr;
    }
}

// An operand that is itself an addition or subtraction of two places,
// wrapping at W as the operator's node does.
template <BinOp Op, int W, class L, class R>
struct FromBin {
    L lp;
    R rp;
    qint64 get(RunContext &c) const
    {
        const qint64 a = lp.get(c);
        return arith<Op, W>(c, a, rp.get(c));
    }
};

// A local variable plus or minus a constant (the constant negated for a
// minus: the same sum modulo 2^64), wrapping at W.
template <int W>
struct FromLocalPlus {
    SlotOffset at;
    qint64 k;
    qint64 get(RunContext &c) const { return wrapTo<W>(qint64(quint64(at.in(c.locals).i) + quint64(k))); }
};

// An ordinal store into a variable's slot; W as wrapTo, 0: the target
// type's own width. The value is read from its place: a variable, a
// constant, an addition or subtraction of places, or any other node.
template <int W, class Slot, class V>
struct IntStoreT final : AssignStmt {
    Slot at;
    V val;
    Flow exec(RunContext &c) override
    {
        const qint64 v = val.get(c);
        if constexpr (W == 0)
            at.ref(c).i = truncateInt(v, target->type);
        else
            at.ref(c).i = wrapTo<W>(v);
        return Flow::Normal;
    }
};

// Calls f with the place of the value stored at width W: an addition or
// subtraction of the same width is computed in the store.
template <int W, class F>
StmtPtr withValuePlace(Expr *e, F &&f)
{
    if constexpr (W == 4 || W == 8) {
        const Type *t = e->type;
        auto *bin = dynamic_cast<IntBinExpr *>(e);
        if (bin && (bin->op == BinOp::Add || bin->op == BinOp::Sub) && t->kind == TypeKind::Integer && t->size == W
            && t->isSigned) {
            return withPlace(bin->l.get(), [&](auto lp) {
                return withPlace(bin->r.get(), [&](auto rp) -> StmtPtr {
                    if (bin->op == BinOp::Add)
                        return f(FromBin<BinOp::Add, W, decltype(lp), decltype(rp)>{lp, rp});
                    return f(FromBin<BinOp::Sub, W, decltype(lp), decltype(rp)>{lp, rp});
                });
            });
        }
    }
    return withPlace(e, f);
}

template <int W>
StmtPtr makeStore(std::unique_ptr<AssignStmt> &s)
{
    auto build = [&](auto slot) {
        return withValuePlace<W>(s->value.get(), [&](auto val) -> StmtPtr {
            auto out = std::make_unique<IntStoreT<W, decltype(slot), decltype(val)>>();
            out->at = slot;
            out->val = val;
            out->line = s->line;
            out->col = s->col;
            out->kind = s->kind;
            out->target = std::move(s->target);
            out->value = std::move(s->value);
            return out;
        });
    };
    Expr *t = s->target.get();
    if (typeid(*t) == typeid(VarExpr<LocalAcc>))
        return build(FromLocal(static_cast<VarExpr<LocalAcc> *>(t)->acc.slot));
    if (typeid(*t) == typeid(VarExpr<GlobalAcc>))
        return build(FromGlobal(static_cast<VarExpr<GlobalAcc> *>(t)->acc.slot));
    return std::move(s);
}

// if with a first condition that compares two ordinal places: the
// comparison runs in the statement.
template <BinOp Op, class L, class R>
struct IfCmpT final : IfStmt {
    L lp;
    R rp;
    Stmt *then = nullptr;     // of the first arm
    Stmt *elseOnly = nullptr; // the else part when there is no other arm
    bool oneArm = false;
    Flow exec(RunContext &c) override
    {
        const qint64 a = lp.get(c);
        if (compareInt<Op>(a, rp.get(c)))
            return then ? then->run(c) : Flow::Normal;
        if (oneArm)
            return elseOnly ? elseOnly->run(c) : Flow::Normal;
        return execAfterFirst(c);
    }
};

template <BinOp Op>
StmtPtr makeIf(std::unique_ptr<IfStmt> &s, IntCmpExpr &cmp)
{
    return withPlace(cmp.l.get(), [&](auto lp) {
        return withPlace(cmp.r.get(), [&](auto rp) -> StmtPtr {
            auto out = std::make_unique<IfCmpT<Op, decltype(lp), decltype(rp)>>();
            out->lp = lp;
            out->rp = rp;
            out->line = s->line;
            out->col = s->col;
            out->arms = std::move(s->arms);
            out->otherwise = std::move(s->otherwise);
            out->then = out->arms.front().then.get();
            out->oneArm = out->arms.size() == 1;
            out->elseOnly = out->otherwise.get();
            return out;
        });
    });
}

// A call of a routine with one ordinal parameter by value whose argument is
// a variable, a constant or a local plus or minus a constant: the argument
// is computed in the call. Whether the routine's frame holds only scalars
// is known once its body is compiled, which may be after this call (a
// recursion), so that is asked at run time.
template <class P>
struct ScalarCall1T final : UserCallExpr {
    P arg;
    qint64 evalInt(RunContext &c) override
    {
        if (scriptStackExhausted(c.stackLimit))
            nativeStackOverflow(c);
        if (!routine->scalarFrame) [[unlikely]]
            return UserCallExpr::evalInt(c);
        // The routine is a function (specializeCall): its result slot is there.
        return invokeScalar(
            c, [](Value *v) { return v->i; },
            [this](RunContext &c, Value *v) {
                v->i = arg.get(c);
                return v + 1;
            });
    }
};

// Calls f with the place of a call's argument, or returns null when it has
// none of the forms computed in the call.
template <class F>
ExprPtr withArgPlace(Expr *e, F &&f)
{
    return withPlaceOr(e, f, [&](Expr *other) -> ExprPtr {
        auto *bin = dynamic_cast<IntBinExpr *>(other);
        if (!bin || (bin->op != BinOp::Add && bin->op != BinOp::Sub))
            return nullptr;
        const Expr &l = *bin->l;
        const Expr &r = *bin->r;
        if (typeid(l) != typeid(VarExpr<LocalAcc>) || typeid(r) != typeid(LiteralExpr))
            return nullptr;
        const Type *t = bin->type;
        const int slot = static_cast<VarExpr<LocalAcc> *>(bin->l.get())->acc.slot;
        const quint64 k = quint64(static_cast<LiteralExpr *>(bin->r.get())->value.i);
        const qint64 add = qint64(bin->op == BinOp::Add ? k : 0ULL - k);
        if (t->kind != TypeKind::Integer)
            return nullptr;
        if (t->size == 8)
            return f(FromLocalPlus<8>{SlotOffset(slot), add});
        if (t->size == 4 && t->isSigned)
            return f(FromLocalPlus<4>{SlotOffset(slot), add});
        return nullptr;
    });
}

} // namespace

ExprPtr specializeInt(ExprPtr e)
{
    if (!e || e->constant)
        return e;
    const Expr &node = *e;
    if (typeid(node) == typeid(IntBinExpr)) {
        auto &n = static_cast<IntBinExpr &>(*e);
        const Type *t = n.type;
        if (t->kind != TypeKind::Integer)
            return e;
        ExprPtr out;
        if (t->size == 8)
            out = makeBinOfWidth<8>(n);
        else if (t->size == 4 && t->isSigned)
            out = makeBinOfWidth<4>(n);
        return out ? std::move(out) : std::move(e);
    }
    if (typeid(node) == typeid(IntCmpExpr)) {
        auto &n = static_cast<IntCmpExpr &>(*e);
        if (n.isUnsigned)
            return e;
        ExprPtr out = makeCmpOf(n);
        return out ? std::move(out) : std::move(e);
    }
    return e;
}

StmtPtr specializeAssign(std::unique_ptr<AssignStmt> s)
{
    const Stmt &stmt = *s;
    if (typeid(stmt) != typeid(AssignStmt))
        return s;
    const Type *t = s->target->type;
    switch (s->kind) {
    case StoreKind::Ordinal: return makeStore<8>(s);
    case StoreKind::Int:
        // Eight bytes do not wrap (truncateInt keeps them as they are).
        if (t->size == 8)
            return makeStore<8>(s);
        return t->size == 4 && t->isSigned ? makeStore<4>(s) : makeStore<0>(s);
    default: return s;
    }
}

StmtPtr specializeIf(std::unique_ptr<IfStmt> s)
{
    const Stmt &stmt = *s;
    if (typeid(stmt) != typeid(IfStmt) || s->arms.empty())
        return s;
    auto *cmp = dynamic_cast<IntCmpExpr *>(s->arms.front().cond.get());
    if (!cmp || cmp->isUnsigned || cmp->constant)
        return s;
    switch (cmp->op) {
    case BinOp::Eq: return makeIf<BinOp::Eq>(s, *cmp);
    case BinOp::Ne: return makeIf<BinOp::Ne>(s, *cmp);
    case BinOp::Lt: return makeIf<BinOp::Lt>(s, *cmp);
    case BinOp::Gt: return makeIf<BinOp::Gt>(s, *cmp);
    case BinOp::Le: return makeIf<BinOp::Le>(s, *cmp);
    case BinOp::Ge: return makeIf<BinOp::Ge>(s, *cmp);
    default: return s;
    }
}

ExprPtr specializeCall(std::unique_ptr<UserCallExpr> n)
{
    const Routine &r = *n->routine;
    if (n->args.size() != 1 || r.params.size() != 1 || !r.result || r.result->kind == TypeKind::Float
        || !r.result->isScalar())
        return n;
    const ParamInfo &p = r.params.front();
    if (p.byRef || !p.type->isScalar() || p.type->kind == TypeKind::Float)
        return n;
    ExprPtr out = withArgPlace(n->args.front().get(), [&](auto place) -> ExprPtr {
        auto call = std::make_unique<ScalarCall1T<decltype(place)>>();
        copyBase(*call, *n);
        call->routine = n->routine;
        call->hops = n->hops;
        call->staticLinkIsCaller = n->staticLinkIsCaller;
        call->args = std::move(n->args);
        call->arg = place;
        return call;
    });
    return out ? std::move(out) : std::move(n);
}

} // namespace script
