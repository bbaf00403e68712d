// The compiler: the program, its sections and declarations, routines and host declarations.
#include "platform/script/compilerimpl.h"

namespace script::compiling {

// Runs the whole compilation in order: the optional program heading, the uses clause, the
// declarations, then the main block. The check for unsatisfied forwards has to come last, because
// a forward heading may be completed by any later declaration.
void CompilerImpl::parseProgram()
{
    if (cur().kind == Tok::Program) {
        next();
        expectIdent();
        // Whatever stands between the parentheses is skipped without being looked at; testing for
        // Eof keeps an unclosed list from looping forever.
        if (accept(Tok::LParen)) { // program name(input, output)
            while (cur().kind != Tok::RParen && cur().kind != Tok::Eof)
                next();
            accept(Tok::RParen);
        }
        expect(Tok::Semi);
    }
    if (cur().kind == Tok::Uses) {
        next();
        // The unit names are only checked for syntax and then dropped. Nothing is declared or
        // loaded from them here.
        do {
            expectIdent();
            if (accept(Tok::In)) { // uses X in 'file'
                if (cur().kind == Tok::StrLit)
                    next();
            }
        } while (accept(Tok::Comma));
        expect(Tok::Semi);
    }
    parseDeclarations();
    auto main = std::make_unique<BlockStmt>();
    main->line = cur().line;
    main->col = cur().col;
    // Initializers of global variables and typed constants become the first statements of the main
    // block, in source order, so they have run before the script's own first statement.
    for (auto &st : m_globalInitStmts)
        main->stmts.push_back(std::move(st));
    m_globalInitStmts.clear();
    // parseDeclarations returns only at 'begin' or at the end of the source, so this fails only
    // when the source ended with no main block.
    if (expect(Tok::Begin)) {
        parseStatementList(main->stmts, {Tok::End});
        expect(Tok::End);
        if (cur().kind != Tok::Dot)
            error(cur(), QStringLiteral("'.' expected but %1 found").arg(Lexer::describe(cur())));
    }
    // Nested routines are covered too, since declareRoutine adds routines of every level to this
    // one list.
    for (auto &r : m_prog->routines) {
        if (r->forward && !r->defined)
            error(r->line, r->col, QStringLiteral("Unsatisfied forward or external declaration: '%1'").arg(r->name));
    }
    m_prog->main = std::move(main);
}

// Reads sections in any order and any number, for the program and, through parseRoutineBody, for
// each routine's locals. It leaves 'begin' unread for the caller, and returns at Eof as well, so
// callers must still check for 'begin'.
void CompilerImpl::parseDeclarations()
{
    while (true) {
        switch (cur().kind) {
        case Tok::Const: parseConstSection(); break;
        case Tok::Type: parseTypeSection(); break;
        case Tok::Var: parseVarSection(); break;
        case Tok::Procedure:
        case Tok::Function: parseRoutine(); break;
        // Label names are skipped up to the semicolon and no symbol is made for them.
        case Tok::Label:
            while (cur().kind != Tok::Semi && cur().kind != Tok::Eof)
                next();
            accept(Tok::Semi);
            break;
        // For an invalid token the text is itself the message to report, so it is passed on as it
        // stands.
        case Tok::Invalid:
            error(cur(), cur().text);
            next();
            break;
        case Tok::Begin:
        case Tok::Eof: return;
        case Tok::Constructor:
        case Tok::Destructor:
        case Tok::Class:
            error(cur(), QStringLiteral("Class declarations are not supported in scripts"));
            syncDeclaration();
            break;
        default:
            // The unexpected token is consumed first, so each pass moves forward, and the skip
            // that follows gives one message for a run of stray tokens instead of one for each.
            error(cur(), QStringLiteral("'begin' expected but %1 found").arg(Lexer::describe(cur())));
            // Skip to something that can start a declaration or the body.
            next();
            while (cur().kind != Tok::Eof && cur().kind != Tok::Begin && cur().kind != Tok::Var
                   && cur().kind != Tok::Const && cur().kind != Tok::Type && cur().kind != Tok::Procedure
                   && cur().kind != Tok::Function)
                next();
            break;
        }
    }
}

// Parses a full expression and accepts it only if it was folded to a constant. An expression of
// error type passes through without a second message, since its cause is already reported.
ExprPtr CompilerImpl::parseConstExpr()
{
    ExprPtr e = parseExpr();
    // A bracketed list is turned into a set before the test, so that a set such as [1, 3] is
    // judged as a set constant.
    e = convertBracketToSet(std::move(e));
    if (!e->constant && e->type->kind != TypeKind::Error) {
        errorAt(e.get(), QStringLiteral("Constant expression expected"));
        return errorExpr(cur());
    }
    return e;
}

void CompilerImpl::parseConstSection()
{
    next();
    while (cur().kind == Tok::Ident) {
        const Token at = cur();
        const QString name = cur().text;
        next();
        if (accept(Tok::Colon)) {
            // Typed constant: an initialized variable.
            const Type *t = parseType();
            expect(Tok::Eq);
            ExprPtr init = parseInitializer(t);
            // The name is declared only after its initializer has been parsed, so the initializer
            // can't refer to the variable it belongs to.
            Symbol *s = declareVariable(at, name, t);
            if (s && init)
                addInit(*s, std::move(init), at);
        } else {
            expect(Tok::Eq);
            ExprPtr e = parseConstExpr();
            Symbol s;
            s.kind = Symbol::Kind::Constant;
            s.name = name;
            s.type = e->type;
            // Only a literal node carries a value to copy. For any other node the symbol still
            // gets its type and is declared, so later uses of the name are not reported as
            // unknown.
            if (auto *lit = dynamic_cast<LiteralExpr *>(e.get()))
                s.value = lit->value;
            declare(at, s);
        }
        if (!expect(Tok::Semi))
            syncDeclaration();
    }
}

// Follows the type, not the source: an array takes a parenthesized list, a record takes named
// fields, and anything else takes one constant coerced to the type. For array[1..2] of array[0..1]
// of Integer, ((1, 2), (3, 4)) makes two inner aggregates of two items each.
ExprPtr CompilerImpl::parseInitializer(const Type *t)
{
    if (t->kind == TypeKind::Array && cur().kind == Tok::LParen) {
        next();
        auto agg = std::make_unique<AggregateInitExpr>();
        agg->type = t;
        agg->line = cur().line;
        agg->col = cur().col;
        // The bounds of the type decide how many items are read. For 1..3 a comma is required
        // after the first and second items only, then ')' must follow, so a list that is too short
        // or too long is reported.
        for (qint64 k = t->lo; k <= t->hi; ++k) {
            agg->items.push_back(parseInitializer(t->elem));
            if (k < t->hi && !expect(Tok::Comma))
                break;
        }
        expect(Tok::RParen);
        return agg;
    }
    if (t->kind == TypeKind::Record && cur().kind == Tok::LParen) {
        next();
        auto agg = std::make_unique<AggregateInitExpr>();
        agg->type = t;
        agg->line = cur().line;
        agg->col = cur().col;
        // Every field gets a null slot first, so items stays parallel to the type's fields. Fields
        // may then be given in any order, and one left out stays null.
        for (const Field &f : t->fields) {
            (void)f;
            agg->items.push_back(nullptr);
        }
        while (cur().kind == Tok::Ident) {
            const Token at = cur();
            const QString fname = cur().text;
            next();
            expect(Tok::Colon);
            int index = -1;
            for (size_t k = 0; k < t->fields.size(); ++k)
                if (t->fields[k].name.compare(fname, Qt::CaseInsensitive) == 0)
                    index = int(k);
            if (index < 0) {
                error(at, QStringLiteral("Unknown field '%1'").arg(fname));
                // The value is still parsed, against the error type, so that its tokens are
                // consumed and the next field can be read.
                parseInitializer(m_lib.errorType());
            } else {
                agg->items[size_t(index)] = parseInitializer(t->fields[size_t(index)].type);
            }
            // A semicolon after the last field is allowed: the loop condition then sees ')'
            // instead of an identifier and ends.
            if (!accept(Tok::Semi))
                break;
        }
        expect(Tok::RParen);
        return agg;
    }
    ExprPtr e = parseConstExpr();
    return coerce(std::move(e), t);
}

// Turns an initializer into an ordinary assignment and queues it by the current scope.
// parseRoutineBody picks up those of a routine and parseProgram the global ones. Inside a routine
// the assignment becomes part of the body, so typed constants and initialized variables are set
// again on each call.
void CompilerImpl::addInit(const Symbol &s, ExprPtr init, const Token &at)
{
    auto st = std::make_unique<AssignStmt>();
    st->line = at.line;
    st->col = at.col;
    st->target = variableExpr(s, at.line, at.col);
    st->kind = storeKindOf(s.type);
    st->value = std::move(init);
    if (m_scope->routine)
        m_routineInits[m_scope->routine].push_back(std::move(st));
    else
        m_globalInitStmts.push_back(std::move(st));
}

void CompilerImpl::parseTypeSection()
{
    next();
    while (cur().kind == Tok::Ident) {
        const Token at = cur();
        const QString name = cur().text;
        next();
        expect(Tok::Eq);
        // The name goes only to types newly built here. An alias such as T = Integer yields the
        // very same Type object as Integer. The symbol is declared afterwards, so a type can't
        // mention itself in its own definition.
        const Type *t = parseType(name);
        Symbol s;
        s.kind = Symbol::Kind::TypeName;
        s.name = name;
        s.type = t;
        declare(at, s);
        if (!expect(Tok::Semi))
            syncDeclaration();
    }
}

// Serves array indexes, set elements and plain subranges. A failure comes back as the error type,
// which callers test for in order to stay quiet, never as null.
const Type *CompilerImpl::parseOrdinalRange()
{
    // A named ordinal type or lo..hi.
    if (cur().kind == Tok::Ident) {
        // A symbol of the script hides a library type of the same name, because the library is
        // asked only when the lookup finds nothing. A symbol that is not a type leaves named null
        // and is read as the start of a lo..hi range.
        Symbol *s = lookup(cur().lower);
        const Type *named =
            (s && s->kind == Symbol::Kind::TypeName) ? s->type : (!s ? m_lib.type(cur().lower) : nullptr);
        if (named) {
            next();
            if (!named->isOrdinal() && named->kind != TypeKind::Error) {
                error(cur(), QStringLiteral("Ordinal type required"));
                return m_lib.errorType();
            }
            return named;
        }
    }
    const Token at = cur();
    ExprPtr lo = parseConstExprNoRange();
    if (!expect(Tok::DotDot))
        return m_lib.errorType();
    ExprPtr hi = parseConstExprNoRange();
    auto *l = dynamic_cast<LiteralExpr *>(lo.get());
    auto *h = dynamic_cast<LiteralExpr *>(hi.get());
    // A bound that is not a literal node has no value to read, so the range is given up as an
    // error type.
    if (!l || !h)
        return m_lib.errorType();
    // Both bounds must be of one ordinal type. Enumerations are compared by their root, so bounds
    // taken from subranges of the same enumeration match, and two integers pass even if their
    // types differ, say in size.
    if (!lo->type->isOrdinal()
        || !sameType(lo->type->enumRoot()->kind == TypeKind::Enum ? lo->type->enumRoot() : lo->type,
                     hi->type->enumRoot()->kind == TypeKind::Enum ? hi->type->enumRoot() : hi->type)) {
        if (!(lo->type->kind == TypeKind::Integer && hi->type->kind == TypeKind::Integer)) {
            error(at, QStringLiteral("Ordinal type required"));
            return m_lib.errorType();
        }
    }
    // Equal bounds are accepted: 5..5 is a range of one value.
    if (l->value.i > h->value.i) {
        error(at, QStringLiteral("Low bound exceeds high bound"));
        return m_lib.errorType();
    }
    Type *t = newType(lo->type->kind);
    t->lo = l->value.i;
    t->hi = h->value.i;
    if (lo->type->kind == TypeKind::Integer) {
        t->size = 4;
        t->isSigned = true;
        // Integer subranges take four bytes unless a bound lies outside int: 0..3000000000 exceeds
        // INT_MAX, 2147483647, and so takes eight.
        if (t->lo < INT_MIN || t->hi > INT_MAX)
            t->size = 8;
        t->name = lo->type->name;
    } else {
        // The base always points at the root enumeration, even when the bounds come from a
        // subrange of it, so there is no chain of bases to follow.
        t->base = lo->type->enumRoot()->kind == TypeKind::Enum ? lo->type->enumRoot() : nullptr;
        t->name = lo->type->name;
    }
    return t;
}

// Gives the real limits of a type used as an index. Enumerations, and subranges declared in the
// script, keep the bounds they carry; whole library integers have theirs worked out from size and
// sign, and a whole Char runs to 0xFFFF.
void CompilerImpl::ordinalBounds(const Type *t, qint64 &lo, qint64 &hi) const
{
    lo = t->lo;
    hi = t->hi;
    // Comparing the pointer, not just the name, is essential: parseOrdinalRange gives a subrange
    // such as 1..10 the name of its integer type, and it must not be widened to the full range of
    // that type.
    if (m_lib.type(t->name.toLower()) != t)
        return;
    if (t->kind == TypeKind::Integer) {
        // Eight bytes are handled apart because the shifts below would overflow qint64. An
        // unsigned eight-byte type stops at LLONG_MAX, the largest bound that can be stored.
        if (t->size == 8) {
            lo = t->isSigned ? LLONG_MIN : 0;
            hi = LLONG_MAX;
        } else {
            // Two bytes give -32768..32767 when signed and 0..65535 when unsigned.
            lo = t->isSigned ? -(qint64(1) << (t->size * 8 - 1)) : 0;
            hi = t->isSigned ? (qint64(1) << (t->size * 8 - 1)) - 1 : (qint64(1) << (t->size * 8)) - 1;
        }
    } else if (t->kind == TypeKind::Char) {
        hi = 0xFFFF;
    }
}

// Range bounds are read at the simple-expression level. Unlike parseConstExpr this does no
// bracket-to-set conversion, since a set can't be a bound.
ExprPtr CompilerImpl::parseConstExprNoRange()
{
    ExprPtr e = parseSimpleExpr();
    if (!e->constant && e->type->kind != TypeKind::Error) {
        errorAt(e.get(), QStringLiteral("Constant expression expected"));
        return errorExpr(cur());
    }
    return e;
}

// Chooses the parser by the first token. The name is the one being declared, and it matters only
// to enumeration, array, record and set types. Failures give the error type and never null, so
// callers may use the result at once.
const Type *CompilerImpl::parseType(const QString &name)
{
    // Types nest through recursion, as in array of array of ..., so each level is counted here
    // before going deeper.
    NestGuard guard(*this, Nest::Type);
    if (!guard.ok) {
        error(cur(), nestedTooDeeply());
        return m_lib.errorType();
    }
    switch (cur().kind) {
    // The word is consumed and has no effect on the type that follows.
    case Tok::Packed: next(); return parseType(name);
    case Tok::Ident: return parseNamedType();
    case Tok::LParen: return parseEnumType(name);
    case Tok::Array: return parseArrayType(name);
    case Tok::Record: return parseRecordType(name);
    case Tok::Set: return parseSetType(name);
    case Tok::Class:
    case Tok::Caret:
    case Tok::Procedure:
    case Tok::Function: return skipUnsupportedType();
    default:
        // A literal or a minus sign can begin a subrange, as in 1..10, 'a'..'z' or -5..5. On any
        // other token the error leaves it unread for the caller to recover from.
        if (cur().kind == Tok::IntLit || cur().kind == Tok::StrLit || cur().kind == Tok::Minus)
            return parseOrdinalRange();
        error(cur(), QStringLiteral("Type expected but %1 found").arg(Lexer::describe(cur())));
        return m_lib.errorType();
    }
}

// Resolves an identifier in a fixed order: script symbols, library types, host classes, and last a
// constant that begins a subrange. The library and the classes are tried only when no symbol has
// the name, so script declarations take precedence.
const Type *CompilerImpl::parseNamedType()
{
    Symbol *s = lookup(cur().lower);
    if (s && s->kind == Symbol::Kind::TypeName) {
        next();
        skipStringLength();
        return s->type;
    }
    if (!s) {
        if (const Type *t = m_lib.type(cur().lower)) {
            next();
            skipStringLength();
            return t;
        }
        if (const ScriptClass *c = findClass(cur().text)) {
            next();
            return classType(c);
        }
    }
    if (s && s->kind == Symbol::Kind::Constant)
        return parseOrdinalRange();
    if (!s && !m_lib.constant(cur().lower)) {
        error(cur(), QStringLiteral("Unknown type '%1'").arg(cur().text));
        next();
        return m_lib.errorType();
    }
    // A symbol that is neither a type nor a constant, such as a variable, also ends up here;
    // reading it as a range bound then reports that a constant is expected.
    return parseOrdinalRange();
}

// Ordinals follow position, and each name is declared as a constant in the surrounding scope.
// (Red, Green, Blue) gives 0, 1 and 2, with lo 0 and hi 2.
const Type *CompilerImpl::parseEnumType(const QString &name)
{
    next();
    Type *t = newType(TypeKind::Enum, name);
    t->size = 1;
    std::vector<std::pair<Token, QString>> names;
    do {
        const Token nt = cur();
        const QString n = expectIdent();
        if (n.isEmpty())
            break;
        if (accept(Tok::Eq)) {
            error(nt, QStringLiteral("Enumerations with explicit values are not supported"));
            // The explicit value is parsed only to get past it; the element keeps its positional
            // ordinal.
            parseConstExpr();
        }
        names.emplace_back(nt, n);
    } while (accept(Tok::Comma));
    expect(Tok::RParen);
    for (size_t k = 0; k < names.size(); ++k) {
        t->enumNames << names[k].second;
        Symbol s;
        s.kind = Symbol::Kind::Constant;
        s.name = names[k].second;
        s.type = t;
        s.value = Value::ofInt(qint64(k));
        declare(names[k].first, s);
    }
    t->lo = 0;
    t->hi = qint64(names.size()) - 1;
    return t;
}

// Handles the three forms: array[...] goes on to parseStaticArrayType, 'array of const' yields the
// library's shared type, and 'array of T' makes a new dynamic array type. 'array of const' is
// accepted here in any position, so parseVarSection has to refuse it for variables.
const Type *CompilerImpl::parseArrayType(const QString &name)
{
    const Token at = cur();
    next();
    if (accept(Tok::LBrack))
        return parseStaticArrayType(at, name);
    expect(Tok::Of);
    if (cur().kind == Tok::Const) {
        next();
        return m_lib.constArrayType();
    }
    const Type *elem = parseType();
    Type *a = newType(TypeKind::DynArray, name);
    a->elem = elem;
    return a;
}

const Type *CompilerImpl::parseStaticArrayType(const Token &at, const QString &name)
{
    std::vector<const Type *> ranges;
    do {
        ranges.push_back(parseOrdinalRange());
    } while (accept(Tok::Comma));
    expect(Tok::RBrack);
    expect(Tok::Of);
    const Type *elem = parseType();
    // array[a, b] of T is array[a] of array[b] of T: built from the last
    // index inwards, the outermost array taking the declared name.
    bool tooLarge = false;
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        const Type *r = *it;
        // The bad range has already been reported, so its error type becomes the type of the whole
        // array.
        if (r->kind == TypeKind::Error)
            return r;
        // For array[0..1, 1..3] of Byte, the first pass makes an unnamed 1..3 array of Byte, and
        // the second, where it + 1 equals rend(), makes the named 0..1 array over it.
        Type *a = newType(TypeKind::Array, it + 1 == ranges.rend() ? name : QString());
        a->indexType = r;
        // A whole type used as an index, such as Byte, gets its full 0..255 here. The span is then
        // computed unsigned, because hi - lo of a 64-bit index can overflow qint64. It is the
        // element count less one, hence >= in the test.
        ordinalBounds(r, a->lo, a->hi);
        // One array holds at most kMaxArrayLength elements; what
        // its elements take is bounded at run time.
        if (quint64(a->hi) - quint64(a->lo) >= quint64(kMaxArrayLength)) {
            if (!tooLarge)
                error(at, QStringLiteral("Data type too large"));
            // The remaining indexes are still visited, but the message is given once, and the flag
            // turns the final result into an error type.
            tooLarge = true;
            continue;
        }
        a->elem = elem;
        elem = a;
    }
    return tooLarge ? m_lib.errorType() : elem;
}

