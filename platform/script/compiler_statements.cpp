// The compiler: statements.
#include "platform/script/compilerimpl.h"
#include "platform/script/intnodes.h"

namespace script::compiling {

// Reads statements by recursive descent and builds executable nodes straight from the tokens,
// checking types on the way. A statement list calls parseStatement, which dispatches on the
// current token and comes back to the list for blocks, loops, case and try. A null result means an
// empty statement or one that was given up, so lists drop it and parsing goes on. The methods
// share the token position, the current scope and the loop and except depths, and each depth must
// be lowered again on the way out. A list stops on its terminator without consuming it; the caller
// does that.
void CompilerImpl::parseStatementList(std::vector<StmtPtr> &out, std::initializer_list<Tok> terminators)
{
    auto isTerm = [&](Tok k) {
        for (Tok t : terminators)
            if (t == k)
                return true;
        return k == Tok::Eof;
    };
    // One statement and its separator per turn. After a missing ';' as in "x := 1 y := 2", the
    // error is reported at y, and the next turn reads y as a new statement.
    while (true) {
        const size_t before = m_pos;
        StmtPtr s = parseStatement();
        if (s)
            out.push_back(std::move(s));
        // Taken and cleared before any branch below, so the flag speaks for the statement just
        // read and can't excuse a missing ';' later on.
        const bool lineLost = m_lineLost;
        m_lineLost = false;
        if (accept(Tok::Semi))
            continue;
        if (isTerm(cur().kind))
            return;
        if (cur().kind == Tok::Invalid) {
            error(cur(), cur().text);
            next();
            syncStatement();
            continue;
        }
        if (lineLost)
            continue; // its ';' went with the rest of the line
        error(cur(), QStringLiteral("';' expected but %1 found").arg(Lexer::describe(cur())));
        // When parseStatement consumed nothing, the next() below forces progress; without it the
        // loop would meet the same token forever.
        if (m_pos == before || cur().kind == Tok::Else || cur().kind == Tok::Except || cur().kind == Tok::Finally
            || cur().kind == Tok::Until || cur().kind == Tok::End || cur().kind == Tok::Then || cur().kind == Tok::Do
            || cur().kind == Tok::Of) {
            // Nothing read, or a stray word: skip to the end of the statement.
            if (m_pos == before)
                next();
            syncStatement();
            if (accept(Tok::Semi))
                continue;
            if (isTerm(cur().kind))
                return;
            // The word closes some other construct, such as a stray 'until' in a begin block. It
            // is stepped over because parseStatement returns null on it without moving.
            if (cur().kind == Tok::Else || cur().kind == Tok::Except || cur().kind == Tok::Finally
                || cur().kind == Tok::Until || cur().kind == Tok::End)
                next();
        }
        // Otherwise read on as if the ';' had been there.
    }
}

// Reads one statement and leaves the ';' or closing word after it for the caller. The result may
// be null, so a loop body or a then part can be null as well.
StmtPtr CompilerImpl::parseStatement()
{
    // Counts this level until the function returns, by whichever path. Statements recurse through
    // here, so this bounds the parser's own stack use on deeply nested source.
    NestGuard guard(*this, Nest::Statement);
    if (!guard.ok) {
        error(cur(), nestedTooDeeply());
        syncStatement();
        return nullptr;
    }
    const Token at = cur();
    switch (cur().kind) {
    case Tok::Begin: {
        next();
        auto b = stmtAt<BlockStmt>(at);
        parseStatementList(b->stmts, {Tok::End});
        expect(Tok::End);
        return b;
    }
    case Tok::If: {
        // An else-if chain is one statement with one arm per condition,
        // read in a loop: it does not nest, however long it is.
        auto s = stmtAt<IfStmt>(at);
        // Position of the 'if' that opens the current arm, so that a later arm carries its own
        // line rather than that of the whole chain.
        Token armAt = at;
        while (true) {
            // Steps over 'if', both the first one and the one found after an 'else'. "if a then x
            // else if b then y else z" gives two arms, a and b, with z in otherwise.
            next();
            IfStmt::Arm arm;
            arm.line = armAt.line;
            arm.col = armAt.col;
            arm.cond = condition(parseExpr());
            expect(Tok::Then);
            // A nested 'if' in this position consumes a following 'else' before control returns
            // here, which binds the 'else' to the nearest 'if'.
            arm.then = parseStatement();
            s->arms.push_back(std::move(arm));
            if (!accept(Tok::Else))
                break;
            if (cur().kind != Tok::If) {
                s->otherwise = parseStatement();
                break;
            }
            armAt = cur();
        }
        return specializeIf(std::move(s));
    }
    case Tok::While: {
        next();
        auto s = stmtAt<WhileStmt>(at);
        s->cond = condition(parseExpr());
        expect(Tok::Do);
        // Raised for the body alone; the condition was read at the outer depth. Nothing may return
        // between the two changes, or the count would stay off for the rest of the source.
        ++m_loopDepth;
        s->body = parseStatement();
        --m_loopDepth;
        return s;
    }
    case Tok::Repeat: {
        next();
        auto s = stmtAt<RepeatStmt>(at);
        ++m_loopDepth;
        parseStatementList(s->body, {Tok::Until});
        --m_loopDepth;
        expect(Tok::Until);
        // Read after the list has closed but in the same scope, so it sees the names the body
        // sees.
        s->cond = condition(parseExpr());
        return s;
    }
    case Tok::For: return parseFor();
    case Tok::Case: return parseCase();
    case Tok::Try: return parseTry();
    case Tok::Raise: {
        next();
        auto s = stmtAt<RaiseStmt>(at);
        // A token that can end the statement means a bare 'raise', which leaves s->e null.
        if (cur().kind != Tok::Semi && cur().kind != Tok::End && cur().kind != Tok::Else && cur().kind != Tok::Except
            && cur().kind != Tok::Finally && cur().kind != Tok::Until) {
            ExprPtr e = parseExpr();
            if (e->type->kind != TypeKind::Error
                && (e->type->kind != TypeKind::Class || !e->type->cls->inherits(m_lib.exceptionClass())))
                errorAt(e.get(), QStringLiteral("Exception object expected"));
            s->e = std::move(e);
            // 'at' is an ordinary identifier matched by its text, not a token kind of its own. The
            // expression after it is parsed to move past it, and its node is discarded.
            if (isIdent("at")) {
                next();
                parseExpr();
            }
        } else if (m_exceptDepth == 0) {
            // Re-raise is checked at run time as well; a handler may call a routine that re-raises.
        }
        return s;
    }
    case Tok::With:
        error(cur(), QStringLiteral("'with' is not supported in scripts"));
        syncStatement();
        return nullptr;
    case Tok::Goto:
        error(cur(), QStringLiteral("'goto' is not supported in scripts"));
        syncStatement();
        return nullptr;
    // Empty statement: the token stays unread, since the enclosing list, 'if' or block needs to
    // see it.
    case Tok::Semi:
    case Tok::End:
    case Tok::Else:
    case Tok::Until:
    case Tok::Except:
    case Tok::Finally: return nullptr;
    case Tok::Ident:
        // Declared names win: a script that declares its own routine or variable under an
        // intrinsic's name gets that one, because the intrinsic is tried only when lookup finds
        // nothing.
        if (!lookup(cur().lower) && intrinsicNames().contains(cur().lower)) {
            if (StmtPtr s = parseIntrinsicStatement())
                return s;
            return nullptr;
        }
        return parseSimpleStatement();
    case Tok::LParen:
    case Tok::Inherited: return parseSimpleStatement();
    case Tok::Invalid:
        error(cur(), cur().text);
        next();
        return nullptr;
    default:
        error(cur(), QStringLiteral("Statement expected but %1 found").arg(Lexer::describe(cur())));
        syncStatement();
        return nullptr;
    }
}

// Passes a Boolean through and replaces anything else by an error expression. An operand already
// of error type is returned as it is, so one mistake gives one message.
ExprPtr CompilerImpl::condition(ExprPtr e)
{
    if (e->type->kind != TypeKind::Boolean && e->type->kind != TypeKind::Error) {
        errorAt(e.get(), QStringLiteral("Incompatible types: 'Boolean' and '%1'").arg(typeName(e->type)));
        return errorExpr(cur());
    }
    return e;
}

// Reads a whole expression before knowing what the statement is: a ':=' after it makes it an
// assignment target, otherwise it must be a call.
StmtPtr CompilerImpl::parseSimpleStatement()
{
    const Token at = cur();
    ExprPtr target = parseExpr();
    if (cur().kind == Tok::Assign) {
        next();
        ExprPtr value = parseExpr();
        return makeAssignment(at, std::move(target), std::move(value));
    }
    // The failure was met while the expression was built; a second message here would only add
    // noise.
    if (target->type->kind == TypeKind::Error)
        return nullptr;
    // These nodes have an effect when run and their result may be dropped. Other expressions, such
    // as a lone variable, are rejected below.
    if (dynamic_cast<UserCallExpr *>(target.get()) || dynamic_cast<NativeCallExpr *>(target.get())
        || dynamic_cast<MethodCallExpr *>(target.get()) || dynamic_cast<CtorCallExpr *>(target.get())
        || dynamic_cast<FreeExpr *>(target.get())) {
        auto s = stmtAt<ExprStmt>(at);
        s->e = std::move(target);
        return s;
    }
    if (cur().kind == Tok::Eq) {
        error(cur(), QStringLiteral("':=' expected but '=' found"));
        next();
        parseExpr();
        return nullptr;
    }
    error(at, QStringLiteral("Statement expected, but expression of type '%1' found").arg(typeName(target->type)));
    return nullptr;
}

// Picks the node by the shape of the target: property, character of a string, or plain variable.
// It takes over both expressions and may dismantle the target, moving its parts into the new node.
StmtPtr CompilerImpl::makeAssignment(const Token &at, ExprPtr target, ExprPtr value)
{
    if (target->type->kind == TypeKind::Error)
        return nullptr;
    // The target was parsed as a property read, so its object and index arguments are reused for
    // the setter. The new value goes last: for obj.P[2] := v the arguments are 2, v.
    if (auto *pg = dynamic_cast<PropGetExpr *>(target.get())) {
        const ScriptClass::Property *prop = pg->prop;
        if (!prop || !prop->setter) {
            error(at, QStringLiteral("Cannot assign to a read-only property"));
            return nullptr;
        }
        auto s = stmtAt<PropSetStmt>(at);
        s->self = std::move(pg->self);
        s->setter = propertyFn(*prop, true);
        s->args = std::move(pg->args);
        s->args.push_back(coerce(std::move(value), target->type));
        return s;
    }
    // For s[i] := c it is the string s that must be assignable, so the check is made on the base.
    if (auto *sc = dynamic_cast<StrCharExpr *>(target.get())) {
        if (!sc->base->isLvalue()) {
            error(at, QStringLiteral("Left side cannot be assigned to"));
            return nullptr;
        }
        auto s = stmtAt<StrCharAssignStmt>(at);
        s->target = std::move(sc->base);
        s->index = std::move(sc->index);
        s->value = coerce(std::move(value), m_lib.charType());
        return s;
    }
    if (!target->isLvalue() || target->readOnly) {
        error(at, QStringLiteral("Left side cannot be assigned to"));
        return nullptr;
    }
    if (target->type->openArray) {
        // An open-array parameter may hold a static array's elements.
        error(at, QStringLiteral("Left side cannot be assigned to"));
        return nullptr;
    }
    // Converted before the append tests, which look at the final form of the value, including any
    // char-to-string node inserted in it.
    value = coerce(std::move(value), target->type);
    // s := s + x appends in place.
    if (target->type->kind == TypeKind::String) {
        if (auto *cat = dynamic_cast<ConcatExpr *>(value.get())) {
            // Only a leading occurrence counts: s := s + x can append, s := x + s can't.
            if (sameVariable(target.get(), cat->parts[0].get())) {
                // With exactly two parts and a char as the second, the conversion node is peeled
                // off and the bare char appended, which avoids a temporary string.
                if (auto *ch = dynamic_cast<CharToStrExpr *>(cat->parts.size() == 2 ? cat->parts[1].get() : nullptr)) {
                    auto s = stmtAt<AppendCharStmt>(at);
                    s->target = std::move(target);
                    s->value = std::move(ch->e);
                    return s;
                }
                auto s = stmtAt<AppendStmt>(at);
                s->target = std::move(target);
                if (cat->parts.size() == 2) {
                    s->value = std::move(cat->parts[1]);
                } else {
                    // With parts s, a, b the first is removed and the remaining concatenation a +
                    // b becomes the value to append.
                    cat->parts.erase(cat->parts.begin());
                    s->value = std::move(value);
                }
                return s;
            }
        }
    }
    auto s = stmtAt<AssignStmt>(at);
    // Must come before the next line, which moves target away and leaves it null.
    s->kind = storeKindOf(target->type);
    s->target = std::move(target);
    s->value = std::move(value);
    return specializeAssign(std::move(s));
}

// True only when both sides use the same kind of access and the same slot. False is the cautious
// answer: the caller then makes an ordinary assignment. Variables of an enclosing routine give
// false, as do two reference parameters in different slots, even if they refer to one variable.
bool CompilerImpl::sameVariable(Expr *a, Expr *b) const
{
    auto ga = dynamic_cast<VarExpr<GlobalAcc> *>(a);
    auto gb = dynamic_cast<VarExpr<GlobalAcc> *>(b);
    if (ga && gb)
        return ga->acc.slot == gb->acc.slot;
    auto la = dynamic_cast<VarExpr<LocalAcc> *>(a);
    auto lb = dynamic_cast<VarExpr<LocalAcc> *>(b);
    if (la && lb)
        return la->acc.slot == lb->acc.slot;
    auto ra = dynamic_cast<VarExpr<RefAcc<LocalAcc>> *>(a);
    auto rb = dynamic_cast<VarExpr<RefAcc<LocalAcc>> *>(b);
    if (ra && rb)
        return ra->acc.inner.slot == rb->acc.inner.slot;
    return false;
}

// A bad control variable doesn't stop the parse: bounds and body are still read, so their errors
// are reported and the tokens consumed, and only then is the statement dropped.
StmtPtr CompilerImpl::parseFor()
{
    const Token at = cur();
    next();
    auto s = stmtAt<ForStmt>(at);
    const Token vt = cur();
    // A primary is enough here and stops before ':='.
    ExprPtr var = parsePrimary();
    bool ok = var->type->kind != TypeKind::Error;
    if (ok && (!isSimpleVariable(var.get()) || !var->type->isOrdinal())) {
        error(vt, QStringLiteral("For loop control variable must be a simple local variable of ordinal type"));
        ok = false;
    }
    if (ok && var->readOnly) {
        error(vt, QStringLiteral("Left side cannot be assigned to"));
        ok = false;
    }
    expect(Tok::Assign);
    ExprPtr from = parseExpr();
    if (accept(Tok::Downto))
        s->down = true;
    else
        expect(Tok::To);
    ExprPtr to = parseExpr();
    expect(Tok::Do);
    if (ok) {
        // Needs var->type, so it has to run before var is moved into the statement.
        from = coerceOrdinal(std::move(from), var->type);
        to = coerceOrdinal(std::move(to), var->type);
    }
    ++m_loopDepth;
    s->body = parseStatement();
    --m_loopDepth;
    if (!ok)
        return nullptr;
    s->var = std::move(var);
    s->from = std::move(from);
    s->to = std::move(to);
    return s;
}

// Converts loop bounds and case labels. Integer to integer is left alone, so a bound of 300 stays
// 300 even for a variable too narrow to hold it; other pairs go through coerce, which checks them.
ExprPtr CompilerImpl::coerceOrdinal(ExprPtr e, const Type *t)
{
    if (e->type->kind == TypeKind::Integer && t->kind == TypeKind::Integer)
        return e; // bounds keep full width; the variable is truncated on store
    return coerce(std::move(e), t);
}

// Accepts variables reached directly, through an enclosing routine or by reference. Fields, array
// elements and properties are other node types and fail.
bool CompilerImpl::isSimpleVariable(Expr *e) const
{
    return dynamic_cast<VarExpr<GlobalAcc> *>(e) || dynamic_cast<VarExpr<LocalAcc> *>(e)
        || dynamic_cast<VarExpr<OuterAcc> *>(e) || dynamic_cast<VarExpr<RefAcc<LocalAcc>> *>(e)
        || dynamic_cast<VarExpr<RefAcc<OuterAcc>> *>(e);
}

// Reads to the closing 'end' even when the selector is unusable, and returns null only then, which
// keeps the parser in step with the source.
StmtPtr CompilerImpl::parseCase()
{
    const Token at = cur();
    next();
    auto s = stmtAt<CaseStmt>(at);
    ExprPtr sel = parseExpr();
    const Type *st = sel->type;
    bool ok = st->kind != TypeKind::Error;
    if (ok && !st->isOrdinal() && st->kind != TypeKind::String) {
        errorAt(sel.get(), QStringLiteral("Ordinal type required"));
        ok = false;
    }
    s->isString = st->kind == TypeKind::String;
    expect(Tok::Of);
    // Shared by all branches, so a label repeated in a later branch is found too.
    QSet<qint64> seen;
    while (cur().kind != Tok::End && cur().kind != Tok::Else && cur().kind != Tok::Eof) {
        CaseStmt::Branch b;
        do {
            const Token lt = cur();
            ExprPtr lo = parseConstExprNoRange();
            ExprPtr hi;
            if (accept(Tok::DotDot))
                hi = parseConstExprNoRange();
            // In a do-while, continue goes to the accept(Tok::Comma) test, so the remaining labels
            // are still read, just not checked.
            if (!ok)
                continue;
            if (s->isString) {
                lo = coerce(std::move(lo), m_lib.stringType());
                if (hi)
                    error(lt, QStringLiteral("Ranges are not allowed for string labels"));
                if (auto *l = dynamic_cast<LiteralExpr *>(lo.get()))
                    b.strings << l->value.s;
            } else {
                lo = coerceOrdinal(std::move(lo), st);
                if (hi)
                    hi = coerceOrdinal(std::move(hi), st);
                auto *l = dynamic_cast<LiteralExpr *>(lo.get());
                // A single label is a range of one: 7 is stored as 7..7.
                auto *h = hi ? dynamic_cast<LiteralExpr *>(hi.get()) : l;
                if (l && h) {
                    // At most 4096 values of a label are entered, so a huge range can't stall the
                    // compiler. For 0..9999 the values 0 to 4095 are recorded, and a later 5000
                    // isn't reported as a duplicate.
                    for (qint64 k = l->value.i; k <= h->value.i && k - l->value.i < 4096; ++k) {
                        if (seen.contains(k)) {
                            error(lt, QStringLiteral("Duplicate case label"));
                            // One message per label is enough, however many values overlap.
                            break;
                        }
                        seen.insert(k);
                    }
                    b.ranges.emplace_back(l->value.i, h->value.i);
                }
            }
        } while (accept(Tok::Comma));
        expect(Tok::Colon);
        b.body = parseStatement();
        s->branches.push_back(std::move(b));
        // The ';' is optional before 'else' or 'end'; without it no further branch can follow.
        if (!accept(Tok::Semi))
            break;
    }
    if (accept(Tok::Else)) {
        auto e = stmtAt<BlockStmt>(cur());
        parseStatementList(e->stmts, {Tok::End});
        s->otherwise = std::move(e);
    }
    expect(Tok::End);
    if (!ok)
        return nullptr;
    s->selector = std::move(sel);
    return s;
}

// Reads the protected statements first, since only the word after them tells try-finally from
// try-except.
StmtPtr CompilerImpl::parseTry()
{
    const Token at = cur();
    next();
    auto body = stmtAt<BlockStmt>(at);
    parseStatementList(body->stmts, {Tok::Except, Tok::Finally});
    if (accept(Tok::Finally)) {
        auto s = stmtAt<TryFinallyStmt>(at);
        s->body = std::move(body);
        auto fin = stmtAt<BlockStmt>(cur());
        parseStatementList(fin->stmts, {Tok::End});
        expect(Tok::End);
        s->final = std::move(fin);
        return s;
    }
    // The list above stops at 'except', 'finally' or the end of the source, so this fails only
    // when the source ran out. It returns before m_exceptDepth is raised, which keeps the count
    // balanced.
    if (!expect(Tok::Except)) {
        syncStatement();
        return nullptr;
    }
    auto s = stmtAt<TryExceptStmt>(at);
    s->body = std::move(body);
    ++m_exceptDepth;
    if (isIdent("on")) {
        while (isIdent("on")) {
            next();
            TryExceptStmt::Handler h;
            Token vt = cur();
            QString varName;
            // One token of lookahead separates "on E: EFoo do" from "on EFoo do"; the two next()
            // calls skip the name and the colon.
            if (cur().kind == Tok::Ident && peek().kind == Tok::Colon) {
                varName = cur().text;
                next();
                next();
            }
            const Token ct = cur();
            const QString cname = expectIdent();
            const Type *ctype = cname.isEmpty() ? nullptr : typeByName(cname);
            // Fallback for a bad class name, so the handler still has a class and its body can be
            // parsed and checked.
            h.cls = m_lib.exceptionClass();
            bool ok = true;
            if (!ctype || ctype->kind != TypeKind::Class || !ctype->cls->inherits(m_lib.exceptionClass())) {
                if (!cname.isEmpty())
                    error(ct, QStringLiteral("Exception class expected: '%1'").arg(cname));
                ok = false;
            } else {
                h.cls = ctype->cls;
            }
            expect(Tok::Do);
            // Holds the exception variable for this handler alone. It takes the surrounding level
            // and routine, so the variable gets a slot there like any other. The object lives on
            // the C++ stack, so m_scope must be set back before the iteration ends or it would
            // dangle.
            Scope handlerScope;
            handlerScope.parent = m_scope;
            handlerScope.level = m_scope->level;
            handlerScope.routine = m_scope->routine;
            Scope *outer = m_scope;
            m_scope = &handlerScope;
            if (!varName.isEmpty()) {
                Symbol sym;
                sym.kind = Symbol::Kind::Variable;
                sym.name = varName;
                sym.type = ctype && ok ? ctype : classType(m_lib.exceptionClass());
                sym.level = m_scope->level;
                sym.slot = allocSlot();
                h.slot = sym.slot;
                // No routine around the handler means program level, where the slot belongs to the
                // globals.
                h.global = m_scope->routine == nullptr;
                declare(vt, sym);
            }
            h.body = parseStatement();
            m_scope = outer;
            s->handlers.push_back(std::move(h));
            if (!accept(Tok::Semi))
                break;
        }
        if (accept(Tok::Else)) {
            auto e = stmtAt<BlockStmt>(cur());
            parseStatementList(e->stmts, {Tok::End});
            s->otherwise = std::move(e);
        }
    } else {
        // Without 'on' the whole part is stored in otherwise, as an 'else' after handlers would
        // be; the flag tells the two apart.
        s->bare = true;
        auto e = stmtAt<BlockStmt>(cur());
        parseStatementList(e->stmts, {Tok::End});
        s->otherwise = std::move(e);
    }
    --m_exceptDepth;
    expect(Tok::End);
    return s;
}

} // namespace script::compiling
