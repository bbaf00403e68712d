// The compiler: tokens and messages, types, scopes, and the entry point.
#include "platform/script/compilerimpl.h"

#include "platform/script/exceptionobject.h"

namespace script::compiling {

// The names are in lower case, so callers must lower an identifier before looking it up. Exit,
// Break and Continue are in the set because they are treated as names here, not as keyword tokens.
const QSet<QString> &intrinsicNames()
{
    static const QSet<QString> names = {
        QStringLiteral("write"),   QStringLiteral("writeln"), QStringLiteral("length"),   QStringLiteral("setlength"),
        QStringLiteral("high"),    QStringLiteral("low"),     QStringLiteral("ord"),      QStringLiteral("chr"),
        QStringLiteral("succ"),    QStringLiteral("pred"),    QStringLiteral("inc"),      QStringLiteral("dec"),
        QStringLiteral("include"), QStringLiteral("exclude"), QStringLiteral("assigned"), QStringLiteral("freeandnil"),
        QStringLiteral("exit"),    QStringLiteral("break"),   QStringLiteral("continue"),
    };
    return names;
}

// Gives a type's name for messages. A declared name wins; an unnamed type gets a word for its
// kind, and a null type gives "?" so that callers need no test of their own.
QString typeName(const Type *t)
{
    if (!t)
        return QStringLiteral("?");
    if (!t->name.isEmpty())
        return t->name;
    switch (t->kind) {
    case TypeKind::Set: return QStringLiteral("Set");
    case TypeKind::Array:
    case TypeKind::DynArray: return QStringLiteral("Array");
    case TypeKind::Record: return QStringLiteral("Record");
    case TypeKind::Enum: return QStringLiteral("Enumeration");
    case TypeKind::Nil: return QStringLiteral("Pointer");
    default: return QStringLiteral("?");
    }
}

// Parsing goes on after errors to collect several messages, so the message list, not a return
// value, decides whether there is a program. The global scope lives on this function's stack:
// m_scope must not be used once run has returned.
std::unique_ptr<Program> CompilerImpl::run()
{
    Scope global;
    m_scope = &global;
    // Done before parsing, so that the source can refer to the host's variables and they take the
    // first global slots, in the order of the registry.
    declareHostVariables();
    parseProgram();
    if (!m_messages.isEmpty())
        return nullptr;
    return std::move(m_prog);
}

// The position never passes the last token, so cur() stays valid however often this is called.
// Loops must test for Eof themselves, since at the end next() no longer moves.
void CompilerImpl::next()
{
    if (m_pos + 1 < m_toks.size())
        ++m_pos;
}

bool CompilerImpl::accept(Tok k)
{
    if (cur().kind != k)
        return false;
    next();
    return true;
}

void CompilerImpl::error(int line, int col, const QString &msg)
{
    // Several parse levels may complain about the same token; only the first complaint is kept.
    // The comparison is with the last reported position alone.
    if (line == m_lastErrLine && col == m_lastErrCol)
        return;
    m_lastErrLine = line;
    m_lastErrCol = col;
    // The list stops growing at 100 messages, while parsing goes on.
    if (m_messages.size() >= 100)
        return;
    // The message is filled in last, so a percent sign followed by a digit in it is not taken for
    // a placeholder.
    m_messages << QStringLiteral("[Error] (%1:%2): %3").arg(line).arg(col).arg(msg);
}

QString CompilerImpl::nestedTooDeeply() const
{
    // Parentheses count twice (an expression and a factor); on a tie the
    // enclosing kind is named.
    size_t most = 0;
    // The strict comparison keeps the lower index on a tie: counts of 5, 9, 9 and 2 choose index
    // 1. The order of the Nest enumerators therefore decides which kind is named.
    for (size_t k = 1; k < m_nestLevels.size(); ++k)
        if (m_nestLevels[k] > m_nestLevels[most])
            most = k;
    switch (Nest(most)) {
    case Nest::Routine: return QStringLiteral("Routines nested too deeply");
    case Nest::Statement: return QStringLiteral("Statements nested too deeply");
    case Nest::Type: return QStringLiteral("Type declaration nested too deeply");
    default: return QStringLiteral("Expression nested too deeply");
    }
}

bool CompilerImpl::expect(Tok k)
{
    // An invalid token carries its error message as its text. It is reported and skipped, and the
    // wanted token is then looked for behind it, so a stray character before a semicolon costs one
    // message.
    if (cur().kind == Tok::Invalid) {
        error(cur(), cur().text);
        next();
    }
    if (accept(k))
        return true;
    // The unexpected token is not consumed; the caller decides whether to go on or to call one of
    // the sync functions.
    error(cur(), QStringLiteral("%1 expected but %2 found").arg(Lexer::describe(k), Lexer::describe(cur())));
    return false;
}

// An empty string means failure, which has been reported already. Unlike expect, this leaves an
// invalid token in place.
QString CompilerImpl::expectIdent()
{
    if (cur().kind == Tok::Ident) {
        QString s = cur().text;
        next();
        return s;
    }
    if (cur().kind == Tok::Invalid)
        error(cur(), cur().text);
    else
        error(cur(), QStringLiteral("Identifier expected but %1 found").arg(Lexer::describe(cur())));
    return QString();
}

// Skips to a token where the enclosing statement list can go on, and does not consume it. Depth
// counts blocks opened while skipping, so their semicolons do not stop the search: in ") begin a;
// end; b" the begin raises it to 1, the end lowers it to 0, and the semicolon after end is the
// stop.
void CompilerImpl::syncStatement()
{
    int depth = 0;
    while (cur().kind != Tok::Eof) {
        switch (cur().kind) {
        case Tok::Begin:
        case Tok::Try:
        case Tok::Case:
        case Tok::Record:
        case Tok::Repeat: ++depth; break;
        case Tok::End:
        case Tok::Until:
            // An end or until at depth 0 closes a block opened before the error, so it is left for
            // the parser of that block.
            if (depth == 0)
                return;
            --depth;
            break;
        case Tok::Semi:
            if (depth == 0)
                return;
            break;
        case Tok::Else:
        case Tok::Except:
        case Tok::Finally:
            if (depth == 0)
                return;
            break;
        case Tok::Procedure:
        case Tok::Function:
            if (depth == 0)
                return;
            break;
        default: break;
        }
        next();
    }
}

// Stops at a semicolon, which is consumed, or at a keyword that starts the next section or
// routine, which is left for the caller to parse.
void CompilerImpl::syncDeclaration()
{
    while (cur().kind != Tok::Eof && cur().kind != Tok::Semi && cur().kind != Tok::Begin && cur().kind != Tok::Var
           && cur().kind != Tok::Const && cur().kind != Tok::Type && cur().kind != Tok::Procedure
           && cur().kind != Tok::Function)
        next();
    accept(Tok::Semi);
}

Type *CompilerImpl::newType(TypeKind k, const QString &name)
{
    auto t = std::make_unique<Type>();
    t->kind = k;
    t->name = name;
    Type *p = t.get();
    // The program owns its types. Growing the vector moves only the unique_ptrs, so the raw
    // pointers kept in expressions and symbols stay valid as long as the program does.
    m_prog->types.push_back(std::move(t));
    return p;
}

const Type *CompilerImpl::classType(const ScriptClass *cls)
{
    auto it = m_classTypes.find(cls);
    if (it != m_classTypes.end())
        return it.value();
    Type *t = newType(TypeKind::Class, cls->name());
    t->cls = cls;
    t->size = 8;
    m_classTypes.insert(cls, t);
    return t;
}

// sameType has no case for class references and tells them apart by pointer only. The cache, which
// gives one Type per class, is what makes two mentions of the same class compatible.
const Type *CompilerImpl::classRefType(const ScriptClass *cls)
{
    auto it = m_classRefTypes.find(cls);
    if (it != m_classRefTypes.end())
        return it.value();
    Type *t = newType(TypeKind::ClassRef, QStringLiteral("class of ") + cls->name());
    t->cls = cls;
    m_classRefTypes.insert(cls, t);
    return t;
}

const ScriptClass *CompilerImpl::findClass(const QString &name) const
{
    // Host classes are searched first, so one of them hides a library class of the same name.
    for (const ScriptClass *c : m_host.classes)
        if (c->name().compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return m_lib.findClass(name);
}

// Searches the scopes from the inside out, then the library's types, then the classes; null means
// unknown. Symbols that are no types are passed over, so a variable that shares a type's name does
// not hide the type here, as it would in lookup.
const Type *CompilerImpl::typeByName(const QString &name)
{
    const QString lower = name.toLower();
    for (Scope *s = m_scope; s; s = s->parent) {
        auto it = s->symbols.constFind(lower);
        if (it != s->symbols.constEnd() && it->kind == Symbol::Kind::TypeName)
            return it->type;
    }
    if (const Type *t = m_lib.type(lower))
        return t;
    if (const ScriptClass *c = findClass(name))
        return classType(c);
    return nullptr;
}

// Both types must be non-null. Records and static arrays have no case of their own, so they match
// only as the very same Type object, however alike their members are.
bool CompilerImpl::sameType(const Type *a, const Type *b) const
{
    if (a == b)
        return true;
    if (a->kind != b->kind)
        return false;
    switch (a->kind) {
    case TypeKind::Integer: return a->size == b->size && a->isSigned == b->isSigned;
    case TypeKind::Float:
    case TypeKind::Boolean:
    case TypeKind::Char:
    case TypeKind::String: return true;
    case TypeKind::Enum: return a->enumRoot() == b->enumRoot();
    case TypeKind::Class: return a->cls == b->cls;
    case TypeKind::DynArray: return a->openArray == b->openArray && sameType(a->elem, b->elem);
    // A set without an element type comes from empty brackets and matches every set.
    case TypeKind::Set: return !a->elem || !b->elem || a->elem->kind == b->elem->kind;
    default: return false;
    }
}

bool CompilerImpl::assignable(const Type *from, const Type *to, const Expr *e) const
{
    // A faulty expression has been reported already, so it fits everywhere and causes no further
    // messages.
    if (from->kind == TypeKind::Error || to->kind == TypeKind::Error)
        return true;
    if (sameType(from, to))
        return true;
    switch (to->kind) {
    case TypeKind::Integer: return from->kind == TypeKind::Integer;
    case TypeKind::Float: return from->kind == TypeKind::Integer || from->kind == TypeKind::Float;
    case TypeKind::String: return from->kind == TypeKind::Char || from->kind == TypeKind::String;
    case TypeKind::Char:
        // A string fits a Char only as a literal of length 1: 'a' does, 'ab' and string variables
        // do not. Without e the question is answered by type alone. The conversion in coerce
        // relies on this test when it casts to LiteralExpr.
        return from->kind == TypeKind::Char
            || (e && e->constant && from->kind == TypeKind::String && dynamic_cast<const LiteralExpr *>(e)
                && static_cast<const LiteralExpr *>(e)->value.s.size() == 1);
    case TypeKind::Class:
        return from->kind == TypeKind::Nil || (from->kind == TypeKind::Class && from->cls->inherits(to->cls));
    case TypeKind::DynArray: return from->kind == TypeKind::Nil;
    case TypeKind::Set:
        return from->kind == TypeKind::Set
            && (!from->elem || !to->elem || from->elem->enumRoot()->kind == to->elem->enumRoot()->kind);
    case TypeKind::ConstArray: return from->kind == TypeKind::Set; // bracket list
    default: return false;
    }
}

// Replaces a constant expression by a literal of its value at the same source position. The run
// context has no variables, so the constant flag may be set only where evaluation needs none.
ExprPtr CompilerImpl::fold(ExprPtr e)
{
    if (!e->constant || dynamic_cast<LiteralExpr *>(e.get()) || e->type->kind == TypeKind::Error)
        return e;
    RunContext rc;
    // Declared outside the try block because the handlers below look the raised exception object
    // up in it.
    ObjectTable objects;
    rc.objects = &objects;
    try {
        Value v;
        switch (e->type->kind) {
        case TypeKind::Float: v.d = e->evalFloat(rc); break;
        case TypeKind::String: v.s = e->evalStr(rc); break;
        case TypeKind::Set: v = e->eval(rc); break;
        // Integers, booleans, characters and enumerations all keep their ordinal in i.
        default: v.i = e->evalInt(rc); break;
        }
        auto lit = std::make_unique<LiteralExpr>(v, e->type);
        lit->line = e->line;
        lit->col = e->col;
        return lit;
    } catch (const ScriptException &ex) {
        errorAt(e.get(), exceptionText(objects, ex.handle));
        // Clearing the flag keeps enclosing expressions from evaluating the faulty part again.
        e->constant = false;
        return e;
    } catch (const ScriptAbort &a) {
        errorAt(e.get(), a.message);
        e->constant = false;
        return e;
    }
}

ExprPtr CompilerImpl::convertBracketToSet(ExprPtr e)
{
    auto *b = dynamic_cast<BracketExpr *>(e.get());
    if (!b)
        return e;
    auto s = std::make_unique<SetCtorExpr>();
    s->line = b->line;
    s->col = b->col;
    const Type *elem = nullptr;
    bool constant = true;
    for (auto &it : b->items) {
        // Both bounds of a range pass the same checks; a single item has a null hi. In [1, 3..5]
        // that makes three bounds for two items.
        for (ExprPtr *p : {&it.lo, &it.hi}) {
            if (!*p)
                continue;
            // Every item counts for the constant flag, a faulty one too:
            // folding evaluates the whole set without any variables.
            constant = constant && (*p)->constant;
            const Type *t = (*p)->type;
            if (t->kind == TypeKind::Error) {
                // The error type as element type silences the mismatch check for the items that
                // follow.
                elem = t;
                constant = false;
                continue;
            }
            if (!t->isOrdinal()) {
                errorAt(p->get(), QStringLiteral("Ordinal type required"));
                constant = false;
                continue;
            }
            // The first item sets the element type and later ones must be of the same root kind,
            // so [1, 'a'] is reported.
            if (!elem)
                elem = t;
            else if (elem->kind != TypeKind::Error && elem->enumRoot()->kind != t->enumRoot()->kind)
                errorAt(p->get(), QStringLiteral("Incompatible types: '%1' and '%2'").arg(typeName(elem), typeName(t)));
        }
        s->items.push_back(std::move(it));
    }
    Type *st = newType(TypeKind::Set, QStringLiteral("Set"));
    st->elem = elem;
    s->type = st;
    s->constant = constant;
    return fold(std::move(s));
}

ExprPtr CompilerImpl::convertBracketToConstArray(ExprPtr e)
{
    // The caller must have made sure that e is a bracket list, as b is used without a test. Items
    // keep their own types instead of being brought to a common one.
    auto *b = dynamic_cast<BracketExpr *>(e.get());
    auto out = std::make_unique<ConstArrayExpr>();
    out->type = m_lib.constArrayType();
    out->line = e->line;
    out->col = e->col;
    for (auto &it : b->items) {
        if (it.hi)
            errorAt(it.hi.get(), QStringLiteral("Ranges are not allowed in an argument list"));
        ExprPtr item = std::move(it.lo);
        // Brackets inside the list are sets of their own, as in [1, [2, 3]].
        if (item->type->kind == TypeKind::Set)
            item = convertBracketToSet(std::move(item));
        out->items.push_back(std::move(item));
    }
    return out;
}

// Only asks: nothing is reported or converted. List items need to be assignable, but an existing
// array must have exactly the element type: [1, 2] fits an array of floats, an array of integers
// does not, since its elements are not converted one by one.
bool CompilerImpl::fitsOpenArray(const Expr *e, const Type *to, bool byRef) const
{
    const Type *from = e->type;
    if (const auto *b = dynamic_cast<const BracketExpr *>(e)) {
        if (byRef)
            return false;
        for (const auto &it : b->items)
            if (it.hi || !assignable(it.lo->type, to->elem, it.lo.get()))
                return false;
        return true;
    }
    if (from->kind == TypeKind::Array || from->kind == TypeKind::DynArray)
        return sameType(from->elem, to->elem);
    return from->kind == TypeKind::Nil && !byRef;
}

ExprPtr CompilerImpl::openArrayArg(ExprPtr e, const Type *to, bool copy)
{
    if (e->type->kind == TypeKind::Error)
        return e;
    // Saved now because e is moved from further down.
    const int line = e->line, col = e->col;
    if (auto *b = dynamic_cast<BracketExpr *>(e.get())) {
        auto out = std::make_unique<ArrayCtorExpr>();
        out->type = to;
        out->line = line;
        out->col = col;
        for (auto &it : b->items) {
            if (it.hi) {
                errorAt(it.hi.get(), QStringLiteral("Ranges are not allowed in an argument list"));
                return std::make_unique<ErrorExpr>(m_lib.errorType());
            }
            ExprPtr item = coerce(std::move(it.lo), to->elem);
            if (item->type->kind == TypeKind::Error)
                return item;
            out->items.push_back(std::move(item));
        }
        return out;
    }
    if (!fitsOpenArray(e.get(), to, false)) {
        errorAt(e.get(), QStringLiteral("Incompatible types: '%1' and '%2'").arg(typeName(to), typeName(e->type)));
        auto err = std::make_unique<ErrorExpr>(m_lib.errorType());
        err->line = line;
        err->col = col;
        return err;
    }
    // Nil is accepted as an open array value and only needs the parameter's type.
    if (e->type->kind == TypeKind::Nil) {
        e->type = to;
        return e;
    }
    // A value parameter gets the elements of its own; a const one shares
    // them (it cannot change them).
    if (!copy && e->type->kind == TypeKind::DynArray)
        return e;
    // A static array is wrapped even for a const parameter, since its type is not a dynamic array;
    // copy tells the node whether the callee needs its own elements.
    auto out = std::make_unique<OpenArrayExpr>();
    out->type = to;
    out->line = line;
    out->col = col;
    out->copy = copy;
    out->e = std::move(e);
    return out;
}

// Returns e fitted to the target type, or an error expression when that is impossible. With report
// off the failure is silent, but the result is still an error expression that the caller has to
// notice.
ExprPtr CompilerImpl::coerce(ExprPtr e, const Type *to, bool report)
{
    const Type *from = e->type;
    if (from->kind == TypeKind::Error || to->kind == TypeKind::Error)
        return e;
    if (to->kind == TypeKind::ConstArray) {
        if (dynamic_cast<BracketExpr *>(e.get()))
            return convertBracketToConstArray(std::move(e));
    }
    if (dynamic_cast<BracketExpr *>(e.get()))
        e = convertBracketToSet(std::move(e));
    // Read again because a bracket list may just have become a set with a new type.
    from = e->type;
    if (!assignable(from, to, e.get())) {
        if (report)
            errorAt(e.get(), QStringLiteral("Incompatible types: '%1' and '%2'").arg(typeName(to), typeName(from)));
        auto err = std::make_unique<ErrorExpr>(m_lib.errorType());
        err->line = e->line;
        err->col = e->col;
        return err;
    }
    const int line = e->line, col = e->col;
    auto wrap = [&](auto node) {
        node->type = to;
        node->line = line;
        node->col = col;
        // The flag must be copied before e is moved into the node. Folding then turns a converted
        // constant into a plain literal: an integer 1 wanted as a float becomes the literal 1.0.
        node->constant = e->constant;
        node->e = std::move(e);
        return fold(std::move(node));
    };
    if (to->kind == TypeKind::Float && from->kind == TypeKind::Integer)
        return wrap(std::make_unique<IntToFloatExpr>());
    if (to->kind == TypeKind::String && from->kind == TypeKind::Char)
        return wrap(std::make_unique<CharToStrExpr>());
    if (to->kind == TypeKind::Char && from->kind == TypeKind::String) {
        // The cast holds because assignable lets only literals of one character through. 'A'
        // becomes the character with ordinal 65.
        auto *lit = static_cast<LiteralExpr *>(e.get());
        Value v = Value::ofInt(lit->value.s.at(0).unicode());
        auto out = std::make_unique<LiteralExpr>(v, m_lib.charType());
        out->line = line;
        out->col = col;
        return out;
    }
    // Range reduction is needed when the target is narrower or differs in sign: Int64 to Integer
    // is wrapped. A 64-bit target never is, nor a widening that keeps the sign.
    if (to->kind == TypeKind::Integer && from->kind == TypeKind::Integer && to->size < 8
        && (from->size > to->size || from->isSigned != to->isSigned))
        return wrap(std::make_unique<TruncIntExpr>());
    if (to->kind == TypeKind::Nil || from->kind == TypeKind::Nil) {
        e->type = to;
        return e;
    }
    return e;
}

ExprPtr CompilerImpl::errorExpr(const Token &at)
{
    auto e = std::make_unique<ErrorExpr>(m_lib.errorType());
    e->line = at.line;
    e->col = at.col;
    return e;
}

ExprPtr CompilerImpl::literal(Value v, const Type *t, int line, int col)
{
    auto e = std::make_unique<LiteralExpr>(std::move(v), t);
    e->line = line;
    e->col = col;
    return e;
}

ExprPtr CompilerImpl::intLiteral(qint64 v, int line, int col)
{
    // 2147483647 is still an Integer; 2147483648 becomes an Int64.
    const Type *t = (v >= INT_MIN && v <= INT_MAX) ? m_lib.integerType() : m_lib.int64Type();
    return literal(Value::ofInt(v), t, line, col);
}

// Expects the name in lower case. The innermost symbol of any kind wins, and the pointer leads
// into that scope's table, so it must not outlive the scope.
Symbol *CompilerImpl::lookup(const QString &lower)
{
    for (Scope *s = m_scope; s; s = s->parent) {
        auto it = s->symbols.find(lower);
        if (it != s->symbols.end())
            return &it.value();
    }
    return nullptr;
}

bool CompilerImpl::declare(const Token &at, Symbol sym)
{
    const QString lower = sym.name.toLower();
    // Only the current scope is searched, so an inner declaration may hide an outer one. Of two in
    // the same scope, the first stays.
    if (m_scope->symbols.contains(lower)) {
        error(at, QStringLiteral("Duplicate identifier '%1'").arg(sym.name));
        return false;
    }
    m_scope->symbols.insert(lower, std::move(sym));
    return true;
}

int CompilerImpl::allocSlot()
{
    // Outside routines the slots are program-wide, inside they count within the routine's frame.
    // The old count is the new slot: a frame of size 3 hands out slot 3 and grows to 4.
    if (!m_scope->routine)
        return m_prog->globalCount++;
    return m_scope->routine->frameSize++;
}

Symbol *CompilerImpl::declareVariable(const Token &at, const QString &name, const Type *t)
{
    Symbol s;
    s.kind = Symbol::Kind::Variable;
    s.name = name;
    s.type = t;
    s.level = m_scope->level;
    s.slot = allocSlot();
    if (m_scope->routine && !t->isScalar())
        m_scope->routine->nonScalarLocal = true;
    // Such variables are listed with their slot and type, per routine for locals and once for the
    // program for globals.
    if (needsInit(t)) {
        if (m_scope->routine)
            m_scope->routine->inits.emplace_back(s.slot, t);
        else
            m_prog->globalInits.emplace_back(s.slot, t);
    }
    if (!m_scope->routine)
        m_prog->globals.push_back({name, t, s.slot});
    // A duplicate has taken its slot by now, but the error it reports means that no program is
    // returned. Callers must expect null.
    if (!declare(at, s))
        return nullptr;
    return &m_scope->symbols[name.toLower()];
}

void CompilerImpl::declareHostVariables()
{
    for (const auto &v : m_host.variables) {
        const Type *t = typeByName(v.typeName);
        // Host variables have no place in the source, so a default token supplies the position.
        Token at;
        if (!t) {
            error(at, QStringLiteral("Unknown type '%1' of host variable '%2'").arg(v.typeName, v.name));
            continue;
        }
        declareVariable(at, v.name, t);
    }
}

ExprPtr CompilerImpl::variableExpr(const Symbol &s, int line, int col)
{
    ExprPtr e;
    const int here = m_scope->level;
    // Level 0 is tested first, so that code at program level, where here is 0 too, reaches its
    // variables as globals and not as locals of a frame.
    if (s.level == 0) {
        e = std::make_unique<VarExpr<GlobalAcc>>(GlobalAcc{s.slot}, s.type);
    } else if (s.level == here) {
        if (s.byRef)
            e = std::make_unique<VarExpr<RefAcc<LocalAcc>>>(RefAcc<LocalAcc>{LocalAcc{s.slot}}, s.type);
        else
            e = std::make_unique<VarExpr<LocalAcc>>(LocalAcc{s.slot}, s.type);
    } else {
        // The distance is counted in routine levels: code at level 3 using a variable of level 1
        // goes 2 levels out.
        const OuterAcc acc{here - s.level, s.slot};
        if (s.byRef)
            e = std::make_unique<VarExpr<RefAcc<OuterAcc>>>(RefAcc<OuterAcc>{acc}, s.type);
        else
            e = std::make_unique<VarExpr<OuterAcc>>(acc, s.type);
    }
    e->line = line;
    e->col = col;
    e->readOnly = s.isConst;
    return e;
}

QString CompilerImpl::exceptionText(ObjectTable &objects, qint64 h)
{
    // The cast also yields null for an unknown handle, which leads to the general text.
    if (auto *e = dynamic_cast<ExceptionObject *>(objects.lookup(h)))
        return e->message;
    return QStringLiteral("Constant expression error");
}

} // namespace script::compiling

namespace script {

std::unique_ptr<Program> Compiler::compile(const QString &source, const HostRegistry &host, QStringList &messages)
{
    // Must come before the compiler runs, because run takes any message in the list as a failure.
    messages.clear();
    compiling::CompilerImpl impl(source, host, messages);
    // The program's class types keep pointers to the classes in host, so those classes must
    // outlive the returned program.
    return impl.run();
}

} // namespace script