const Type *CompilerImpl::parseRecordType(const QString &name)
{
    next();
    Type *t = newType(TypeKind::Record, name);
    while (cur().kind == Tok::Ident) {
        std::vector<std::pair<Token, QString>> names;
        do {
            const Token nt = cur();
            const QString n = expectIdent();
            if (!n.isEmpty())
                names.emplace_back(nt, n);
        } while (accept(Tok::Comma));
        expect(Tok::Colon);
        const Type *ft = parseType();
        // Each field is added before the next name is checked, so a repeat inside one group, as in
        // a, A: Integer, is caught as well as one from an earlier group. The comparison ignores
        // case.
        for (auto &n : names) {
            for (const Field &f : t->fields)
                if (f.name.compare(n.second, Qt::CaseInsensitive) == 0)
                    error(n.first, QStringLiteral("Duplicate identifier '%1'").arg(n.second));
            t->fields.push_back({n.second, ft});
        }
        // The semicolon before 'end' is optional: without it the loop stops here, with it the loop
        // condition does.
        if (!accept(Tok::Semi))
            break;
    }
    if (cur().kind == Tok::Case) {
        // One message: the variant part is passed over to the record's own
        // end (a nested record's end closes its own variant part too), and
        // the type is an error type, so that what uses it says nothing more.
        error(cur(), QStringLiteral("Variant records are not supported"));
        int records = 0;
        while (cur().kind != Tok::Eof && !(cur().kind == Tok::End && records == 0)) {
            if (cur().kind == Tok::Record)
                ++records;
            else if (cur().kind == Tok::End)
                --records;
            next();
        }
        accept(Tok::End);
        return m_lib.errorType();
    }
    expect(Tok::End);
    return t;
}

