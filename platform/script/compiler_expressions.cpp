// The compiler: expressions, calls, overload choice and conversions.
#include "platform/script/compilerimpl.h"
#include "platform/script/intnodes.h"

namespace script::compiling {

// Handles the lowest precedence level: the six comparisons, in and is, over operands from
// parseSimpleExpr. The loop groups to the left, so a = b = c is (a = b) = c. Since and and or are
// read further down, a < b and c is a < (b and c), and two comparisons joined by and need
// parentheses.
ExprPtr CompilerImpl::parseExpr()
{
    // Parentheses, brackets, index lists and casts come back to parseExpr, so the guard bounds how
    // deep the source text can drive this recursion.
    NestGuard guard(*this, Nest::Expression);
    if (!guard.ok) {
        // The rest of the statement is passed over, but the semicolon itself stays unread so that
        // the code that parses statements can go on from it.
        error(cur(), nestedTooDeeply());
        const Token at = cur();
        while (cur().kind != Tok::Eof && cur().kind != Tok::Semi)
            next();
        return errorExpr(at);
    }
    ExprPtr l = parseSimpleExpr();
    while (true) {
        const Token op = cur();
        BinOp bop;
        switch (op.kind) {
        case Tok::Eq: bop = BinOp::Eq; break;
        case Tok::Ne: bop = BinOp::Ne; break;
        case Tok::Lt: bop = BinOp::Lt; break;
        case Tok::Gt: bop = BinOp::Gt; break;
        case Tok::Le: bop = BinOp::Le; break;
        case Tok::Ge: bop = BinOp::Ge; break;
        case Tok::In: {
            next();
            // A bracket list has no settled meaning until its context is known. After in it can
            // only be a set, and makeIn needs the real element type of that set.
            ExprPtr r = convertBracketToSet(parseSimpleExpr());
            l = makeIn(op, std::move(l), std::move(r));
            // This continue steps past the shared code below, which would read one more token and
            // build an ordinary comparison.
            continue;
        }
        case Tok::Is: {
            next();
            // The right side is a class name and not an expression. A null result has been
            // reported already, and makeIs turns it into an error expression without a second
            // message.
            const ScriptClass *cls = parseClassName();
            l = makeIs(op, std::move(l), cls, false);
            continue;
        }
        default: return l;
        }
        next();
        ExprPtr r = parseSimpleExpr();
        l = makeCompare(op, bop, std::move(l), std::move(r));
    }
}

// Returns null when no class was named. Callers must pass the null on to makeIs rather than use
// it, since the message for an unknown or non-class name has been given here.
const ScriptClass *CompilerImpl::parseClassName()
{
    const Token ct = cur();
    const QString cname = expectIdent();
    if (cname.isEmpty())
        return nullptr;
    const Type *t = typeByName(cname);
    if (!t || t->kind != TypeKind::Class) {
        error(ct, QStringLiteral("Class type expected: '%1'").arg(cname));
        return nullptr;
    }
    return t->cls;
}

// Serves both is (from parseExpr) and as (from parseTerm). The difference lies in the type: as
// gives an expression of class cls, so members can be selected from it, while is gives a Boolean.
// Whether cls is related to the static class of the operand is not checked here.
ExprPtr CompilerImpl::makeIs(const Token &op, ExprPtr l, const ScriptClass *cls, bool as)
{
    if (l->type->kind == TypeKind::Error || !cls)
        return errorExpr(op);
    // A bare nil has the kind Nil and not Class, so it is refused here as well.
    if (l->type->kind != TypeKind::Class) {
        errorAt(l.get(), QStringLiteral("Object expected"));
        return errorExpr(op);
    }
    if (as) {
        auto n = std::make_unique<AsExpr>();
        n->cls = cls;
        n->e = std::move(l);
        n->type = classType(cls);
        n->line = op.line;
        n->col = op.col;
        return n;
    }
    auto n = std::make_unique<IsExpr>();
    n->cls = cls;
    n->e = std::move(l);
    n->type = m_lib.booleanType();
    n->line = op.line;
    n->col = op.col;
    return n;
}

// Checks the right side first, because the left side is judged against the element type of the
// set. The order also gives one message at most for each in.
ExprPtr CompilerImpl::makeIn(const Token &op, ExprPtr l, ExprPtr r)
{
    if (l->type->kind == TypeKind::Error || r->type->kind == TypeKind::Error)
        return errorExpr(op);
    if (r->type->kind != TypeKind::Set) {
        errorAt(r.get(), QStringLiteral("Set type required"));
        return errorExpr(op);
    }
    // A one-character literal is a Char already, but a String constant can come from elsewhere,
    // such as a named constant or a cast. It has to become a Char before the ordinal test, which a
    // String does not pass.
    if (l->type->kind == TypeKind::String && l->constant)
        l = coerce(std::move(l), m_lib.charType());
    if (!l->type->isOrdinal()) {
        errorAt(l.get(), QStringLiteral("Ordinal type required"));
        return errorExpr(op);
    }
    // A set type without elem, as [] has, takes an ordinal of any kind. Otherwise the kinds are
    // compared and not the types, so integers of different sizes go together, while a Char in a
    // set of integers is refused.
    if (r->type->elem && r->type->elem->enumRoot()->kind != l->type->enumRoot()->kind) {
        errorAt(l.get(),
                QStringLiteral("Incompatible types: '%1' and '%2'").arg(typeName(r->type->elem), typeName(l->type)));
        return errorExpr(op);
    }
    auto n = std::make_unique<InSetExpr>();
    // Read before the two moves below, which leave l and r null.
    n->constant = l->constant && r->constant;
    n->e = std::move(l);
    n->set = std::move(r);
    n->type = m_lib.booleanType();
    n->line = op.line;
    n->col = op.col;
    return fold(std::move(n));
}

// Chooses the comparison node by the kinds of the two operands. The cases are tried from numbers
// through texts, ordinals, objects and arrays to sets, and a pair that none of them takes ends in
// mismatch.
ExprPtr CompilerImpl::makeCompare(const Token &op, BinOp bop, ExprPtr l, ExprPtr r)
{
    if (l->type->kind == TypeKind::Error || r->type->kind == TypeKind::Error)
        return errorExpr(op);
    // Brackets are converted before a and b are read. Until then a BracketExpr bears the type of
    // the empty set, whatever its items are.
    if (dynamic_cast<BracketExpr *>(l.get()))
        l = convertBracketToSet(std::move(l));
    if (dynamic_cast<BracketExpr *>(r.get()))
        r = convertBracketToSet(std::move(r));
    // Types, constant flag and depth are taken here because the branches below move l and r away.
    // The Type pointers do not belong to the expressions, so mismatch can still name them.
    const Type *a = l->type, *b = r->type;
    const bool constant = l->constant && r->constant;
    // A chain such as a - b - c is built in a loop that the nesting guard does not count, yet its
    // tree gets one level deeper with each operator. Operands of depth 3 and 5 give 6 here, and
    // the limit stops trees that later recursive walks could not take.
    const int depth = std::max(l->depth, r->depth) + 1;
    if (depth > kMaxExprDepth) {
        error(op, QStringLiteral("Expression too complex"));
        return errorExpr(op);
    }
    // Fills in what the comparison nodes have in common. The operands must be in the node before
    // the call, because fold may evaluate it at once.
    auto finish = [&](auto n) {
        n->op = bop;
        n->depth = depth;
        n->type = m_lib.booleanType();
        n->line = op.line;
        n->col = op.col;
        n->constant = constant;
        return specializeInt(fold(std::move(n)));
    };
    auto mismatch = [&]() {
        error(op, QStringLiteral("Incompatible types: '%1' and '%2'").arg(typeName(a), typeName(b)));
        return errorExpr(op);
    };
    if (a->isNumeric() && b->isNumeric()) {
        // One Float operand is enough to compare both as Float; an integer on the other side is
        // converted first.
        if (a->kind == TypeKind::Float || b->kind == TypeKind::Float) {
            auto n = std::make_unique<FloatCmpExpr>();
            n->l = coerce(std::move(l), m_lib.floatType());
            n->r = coerce(std::move(r), m_lib.floatType());
            return finish(std::move(n));
        }
        auto n = std::make_unique<IntCmpExpr>();
        // Only two unsigned 8-byte operands need an unsigned comparison. Smaller unsigned values,
        // such as 4294967295 in 4 bytes, fit a signed 64-bit number and keep their order there.
        // When just one side is unsigned with 8 bytes, the comparison is signed.
        n->isUnsigned = a->size == 8 && b->size == 8 && !a->isSigned && !b->isSigned;
        n->l = std::move(l);
        n->r = std::move(r);
        return finish(std::move(n));
    }
    if (isStringish(a) && isStringish(b)) {
        // A Char is held as its character code, so two of them compare as integers: 'a' < 'b' is
        // 97 < 98. When one side is a String, both are brought to String below.
        if (a->kind == TypeKind::Char && b->kind == TypeKind::Char) {
            auto n = std::make_unique<IntCmpExpr>();
            n->l = std::move(l);
            n->r = std::move(r);
            return finish(std::move(n));
        }
        auto n = std::make_unique<StrCmpExpr>();
        n->l = coerce(std::move(l), m_lib.stringType());
        n->r = coerce(std::move(r), m_lib.stringType());
        return finish(std::move(n));
    }
    if ((a->kind == TypeKind::Boolean && b->kind == TypeKind::Boolean)
        || (a->kind == TypeKind::Enum && b->kind == TypeKind::Enum && a->enumRoot() == b->enumRoot())) {
        // Boolean and enum values compare by their ordinal numbers, so the ordering operators work
        // too: False < True holds. Two enums must have the same root, or the order of their
        // numbers would mean nothing.
        auto n = std::make_unique<IntCmpExpr>();
        n->l = std::move(l);
        n->r = std::move(r);
        return finish(std::move(n));
    }
    const bool objA = a->kind == TypeKind::Class || a->kind == TypeKind::Nil;
    const bool objB = b->kind == TypeKind::Class || b->kind == TypeKind::Nil;
    // Objects and nil, in either order, can only be tested for being the same. With an ordering
    // operator the pair falls through to mismatch.
    if (objA && objB && (bop == BinOp::Eq || bop == BinOp::Ne)) {
        auto n = std::make_unique<IntCmpExpr>();
        n->l = std::move(l);
        n->r = std::move(r);
        return finish(std::move(n));
    }
    // A dynamic array on the left is compared with nil by asking whether it is assigned: a <> nil
    // becomes the AssignedExpr itself, and a = nil becomes the negation of it.
    if ((a->kind == TypeKind::DynArray && b->kind == TypeKind::Nil) && (bop == BinOp::Eq || bop == BinOp::Ne)) {
        auto n = std::make_unique<AssignedExpr>();
        n->e = std::move(l);
        n->type = m_lib.booleanType();
        ExprPtr e = std::move(n);
        if (bop == BinOp::Eq) {
            auto nn = std::make_unique<IntUnaryExpr>();
            nn->op = IntUnaryExpr::BoolNot;
            nn->e = std::move(e);
            nn->type = m_lib.booleanType();
            return nn;
        }
        return e;
    }
    // For sets <= and >= are allowed next to = and <>, but strict < and > are not and end in
    // mismatch.
    if (a->kind == TypeKind::Set && b->kind == TypeKind::Set && bop != BinOp::Lt && bop != BinOp::Gt) {
        if (!assignable(a, b))
            return mismatch();
        auto n = std::make_unique<SetBinExpr>();
        n->l = std::move(l);
        n->r = std::move(r);
        return finish(std::move(n));
    }
    return mismatch();
}

// Handles the additive level: +, -, or and xor. It groups to the left, which matters for minus: 10
// - 3 - 2 is (10 - 3) - 2, that is 5, and not 9.
ExprPtr CompilerImpl::parseSimpleExpr()
{
    // A leading sign belongs to the first factor (parseFactor): -1 and 255
    // is (-1) and 255, as in the native compilers.
    ExprPtr l = parseTerm();
    while (true) {
        const Token op = cur();
        BinOp bop;
        switch (op.kind) {
        case Tok::Plus: bop = BinOp::Add; break;
        case Tok::Minus: bop = BinOp::Sub; break;
        case Tok::Or: bop = BinOp::Or; break;
        case Tok::Xor: bop = BinOp::Xor; break;
        default: return l;
        }
        next();
        ExprPtr r = parseTerm();
        l = makeArith(op, bop, std::move(l), std::move(r));
    }
}

// Applies a leading sign that parseFactor has read, after the operand was parsed. Plus gives back
// the operand itself with no node around it, while minus builds a node that fold can reduce when
// the operand is constant.
ExprPtr CompilerImpl::makeSign(const Token &at, ExprPtr e)
{
    if (e->type->kind == TypeKind::Error)
        return e;
    // A plus sign takes a number as it is; anything else has no sign.
    if (at.kind == Tok::Plus && (e->type->kind == TypeKind::Integer || e->type->kind == TypeKind::Float))
        return e;
    if (at.kind == Tok::Minus && e->type->kind == TypeKind::Integer) {
        auto n = std::make_unique<IntUnaryExpr>();
        n->op = IntUnaryExpr::Neg;
        // The type is chosen as for arithmetic between the operand and an Integer, so that the
        // negation of a small unsigned type such as Byte is not typed as that small type.
        n->type = m_lib.arithType(e->type, m_lib.integerType());
        // The flag has to be copied before e is moved into the node three lines further down.
        n->constant = e->constant;
        n->line = at.line;
        n->col = at.col;
        n->e = std::move(e);
        return fold(std::move(n));
    }
    if (at.kind == Tok::Minus && e->type->kind == TypeKind::Float) {
        auto n = std::make_unique<FloatNegExpr>();
        n->type = e->type;
        n->constant = e->constant;
        n->line = at.line;
        n->col = at.col;
        n->e = std::move(e);
        return fold(std::move(n));
    }
    error(at, QStringLiteral("Operator not applicable to this operand type"));
    return errorExpr(at);
}

// Handles the multiplicative level: *, /, div, mod, and, shl, shr and as. They bind tighter than
// the operators of parseSimpleExpr, so a or b and c is a or (b and c).
ExprPtr CompilerImpl::parseTerm()
{
    ExprPtr l = parseFactor();
    while (true) {
        const Token op = cur();
        BinOp bop;
        switch (op.kind) {
        case Tok::Star: bop = BinOp::Mul; break;
        case Tok::Slash: bop = BinOp::Div; break;
        case Tok::Div: bop = BinOp::IntDiv; break;
        case Tok::Mod: bop = BinOp::Mod; break;
        case Tok::And: bop = BinOp::And; break;
        case Tok::Shl: bop = BinOp::Shl; break;
        case Tok::Shr: bop = BinOp::Shr; break;
        case Tok::As: {
            next();
            const ScriptClass *cls = parseClassName();
            l = makeIs(op, std::move(l), cls, true);
            // The selectors of the left operand were read before as was seen. Those after the
            // class name belong to the cast: in x as TFoo.Name, parseClassName reads only TFoo,
            // and .Name is selected here from the result.
            l = parseSelectors(std::move(l));
            continue;
        }
        default: return l;
        }
        next();
        ExprPtr r = parseFactor();
        l = makeArith(op, bop, std::move(l), std::move(r));
    }
}

// Builds the node for a binary arithmetic, logical, text or set operator. The order of the cases
// counts: + means joining for texts and union for sets, and only what is left over must be
// numeric. An operand in error gives an error expression without a further message.
ExprPtr CompilerImpl::makeArith(const Token &op, BinOp bop, ExprPtr l, ExprPtr r)
{
    if (l->type->kind == TypeKind::Error || r->type->kind == TypeKind::Error)
        return errorExpr(op);
    if (dynamic_cast<BracketExpr *>(l.get()))
        l = convertBracketToSet(std::move(l));
    if (dynamic_cast<BracketExpr *>(r.get()))
        r = convertBracketToSet(std::move(r));
    // As in makeCompare, types and flags are read before the operands move. The integer case below
    // may also change a or b, which affects only the choice of the result type and not the
    // operands.
    const Type *a = l->type, *b = r->type;
    const bool constant = l->constant && r->constant;
    auto notApplicable = [&]() {
        error(op, QStringLiteral("Operator not applicable to this operand type"));
        return errorExpr(op);
    };
    const int depth = std::max(l->depth, r->depth) + 1;
    // A text chain does not run into this limit by its length, since its node stays one level
    // above its deepest part however many parts it has.
    if (depth > kMaxExprDepth) {
        error(op, QStringLiteral("Expression too complex"));
        return errorExpr(op);
    }
    // Completes a node whose operands are in place already and folds it. The result can therefore
    // be a different node from the one passed in, such as a literal.
    auto set = [&](auto n, const Type *t) {
        n->type = t;
        n->line = op.line;
        n->col = op.col;
        n->constant = constant;
        n->depth = depth;
        return fold(std::move(n));
    };
    // Booleans.
    if (a->kind == TypeKind::Boolean && b->kind == TypeKind::Boolean) {
        // On Booleans and and or have a node of their own, while xor uses the integer node with a
        // Boolean result type. Other operators, + among them, are refused for two Booleans.
        if (bop == BinOp::And || bop == BinOp::Or) {
            auto n = std::make_unique<LogicExpr>();
            n->isAnd = bop == BinOp::And;
            n->l = std::move(l);
            n->r = std::move(r);
            return set(std::move(n), m_lib.booleanType());
        }
        if (bop == BinOp::Xor) {
            auto n = std::make_unique<IntBinExpr>();
            n->op = BinOp::Xor;
            n->l = std::move(l);
            n->r = std::move(r);
            return set(std::move(n), m_lib.booleanType());
        }
        return notApplicable();
    }
    // Strings.
    if (bop == BinOp::Add && isStringish(a) && isStringish(b)) {
        // A chain a + b + c ... grows one node in place, so that it
        // builds in linear time: constant texts are joined as they come,
        // other parts are appended to the chain on the left.
        r = fold(coerce(std::move(r), m_lib.stringType()));
        // The two pointers are looked up after r was made a String and folded, but before l is
        // converted. So rlit holds text even when the source had a Char, and lit may still be a
        // Char literal.
        auto *lit = dynamic_cast<LiteralExpr *>(l.get());
        auto *rlit = dynamic_cast<LiteralExpr *>(r.get());
        // A Char literal keeps its code in value.i and has no text in value.s, so the left side
        // must be a String to be extended directly. For 'ab' + 'c' the right side has become a
        // text by now, and l turns into 'abc' in place.
        if (lit && rlit && a->kind == TypeKind::String) {
            lit->value.s += rlit->value.s;
            return l;
        }
        std::unique_ptr<ConcatExpr> n;
        // The chain on the left is taken over and not copied. In s + t + u the node made for s + t
        // gets u as its third part.
        if (auto *lc = dynamic_cast<ConcatExpr *>(l.get()); lc && !lc->constant) {
            n.reset(lc);
            // n owns the node now, so l has to let go of it, or it would be deleted twice.
            l.release();
        } else {
            n = std::make_unique<ConcatExpr>();
            n->line = op.line;
            n->col = op.col;
            n->depth = 1;
            l = coerce(std::move(l), m_lib.stringType());
            // The depth is counted from the parts: one more than the deepest of them. Adding
            // further parts of the same depth leaves it unchanged.
            n->depth = std::max(n->depth, l->depth + 1);
            n->parts.push_back(std::move(l));
        }
        // The right side is a chain when the source had parentheses, as in a + (b + c). Its parts
        // are moved over singly, which keeps the result flat; the order of the texts stays the
        // same.
        if (auto *rc = dynamic_cast<ConcatExpr *>(r.get()); rc && !rc->constant) {
            for (auto &p : rc->parts) {
                n->depth = std::max(n->depth, p->depth + 1);
                n->parts.push_back(std::move(p));
            }
        } else if (rlit && !n->parts.empty() && dynamic_cast<LiteralExpr *>(n->parts.back().get())) {
            // Neighbouring constants are joined while the chain grows: s + 'ab' + 'cd' ends with
            // the two parts s and 'abcd'. The last part can be extended as text because parts are
            // made Strings before they are added.
            static_cast<LiteralExpr *>(n->parts.back().get())->value.s += rlit->value.s;
        } else {
            n->depth = std::max(n->depth, r->depth + 1);
            n->parts.push_back(std::move(r));
        }
        // The node is completed by hand here because set would overwrite the depth with one that
        // grows by one for each +, and long chains would then reach the limit.
        n->type = m_lib.stringType();
        n->constant = constant;
        return fold(std::move(n));
    }
    // Sets.
    if (a->kind == TypeKind::Set && b->kind == TypeKind::Set
        && (bop == BinOp::Add || bop == BinOp::Sub || bop == BinOp::Mul)) {
        if (!assignable(a, b))
            return notApplicable();
        auto n = std::make_unique<SetBinExpr>();
        n->op = bop;
        n->l = std::move(l);
        n->r = std::move(r);
        // The empty set has no element type, so in [] + s the result takes its type from s.
        return set(std::move(n), a->elem ? a : b);
    }
    if (!a->isNumeric() || !b->isNumeric())
        return notApplicable();
    const bool isFloat = a->kind == TypeKind::Float || b->kind == TypeKind::Float;
    // The operator / gives a Float even for two integers: 7 / 2 is 3.5. With a Float on either
    // side +, - and * are Float operations too, and both operands are converted first.
    if (bop == BinOp::Div || (isFloat && (bop == BinOp::Add || bop == BinOp::Sub || bop == BinOp::Mul))) {
        auto n = std::make_unique<FloatBinExpr>();
        n->op = bop;
        n->l = coerce(std::move(l), m_lib.floatType());
        n->r = coerce(std::move(r), m_lib.floatType());
        return set(std::move(n), m_lib.floatType());
    }
    // What remains for a Float here are div, mod, the bit operators and the shifts, which work on
    // integers only.
    if (isFloat)
        return notApplicable();
    auto n = std::make_unique<IntBinExpr>();
    n->op = bop;
    // A shift keeps the width of its left operand. A constant that a
    // Cardinal can hold takes the Cardinal's side (c * 2 is a Cardinal).
    auto unsignedConstant = [](const ExprPtr &e) {
        // This sees constants that were folded to a literal as well as those written as one. It is
        // called only after Floats were sorted out, so value.i is the field in use.
        const auto *lit = dynamic_cast<const LiteralExpr *>(e.get());
        return lit && lit->value.i >= 0 && lit->value.i <= qint64(UINT32_MAX);
    };
    // With a Cardinal c, c * 2 is typed as Cardinal with Cardinal. In c + -1 the constant is
    // negative, so arithType gets the two different types and decides. An 8-byte operand is left
    // alone, as it must not be narrowed.
    if (a == m_lib.cardinalType() && b->size <= 4 && unsignedConstant(r))
        b = a;
    else if (b == m_lib.cardinalType() && a->size <= 4 && unsignedConstant(l))
        a = b;
    // For a shift the type of the count has no say: an Integer shifted by an Int64 count is typed
    // from the Integer alone.
    const Type *t = (bop == BinOp::Shr || bop == BinOp::Shl) ? m_lib.arithType(a, a) : m_lib.arithType(a, b);
    n->l = std::move(l);
    n->r = std::move(r);
    return specializeInt(set(std::move(n), t));
}

// Reads prefix operators by calling itself and leaves the rest to parsePrimary. As not binds
// tighter than a comparison, not a = b means (not a) = b.
ExprPtr CompilerImpl::parseFactor()
{
    // Prefix operators recurse here without passing through parseExpr, so a long run of not or
    // minus signs needs this guard of its own.
    NestGuard guard(*this, Nest::Expression);
    const Token at = cur();
    if (!guard.ok) {
        error(cur(), nestedTooDeeply());
        while (cur().kind != Tok::Eof && cur().kind != Tok::Semi)
            next();
        return errorExpr(at);
    }
    switch (cur().kind) {
    case Tok::Not: {
        next();
        ExprPtr e = parseFactor();
        if (e->type->kind == TypeKind::Error)
            return e;
        auto n = std::make_unique<IntUnaryExpr>();
        // The operand type decides between the two meanings of not: logical for a Boolean, bit by
        // bit for an integer, where not 5 is -6.
        if (e->type->kind == TypeKind::Boolean) {
            n->op = IntUnaryExpr::BoolNot;
            n->type = m_lib.booleanType();
        } else if (e->type->kind == TypeKind::Integer) {
            n->op = IntUnaryExpr::Not;
            n->type = m_lib.arithType(e->type, e->type);
        } else {
            error(at, QStringLiteral("Operator not applicable to this operand type"));
            return errorExpr(at);
        }
        n->constant = e->constant;
        n->line = at.line;
        n->col = at.col;
        n->e = std::move(e);
        return fold(std::move(n));
    }
    case Tok::Minus:
    case Tok::Plus: {
        // A sign binds tighter than every binary operator, like not:
        // -i shr 28 shifts -i, 2 * -3 is -6.
        next();
        ExprPtr e = parseFactor();
        return makeSign(at, std::move(e));
    }
    case Tok::At:
        error(cur(), QStringLiteral("Pointers are not supported in scripts"));
        next();
        // The operand is parsed and thrown away, so that its tokens are not taken for something
        // else after the message.
        parseFactor();
        return errorExpr(at);
    default: return parsePrimary();
    }
}

// Reads one operand that starts without a prefix operator. Names, parentheses and the results of
// calls can be followed by selectors, which parseSelectors takes up; literals and bracket lists
// return directly.
ExprPtr CompilerImpl::parsePrimary()
{
    const Token at = cur();
    ExprPtr e;
    switch (cur().kind) {
    case Tok::IntLit: next(); return intLiteral(at.ival, at.line, at.col);
    case Tok::FloatLit: next(); return literal(Value::ofFloat(at.fval), m_lib.floatType(), at.line, at.col);
    case Tok::StrLit:
        next();
        // A text of exactly one UTF-16 unit is typed as a Char holding its code, so 'A' is 65.
        // Where a String is wanted, coerce converts it later. The empty text and longer ones are
        // Strings from the start.
        if (at.sval.size() == 1)
            return literal(Value::ofInt(at.sval.at(0).unicode()), m_lib.charType(), at.line, at.col);
        return literal(Value::ofString(at.sval), m_lib.stringType(), at.line, at.col);
    case Tok::Nil: next(); return literal(Value(), m_lib.nilType(), at.line, at.col);
    case Tok::LParen: {
        next();
        e = parseExpr();
        expect(Tok::RParen);
        return parseSelectors(std::move(e));
    }
    case Tok::LBrack: {
        next();
        // The list stays a BracketExpr because it may turn out to be a set or an array argument.
        // Operators convert it with convertBracketToSet, and chooseOverload looks for this node
        // type when it compares parameters.
        auto b = std::make_unique<BracketExpr>();
        b->line = at.line;
        b->col = at.col;
        b->type = m_lib.emptySetType();
        if (cur().kind != Tok::RBrack) {
            do {
                // A single element leaves hi null; a range such as 1..5 fills both. Code that goes
                // through the items has to test hi before it uses it.
                SetCtorExpr::Item item;
                item.lo = parseExpr();
                if (accept(Tok::DotDot))
                    item.hi = parseExpr();
                b->items.push_back(std::move(item));
            } while (accept(Tok::Comma));
        }
        expect(Tok::RBrack);
        // One bad item makes the whole list an error expression, so that no later conversion
        // complains about it again.
        bool bad = false;
        for (auto &it : b->items)
            bad = bad || it.lo->type->kind == TypeKind::Error || (it.hi && it.hi->type->kind == TypeKind::Error);
        if (bad)
            return errorExpr(at);
        return b;
    }
    case Tok::Ident: return parseIdentifier();
    case Tok::Inherited:
        error(cur(), QStringLiteral("'inherited' is not supported in scripts"));
        next();
        return errorExpr(at);
    case Tok::Invalid:
        // A lexical error: the rest of the statement would only cascade.
        // An unterminated string took the rest of its line already.
        error(cur(), cur().text);
        if (cur().text == QLatin1String("Unterminated string")) {
            next();
            m_lineLost = true;
        } else {
            next();
            syncStatement();
        }
        return errorExpr(at);
    default:
        // The token found is left unread. If it is a closing parenthesis or a semicolon, the
        // caller that waits for it still finds it.
        error(cur(), QStringLiteral("Expression expected but %1 found").arg(Lexer::describe(cur())));
        return errorExpr(at);
    }
}

// Resolves a name in a fixed order: symbols declared in the script, intrinsics, host functions,
// library constants, library functions, type names. The first hit wins, so a script declaration
// hides a built-in one, and a host function hides a library function of the same name.
ExprPtr CompilerImpl::parseIdentifier()
{
    const Token at = cur();
    Symbol *sym = lookup(at.lower);
    if (!sym) {
        // The name is still the current token here, unlike in the branches below, so
        // parseIntrinsicFunction has to read past it itself.
        if (intrinsicNames().contains(at.lower))
            return parseSelectors(parseIntrinsicFunction(at));
        if (const HostRegistry::Function *hf = m_host.findFunction(at.text)) {
            next();
            // The two lists run in parallel: the index that overload choice finds in decls also
            // selects the function in fns. A host function has a single entry.
            std::vector<const Declaration *> decls{&hf->decl};
            std::vector<const HostFunction *> fns{&hf->fn};
            return parseSelectors(nativeCall(at, decls, fns));
        }
        if (const Library::Constant *c = m_lib.constant(at.lower)) {
            next();
            return parseSelectors(literal(c->value, c->type, at.line, at.col));
        }
        if (const auto *fs = m_lib.functions(at.lower)) {
            next();
            std::vector<const Declaration *> decls;
            std::vector<const HostFunction *> fns;
            // The loop must go by reference. The addresses of the entries are kept, and nativeFn
            // uses the address of the declaration as its key, so copies would leave dangling
            // pointers.
            for (const auto &f : *fs) {
                decls.push_back(&f.decl);
                fns.push_back(&f.fn);
            }
            return parseSelectors(nativeCall(at, decls, fns));
        }
        if (const Type *t = typeByName(at.text)) {
            next();
            return parseSelectors(typeUse(at, t));
        }
        error(at, QStringLiteral("Unknown identifier '%1'").arg(at.text));
        next();
        // Whatever follows an unknown name, as in foo(1).bar[2], is read past here, so that it
        // does not set off further messages about the same name.
        if (cur().kind == Tok::LParen)
            parseArgs(false);
        while (cur().kind == Tok::Dot || cur().kind == Tok::LBrack || cur().kind == Tok::LParen) {
            if (cur().kind == Tok::Dot) {
                next();
                if (cur().kind == Tok::Ident)
                    next();
            } else if (cur().kind == Tok::LBrack) {
                next();
                // The index is skipped token by token, and a semicolon or the end of input stops
                // the loop, so a missing bracket cannot swallow the next statement.
                while (cur().kind != Tok::RBrack && cur().kind != Tok::Eof && cur().kind != Tok::Semi)
                    next();
                accept(Tok::RBrack);
            } else {
                parseArgs(false);
            }
        }
        return errorExpr(at);
    }
    next();
    switch (sym->kind) {
    case Symbol::Kind::Variable: return parseSelectors(variableExpr(*sym, at.line, at.col));
    case Symbol::Kind::Constant: return parseSelectors(literal(sym->value, sym->type, at.line, at.col));
    case Symbol::Kind::TypeName: return parseSelectors(typeUse(at, sym->type));
    case Symbol::Kind::Routine: {
        Routine *r = sym->routine;
        // Inside a function, its name on the left of := is the result.
        if (cur().kind == Tok::Assign && r->result) {
            // The function must be one that is being compiled right now, at whatever depth: a
            // nested routine may set the result of the function around it. For a function that is
            // not open, the name is treated as a call.
            for (Routine *open : m_routineStack) {
                if (open == r) {
                    // The result lives in a slot of the function's frame, so a temporary variable
                    // symbol with that level and slot is enough for variableExpr.
                    Symbol res;
                    res.kind = Symbol::Kind::Variable;
                    res.type = r->result;
                    res.level = r->level;
                    res.slot = r->resultSlot;
                    return variableExpr(res, at.line, at.col);
                }
            }
        }
        // Away from the left side of := the name is a call even inside the function itself, so X
        // := F within F calls it again.
        return parseSelectors(userCall(at, r, sym->level));
    }
    }
    return errorExpr(at);
}

// A type name in an expression is either a cast, T(x), or the class before a dot, as in
// TFoo.Create. A type that is not a class and has no parenthesis after it is an error.
ExprPtr CompilerImpl::typeUse(const Token &at, const Type *t)
{
    if (cur().kind == Tok::LParen) {
        next();
        ExprPtr e = parseExpr();
        expect(Tok::RParen);
        return typecast(at, t, std::move(e));
    }
    if (t->kind == TypeKind::Class) {
        // The type is a class reference and not the class itself. That is how parseSelectors tells
        // members called on the class from members called on an object.
        auto n = std::make_unique<ClassRefExpr>();
        n->cls = t->cls;
        n->type = classRefType(t->cls);
        n->line = at.line;
        n->col = at.col;
        return n;
    }
    error(at, QStringLiteral("'(' expected but %1 found").arg(Lexer::describe(cur())));
    return errorExpr(at);
}

// Works through explicit casts by target kind. Where an implicit conversion exists, coerce does
// the work; the others get a node that converts or merely retypes the value.
ExprPtr CompilerImpl::typecast(const Token &at, const Type *to, ExprPtr e)
{
    const Type *from = e->type;
    if (from->kind == TypeKind::Error || to->kind == TypeKind::Error)
        return errorExpr(at);
    // Copied now because wrap moves e into the new node.
    const bool constant = e->constant;
    auto wrap = [&](auto n) {
        n->type = to;
        n->line = at.line;
        n->col = at.col;
        n->constant = constant;
        n->e = std::move(e);
        return fold(std::move(n));
    };
    if (to->isOrdinal() && from->isOrdinal()) {
        // A target of fewer than 8 bytes has to be cut to its width: 300 cut to one byte is 44.
        // For 8-byte integers and enums the value stays as it is, and only its type changes at the
        // RetypeExpr below.
        if (to->kind == TypeKind::Integer && to->size < 8)
            return wrap(std::make_unique<TruncIntExpr>());
        if (to->kind == TypeKind::Boolean)
            return wrap(std::make_unique<ToBoolExpr>());
        if (to->kind == TypeKind::Char)
            return wrap(std::make_unique<ChrExpr>());
        return wrap(std::make_unique<RetypeExpr>());
    }
    if (to->kind == TypeKind::Float && from->isNumeric())
        return coerce(std::move(e), to);
    if (to->kind == TypeKind::String && isStringish(from))
        return coerce(std::move(e), to);
    // A String becomes a Char only when it is a constant; a String variable falls through to the
    // error.
    if (to->kind == TypeKind::Char && from->kind == TypeKind::String && constant)
        return coerce(std::move(e), to);
    if (to->kind == TypeKind::Class && (from->kind == TypeKind::Class || from->kind == TypeKind::Nil)) {
        // Nil is tested first because its type has no class to ask. An object whose static class
        // already inherits from the target needs no check, so it is only retyped.
        if (from->kind == TypeKind::Nil || from->cls->inherits(to->cls)) {
            return wrap(std::make_unique<RetypeExpr>());
        }
        // In the other cases the static class does not prove that the cast holds, so it uses the
        // same node as the as operator.
        auto n = std::make_unique<AsExpr>();
        n->cls = to->cls;
        return wrap(std::move(n));
    }
    error(at, QStringLiteral("Invalid typecast"));
    return errorExpr(at);
}

// Calls a routine declared in the script. It takes no default values, so the number of arguments
// must match exactly. The field hops counts the levels between the calling scope and the one where
// the routine is declared: from level 3 to a routine declared at level 1 it is 2.
ExprPtr CompilerImpl::userCall(const Token &at, Routine *r, int declLevel)
{
    auto args = parseArgs(false);
    auto n = std::make_unique<UserCallExpr>();
    n->routine = r;
    n->type = r->result ? r->result : m_lib.voidType();
    n->line = at.line;
    n->col = at.col;
    // The routine's frame chain: its static parent is at declLevel.
    n->hops = m_scope->level - declLevel;
    // checkArgs replaces arguments by their converted forms, so it has to run before the list is
    // moved into the node.
    if (!checkArgs(at, r->params, args))
        return errorExpr(at);
    n->args = std::move(args);
    return specializeCall(std::move(n));
}

// Checks the arguments against the parameters and converts those passed by value in place.
// Defaults must have been added before, since the counts have to be equal. The loop goes on after
// a bad argument so that each one gets its message in the same run.
bool CompilerImpl::checkArgs(const Token &at, const std::vector<ParamInfo> &params, std::vector<ExprPtr> &args)
{
    if (args.size() < params.size()) {
        error(at, QStringLiteral("Not enough actual parameters"));
        return false;
    }
    if (args.size() > params.size()) {
        error(at, QStringLiteral("Too many actual parameters"));
        return false;
    }
    bool ok = true;
    for (size_t k = 0; k < params.size(); ++k) {
        if (args[k]->type->kind == TypeKind::Error) {
            ok = false;
            continue;
        }
        if (params[k].byRef) {
            // A parameter by reference needs storage that may be written to, so literals, results
            // of operations and constant variables are refused. The argument is not converted
            // either, because the routine would then write to a temporary.
            if (!args[k]->isLvalue() || args[k]->readOnly) {
                errorAt(args[k].get(), QStringLiteral("Variable required"));
                ok = false;
            } else if (params[k].type->openArray) {
                if (!fitsOpenArray(args[k].get(), params[k].type, true)) {
                    errorAt(args[k].get(),
                            QStringLiteral("Incompatible types: '%1' and '%2'")
                                .arg(typeName(params[k].type), typeName(args[k]->type)));
                    ok = false;
                }
            } else if (!sameType(args[k]->type, params[k].type)
                       && !(params[k].type->kind == TypeKind::Class && args[k]->type->kind == TypeKind::Class
                            && args[k]->type->cls->inherits(params[k].type->cls))) {
                // Reached when the types differ and the one exception does not apply: a variable
                // of a derived class may be passed for a parameter of its base class.
                errorAt(args[k].get(), QStringLiteral("Types of actual and formal var parameters must be identical"));
                ok = false;
            }
        } else {
            args[k] = params[k].type->openArray ? openArrayArg(std::move(args[k]), params[k].type, !params[k].isConst)
                                                : coerce(std::move(args[k]), params[k].type);
            // A failed conversion shows itself as an expression of the type Error.
            if (args[k]->type->kind == TypeKind::Error)
                ok = false;
        }
    }
    return ok;
}

// Turns the type names of a declaration into types. On success out has one entry for each
// parameter, in order, and result is null for a procedure. On failure out may be filled in part.
// The caller may pass null for err when it needs no text.
bool CompilerImpl::resolveParams(const Declaration &d, std::vector<ParamInfo> &out, const Type *&result, QString *err)
{
    out.clear();
    for (const ParamDecl &p : d.params) {
        const Type *t = nullptr;
        // An array of const is declared as an open array with const in place of the type name, so
        // it must be caught before typeByName sees that word.
        if (p.openArray && p.typeName == QLatin1String("const")) {
            t = m_lib.constArrayType();
        } else {
            t = typeByName(p.typeName);
            if (t && p.openArray) {
                // The flag openArray sets this type apart from a plain dynamic array; checkArgs
                // and chooseOverload go by it when they compare an argument.
                Type *a = newType(TypeKind::DynArray, QStringLiteral("array of ") + typeName(t));
                a->elem = t;
                a->openArray = true;
                t = a;
            }
        }
        if (!t) {
            if (err)
                *err = QStringLiteral("Unknown type '%1' in the declaration of '%2'").arg(p.typeName, d.name);
            return false;
        }
        // Var and out are treated alike, both as by reference. A const parameter is passed by
        // value as far as checkArgs is concerned, with isConst kept for open arrays.
        out.push_back({p.name, t, p.mode == ParamDecl::Mode::Var || p.mode == ParamDecl::Mode::Out,
                       p.mode == ParamDecl::Mode::Const});
    }
    result = nullptr;
    if (!d.resultType.isEmpty()) {
        result = typeByName(d.resultType);
        if (!result) {
            if (err)
                *err = QStringLiteral("Unknown type '%1' in the declaration of '%2'").arg(d.resultType, d.name);
            return false;
        }
    }
    return true;
}

// Gives one shared NativeFn for each declaration, however many calls there are. The program owns
// it, and m_natives only remembers the pointer under the address of the declaration, so
// declarations must not move while compiling goes on.
const NativeFn *CompilerImpl::nativeFn(const Declaration &d, const HostFunction &fn,
                                       const std::vector<ParamInfo> &params, const Type *result)
{
    auto it = m_natives.find(&d);
    if (it != m_natives.end())
        return it.value();
    auto n = std::make_unique<NativeFn>();
    n->name = d.name;
    n->fn = fn;
    for (const ParamInfo &p : params) {
        n->byRef.push_back(p.byRef ? 1 : 0);
        n->paramTypes.push_back(p.type);
    }
    n->result = result ? result : m_lib.voidType();
    // Taken before the move, after which n is null.
    const NativeFn *p = n.get();
    m_prog->natives.push_back(std::move(n));
    m_natives.insert(&d, p);
    return p;
}

// Makes the expression for an argument that the call left out, placed at the position of the call.
// A named default can be true, false, nil or a library constant; another name, or a parameter
// without a default, gives an error expression.
ExprPtr CompilerImpl::defaultArg(const ParamDecl &p, const Type *t, const Token &at)
{
    switch (p.defaultKind) {
    case ParamDecl::DefaultKind::Int: return coerce(intLiteral(p.defaultInt, at.line, at.col), t);
    case ParamDecl::DefaultKind::Float:
        return coerce(literal(Value::ofFloat(p.defaultFloat), m_lib.floatType(), at.line, at.col), t);
    case ParamDecl::DefaultKind::String:
        return coerce(literal(Value::ofString(p.defaultText), m_lib.stringType(), at.line, at.col), t);
    case ParamDecl::DefaultKind::Bool:
    case ParamDecl::DefaultKind::Ident: {
        const QString lower = p.defaultText.toLower();
        if (lower == QLatin1String("true") || lower == QLatin1String("false"))
            return literal(Value::ofBool(lower == QLatin1String("true")), m_lib.booleanType(), at.line, at.col);
        if (lower == QLatin1String("nil"))
            return coerce(literal(Value(), m_lib.nilType(), at.line, at.col), t);
        if (const Library::Constant *c = m_lib.constant(lower))
            return coerce(literal(c->value, c->type, at.line, at.col), t);
        return errorExpr(at);
    }
    }
    return errorExpr(at);
}

// Returns the index of the declaration to call, or -2 after reporting an error. It fills params
// and results in parallel with decls, so that resolveCall can use the entry at the chosen index
// without resolving it again.
int CompilerImpl::chooseOverload(const Token &at, const std::vector<const Declaration *> &decls,
                                 std::vector<ExprPtr> &args, std::vector<std::vector<ParamInfo>> &params,
                                 std::vector<const Type *> &results)
{
    params.resize(decls.size());
    results.resize(decls.size());
    int firstUsable = -1;
    for (size_t k = 0; k < decls.size(); ++k) {
        QString err;
        // The declarations are all resolved before any is compared, so one with an unknown type
        // fails the call even if another would fit.
        if (!resolveParams(*decls[k], params[k], results[k], &err)) {
            error(at, err);
            return -2;
        }
        if (firstUsable < 0)
            firstUsable = int(k);
    }
    // A single declaration is returned without a test. checkArgs then says exactly what is wrong,
    // such as too few arguments, where the message below could only say that nothing fits.
    if (decls.size() == 1)
        return 0;
    // First the overload that takes every integer argument without
    // narrowing it (IntToHex of an Integer works on 32 bits, of an Int64 on
    // 64), then the first one that takes the arguments at all.
    for (const bool exact : {true, false}) {
        // Within a pass the declaration order decides: the first one that fits is taken.
        for (size_t k = 0; k < decls.size(); ++k) {
            const auto &ps = params[k];
            const Declaration &d = *decls[k];
            if (args.size() > ps.size())
                continue;
            bool fits = true;
            for (size_t i = 0; i < ps.size() && fits; ++i) {
                if (i >= args.size()) {
                    // A missing argument is acceptable only where the declaration has a default to
                    // put in.
                    fits = d.params[i].hasDefault;
                    continue;
                }
                // These tests follow the rules of checkArgs but neither report nor convert
                // anything, as the same arguments may have to be tried on the next declaration.
                const Type *at2 = args[i]->type;
                if (ps[i].type->openArray)
                    fits =
                        (!ps[i].byRef || args[i]->isLvalue()) && fitsOpenArray(args[i].get(), ps[i].type, ps[i].byRef);
                else if (ps[i].byRef)
                    fits = args[i]->isLvalue() && sameType(at2, ps[i].type);
                else if (ps[i].type->kind == TypeKind::ConstArray)
                    fits = dynamic_cast<BracketExpr *>(args[i].get()) != nullptr;
                else
                    fits = assignable(at2, ps[i].type, args[i].get())
                        && !(dynamic_cast<BracketExpr *>(args[i].get()) && ps[i].type->kind != TypeKind::Set);
                // In the first pass an integer must go into a larger type, or into one of the same
                // size and sign. An Int64 is thus kept from an Integer parameter, and a 4-byte
                // unsigned value skips Integer but fits Int64. The second pass drops this test.
                if (fits && exact && at2->kind == TypeKind::Integer && ps[i].type->kind == TypeKind::Integer)
                    fits = at2->size < ps[i].type->size
                        || (at2->size == ps[i].type->size && at2->isSigned == ps[i].type->isSigned);
            }
            if (fits)
                return int(k);
        }
    }
    error(at,
          QStringLiteral("There is no overloaded version of '%1' that can be called with these arguments")
              .arg(decls[0]->name));
    return -2;
}

// Does the steps that functions and methods share: read the arguments, choose the declaration, add
// defaults, check and convert. It returns the index, or -1 once the error is told. The types found
// are left in m_resolvedParams and m_resolvedResult, which the next call overwrites, so callers
// must use them at once.
int CompilerImpl::resolveCall(const Token &at, const std::vector<const Declaration *> &decls,
                              std::vector<ExprPtr> &args)
{
    args = parseArgs(false);
    // An argument in error has its message already, and comparing it with overloads would only add
    // a misleading one.
    for (auto &a : args)
        if (a->type->kind == TypeKind::Error)
            return -1;
    std::vector<std::vector<ParamInfo>> params;
    std::vector<const Type *> results;
    const int k = chooseOverload(at, decls, args, params, results);
    if (k < 0)
        return -1;
    const Declaration &d = *decls[size_t(k)];
    // Defaults come before checkArgs because it wants equal counts. At the first parameter without
    // a default the loop stops, and checkArgs then reports too few parameters.
    for (size_t i = args.size(); i < d.params.size(); ++i) {
        if (!d.params[i].hasDefault)
            break;
        args.push_back(defaultArg(d.params[i], params[size_t(k)][i].type, at));
    }
    if (!checkArgs(at, params[size_t(k)], args))
        return -1;
    // Stored only now, after the arguments were parsed: calls nested in them come through here too
    // and leave their own types in these members.
    m_resolvedParams = params[size_t(k)];
    m_resolvedResult = results[size_t(k)];
    return k;
}

// Builds the call of a host or library function. decls and fns must have the same length and
// order, because one index selects from both.
ExprPtr CompilerImpl::nativeCall(const Token &at, const std::vector<const Declaration *> &decls,
                                 const std::vector<const HostFunction *> &fns)
{
    std::vector<ExprPtr> args;
    const int k = resolveCall(at, decls, args);
    if (k < 0)
        return errorExpr(at);
    auto n = std::make_unique<NativeCallExpr>();
    n->fn = nativeFn(*decls[size_t(k)], *fns[size_t(k)], m_resolvedParams, m_resolvedResult);
    n->type = n->fn->result;
    n->line = at.line;
    n->col = at.col;
    n->args = std::move(args);
    return n;
}

// Wraps the getter or setter of a property as a NativeFn. Both share one declaration, so the key
// is the address of the function member and not that of the declaration as in nativeFn.
const NativeFn *CompilerImpl::propertyFn(const ScriptClass::Property &p, bool setter)
{
    const void *key = setter ? static_cast<const void *>(&p.setter) : static_cast<const void *>(&p.getter);
    auto it = m_propFns.find(key);
    if (it != m_propFns.end())
        return it.value();
    std::vector<ParamInfo> params;
    const Type *result = nullptr;
    // No error text is asked for here: propertyAccess resolves the same declaration first and
    // reports a failure there.
    resolveParams(p.decl, params, result, nullptr);
    auto n = std::make_unique<NativeFn>();
    n->name = p.decl.name;
    n->fn = setter ? p.setter : p.getter;
    for (const ParamInfo &pi : params) {
        n->byRef.push_back(0);
        n->paramTypes.push_back(pi.type);
    }
    // A setter takes the index values first and the new value as one more parameter at the end,
    // typed as the property, and returns nothing.
    if (setter) {
        n->byRef.push_back(0);
        n->paramTypes.push_back(result ? result : m_lib.errorType());
        n->result = m_lib.voidType();
    } else {
        n->result = result ? result : m_lib.errorType();
    }
    const NativeFn *ptr = n.get();
    m_prog->natives.push_back(std::move(n));
    m_propFns.insert(key, ptr);
    return ptr;
}

// Builds the access to a property, with its index values if it has any. The same node serves for
// reading and as the target of an assignment, which is why it keeps a pointer to the property as
// well as the getter.
ExprPtr CompilerImpl::propertyAccess(const Token &at, ExprPtr self, const ScriptClass::Property &p, bool viaDefault)
{
    std::vector<ParamInfo> params;
    const Type *result = nullptr;
    QString err;
    if (!resolveParams(p.decl, params, result, &err)) {
        error(at, err);
        return errorExpr(at);
    }
    std::vector<ExprPtr> args;
    if (!params.empty()) {
        // For obj[1] parseSelectors has read the opening bracket already; for obj.Items[1] it is
        // still to come. The closing one is read here in both cases.
        if (!viaDefault && !expect(Tok::LBrack))
            return errorExpr(at);
        do {
            args.push_back(parseExpr());
        } while (accept(Tok::Comma));
        expect(Tok::RBrack);
    }
    if (!checkArgs(at, params, args))
        return errorExpr(at);
    // This can be decided only after the index list, when the next token shows whether := follows.
    // A property without a getter is accepted as the target of an assignment, and its node then
    // has a null getter.
    if (!p.getter && cur().kind != Tok::Assign) {
        error(at, QStringLiteral("Cannot read a write-only property"));
        return errorExpr(at);
    }
    auto n = std::make_unique<PropGetExpr>();
    n->self = std::move(self);
    n->getter = p.getter ? propertyFn(p, false) : nullptr;
    n->type = result;
    n->line = at.line;
    n->col = at.col;
    n->args = std::move(args);
    n->prop = &p;
    return n;
}

// Handles a member called on an object (onClass false) or on a class name (onClass true, self
// null). It gathers the methods that suit the form of the call and lets resolveCall choose among
// them.
ExprPtr CompilerImpl::methodCall(const Token &at, ExprPtr self, const ScriptClass *cls, const QString &name,
                                 bool onClass)
{
    std::vector<const ScriptClass::Method *> methods = cls->findMethods(name);
    // obj.Free: a no-op for nil, never for host objects.
    if (!onClass && name.compare(QLatin1String("free"), Qt::CaseInsensitive) == 0) {
        // Free is taken before the lookup result is used, so it works for a class that declares no
        // such method. Arguments are read past and dropped.
        parseArgs(false);
        auto n = std::make_unique<FreeExpr>();
        n->target = std::move(self);
        n->type = m_lib.voidType();
        n->line = at.line;
        n->col = at.col;
        return n;
    }
    std::vector<const Declaration *> decls;
    std::vector<const HostFunction *> fns;
    std::vector<const ScriptClass::Method *> chosen;
    for (const auto *m : methods) {
        const bool isCtor = m->decl.kind == Declaration::Kind::Constructor;
        // On a class name, constructors and class methods stay in the list; on an object,
        // everything but constructors does. The three lists grow together so that one index serves
        // them all.
        if (onClass != isCtor && !(onClass && m->decl.isClassMethod))
            continue;
        decls.push_back(&m->decl);
        fns.push_back(&m->fn);
        chosen.push_back(m);
    }
    if (decls.empty()) {
        if (!methods.empty() && onClass)
            error(at, QStringLiteral("'%1' is not a constructor of %2").arg(name, cls->name()));
        else
            error(at, QStringLiteral("Unknown method or property '%1' of %2").arg(name, cls->name()));
        // The arguments are read even though the call has failed, or the opening parenthesis would
        // confuse what comes next.
        parseArgs(false);
        return errorExpr(at);
    }
    std::vector<ExprPtr> args;
    const int k = resolveCall(at, decls, args);
    if (k < 0)
        return errorExpr(at);
    const NativeFn *fn = nativeFn(*decls[size_t(k)], *fns[size_t(k)], m_resolvedParams, m_resolvedResult);
    if (onClass) {
        auto n = std::make_unique<CtorCallExpr>();
        n->cls = cls;
        n->ctor = chosen[size_t(k)];
        n->fn = fn;
        n->args = std::move(args);
        n->type = classType(cls);
        n->line = at.line;
        n->col = at.col;
        return n;
    }
    auto n = std::make_unique<MethodCallExpr>();
    n->self = std::move(self);
    n->fn = fn;
    n->args = std::move(args);
    n->type = fn->result;
    n->line = at.line;
    n->col = at.col;
    return n;
}

// Reads the chain of .name and [index] after an operand. Each selector wraps the expression so far
// in a new node, so a.b[1] is an index whose base is a field whose base is a.
ExprPtr CompilerImpl::parseSelectors(ExprPtr e)
{
    while (true) {
        // Tested on each turn, so an error in the middle of a chain also keeps the rest of it
        // quiet.
        if (e->type->kind == TypeKind::Error) {
            // Something that failed to compile has told its error: what
            // selects from it (.name, [index], (arguments)) is read and
            // passed over, so that no second message follows.
            if (accept(Tok::Dot)) {
                if (cur().kind == Tok::Ident)
                    next();
                continue;
            }
            if (accept(Tok::LBrack)) {
                if (cur().kind != Tok::RBrack)
                    do {
                        parseExpr();
                    } while (accept(Tok::Comma));
                expect(Tok::RBrack);
                continue;
            }
            if (cur().kind == Tok::LParen) {
                parseArgs(false);
                continue;
            }
            return e;
        }
        const Token at = cur();
        if (cur().kind == Tok::Dot) {
            next();
            const Token mt = cur();
            const QString member = expectIdent();
            if (member.isEmpty())
                return errorExpr(at);
            const Type *t = e->type;
            if (t->kind == TypeKind::Record) {
                int index = -1;
                for (size_t k = 0; k < t->fields.size(); ++k)
                    if (t->fields[k].name.compare(member, Qt::CaseInsensitive) == 0)
                        index = int(k);
                if (index < 0) {
                    error(mt, QStringLiteral("Unknown field '%1'").arg(member));
                    return errorExpr(mt);
                }
                auto f = std::make_unique<FieldExpr>();
                f->index = index;
                f->type = t->fields[size_t(index)].type;
                f->line = mt.line;
                f->col = mt.col;
                // A field of a read-only record is read-only too, which lets checkArgs refuse it
                // for a var parameter. The flag must be read before e is moved on the next line.
                f->readOnly = e->readOnly;
                f->base = std::move(e);
                e = std::move(f);
                continue;
            }
            if (t->kind == TypeKind::Class) {
                // Properties are looked up before methods, so a property hides a method of the
                // same name.
                if (const ScriptClass::Property *p = t->cls->findProperty(member)) {
                    e = propertyAccess(mt, std::move(e), *p, false);
                    continue;
                }
                e = methodCall(mt, std::move(e), t->cls, member, false);
                continue;
            }
            if (t->kind == TypeKind::ClassRef) {
                if (member.compare(QLatin1String("classname"), Qt::CaseInsensitive) == 0) {
                    // The class is known while compiling, so ClassName on a class name becomes a
                    // constant text and no call is made.
                    e = literal(Value::ofString(t->cls->name()), m_lib.stringType(), mt.line, mt.col);
                    continue;
                }
                e = methodCall(mt, nullptr, t->cls, member, true);
                continue;
            }
            error(mt, QStringLiteral("Record, object or class type required"));
            return errorExpr(mt);
        }
        if (cur().kind == Tok::LBrack) {
            const Type *t = e->type;
            if (t->kind == TypeKind::Class) {
                // Brackets after an object mean its default property. The bracket is read here,
                // and the last argument tells propertyAccess so.
                const ScriptClass::Property *p = t->cls->defaultProperty();
                if (!p) {
                    error(at, QStringLiteral("Class %1 has no default property").arg(t->cls->name()));
                    return errorExpr(at);
                }
                next();
                e = propertyAccess(at, std::move(e), *p, true);
                continue;
            }
            next();
            // Each index wraps e once more, so m[i, j] gives the same tree as m[i][j].
            do {
                ExprPtr index = parseExpr();
                // Read again on each turn, because after the first index e is the element and has
                // another type: for a two-dimensional array first the row, then the single value.
                t = e->type;
                if (index->type->kind == TypeKind::Error || t->kind == TypeKind::Error) {
                    e = errorExpr(at);
                    // In a do loop continue goes on to the condition, so the remaining indexes
                    // after a comma are still parsed.
                    continue;
                }
                if (t->kind == TypeKind::String) {
                    auto n = std::make_unique<StrCharExpr>();
                    n->index = coerce(std::move(index), m_lib.int64Type());
                    n->type = m_lib.charType();
                    n->line = at.line;
                    n->col = at.col;
                    n->base = std::move(e);
                    e = std::move(n);
                } else if (t->kind == TypeKind::Array || t->kind == TypeKind::DynArray) {
                    auto n = std::make_unique<IndexExpr>();
                    // A fixed array brings its bounds along in the node, and its index must suit
                    // the declared index type, which may be an enum or Char. A dynamic array has
                    // no bounds in its type and takes an Int64.
                    if (t->kind == TypeKind::Array) {
                        n->lo = t->lo;
                        n->hi = t->hi;
                        n->index = coerceOrdinal(std::move(index), t->indexType);
                    } else {
                        n->dynamic = true;
                        n->index = coerce(std::move(index), m_lib.int64Type());
                    }
                    n->type = t->elem;
                    n->line = at.line;
                    n->col = at.col;
                    // The elements of a fixed array are part of the variable, so a read-only array
                    // has read-only elements. Those of a dynamic array stay writable even when the
                    // variable is read-only. The line relies on dynamic having been set above.
                    n->readOnly = e->readOnly && !n->dynamic;
                    n->base = std::move(e);
                    e = std::move(n);
                } else {
                    error(at, QStringLiteral("Array type required"));
                    e = errorExpr(at);
                }
            } while (accept(Tok::Comma));
            expect(Tok::RBrack);
            continue;
        }
        if (cur().kind == Tok::Caret) {
            error(cur(), QStringLiteral("Pointers are not supported in scripts"));
            next();
            return errorExpr(at);
        }
        return e;
    }
}

} // namespace script::compiling
