// The compiler: the routines compiled specially (Write, Inc, SetLength, Length ...).
#include "platform/script/compilerimpl.h"

namespace script::compiling {

// Parses a parenthesised, comma-separated argument list, starting at the token after the routine's
// name. Without a '(' nothing is consumed and the list comes back empty; required only decides
// whether that is also reported. An empty pair of parentheses gives an empty list too, so the
// number of arguments is left for argCount to judge.
std::vector<ExprPtr> CompilerImpl::parseArgs(bool required)
{
    std::vector<ExprPtr> args;
    if (!accept(Tok::LParen)) {
        if (required)
            error(cur(), QStringLiteral("'(' expected but %1 found").arg(Lexer::describe(cur())));
        return args;
    }
    if (accept(Tok::RParen))
        return args;
    do {
        args.push_back(parseExpr());
    } while (accept(Tok::Comma));
    expect(Tok::RParen);
    return args;
}

// Checks that the argument count lies in lo..hi, both inclusive, and that no argument has the
// Error type. Callers test this before they index args, since the list may be shorter than they
// need.
bool CompilerImpl::argCount(const Token &at, const std::vector<ExprPtr> &args, size_t lo, size_t hi)
{
    if (args.size() < lo) {
        error(at, QStringLiteral("Not enough actual parameters"));
        return false;
    }
    if (args.size() > hi) {
        error(at, QStringLiteral("Too many actual parameters"));
        return false;
    }
    // An argument of Error type makes the call fail without a message from here, so one bad
    // expression does not draw a second complaint about the routine using it.
    for (auto &a : args)
        if (a->type->kind == TypeKind::Error)
            return false;
    return true;
}

// Accepts only an expression that can be stored to: an lvalue not marked readOnly. An Error type
// is refused silently, as in argCount.
bool CompilerImpl::requireLvalue(const ExprPtr &e)
{
    if (e->type->kind == TypeKind::Error)
        return false;
    if (!e->isLvalue() || e->readOnly) {
        errorAt(e.get(), QStringLiteral("Variable required"));
        return false;
    }
    return true;
}

// Dispatches on the lowercased name of the current token. Each branch consumes that name itself,
// so when none matches, the token is still in place for parseSimpleStatement. A nullptr result
// means an error was found and there is no statement to add; by then the name, and any argument
// list, has been consumed.
StmtPtr CompilerImpl::parseIntrinsicStatement()
{
    // A copy, so errors and the statement node keep the position of the name after next() has
    // moved on.
    const Token at = cur();
    const QString name = cur().lower;
    if (name == QLatin1String("write") || name == QLatin1String("writeln")) {
        next();
        auto s = stmtAt<WriteStmt>(at);
        s->newline = name == QLatin1String("writeln");
        // The parentheses are optional and may be empty: WriteLn and WriteLn() both give a
        // statement with no arguments. The list is parsed here rather than by parseArgs because
        // each argument may carry a format suffix.
        if (accept(Tok::LParen)) {
            if (cur().kind != Tok::RParen) {
                do {
                    WriteStmt::Arg a;
                    a.e = parseExpr();
                    // Write(x:8:2) stores 8 as the width and 2 as the precision. A precision can
                    // only follow a width, and both stay null when not written.
                    if (accept(Tok::Colon)) {
                        a.width = coerce(parseExpr(), m_lib.int64Type());
                        if (accept(Tok::Colon))
                            a.precision = coerce(parseExpr(), m_lib.int64Type());
                    }
                    const Type *t = a.e->type;
                    if (t->kind != TypeKind::Error && !t->isOrdinal() && t->kind != TypeKind::Float
                        && t->kind != TypeKind::String)
                        errorAt(a.e.get(), QStringLiteral("Can't write values of type '%1'").arg(typeName(t)));
                    s->args.push_back(std::move(a));
                } while (accept(Tok::Comma));
            }
            expect(Tok::RParen);
        }
        return s;
    }
    if (name == QLatin1String("break") || name == QLatin1String("continue")) {
        next();
        // m_loopDepth is zero outside any loop, where there is nothing to break out of or
        // continue.
        if (m_loopDepth == 0) {
            error(at, QStringLiteral("BREAK or CONTINUE outside of loop"));
            return nullptr;
        }
        auto s = stmtAt<FlowStmt>(at);
        s->flow = name == QLatin1String("break") ? Flow::Break : Flow::Continue;
        return s;
    }
    if (name == QLatin1String("exit")) {
        next();
        auto s = stmtAt<ExitStmt>(at);
        if (accept(Tok::LParen)) {
            // Exit() with nothing between the parentheses is treated like a plain Exit, leaving
            // value null.
            if (cur().kind != Tok::RParen) {
                ExprPtr v = parseExpr();
                // The innermost routine being compiled is at the back of the stack. The stack is
                // empty outside routines, and a routine without a result type is no function, so a
                // value is refused in both cases.
                Routine *r = m_routineStack.empty() ? nullptr : m_routineStack.back();
                if (!r || !r->result) {
                    errorAt(v.get(), QStringLiteral("Exit with a value is allowed only in a function"));
                } else {
                    // The value is converted to the function's result type, and the statement
                    // records the slot and store kind, so that it describes the whole store by
                    // itself.
                    s->value = coerce(std::move(v), r->result);
                    s->resultSlot = r->resultSlot;
                    s->kind = storeKindOf(r->result);
                }
            }
            expect(Tok::RParen);
        }
        return s;
    }
    if (name == QLatin1String("inc") || name == QLatin1String("dec")) {
        next();
        auto args = parseArgs(true);
        if (!argCount(at, args, 1, 2) || !requireLvalue(args[0]))
            return nullptr;
        if (!args[0]->type->isOrdinal()) {
            errorAt(args[0].get(), QStringLiteral("Ordinal type required"));
            return nullptr;
        }
        auto s = stmtAt<IncDecStmt>(at);
        s->dec = name == QLatin1String("dec");
        // Without a second argument delta stays null, which marks the one-argument form Inc(x).
        if (args.size() == 2)
            s->delta = coerce(std::move(args[1]), m_lib.int64Type());
        s->target = std::move(args[0]);
        return s;
    }
    if (name == QLatin1String("setlength")) {
        next();
        auto args = parseArgs(true);
        // The limit of 8 allows the target plus up to seven lengths, one for each array dimension.
        if (!argCount(at, args, 2, 8) || !requireLvalue(args[0]))
            return nullptr;
        const Type *t = args[0]->type;
        auto s = stmtAt<SetLengthStmt>(at);
        if (t->kind == TypeKind::String) {
            s->isString = true;
            if (args.size() != 2) {
                error(at, QStringLiteral("Too many actual parameters"));
                return nullptr;
            }
        } else if (t->kind == TypeKind::DynArray && !t->openArray) {
            s->arrayType = t;
            const Type *level = t;
            // Each length after the first needs one more nested dynamic array. SetLength(a, 3, 4)
            // has three arguments, so the loop runs once, for k = 2, and the element type of a
            // must itself be a DynArray. With a single length the loop does not run.
            for (size_t k = 2; k < args.size(); ++k) {
                level = level->elem;
                if (level->kind != TypeKind::DynArray) {
                    error(at, QStringLiteral("Too many actual parameters"));
                    return nullptr;
                }
            }
        } else {
            errorAt(args[0].get(), QStringLiteral("Incompatible types: a string or dynamic array is required"));
            return nullptr;
        }
        // Lengths are stored in source order, outermost dimension first.
        for (size_t k = 1; k < args.size(); ++k)
            s->lengths.push_back(coerce(std::move(args[k]), m_lib.int64Type()));
        s->target = std::move(args[0]);
        return s;
    }
    if (name == QLatin1String("include") || name == QLatin1String("exclude")) {
        next();
        auto args = parseArgs(true);
        if (!argCount(at, args, 2, 2) || !requireLvalue(args[0]))
            return nullptr;
        if (args[0]->type->kind != TypeKind::Set) {
            errorAt(args[0].get(), QStringLiteral("Set type required"));
            return nullptr;
        }
        auto s = stmtAt<IncludeStmt>(at);
        s->exclude = name == QLatin1String("exclude");
        // A set type may have no element type; the value is then taken as it is, because there is
        // nothing to convert it to.
        s->e = args[0]->type->elem ? coerce(std::move(args[1]), args[0]->type->elem) : std::move(args[1]);
        s->target = std::move(args[0]);
        return s;
    }
    if (name == QLatin1String("freeandnil")) {
        next();
        auto args = parseArgs(true);
        if (!argCount(at, args, 1, 1) || !requireLvalue(args[0]))
            return nullptr;
        if (args[0]->type->kind != TypeKind::Class) {
            errorAt(args[0].get(), QStringLiteral("Object variable required"));
            return nullptr;
        }
        auto s = stmtAt<FreeStmt>(at);
        s->clear = true;
        s->target = std::move(args[0]);
        return s;
    }
    // An intrinsic function used as a statement (Length(x);).
    return parseSimpleStatement();
}

// Parses a call to an intrinsic inside an expression and builds its typed node. Errors give
// errorExpr instead of null, so the surrounding expression can go on being parsed.
ExprPtr CompilerImpl::parseIntrinsicFunction(const Token &at)
{
    const QString name = at.lower;
    next();
    // Stamps type, position and constness on a node before handing it to fold. Constness must be
    // read from the argument before the argument is moved into the node, hence the local c in the
    // branches below.
    auto make = [&](auto node, const Type *t, bool constant) {
        node->type = t;
        node->line = at.line;
        node->col = at.col;
        node->constant = constant;
        return fold(std::move(node));
    };
    if (name == QLatin1String("length")) {
        auto args = parseArgs(true);
        if (!argCount(at, args, 1, 1))
            return errorExpr(at);
        const Type *t = args[0]->type;
        // A static array's length follows from its type: bounds 2..5 give 5 - 2 + 1 = 4. The
        // argument expression is dropped, so it produces no code.
        if (t->kind == TypeKind::Array)
            return intLiteral(t->hi - t->lo + 1, at.line, at.col);
        if (t->kind == TypeKind::Char)
            return intLiteral(1, at.line, at.col);
        if (t->kind != TypeKind::String && t->kind != TypeKind::DynArray) {
            errorAt(args[0].get(), QStringLiteral("Incompatible types: a string or array is required"));
            return errorExpr(at);
        }
        auto n = std::make_unique<LengthExpr>();
        n->isString = t->kind == TypeKind::String;
        const bool c = args[0]->constant;
        n->e = std::move(args[0]);
        return make(std::move(n), m_lib.integerType(), c);
    }
    if (name == QLatin1String("high") || name == QLatin1String("low")) {
        const bool high = name == QLatin1String("high");
        // High(Integer), High(TEnum), High(arr), High(s).
        expect(Tok::LParen);
        const Type *t = nullptr;
        ExprPtr e;
        // A lone identifier before ')' may name a type, which parseExpr is not asked to handle
        // here. A declared symbol hides a library type of the same name, so the library is
        // consulted only when lookup finds nothing. Anything else, such as High(a[1]), is parsed
        // as an expression.
        if (cur().kind == Tok::Ident && peek().kind == Tok::RParen) {
            Symbol *s = lookup(cur().lower);
            if ((s && s->kind == Symbol::Kind::TypeName) || (!s && m_lib.type(cur().lower))) {
                t = s ? s->type : m_lib.type(cur().lower);
                next();
            }
        }
        if (!t) {
            e = parseExpr();
            t = e->type;
        }
        expect(Tok::RParen);
        if (t->kind == TypeKind::Error)
            return errorExpr(at);
        if (t->kind == TypeKind::Array) {
            const Type *it = t->indexType;
            // The bound has the index type, so an array indexed by an enumeration yields a value
            // of that enumeration. Integer-kind index types are replaced by the plain integer
            // type.
            return literal(Value::ofInt(high ? t->hi : t->lo), it->kind == TypeKind::Integer ? m_lib.integerType() : it,
                           at.line, at.col);
        }
        // The test on e demands a real value: a string or dynamic array type name has no length
        // and falls through to the error below.
        if ((t->kind == TypeKind::DynArray || t->kind == TypeKind::String) && e) {
            // Low is known without looking at the value: strings start at 1, dynamic arrays at 0.
            // High depends on the current length and needs a node.
            if (!high)
                return intLiteral(t->kind == TypeKind::String ? 1 : 0, at.line, at.col);
            auto n = std::make_unique<HighExpr>();
            n->isString = t->kind == TypeKind::String;
            n->e = std::move(e);
            return make(std::move(n), m_lib.integerType(), false);
        }
        if (t->isOrdinal()) {
            qint64 lo, hi;
            ordinalBounds(t, lo, hi);
            return literal(Value::ofInt(high ? hi : lo), t, at.line, at.col);
        }
        error(at, QStringLiteral("Ordinal type required"));
        return errorExpr(at);
    }
    if (name == QLatin1String("ord")) {
        auto args = parseArgs(true);
        if (!argCount(at, args, 1, 1))
            return errorExpr(at);
        if (!args[0]->type->isOrdinal()) {
            errorAt(args[0].get(), QStringLiteral("Ordinal type required"));
            return errorExpr(at);
        }
        auto n = std::make_unique<RetypeExpr>();
        const bool c = args[0]->constant;
        // Only an 8-byte integer argument gives a 64-bit result; other ordinals, such as a
        // character, give the plain integer type.
        const Type *rt = args[0]->type->kind == TypeKind::Integer && args[0]->type->size == 8 ? m_lib.int64Type()
                                                                                              : m_lib.integerType();
        n->e = std::move(args[0]);
        return make(std::move(n), rt, c);
    }
    if (name == QLatin1String("chr")) {
        auto args = parseArgs(true);
        if (!argCount(at, args, 1, 1))
            return errorExpr(at);
        auto n = std::make_unique<ChrExpr>();
        const bool c = args[0]->constant;
        n->e = coerce(std::move(args[0]), m_lib.int64Type());
        return make(std::move(n), m_lib.charType(), c);
    }
    if (name == QLatin1String("succ") || name == QLatin1String("pred")) {
        auto args = parseArgs(true);
        if (!argCount(at, args, 1, 1))
            return errorExpr(at);
        if (!args[0]->type->isOrdinal()) {
            errorAt(args[0].get(), QStringLiteral("Ordinal type required"));
            return errorExpr(at);
        }
        auto n = std::make_unique<OrdStepExpr>();
        n->delta = name == QLatin1String("succ") ? 1 : -1;
        const bool c = args[0]->constant;
        // The result keeps the argument's type, so Succ of an enumeration value is still of that
        // enumeration.
        const Type *t = args[0]->type;
        n->e = std::move(args[0]);
        return make(std::move(n), t, c);
    }
    if (name == QLatin1String("assigned")) {
        auto args = parseArgs(true);
        if (!argCount(at, args, 1, 1))
            return errorExpr(at);
        const Type *t = args[0]->type;
        // Nil is accepted beside objects and dynamic arrays, so Assigned(nil) compiles.
        if (t->kind != TypeKind::Class && t->kind != TypeKind::DynArray && t->kind != TypeKind::Nil) {
            errorAt(args[0].get(), QStringLiteral("Incompatible types: an object is required"));
            return errorExpr(at);
        }
        auto n = std::make_unique<AssignedExpr>();
        n->e = std::move(args[0]);
        return make(std::move(n), m_lib.booleanType(), false);
    }
    error(at, QStringLiteral("'%1' cannot be used in an expression").arg(at.text));
    // The arguments are parsed and thrown away so that parsing resumes after the closing
    // parenthesis; none are required, as the name may stand alone.
    parseArgs(false);
    return errorExpr(at);
}

} // namespace script::compiling