const Type *CompilerImpl::parseSetType(const QString &name)
{
    const Token at = cur();
    next();
    expect(Tok::Of);
    const Type *elem = parseOrdinalRange();
    if (elem->kind == TypeKind::Error)
        return elem;
    const qint64 lo = elem->kind == TypeKind::Integer && elem->lo == 0 && elem->hi == 0 ? 0 : elem->lo;
    const qint64 hi = elem->kind == TypeKind::Char && elem->hi == 0 ? 255 : elem->hi;
    if (elem->kind == TypeKind::Integer && elem->lo == 0 && elem->hi == 0 && elem->size != 1) {
        error(at, QStringLiteral("Sets may have at most 256 elements"));
        return m_lib.errorType();
    }
    // The limit is on the ordinal values and not on how many there are: 250..260 holds only eleven
    // values but is refused because 260 is above 255.
    if (lo < 0 || hi > 255) {
        error(at, QStringLiteral("Sets may have at most 256 elements"));
        return m_lib.errorType();
    }
    Type *t = newType(TypeKind::Set, name);
    t->elem = elem;
    return t;
}

// Reports the construct once, skips over it and returns the error type, so that declarations using
// it can still be read. For a procedural type the closing semicolon is left unread, because the
// section parser expects it.
const Type *CompilerImpl::skipUnsupportedType()
{
    switch (cur().kind) {
    case Tok::Class:
        error(cur(), QStringLiteral("Class declarations are not supported in scripts"));
        while (cur().kind != Tok::End && cur().kind != Tok::Eof)
            next();
        accept(Tok::End);
        break;
    case Tok::Caret:
        error(cur(), QStringLiteral("Pointer types are not supported in scripts"));
        next();
        if (cur().kind == Tok::Ident)
            next();
        break;
    default: // procedure or function
        error(cur(), QStringLiteral("Procedural types are not supported in scripts"));
        while (cur().kind != Tok::Semi && cur().kind != Tok::Eof)
            next();
        break;
    }
    return m_lib.errorType();
}

// Passes over a length such as the [20] in string[20]; the length is dropped, so the type is the
// same as without it. All three tokens are checked ahead before one is consumed, so any other
// bracket is left untouched.
void CompilerImpl::skipStringLength()
{
    if (cur().kind == Tok::LBrack && peek().kind == Tok::IntLit && peek(2).kind == Tok::RBrack) {
        next();
        next();
        next();
    }
}

void CompilerImpl::parseVarSection()
{
    next();
    while (cur().kind == Tok::Ident) {
        std::vector<std::pair<Token, QString>> names;
        do {
            const Token at = cur();
            const QString n = expectIdent();
            if (!n.isEmpty())
                names.emplace_back(at, n);
        } while (accept(Tok::Comma));
        // Without a colon there is no type to declare the names with, so the group is dropped and
        // reading resumes where syncDeclaration stops.
        if (!expect(Tok::Colon)) {
            syncDeclaration();
            continue;
        }
        const Type *t = parseType();
        ExprPtr init;
        if (accept(Tok::Eq)) {
            if (names.size() != 1)
                error(cur(), QStringLiteral("Only one variable can be initialized"));
            // Parsed even after the message about several names, so that its tokens are consumed.
            init = parseInitializer(t);
        }
        for (auto &n : names) {
            if (t->kind == TypeKind::ConstArray) {
                error(n.first, QStringLiteral("'array of const' is allowed only for parameters"));
                continue;
            }
            Symbol *s = declareVariable(n.first, n.second, t);
            if (s && init) {
                // The expression has a single owner and is moved into the assignment, so it can
                // initialize one variable at most.
                addInit(*s, std::move(init), n.first);
                init.reset();
            }
        }
        if (!expect(Tok::Semi))
            syncDeclaration();
    }
}

// Reads the heading and directives, declares the routine, then parses its body unless it is a
// forward declaration. Routines nest by recursion: the body's own declarations lead back here.
void CompilerImpl::parseRoutine()
{
    NestGuard guard(*this, Nest::Routine);
    if (!guard.ok) {
        // Nothing after this point can be read in its place.
        error(cur(), nestedTooDeeply());
        while (cur().kind != Tok::Eof)
            next();
        return;
    }
    RoutineHeading h;
    if (!parseRoutineHeading(h)) {
        syncDeclaration();
        return;
    }
    // The directives must be read before the routine is declared, because declareRoutine needs to
    // know whether this is another forward heading or the body of an earlier one.
    h.forward = parseRoutineDirectives();
    Routine *r = declareRoutine(h);
    if (h.forward)
        return;
    // Set before the body is parsed. From here on existingForward no longer matches this routine,
    // and parseProgram won't report it as unsatisfied.
    r->defined = true;
    parseRoutineBody(*r, h);
}

// Only collects the heading into h and declares nothing. It returns false only when the name is
// missing; other errors are reported and the heading is still used.
bool CompilerImpl::parseRoutineHeading(RoutineHeading &h)
{
    const bool isFunction = cur().kind == Tok::Function;
    next();
    h.at = cur();
    h.name = expectIdent();
    if (h.name.isEmpty())
        return false;
    if (accept(Tok::LParen)) {
        // Empty parentheses count as a parameter list, so Foo() is compared with its forward
        // declaration while a bare Foo is not.
        h.hadParams = true;
        if (cur().kind != Tok::RParen) {
            do {
                parseParameterGroup(h);
            } while (accept(Tok::Semi));
        }
        expect(Tok::RParen);
    }
    if (isFunction) {
        // The result type may be left out only where a forward declaration is waiting for its
        // body; h.result then stays unset and the type given earlier applies.
        if (accept(Tok::Colon))
            h.result = parseType();
        else if (!existingForward(h.name))
            error(cur(), QStringLiteral("':' expected but %1 found").arg(Lexer::describe(cur())));
    }
    expect(Tok::Semi);
    return true;
}

void CompilerImpl::parseParameterGroup(RoutineHeading &h)
{
    bool byRef = false, isConst = false, isOut = false;
    if (accept(Tok::Var))
        byRef = true;
    else if (accept(Tok::Const))
        isConst = true;
    else if (isIdent("out") && peek().kind == Tok::Ident) {
        // 'out' is an ordinary identifier and acts as a modifier only when another identifier
        // follows. In (out: Integer) it is the name of the parameter.
        next();
        byRef = true;
        isOut = true;
    }
    std::vector<std::pair<Token, QString>> names;
    do {
        const Token pt = cur();
        const QString n = expectIdent();
        if (!n.isEmpty())
            names.emplace_back(pt, n);
    } while (accept(Tok::Comma));
    const Type *t = m_lib.errorType();
    if (expect(Tok::Colon))
        t = parseParameterType();
    else if (byRef)
        error(cur(), QStringLiteral("Untyped parameters are not supported"));
    if (accept(Tok::Eq)) {
        error(cur(), QStringLiteral("Default parameter values are not supported in scripts"));
        parseConstExpr();
    }
    for (auto &n : names) {
        // An out parameter is passed by reference like a var one; isOut is kept only for managed
        // types, and declareRoutine derives emptiesOut from it.
        h.params.push_back({n.second, t, byRef, isConst, isOut && isManaged(t)});
        // Kept parallel to params, so that each parameter can later be declared at its own source
        // position.
        h.paramTokens.push_back(n.first);
    }
}

// In a parameter, 'array of T' means an open array, marked by openArray to set it apart from the
// dynamic array parseArrayType would build. Looking ahead for 'of' leaves array[...] to parseType.
const Type *CompilerImpl::parseParameterType()
{
    if (cur().kind != Tok::Array || peek().kind != Tok::Of)
        return parseType();
    next();
    next();
    if (accept(Tok::Const))
        return m_lib.constArrayType();
    Type *a = newType(TypeKind::DynArray);
    a->openArray = true;
    a->elem = parseType();
    a->name = QStringLiteral("array of ") + typeName(a->elem);
    return a;
}

// Directives arrive as plain identifiers, each followed by a semicolon. Only 'forward' has an
// effect; the others in the list are accepted and ignored, and the first unlisted word ends the
// loop unread.
bool CompilerImpl::parseRoutineDirectives()
{
    bool forward = false;
    while (cur().kind == Tok::Ident) {
        const QString d = cur().lower;
        if (d == QLatin1String("forward")) {
            forward = true;
        } else if (d != QLatin1String("overload") && d != QLatin1String("stdcall") && d != QLatin1String("register")
                   && d != QLatin1String("cdecl") && d != QLatin1String("inline") && d != QLatin1String("pascal")) {
            break;
        }
        next();
        expect(Tok::Semi);
    }
    return forward;
}

// Returns the Routine that the body will fill. When a forward declaration is pending in this scope
// its object is reused, so the symbol declared for it already leads to the finished routine;
// otherwise a new routine and symbol are made.
Routine *CompilerImpl::declareRoutine(const RoutineHeading &h)
{
    if (Routine *fwd = existingForward(h.name)) {
        if (h.hadParams && !sameSignature(*fwd, h.params, h.result))
            error(h.at, QStringLiteral("Declaration of '%1' differs from previous declaration").arg(h.name));
        if (h.forward)
            error(h.at, QStringLiteral("Duplicate identifier '%1'").arg(h.name));
        return fwd;
    }
    auto owned = std::make_unique<Routine>();
    Routine *r = owned.get();
    r->name = h.name;
    r->line = h.at.line;
    r->col = h.at.col;
    r->params = h.params;
    r->emptiesOut = std::any_of(h.params.begin(), h.params.end(), [](const ParamInfo &p) { return p.isOut; });
    r->result = h.result;
    // A routine's level is one above the scope that declares it, while its symbol keeps the level
    // of that scope.
    r->level = m_scope->level + 1;
    r->forward = h.forward;
    r->onFrameChain = r->level > 1;
    // The stack holds the routines whose bodies are being parsed, so its top is the direct
    // encloser. With Inner declared inside Outer, both end up on the frame chain: Inner by its
    // level, Outer through this line.
    if (!m_routineStack.empty())
        m_routineStack.back()->onFrameChain = true;
    // The program takes ownership here. Only the owning pointer moves, so r stays valid for the
    // symbol and the caller.
    m_prog->routines.push_back(std::move(owned));
    Symbol s;
    s.kind = Symbol::Kind::Routine;
    s.name = h.name;
    s.routine = r;
    s.level = m_scope->level;
    declare(h.at, s);
    return r;
}

// Parses locals and statements in a scope of their own. That scope lives on this function's stack,
// so m_scope must be set back to the outer one before returning, or it would point at a dead
// object.
void CompilerImpl::parseRoutineBody(Routine &r, const RoutineHeading &h)
{
    Scope inner;
    inner.parent = m_scope;
    inner.level = r.level;
    inner.routine = &r;
    Scope *outer = m_scope;
    m_scope = &inner;
    declareParametersAndResult(r, h);
    m_routineStack.push_back(&r);
    const int savedLoops = m_loopDepth;
    m_loopDepth = 0;
    parseDeclarations();
    auto body = std::make_unique<BlockStmt>();
    body->line = cur().line;
    body->col = cur().col;
    // parseDeclarations has just queued these through addInit; placed ahead of the parsed
    // statements, they run first on every call.
    for (auto &st : m_routineInits[&r])
        body->stmts.push_back(std::move(st));
    m_routineInits.erase(&r);
    if (expect(Tok::Begin)) {
        parseStatementList(body->stmts, {Tok::End});
        expect(Tok::End);
    }
    expect(Tok::Semi);
    m_loopDepth = savedLoops;
    m_routineStack.pop_back();
    m_scope = outer;
    // Has to follow the parsing, because it depends on what was recorded about the locals and
    // their initialization.
    markScalarFrame(r);
    // A body of one statement runs that statement: one step less per call.
    if (body->stmts.size() == 1)
        r.body = std::move(body->stmts.front());
    else
        r.body = std::move(body);
}

// Parameters take the first frame slots in order and the result the next one: for f(a, b):
// Integer, a is 0, b is 1, Result is 2, and frameSize becomes 3.
void CompilerImpl::declareParametersAndResult(Routine &r, const RoutineHeading &h)
{
    r.frameSize = 0;
    for (size_t k = 0; k < r.params.size(); ++k) {
        Symbol s;
        s.kind = Symbol::Kind::Variable;
        s.name = r.params[k].name;
        s.type = r.params[k].type;
        s.level = r.level;
        s.slot = r.frameSize++;
        s.byRef = r.params[k].byRef;
        s.isConst = r.params[k].isConst;
        // A body of a forward declaration written without its parameter
        // list declares them at the routine's name.
        declare(k < h.paramTokens.size() ? h.paramTokens[k] : h.at, s);
    }
    if (r.result) {
        r.resultSlot = r.frameSize++;
        Symbol s;
        s.kind = Symbol::Kind::Variable;
        s.name = QStringLiteral("Result");
        s.type = r.result;
        s.level = r.level;
        s.slot = r.resultSlot;
        // A result type that needs initializing is listed in inits, which also stops
        // markScalarFrame from marking the routine.
        if (needsInit(r.result))
            r.inits.emplace_back(s.slot, r.result);
        m_scope->symbols.insert(QStringLiteral("result"), s);
    }
}

// Marks a routine whose frame holds only scalars: no non-scalar locals, nothing to initialize,
// scalar parameters passed by value, and a scalar result or none. floatParams is complete only
// when scalarFrame ends up true, since an early return can leave it partly filled.
void CompilerImpl::markScalarFrame(Routine &r)
{
    r.scalarFrame = false;
    r.floatParams = 0;
    // The limit of 64 comes from floatParams, which has one bit for each parameter in a quint64; a
    // shift by 64 or more would be undefined.
    if (r.nonScalarLocal || !r.inits.empty() || r.params.size() > 64 || (r.result && !r.result->isScalar()))
        return;
    for (size_t k = 0; k < r.params.size(); ++k) {
        const ParamInfo &p = r.params[k];
        if (p.byRef || !p.type->isScalar())
            return;
        if (p.type->kind == TypeKind::Float)
            r.floatParams |= quint64(1) << k;
    }
    r.scalarFrame = true;
}

// Finds a forward declaration still waiting for its body. Only the current scope is searched, not
// its parents, so a nested routine that shares its name with an outer forward is a new routine.
// Symbols are keyed by lower-case name.
Routine *CompilerImpl::existingForward(const QString &name)
{
    auto it = m_scope->symbols.find(name.toLower());
    if (it != m_scope->symbols.end() && it->kind == Symbol::Kind::Routine && it->routine->forward
        && !it->routine->defined)
        return it->routine;
    return nullptr;
}

bool CompilerImpl::sameSignature(const Routine &r, const std::vector<ParamInfo> &params, const Type *result) const
{
    if (r.params.size() != params.size())
        return false;
    for (size_t k = 0; k < params.size(); ++k)
        if (!sameType(r.params[k].type, params[k].type) || r.params[k].byRef != params[k].byRef)
            return false;
    // Result types are compared only when both are present, so a function body that leaves out its
    // result type still matches its forward declaration.
    if (result && r.result && !sameType(result, r.result))
        return false;
    return true;
}

} // namespace script::compiling
