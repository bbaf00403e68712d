#include "platform/script/compiler.h"

#include "platform/script/lexer.h"
#include "platform/script/library.h"

#include <QHash>
#include <QSet>
#include <functional>
#include <map>

namespace script {

namespace {

// ---- compile-time nodes ----------------------------------------------------------

// Stands for an expression that failed to compile; never runs.
struct ErrorExpr : Expr {
    explicit ErrorExpr(const Type *t) { type = t; }
    Value eval(RunContext &c) override { c.abort(QStringLiteral("Internal error: uncompiled expression")); }
    qint64 evalInt(RunContext &c) override { c.abort(QStringLiteral("Internal error: uncompiled expression")); }
};

// A class name used as a value (TStringList.Create, is, as).
struct ClassRefExpr : Expr {
    const ScriptClass *cls;
    qint64 evalInt(RunContext &c) override { c.abort(QStringLiteral("Internal error: class reference")); }
};

// [a, b..c] before its use decides between a set and an array of const.
struct BracketExpr : Expr {
    std::vector<SetCtorExpr::Item> items;
    Value eval(RunContext &c) override { c.abort(QStringLiteral("Internal error: bracket list")); }
};

// obj.Free and FreeAndNil(obj).
struct FreeExpr : Expr {
    ExprPtr target;
    bool clear = false;
    Value eval(RunContext &c) override
    {
        freeObject(c, target.get(), clear);
        return Value();
    }
};

// ---- symbols ---------------------------------------------------------------------

struct Symbol {
    enum class Kind { Variable, Constant, TypeName, Routine } kind = Kind::Variable;
    QString name;
    const Type *type = nullptr;
    int level = 0;
    int slot = 0;
    bool byRef = false;
    bool isConst = false; // const parameter
    Value value;
    Routine *routine = nullptr;
};

struct Scope {
    Scope *parent = nullptr;
    int level = 0;           // 0: program globals
    Routine *routine = nullptr;
    QHash<QString, Symbol> symbols;
};

const QSet<QString> &intrinsicNames()
{
    static const QSet<QString> names = {
        QStringLiteral("write"), QStringLiteral("writeln"), QStringLiteral("length"), QStringLiteral("setlength"),
        QStringLiteral("high"), QStringLiteral("low"), QStringLiteral("ord"), QStringLiteral("chr"),
        QStringLiteral("succ"), QStringLiteral("pred"), QStringLiteral("inc"), QStringLiteral("dec"),
        QStringLiteral("include"), QStringLiteral("exclude"), QStringLiteral("assigned"),
        QStringLiteral("freeandnil"), QStringLiteral("exit"), QStringLiteral("break"), QStringLiteral("continue"),
    };
    return names;
}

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

// Operator chains (a + b + c ...) build trees as deep as they are long;
// evaluating them recurses, so their height is bounded.
constexpr int kMaxExprDepth = 2000;

class CompilerImpl {
public:
    CompilerImpl(const QString &source, const HostRegistry &host, QStringList &messages)
        : toks_(Lexer::tokenize(source)), host_(host), messages_(messages), lib_(Library::instance())
    {
        prog_ = std::make_unique<Program>();
    }

    std::unique_ptr<Program> run()
    {
        Scope global;
        scope_ = &global;
        declareHostVariables();
        parseProgram();
        if (!messages_.isEmpty())
            return nullptr;
        return std::move(prog_);
    }

private:
    // ---- tokens and messages ------------------------------------------------------

    const Token &cur() const { return toks_[pos_]; }
    const Token &peek(int k = 1) const { return toks_[std::min(pos_ + size_t(k), toks_.size() - 1)]; }
    void next()
    {
        if (pos_ + 1 < toks_.size())
            ++pos_;
    }
    bool accept(Tok k)
    {
        if (cur().kind != k)
            return false;
        next();
        return true;
    }
    void error(int line, int col, const QString &msg)
    {
        if (line == lastErrLine_ && col == lastErrCol_)
            return;
        lastErrLine_ = line;
        lastErrCol_ = col;
        if (messages_.size() >= 100)
            return;
        messages_ << QStringLiteral("[Error] (%1:%2): %3").arg(line).arg(col).arg(msg);
    }
    void error(const Token &t, const QString &msg) { error(t.line, t.col, msg); }
    void errorAt(const Expr *e, const QString &msg) { error(e->line, e->col, msg); }
    bool expect(Tok k)
    {
        if (cur().kind == Tok::Invalid) {
            error(cur(), cur().text);
            next();
        }
        if (accept(k))
            return true;
        error(cur(), QStringLiteral("%1 expected but %2 found").arg(Lexer::describe(k), Lexer::describe(cur())));
        return false;
    }
    QString expectIdent()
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
    bool isIdent(const char *lower) const { return cur().kind == Tok::Ident && cur().lower == QLatin1String(lower); }

    // Skips to the end of the current statement: a ';' or a word that closes
    // a block, minding nested blocks.
    void syncStatement()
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
    void syncDeclaration()
    {
        while (cur().kind != Tok::Eof && cur().kind != Tok::Semi && cur().kind != Tok::Begin
               && cur().kind != Tok::Var && cur().kind != Tok::Const && cur().kind != Tok::Type
               && cur().kind != Tok::Procedure && cur().kind != Tok::Function)
            next();
        accept(Tok::Semi);
    }

    struct NestGuard {
        CompilerImpl &c;
        bool ok;
        explicit NestGuard(CompilerImpl &cc)
            : c(cc), ok(++cc.nesting_ <= Compiler::kMaxNesting && !scriptStackExhausted(cc.stackLimit_))
        {
        }
        ~NestGuard() { --c.nesting_; }
    };

    // ---- types -----------------------------------------------------------------------

    Type *newType(TypeKind k, const QString &name = QString())
    {
        auto t = std::make_unique<Type>();
        t->kind = k;
        t->name = name;
        Type *p = t.get();
        prog_->types.push_back(std::move(t));
        return p;
    }
    const Type *classType(const ScriptClass *cls)
    {
        auto it = classTypes_.find(cls);
        if (it != classTypes_.end())
            return it.value();
        Type *t = newType(TypeKind::Class, cls->name());
        t->cls = cls;
        t->size = 8;
        classTypes_.insert(cls, t);
        return t;
    }
    const Type *classRefType(const ScriptClass *cls)
    {
        auto it = classRefTypes_.find(cls);
        if (it != classRefTypes_.end())
            return it.value();
        Type *t = newType(TypeKind::ClassRef, QStringLiteral("class of ") + cls->name());
        t->cls = cls;
        classRefTypes_.insert(cls, t);
        return t;
    }
    const ScriptClass *findClass(const QString &name) const
    {
        for (const ScriptClass *c : host_.classes)
            if (c->name().compare(name, Qt::CaseInsensitive) == 0)
                return c;
        return lib_.findClass(name);
    }
    // A type by name as a declaration text writes it.
    const Type *typeByName(const QString &name)
    {
        const QString lower = name.toLower();
        for (Scope *s = scope_; s; s = s->parent) {
            auto it = s->symbols.constFind(lower);
            if (it != s->symbols.constEnd() && it->kind == Symbol::Kind::TypeName)
                return it->type;
        }
        if (const Type *t = lib_.type(lower))
            return t;
        if (const ScriptClass *c = findClass(name))
            return classType(c);
        return nullptr;
    }

    bool sameType(const Type *a, const Type *b) const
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
        case TypeKind::DynArray: return sameType(a->elem, b->elem);
        case TypeKind::Set: return !a->elem || !b->elem || a->elem->kind == b->elem->kind;
        default: return false;
        }
    }

    // Can a value of type `from` be stored where `to` is expected?
    bool assignable(const Type *from, const Type *to, const Expr *e = nullptr) const
    {
        if (from->kind == TypeKind::Error || to->kind == TypeKind::Error)
            return true;
        if (sameType(from, to))
            return true;
        switch (to->kind) {
        case TypeKind::Integer: return from->kind == TypeKind::Integer;
        case TypeKind::Float: return from->kind == TypeKind::Integer || from->kind == TypeKind::Float;
        case TypeKind::String: return from->kind == TypeKind::Char || from->kind == TypeKind::String;
        case TypeKind::Char:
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

    ExprPtr fold(ExprPtr e)
    {
        if (!e->constant || dynamic_cast<LiteralExpr *>(e.get()) || e->type->kind == TypeKind::Error)
            return e;
        RunContext rc;
        ObjectTable objects;
        rc.objects = &objects;
        try {
            Value v;
            switch (e->type->kind) {
            case TypeKind::Float: v.d = e->evalFloat(rc); break;
            case TypeKind::String: v.s = e->evalStr(rc); break;
            case TypeKind::Set: v = e->eval(rc); break;
            default: v.i = e->evalInt(rc); break;
            }
            auto lit = std::make_unique<LiteralExpr>(v, e->type);
            lit->line = e->line;
            lit->col = e->col;
            return lit;
        } catch (const ScriptException &ex) {
            errorAt(e.get(), exceptionText(objects, ex.handle));
            e->constant = false;
            return e;
        } catch (const ScriptAbort &a) {
            errorAt(e.get(), a.message);
            e->constant = false;
            return e;
        }
    }
    static QString exceptionText(ObjectTable &objects, qint64 h);

    ExprPtr convertBracketToSet(ExprPtr e)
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
            for (ExprPtr *p : {&it.lo, &it.hi}) {
                if (!*p)
                    continue;
                // Every item counts for the constant flag, a faulty one too:
                // folding evaluates the whole set without any variables.
                constant = constant && (*p)->constant;
                const Type *t = (*p)->type;
                if (t->kind == TypeKind::Error) {
                    elem = t;
                    constant = false;
                    continue;
                }
                if (!t->isOrdinal()) {
                    errorAt(p->get(), QStringLiteral("Ordinal type required"));
                    constant = false;
                    continue;
                }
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

    ExprPtr convertBracketToConstArray(ExprPtr e)
    {
        auto *b = dynamic_cast<BracketExpr *>(e.get());
        auto out = std::make_unique<ConstArrayExpr>();
        out->type = lib_.constArrayType();
        out->line = e->line;
        out->col = e->col;
        for (auto &it : b->items) {
            if (it.hi)
                errorAt(it.hi.get(), QStringLiteral("Ranges are not allowed in an argument list"));
            ExprPtr item = std::move(it.lo);
            if (item->type->kind == TypeKind::Set)
                item = convertBracketToSet(std::move(item));
            out->items.push_back(std::move(item));
        }
        return out;
    }

    // Implicit conversion of an expression to the type a context expects.
    ExprPtr coerce(ExprPtr e, const Type *to, bool report = true)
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
        from = e->type;
        if (!assignable(from, to, e.get())) {
            if (report)
                errorAt(e.get(), QStringLiteral("Incompatible types: '%1' and '%2'").arg(typeName(to), typeName(from)));
            auto err = std::make_unique<ErrorExpr>(lib_.errorType());
            err->line = e->line;
            err->col = e->col;
            return err;
        }
        const int line = e->line, col = e->col;
        auto wrap = [&](auto node) {
            node->type = to;
            node->line = line;
            node->col = col;
            node->constant = e->constant;
            node->e = std::move(e);
            return fold(std::move(node));
        };
        if (to->kind == TypeKind::Float && from->kind == TypeKind::Integer)
            return wrap(std::make_unique<IntToFloatExpr>());
        if (to->kind == TypeKind::String && from->kind == TypeKind::Char)
            return wrap(std::make_unique<CharToStrExpr>());
        if (to->kind == TypeKind::Char && from->kind == TypeKind::String) {
            auto *lit = static_cast<LiteralExpr *>(e.get());
            Value v = Value::ofInt(lit->value.s.at(0).unicode());
            auto out = std::make_unique<LiteralExpr>(v, lib_.charType());
            out->line = line;
            out->col = col;
            return out;
        }
        if (to->kind == TypeKind::Integer && from->kind == TypeKind::Integer && to->size < 8
            && (from->size > to->size || from->isSigned != to->isSigned))
            return wrap(std::make_unique<TruncIntExpr>());
        if (to->kind == TypeKind::Nil || from->kind == TypeKind::Nil) {
            e->type = to;
            return e;
        }
        return e;
    }

    ExprPtr errorExpr(const Token &at)
    {
        auto e = std::make_unique<ErrorExpr>(lib_.errorType());
        e->line = at.line;
        e->col = at.col;
        return e;
    }
    ExprPtr literal(Value v, const Type *t, int line, int col)
    {
        auto e = std::make_unique<LiteralExpr>(std::move(v), t);
        e->line = line;
        e->col = col;
        return e;
    }
    ExprPtr intLiteral(qint64 v, int line, int col)
    {
        const Type *t = (v >= INT_MIN && v <= INT_MAX) ? lib_.integerType() : lib_.int64Type();
        return literal(Value::ofInt(v), t, line, col);
    }

    // ---- scopes -------------------------------------------------------------------------

    Symbol *lookup(const QString &lower)
    {
        for (Scope *s = scope_; s; s = s->parent) {
            auto it = s->symbols.find(lower);
            if (it != s->symbols.end())
                return &it.value();
        }
        return nullptr;
    }
    bool declare(const Token &at, Symbol sym)
    {
        const QString lower = sym.name.toLower();
        if (scope_->symbols.contains(lower)) {
            error(at, QStringLiteral("Duplicate identifier '%1'").arg(sym.name));
            return false;
        }
        scope_->symbols.insert(lower, std::move(sym));
        return true;
    }
    int allocSlot()
    {
        if (!scope_->routine)
            return prog_->globalCount++;
        return scope_->routine->frameSize++;
    }
    bool needsInit(const Type *t) const { return t->kind == TypeKind::Record || t->kind == TypeKind::Array; }
    Symbol *declareVariable(const Token &at, const QString &name, const Type *t)
    {
        Symbol s;
        s.kind = Symbol::Kind::Variable;
        s.name = name;
        s.type = t;
        s.level = scope_->level;
        s.slot = allocSlot();
        if (needsInit(t)) {
            if (scope_->routine)
                scope_->routine->inits.emplace_back(s.slot, t);
            else
                prog_->globalInits.emplace_back(s.slot, t);
        }
        if (!scope_->routine)
            prog_->globals.push_back({name, t, s.slot});
        if (!declare(at, s))
            return nullptr;
        return &scope_->symbols[name.toLower()];
    }
    void declareHostVariables()
    {
        for (const auto &v : host_.variables) {
            const Type *t = typeByName(v.typeName);
            Token at;
            if (!t) {
                error(at, QStringLiteral("Unknown type '%1' of host variable '%2'").arg(v.typeName, v.name));
                continue;
            }
            declareVariable(at, v.name, t);
        }
    }

    ExprPtr variableExpr(const Symbol &s, int line, int col)
    {
        ExprPtr e;
        const int here = scope_->level;
        if (s.level == 0) {
            e = std::make_unique<VarExpr<GlobalAcc>>(GlobalAcc{s.slot}, s.type);
        } else if (s.level == here) {
            if (s.byRef)
                e = std::make_unique<VarExpr<RefAcc<LocalAcc>>>(RefAcc<LocalAcc>{LocalAcc{s.slot}}, s.type);
            else
                e = std::make_unique<VarExpr<LocalAcc>>(LocalAcc{s.slot}, s.type);
        } else {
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

    // ---- program structure ---------------------------------------------------------------

    void parseProgram()
    {
        if (cur().kind == Tok::Program) {
            next();
            expectIdent();
            if (accept(Tok::LParen)) { // program name(input, output)
                while (cur().kind != Tok::RParen && cur().kind != Tok::Eof)
                    next();
                accept(Tok::RParen);
            }
            expect(Tok::Semi);
        }
        if (cur().kind == Tok::Uses) {
            next();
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
        for (auto &st : globalInitStmts_)
            main->stmts.push_back(std::move(st));
        globalInitStmts_.clear();
        if (expect(Tok::Begin)) {
            parseStatementList(main->stmts, {Tok::End});
            expect(Tok::End);
            if (cur().kind != Tok::Dot)
                error(cur(), QStringLiteral("'.' expected but %1 found").arg(Lexer::describe(cur())));
        }
        for (auto &r : prog_->routines) {
            if (r->forward && !r->defined)
                error(r->line, r->col, QStringLiteral("Unsatisfied forward or external declaration: '%1'").arg(r->name));
        }
        prog_->main = std::move(main);
    }

    void parseDeclarations()
    {
        while (true) {
            switch (cur().kind) {
            case Tok::Const: parseConstSection(); break;
            case Tok::Type: parseTypeSection(); break;
            case Tok::Var: parseVarSection(); break;
            case Tok::Procedure:
            case Tok::Function: parseRoutine(); break;
            case Tok::Label:
                while (cur().kind != Tok::Semi && cur().kind != Tok::Eof)
                    next();
                accept(Tok::Semi);
                break;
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

    ExprPtr parseConstExpr()
    {
        ExprPtr e = parseExpr();
        e = convertBracketToSet(std::move(e));
        if (!e->constant && e->type->kind != TypeKind::Error) {
            errorAt(e.get(), QStringLiteral("Constant expression expected"));
            return errorExpr(cur());
        }
        return e;
    }

    void parseConstSection()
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
                if (auto *lit = dynamic_cast<LiteralExpr *>(e.get()))
                    s.value = lit->value;
                declare(at, s);
            }
            if (!expect(Tok::Semi))
                syncDeclaration();
        }
    }

    // Initial value of a typed constant or initialized variable; (a, b, c)
    // for arrays and (f: v; g: w) for records.
    ExprPtr parseInitializer(const Type *t)
    {
        if (t->kind == TypeKind::Array && cur().kind == Tok::LParen) {
            next();
            auto agg = std::make_unique<AggregateInitExpr>();
            agg->type = t;
            agg->line = cur().line;
            agg->col = cur().col;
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
                    parseInitializer(lib_.errorType());
                } else {
                    agg->items[size_t(index)] = parseInitializer(t->fields[size_t(index)].type);
                }
                if (!accept(Tok::Semi))
                    break;
            }
            expect(Tok::RParen);
            return agg;
        }
        ExprPtr e = parseConstExpr();
        return coerce(std::move(e), t);
    }

    struct AggregateInitExpr : Expr {
        std::vector<ExprPtr> items;
        Value eval(RunContext &c) override
        {
            Value v = initialValue(type);
            for (size_t k = 0; k < items.size(); ++k) {
                if (!items[k])
                    continue;
                const Type *et = type->kind == TypeKind::Record ? type->fields[k].type : type->elem;
                Value x = items[k]->eval(c);
                v.a->items[k] = deepCopy(x, et);
            }
            return v;
        }
    };

    void addInit(const Symbol &s, ExprPtr init, const Token &at)
    {
        auto st = std::make_unique<AssignStmt>();
        st->line = at.line;
        st->col = at.col;
        st->target = variableExpr(s, at.line, at.col);
        st->kind = storeKindOf(s.type);
        st->value = std::move(init);
        if (scope_->routine)
            routineInits_[scope_->routine].push_back(std::move(st));
        else
            globalInitStmts_.push_back(std::move(st));
    }

    void parseTypeSection()
    {
        next();
        while (cur().kind == Tok::Ident) {
            const Token at = cur();
            const QString name = cur().text;
            next();
            expect(Tok::Eq);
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

    const Type *parseOrdinalRange()
    {
        // A named ordinal type or lo..hi.
        if (cur().kind == Tok::Ident) {
            Symbol *s = lookup(cur().lower);
            const Type *named = (s && s->kind == Symbol::Kind::TypeName) ? s->type : (!s ? lib_.type(cur().lower) : nullptr);
            if (named) {
                next();
                if (!named->isOrdinal() && named->kind != TypeKind::Error) {
                    error(cur(), QStringLiteral("Ordinal type required"));
                    return lib_.errorType();
                }
                return named;
            }
        }
        const Token at = cur();
        ExprPtr lo = parseConstExprNoRange();
        if (!expect(Tok::DotDot))
            return lib_.errorType();
        ExprPtr hi = parseConstExprNoRange();
        auto *l = dynamic_cast<LiteralExpr *>(lo.get());
        auto *h = dynamic_cast<LiteralExpr *>(hi.get());
        if (!l || !h)
            return lib_.errorType();
        if (!lo->type->isOrdinal() || !sameType(lo->type->enumRoot()->kind == TypeKind::Enum ? lo->type->enumRoot() : lo->type,
                                                hi->type->enumRoot()->kind == TypeKind::Enum ? hi->type->enumRoot() : hi->type)) {
            if (!(lo->type->kind == TypeKind::Integer && hi->type->kind == TypeKind::Integer)) {
                error(at, QStringLiteral("Ordinal type required"));
                return lib_.errorType();
            }
        }
        if (l->value.i > h->value.i) {
            error(at, QStringLiteral("Low bound exceeds high bound"));
            return lib_.errorType();
        }
        Type *t = newType(lo->type->kind);
        t->lo = l->value.i;
        t->hi = h->value.i;
        if (lo->type->kind == TypeKind::Integer) {
            t->size = 4;
            t->isSigned = true;
            if (t->lo < INT_MIN || t->hi > INT_MAX)
                t->size = 8;
            t->name = lo->type->name;
        } else {
            t->base = lo->type->enumRoot()->kind == TypeKind::Enum ? lo->type->enumRoot() : nullptr;
            t->name = lo->type->name;
        }
        return t;
    }

    ExprPtr parseConstExprNoRange()
    {
        ExprPtr e = parseSimpleExpr();
        if (!e->constant && e->type->kind != TypeKind::Error) {
            errorAt(e.get(), QStringLiteral("Constant expression expected"));
            return errorExpr(cur());
        }
        return e;
    }

    const Type *parseType(const QString &name = QString())
    {
        NestGuard guard(*this);
        if (!guard.ok) {
            error(cur(), QStringLiteral("Type declaration nested too deeply"));
            return lib_.errorType();
        }
        const Token at = cur();
        switch (cur().kind) {
        case Tok::Packed:
            next();
            return parseType(name);
        case Tok::Ident: {
            Symbol *s = lookup(cur().lower);
            if (s && s->kind == Symbol::Kind::TypeName) {
                next();
                skipStringLength();
                return s->type;
            }
            if (!s) {
                if (const Type *t = lib_.type(cur().lower)) {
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
            if (!s && !lib_.constant(cur().lower)) {
                error(cur(), QStringLiteral("Unknown type '%1'").arg(cur().text));
                next();
                return lib_.errorType();
            }
            return parseOrdinalRange();
        }
        case Tok::LParen: {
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
        case Tok::Array: {
            next();
            if (accept(Tok::LBrack)) {
                std::vector<const Type *> ranges;
                do {
                    ranges.push_back(parseOrdinalRange());
                } while (accept(Tok::Comma));
                expect(Tok::RBrack);
                expect(Tok::Of);
                const Type *elem = parseType();
                for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
                    const Type *r = *it;
                    if (r->kind == TypeKind::Error)
                        return r;
                    Type *a = newType(TypeKind::Array, it + 1 == ranges.rend() ? name : QString());
                    a->indexType = r;
                    a->lo = r->lo;
                    a->hi = r->hi;
                    if (r->kind == TypeKind::Integer && r->lo == 0 && r->hi == 0 && r->size != 4) {
                        a->lo = r->isSigned ? -(qint64(1) << (r->size * 8 - 1)) : 0;
                    }
                    if (a->hi - a->lo + 1 > (1 << 24)) {
                        error(at, QStringLiteral("Data type too large"));
                        return lib_.errorType();
                    }
                    a->elem = elem;
                    elem = a;
                }
                return elem;
            }
            expect(Tok::Of);
            if (cur().kind == Tok::Const) {
                next();
                return lib_.constArrayType();
            }
            const Type *elem = parseType();
            Type *a = newType(TypeKind::DynArray, name);
            a->elem = elem;
            return a;
        }
        case Tok::Record: {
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
                for (auto &n : names) {
                    for (const Field &f : t->fields)
                        if (f.name.compare(n.second, Qt::CaseInsensitive) == 0)
                            error(n.first, QStringLiteral("Duplicate identifier '%1'").arg(n.second));
                    t->fields.push_back({n.second, ft});
                }
                if (!accept(Tok::Semi))
                    break;
            }
            if (cur().kind == Tok::Case)
                error(cur(), QStringLiteral("Variant records are not supported"));
            expect(Tok::End);
            return t;
        }
        case Tok::Set: {
            next();
            expect(Tok::Of);
            const Type *elem = parseOrdinalRange();
            if (elem->kind == TypeKind::Error)
                return elem;
            const qint64 lo = elem->kind == TypeKind::Integer && elem->lo == 0 && elem->hi == 0 ? 0 : elem->lo;
            const qint64 hi = elem->kind == TypeKind::Char && elem->hi == 0 ? 255 : elem->hi;
            if (elem->kind == TypeKind::Integer && elem->lo == 0 && elem->hi == 0 && elem->size != 1) {
                error(at, QStringLiteral("Sets may have at most 256 elements"));
                return lib_.errorType();
            }
            if (lo < 0 || hi > 255) {
                error(at, QStringLiteral("Sets may have at most 256 elements"));
                return lib_.errorType();
            }
            Type *t = newType(TypeKind::Set, name);
            t->elem = elem;
            return t;
        }
        case Tok::Class:
            error(cur(), QStringLiteral("Class declarations are not supported in scripts"));
            while (cur().kind != Tok::End && cur().kind != Tok::Eof)
                next();
            accept(Tok::End);
            return lib_.errorType();
        case Tok::Caret:
            error(cur(), QStringLiteral("Pointer types are not supported in scripts"));
            next();
            if (cur().kind == Tok::Ident)
                next();
            return lib_.errorType();
        case Tok::Procedure:
        case Tok::Function:
            error(cur(), QStringLiteral("Procedural types are not supported in scripts"));
            while (cur().kind != Tok::Semi && cur().kind != Tok::Eof)
                next();
            return lib_.errorType();
        default:
            if (cur().kind == Tok::IntLit || cur().kind == Tok::StrLit || cur().kind == Tok::Minus)
                return parseOrdinalRange();
            error(cur(), QStringLiteral("Type expected but %1 found").arg(Lexer::describe(cur())));
            return lib_.errorType();
        }
    }
    void skipStringLength()
    {
        if (cur().kind == Tok::LBrack && peek().kind == Tok::IntLit && peek(2).kind == Tok::RBrack) {
            next();
            next();
            next();
        }
    }

    void parseVarSection()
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
            if (!expect(Tok::Colon)) {
                syncDeclaration();
                continue;
            }
            const Type *t = parseType();
            ExprPtr init;
            if (accept(Tok::Eq)) {
                if (names.size() != 1)
                    error(cur(), QStringLiteral("Only one variable can be initialized"));
                init = parseInitializer(t);
            }
            for (auto &n : names) {
                if (t->kind == TypeKind::ConstArray) {
                    error(n.first, QStringLiteral("'array of const' is allowed only for parameters"));
                    continue;
                }
                Symbol *s = declareVariable(n.first, n.second, t);
                if (s && init) {
                    addInit(*s, std::move(init), n.first);
                    init.reset();
                }
            }
            if (!expect(Tok::Semi))
                syncDeclaration();
        }
    }

    void parseRoutine()
    {
        NestGuard guard(*this);
        if (!guard.ok) {
            // Nothing after this point can be read in its place.
            error(cur(), QStringLiteral("Routines nested too deeply"));
            while (cur().kind != Tok::Eof)
                next();
            return;
        }
        const bool isFunction = cur().kind == Tok::Function;
        next();
        const Token at = cur();
        const QString name = expectIdent();
        if (name.isEmpty()) {
            syncDeclaration();
            return;
        }
        std::vector<ParamInfo> params;
        std::vector<Token> paramTokens;
        bool hadParams = false;
        if (accept(Tok::LParen)) {
            hadParams = true;
            if (cur().kind != Tok::RParen) {
                do {
                    bool byRef = false, isConst = false;
                    if (accept(Tok::Var))
                        byRef = true;
                    else if (accept(Tok::Const))
                        isConst = true;
                    else if (isIdent("out") && peek().kind == Tok::Ident) {
                        next();
                        byRef = true;
                    }
                    std::vector<std::pair<Token, QString>> names;
                    do {
                        const Token pt = cur();
                        const QString n = expectIdent();
                        if (!n.isEmpty())
                            names.emplace_back(pt, n);
                    } while (accept(Tok::Comma));
                    const Type *t = lib_.errorType();
                    if (expect(Tok::Colon)) {
                        if (cur().kind == Tok::Array && peek().kind == Tok::Of) {
                            next();
                            next();
                            if (accept(Tok::Const)) {
                                t = lib_.constArrayType();
                            } else {
                                Type *a = newType(TypeKind::DynArray);
                                a->elem = parseType();
                                a->name = QStringLiteral("array of ") + typeName(a->elem);
                                t = a;
                            }
                        } else {
                            t = parseType();
                        }
                    } else if (byRef) {
                        error(cur(), QStringLiteral("Untyped parameters are not supported"));
                    }
                    if (accept(Tok::Eq)) {
                        error(cur(), QStringLiteral("Default parameter values are not supported in scripts"));
                        parseConstExpr();
                    }
                    for (auto &n : names) {
                        params.push_back({n.second, t, byRef, isConst});
                        paramTokens.push_back(n.first);
                    }
                } while (accept(Tok::Semi));
            }
            expect(Tok::RParen);
        }
        const Type *result = nullptr;
        if (isFunction) {
            if (accept(Tok::Colon))
                result = parseType();
            else if (!existingForward(name))
                error(cur(), QStringLiteral("':' expected but %1 found").arg(Lexer::describe(cur())));
        }
        expect(Tok::Semi);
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
        Routine *r = nullptr;
        if (Routine *fwd = existingForward(name)) {
            r = fwd;
            if (hadParams && !sameSignature(*r, params, result))
                error(at, QStringLiteral("Declaration of '%1' differs from previous declaration").arg(name));
            if (forward)
                error(at, QStringLiteral("Duplicate identifier '%1'").arg(name));
        } else {
            auto owned = std::make_unique<Routine>();
            r = owned.get();
            r->name = name;
            r->line = at.line;
            r->col = at.col;
            r->params = params;
            r->result = result;
            r->level = scope_->level + 1;
            r->forward = forward;
            prog_->routines.push_back(std::move(owned));
            Symbol s;
            s.kind = Symbol::Kind::Routine;
            s.name = name;
            s.routine = r;
            s.level = scope_->level;
            declare(at, s);
        }
        if (forward)
            return;
        r->defined = true;
        // The body.
        Scope inner;
        inner.parent = scope_;
        inner.level = r->level;
        inner.routine = r;
        Scope *outer = scope_;
        scope_ = &inner;
        r->frameSize = 0;
        for (size_t k = 0; k < r->params.size(); ++k) {
            Symbol s;
            s.kind = Symbol::Kind::Variable;
            s.name = r->params[k].name;
            s.type = r->params[k].type;
            s.level = r->level;
            s.slot = r->frameSize++;
            s.byRef = r->params[k].byRef;
            s.isConst = r->params[k].isConst;
            declare(k < paramTokens.size() ? paramTokens[k] : at, s);
        }
        if (r->result) {
            r->resultSlot = r->frameSize++;
            Symbol s;
            s.kind = Symbol::Kind::Variable;
            s.name = QStringLiteral("Result");
            s.type = r->result;
            s.level = r->level;
            s.slot = r->resultSlot;
            if (needsInit(r->result))
                r->inits.emplace_back(s.slot, r->result);
            inner.symbols.insert(QStringLiteral("result"), s);
        }
        routineStack_.push_back(r);
        const int savedLoops = loopDepth_;
        loopDepth_ = 0;
        parseDeclarations();
        auto body = std::make_unique<BlockStmt>();
        body->line = cur().line;
        body->col = cur().col;
        for (auto &st : routineInits_[r])
            body->stmts.push_back(std::move(st));
        routineInits_.erase(r);
        if (expect(Tok::Begin)) {
            parseStatementList(body->stmts, {Tok::End});
            expect(Tok::End);
        }
        expect(Tok::Semi);
        loopDepth_ = savedLoops;
        routineStack_.pop_back();
        scope_ = outer;
        r->body = std::move(body);
    }

    Routine *existingForward(const QString &name)
    {
        auto it = scope_->symbols.find(name.toLower());
        if (it != scope_->symbols.end() && it->kind == Symbol::Kind::Routine && it->routine->forward
            && !it->routine->defined)
            return it->routine;
        return nullptr;
    }
    bool sameSignature(const Routine &r, const std::vector<ParamInfo> &params, const Type *result) const
    {
        if (r.params.size() != params.size())
            return false;
        for (size_t k = 0; k < params.size(); ++k)
            if (!sameType(r.params[k].type, params[k].type) || r.params[k].byRef != params[k].byRef)
                return false;
        if (result && r.result && !sameType(result, r.result))
            return false;
        return true;
    }

    // ---- statements ----------------------------------------------------------------------

    void parseStatementList(std::vector<StmtPtr> &out, std::initializer_list<Tok> terminators)
    {
        auto isTerm = [&](Tok k) {
            for (Tok t : terminators)
                if (t == k)
                    return true;
            return k == Tok::Eof;
        };
        while (true) {
            const size_t before = pos_;
            StmtPtr s = parseStatement();
            if (s)
                out.push_back(std::move(s));
            const bool lineLost = lineLost_;
            lineLost_ = false;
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
            if (pos_ == before || cur().kind == Tok::Else || cur().kind == Tok::Except
                || cur().kind == Tok::Finally || cur().kind == Tok::Until || cur().kind == Tok::End
                || cur().kind == Tok::Then || cur().kind == Tok::Do || cur().kind == Tok::Of) {
                // Nothing read, or a stray word: skip to the end of the statement.
                if (pos_ == before)
                    next();
                syncStatement();
                if (accept(Tok::Semi))
                    continue;
                if (isTerm(cur().kind))
                    return;
                if (cur().kind == Tok::Else || cur().kind == Tok::Except || cur().kind == Tok::Finally
                    || cur().kind == Tok::Until || cur().kind == Tok::End)
                    next();
            }
            // Otherwise read on as if the ';' had been there.
        }
    }

    template<class T> std::unique_ptr<T> stmtAt(const Token &t)
    {
        auto s = std::make_unique<T>();
        s->line = t.line;
        s->col = t.col;
        return s;
    }

    StmtPtr parseStatement()
    {
        NestGuard guard(*this);
        if (!guard.ok) {
            error(cur(), QStringLiteral("Statements nested too deeply"));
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
            Token armAt = at;
            while (true) {
                next();
                IfStmt::Arm arm;
                arm.line = armAt.line;
                arm.col = armAt.col;
                arm.cond = condition(parseExpr());
                expect(Tok::Then);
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
            return s;
        }
        case Tok::While: {
            next();
            auto s = stmtAt<WhileStmt>(at);
            s->cond = condition(parseExpr());
            expect(Tok::Do);
            ++loopDepth_;
            s->body = parseStatement();
            --loopDepth_;
            return s;
        }
        case Tok::Repeat: {
            next();
            auto s = stmtAt<RepeatStmt>(at);
            ++loopDepth_;
            parseStatementList(s->body, {Tok::Until});
            --loopDepth_;
            expect(Tok::Until);
            s->cond = condition(parseExpr());
            return s;
        }
        case Tok::For: return parseFor();
        case Tok::Case: return parseCase();
        case Tok::Try: return parseTry();
        case Tok::Raise: {
            next();
            auto s = stmtAt<RaiseStmt>(at);
            if (cur().kind != Tok::Semi && cur().kind != Tok::End && cur().kind != Tok::Else
                && cur().kind != Tok::Except && cur().kind != Tok::Finally && cur().kind != Tok::Until) {
                ExprPtr e = parseExpr();
                if (e->type->kind != TypeKind::Error
                    && (e->type->kind != TypeKind::Class || !e->type->cls->inherits(lib_.exceptionClass())))
                    errorAt(e.get(), QStringLiteral("Exception object expected"));
                s->e = std::move(e);
                if (isIdent("at")) {
                    next();
                    parseExpr();
                }
            } else if (exceptDepth_ == 0) {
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
        case Tok::Semi:
        case Tok::End:
        case Tok::Else:
        case Tok::Until:
        case Tok::Except:
        case Tok::Finally: return nullptr;
        case Tok::Ident:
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

    ExprPtr condition(ExprPtr e)
    {
        if (e->type->kind != TypeKind::Boolean && e->type->kind != TypeKind::Error) {
            errorAt(e.get(), QStringLiteral("Incompatible types: 'Boolean' and '%1'").arg(typeName(e->type)));
            return errorExpr(cur());
        }
        return e;
    }

    StmtPtr parseSimpleStatement()
    {
        const Token at = cur();
        ExprPtr target = parseExpr();
        if (cur().kind == Tok::Assign) {
            next();
            ExprPtr value = parseExpr();
            return makeAssignment(at, std::move(target), std::move(value));
        }
        if (target->type->kind == TypeKind::Error)
            return nullptr;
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

    StmtPtr makeAssignment(const Token &at, ExprPtr target, ExprPtr value)
    {
        if (target->type->kind == TypeKind::Error)
            return nullptr;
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
        if (auto *sc = dynamic_cast<StrCharExpr *>(target.get())) {
            if (!sc->base->isLvalue()) {
                error(at, QStringLiteral("Left side cannot be assigned to"));
                return nullptr;
            }
            auto s = stmtAt<StrCharAssignStmt>(at);
            s->target = std::move(sc->base);
            s->index = std::move(sc->index);
            s->value = coerce(std::move(value), lib_.charType());
            return s;
        }
        if (!target->isLvalue() || target->readOnly) {
            error(at, QStringLiteral("Left side cannot be assigned to"));
            return nullptr;
        }
        value = coerce(std::move(value), target->type);
        // s := s + x appends in place.
        if (target->type->kind == TypeKind::String) {
            if (auto *cat = dynamic_cast<ConcatExpr *>(value.get())) {
                if (sameVariable(target.get(), cat->parts[0].get())) {
                    auto s = stmtAt<AppendStmt>(at);
                    s->target = std::move(target);
                    if (cat->parts.size() == 2) {
                        s->value = std::move(cat->parts[1]);
                    } else {
                        cat->parts.erase(cat->parts.begin());
                        s->value = std::move(value);
                    }
                    return s;
                }
            }
        }
        auto s = stmtAt<AssignStmt>(at);
        s->kind = storeKindOf(target->type);
        s->target = std::move(target);
        s->value = std::move(value);
        return s;
    }

    bool sameVariable(Expr *a, Expr *b) const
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

    StmtPtr parseFor()
    {
        const Token at = cur();
        next();
        auto s = stmtAt<ForStmt>(at);
        const Token vt = cur();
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
            from = coerceOrdinal(std::move(from), var->type);
            to = coerceOrdinal(std::move(to), var->type);
        }
        ++loopDepth_;
        s->body = parseStatement();
        --loopDepth_;
        if (!ok)
            return nullptr;
        s->var = std::move(var);
        s->from = std::move(from);
        s->to = std::move(to);
        return s;
    }
    ExprPtr coerceOrdinal(ExprPtr e, const Type *t)
    {
        if (e->type->kind == TypeKind::Integer && t->kind == TypeKind::Integer)
            return e; // bounds keep full width; the variable is truncated on store
        return coerce(std::move(e), t);
    }
    bool isSimpleVariable(Expr *e) const
    {
        return dynamic_cast<VarExpr<GlobalAcc> *>(e) || dynamic_cast<VarExpr<LocalAcc> *>(e)
            || dynamic_cast<VarExpr<OuterAcc> *>(e) || dynamic_cast<VarExpr<RefAcc<LocalAcc>> *>(e)
            || dynamic_cast<VarExpr<RefAcc<OuterAcc>> *>(e);
    }

    StmtPtr parseCase()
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
        QSet<qint64> seen;
        while (cur().kind != Tok::End && cur().kind != Tok::Else && cur().kind != Tok::Eof) {
            CaseStmt::Branch b;
            do {
                const Token lt = cur();
                ExprPtr lo = parseConstExprNoRange();
                ExprPtr hi;
                if (accept(Tok::DotDot))
                    hi = parseConstExprNoRange();
                if (!ok)
                    continue;
                if (s->isString) {
                    lo = coerce(std::move(lo), lib_.stringType());
                    if (hi)
                        error(lt, QStringLiteral("Ranges are not allowed for string labels"));
                    if (auto *l = dynamic_cast<LiteralExpr *>(lo.get()))
                        b.strings << l->value.s;
                } else {
                    lo = coerceOrdinal(std::move(lo), st);
                    if (hi)
                        hi = coerceOrdinal(std::move(hi), st);
                    auto *l = dynamic_cast<LiteralExpr *>(lo.get());
                    auto *h = hi ? dynamic_cast<LiteralExpr *>(hi.get()) : l;
                    if (l && h) {
                        for (qint64 k = l->value.i; k <= h->value.i && k - l->value.i < 4096; ++k) {
                            if (seen.contains(k)) {
                                error(lt, QStringLiteral("Duplicate case label"));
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

    StmtPtr parseTry()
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
        if (!expect(Tok::Except)) {
            syncStatement();
            return nullptr;
        }
        auto s = stmtAt<TryExceptStmt>(at);
        s->body = std::move(body);
        ++exceptDepth_;
        if (isIdent("on")) {
            while (isIdent("on")) {
                next();
                TryExceptStmt::Handler h;
                Token vt = cur();
                QString varName;
                if (cur().kind == Tok::Ident && peek().kind == Tok::Colon) {
                    varName = cur().text;
                    next();
                    next();
                }
                const Token ct = cur();
                const QString cname = expectIdent();
                const Type *ctype = cname.isEmpty() ? nullptr : typeByName(cname);
                h.cls = lib_.exceptionClass();
                bool ok = true;
                if (!ctype || ctype->kind != TypeKind::Class || !ctype->cls->inherits(lib_.exceptionClass())) {
                    if (!cname.isEmpty())
                        error(ct, QStringLiteral("Exception class expected: '%1'").arg(cname));
                    ok = false;
                } else {
                    h.cls = ctype->cls;
                }
                expect(Tok::Do);
                Scope handlerScope;
                handlerScope.parent = scope_;
                handlerScope.level = scope_->level;
                handlerScope.routine = scope_->routine;
                Scope *outer = scope_;
                scope_ = &handlerScope;
                if (!varName.isEmpty()) {
                    Symbol sym;
                    sym.kind = Symbol::Kind::Variable;
                    sym.name = varName;
                    sym.type = ctype && ok ? ctype : classType(lib_.exceptionClass());
                    sym.level = scope_->level;
                    sym.slot = allocSlot();
                    h.slot = sym.slot;
                    h.global = scope_->routine == nullptr;
                    declare(vt, sym);
                }
                h.body = parseStatement();
                scope_ = outer;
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
            s->bare = true;
            auto e = stmtAt<BlockStmt>(cur());
            parseStatementList(e->stmts, {Tok::End});
            s->otherwise = std::move(e);
        }
        --exceptDepth_;
        expect(Tok::End);
        return s;
    }

    // ---- intrinsics (compiled specially) -------------------------------------------------

    std::vector<ExprPtr> parseArgs(bool required)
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
    bool argCount(const Token &at, const std::vector<ExprPtr> &args, size_t lo, size_t hi)
    {
        if (args.size() < lo) {
            error(at, QStringLiteral("Not enough actual parameters"));
            return false;
        }
        if (args.size() > hi) {
            error(at, QStringLiteral("Too many actual parameters"));
            return false;
        }
        for (auto &a : args)
            if (a->type->kind == TypeKind::Error)
                return false;
        return true;
    }
    bool requireLvalue(const ExprPtr &e)
    {
        if (e->type->kind == TypeKind::Error)
            return false;
        if (!e->isLvalue() || e->readOnly) {
            errorAt(e.get(), QStringLiteral("Variable required"));
            return false;
        }
        return true;
    }

    StmtPtr parseIntrinsicStatement()
    {
        const Token at = cur();
        const QString name = cur().lower;
        if (name == QLatin1String("write") || name == QLatin1String("writeln")) {
            next();
            auto s = stmtAt<WriteStmt>(at);
            s->newline = name == QLatin1String("writeln");
            if (accept(Tok::LParen)) {
                if (cur().kind != Tok::RParen) {
                    do {
                        WriteStmt::Arg a;
                        a.e = parseExpr();
                        if (accept(Tok::Colon)) {
                            a.width = coerce(parseExpr(), lib_.int64Type());
                            if (accept(Tok::Colon))
                                a.precision = coerce(parseExpr(), lib_.int64Type());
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
            if (loopDepth_ == 0) {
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
                if (cur().kind != Tok::RParen) {
                    ExprPtr v = parseExpr();
                    Routine *r = routineStack_.empty() ? nullptr : routineStack_.back();
                    if (!r || !r->result) {
                        errorAt(v.get(), QStringLiteral("Exit with a value is allowed only in a function"));
                    } else {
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
            if (args.size() == 2)
                s->delta = coerce(std::move(args[1]), lib_.int64Type());
            s->target = std::move(args[0]);
            return s;
        }
        if (name == QLatin1String("setlength")) {
            next();
            auto args = parseArgs(true);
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
            } else if (t->kind == TypeKind::DynArray) {
                s->arrayType = t;
                const Type *level = t;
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
            for (size_t k = 1; k < args.size(); ++k)
                s->lengths.push_back(coerce(std::move(args[k]), lib_.int64Type()));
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

    ExprPtr parseIntrinsicFunction(const Token &at)
    {
        const QString name = at.lower;
        next();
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
            return make(std::move(n), lib_.integerType(), c);
        }
        if (name == QLatin1String("high") || name == QLatin1String("low")) {
            const bool high = name == QLatin1String("high");
            // High(Integer), High(TEnum), High(arr), High(s).
            expect(Tok::LParen);
            const Type *t = nullptr;
            ExprPtr e;
            if (cur().kind == Tok::Ident && peek().kind == Tok::RParen) {
                Symbol *s = lookup(cur().lower);
                if ((s && s->kind == Symbol::Kind::TypeName) || (!s && lib_.type(cur().lower))) {
                    t = s ? s->type : lib_.type(cur().lower);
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
                return literal(Value::ofInt(high ? t->hi : t->lo), it->kind == TypeKind::Integer ? lib_.integerType() : it, at.line, at.col);
            }
            if ((t->kind == TypeKind::DynArray || t->kind == TypeKind::String) && e) {
                if (!high)
                    return intLiteral(t->kind == TypeKind::String ? 1 : 0, at.line, at.col);
                auto n = std::make_unique<HighExpr>();
                n->isString = t->kind == TypeKind::String;
                n->e = std::move(e);
                return make(std::move(n), lib_.integerType(), false);
            }
            if (t->isOrdinal()) {
                qint64 lo = t->lo, hi = t->hi;
                if (t->kind == TypeKind::Integer && lo == 0 && hi == 0) {
                    if (t->size == 8) {
                        lo = t->isSigned ? LLONG_MIN : 0;
                        hi = LLONG_MAX;
                    } else {
                        lo = t->isSigned ? -(qint64(1) << (t->size * 8 - 1)) : 0;
                        hi = t->isSigned ? (qint64(1) << (t->size * 8 - 1)) - 1 : (qint64(1) << (t->size * 8)) - 1;
                    }
                } else if (t->kind == TypeKind::Char && lo == 0 && hi == 0) {
                    hi = 0xFFFF;
                } else if (t->kind == TypeKind::Boolean) {
                    lo = 0;
                    hi = 1;
                }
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
            const Type *rt = args[0]->type->kind == TypeKind::Integer && args[0]->type->size == 8 ? lib_.int64Type() : lib_.integerType();
            n->e = std::move(args[0]);
            return make(std::move(n), rt, c);
        }
        if (name == QLatin1String("chr")) {
            auto args = parseArgs(true);
            if (!argCount(at, args, 1, 1))
                return errorExpr(at);
            auto n = std::make_unique<ChrExpr>();
            const bool c = args[0]->constant;
            n->e = coerce(std::move(args[0]), lib_.int64Type());
            return make(std::move(n), lib_.charType(), c);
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
            const Type *t = args[0]->type;
            n->e = std::move(args[0]);
            return make(std::move(n), t, c);
        }
        if (name == QLatin1String("assigned")) {
            auto args = parseArgs(true);
            if (!argCount(at, args, 1, 1))
                return errorExpr(at);
            const Type *t = args[0]->type;
            if (t->kind != TypeKind::Class && t->kind != TypeKind::DynArray && t->kind != TypeKind::Nil) {
                errorAt(args[0].get(), QStringLiteral("Incompatible types: an object is required"));
                return errorExpr(at);
            }
            auto n = std::make_unique<AssignedExpr>();
            n->e = std::move(args[0]);
            return make(std::move(n), lib_.booleanType(), false);
        }
        error(at, QStringLiteral("'%1' cannot be used in an expression").arg(at.text));
        parseArgs(false);
        return errorExpr(at);
    }

    struct AssignedExpr : Expr {
        ExprPtr e;
        qint64 evalInt(RunContext &c) override
        {
            if (e->type->kind == TypeKind::DynArray) {
                const Value v = e->eval(c);
                return v.a && !v.a->items.empty();
            }
            return e->evalInt(c) != 0;
        }
    };

    // ---- expressions ------------------------------------------------------------------------

    ExprPtr parseExpr()
    {
        NestGuard guard(*this);
        if (!guard.ok) {
            error(cur(), QStringLiteral("Expression nested too deeply"));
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
                ExprPtr r = convertBracketToSet(parseSimpleExpr());
                l = makeIn(op, std::move(l), std::move(r));
                continue;
            }
            case Tok::Is: {
                next();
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

    const ScriptClass *parseClassName()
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

    ExprPtr makeIs(const Token &op, ExprPtr l, const ScriptClass *cls, bool as)
    {
        if (l->type->kind == TypeKind::Error || !cls)
            return errorExpr(op);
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
        n->type = lib_.booleanType();
        n->line = op.line;
        n->col = op.col;
        return n;
    }

    ExprPtr makeIn(const Token &op, ExprPtr l, ExprPtr r)
    {
        if (l->type->kind == TypeKind::Error || r->type->kind == TypeKind::Error)
            return errorExpr(op);
        if (r->type->kind != TypeKind::Set) {
            errorAt(r.get(), QStringLiteral("Set type required"));
            return errorExpr(op);
        }
        if (l->type->kind == TypeKind::String && l->constant)
            l = coerce(std::move(l), lib_.charType());
        if (!l->type->isOrdinal()) {
            errorAt(l.get(), QStringLiteral("Ordinal type required"));
            return errorExpr(op);
        }
        if (r->type->elem && r->type->elem->enumRoot()->kind != l->type->enumRoot()->kind) {
            errorAt(l.get(), QStringLiteral("Incompatible types: '%1' and '%2'").arg(typeName(r->type->elem), typeName(l->type)));
            return errorExpr(op);
        }
        auto n = std::make_unique<InSetExpr>();
        n->constant = l->constant && r->constant;
        n->e = std::move(l);
        n->set = std::move(r);
        n->type = lib_.booleanType();
        n->line = op.line;
        n->col = op.col;
        return fold(std::move(n));
    }

    bool isStringish(const Type *t) const { return t->kind == TypeKind::String || t->kind == TypeKind::Char; }

    ExprPtr makeCompare(const Token &op, BinOp bop, ExprPtr l, ExprPtr r)
    {
        if (l->type->kind == TypeKind::Error || r->type->kind == TypeKind::Error)
            return errorExpr(op);
        if (dynamic_cast<BracketExpr *>(l.get()))
            l = convertBracketToSet(std::move(l));
        if (dynamic_cast<BracketExpr *>(r.get()))
            r = convertBracketToSet(std::move(r));
        const Type *a = l->type, *b = r->type;
        const bool constant = l->constant && r->constant;
        const int depth = std::max(l->depth, r->depth) + 1;
        if (depth > kMaxExprDepth) {
            error(op, QStringLiteral("Expression too complex"));
            return errorExpr(op);
        }
        auto finish = [&](auto n) {
            n->op = bop;
            n->depth = depth;
            n->type = lib_.booleanType();
            n->line = op.line;
            n->col = op.col;
            n->constant = constant;
            return fold(std::move(n));
        };
        auto mismatch = [&]() {
            error(op, QStringLiteral("Incompatible types: '%1' and '%2'").arg(typeName(a), typeName(b)));
            return errorExpr(op);
        };
        if (a->isNumeric() && b->isNumeric()) {
            if (a->kind == TypeKind::Float || b->kind == TypeKind::Float) {
                auto n = std::make_unique<FloatCmpExpr>();
                n->l = coerce(std::move(l), lib_.floatType());
                n->r = coerce(std::move(r), lib_.floatType());
                return finish(std::move(n));
            }
            auto n = std::make_unique<IntCmpExpr>();
            n->isUnsigned = a->size == 8 && b->size == 8 && !a->isSigned && !b->isSigned;
            n->l = std::move(l);
            n->r = std::move(r);
            return finish(std::move(n));
        }
        if (isStringish(a) && isStringish(b)) {
            if (a->kind == TypeKind::Char && b->kind == TypeKind::Char) {
                auto n = std::make_unique<IntCmpExpr>();
                n->l = std::move(l);
                n->r = std::move(r);
                return finish(std::move(n));
            }
            auto n = std::make_unique<StrCmpExpr>();
            n->l = coerce(std::move(l), lib_.stringType());
            n->r = coerce(std::move(r), lib_.stringType());
            return finish(std::move(n));
        }
        if ((a->kind == TypeKind::Boolean && b->kind == TypeKind::Boolean)
            || (a->kind == TypeKind::Enum && b->kind == TypeKind::Enum && a->enumRoot() == b->enumRoot())) {
            auto n = std::make_unique<IntCmpExpr>();
            n->l = std::move(l);
            n->r = std::move(r);
            return finish(std::move(n));
        }
        const bool objA = a->kind == TypeKind::Class || a->kind == TypeKind::Nil;
        const bool objB = b->kind == TypeKind::Class || b->kind == TypeKind::Nil;
        if (objA && objB && (bop == BinOp::Eq || bop == BinOp::Ne)) {
            auto n = std::make_unique<IntCmpExpr>();
            n->l = std::move(l);
            n->r = std::move(r);
            return finish(std::move(n));
        }
        if ((a->kind == TypeKind::DynArray && b->kind == TypeKind::Nil) && (bop == BinOp::Eq || bop == BinOp::Ne)) {
            auto n = std::make_unique<AssignedExpr>();
            n->e = std::move(l);
            n->type = lib_.booleanType();
            ExprPtr e = std::move(n);
            if (bop == BinOp::Eq) {
                auto nn = std::make_unique<IntUnaryExpr>();
                nn->op = IntUnaryExpr::BoolNot;
                nn->e = std::move(e);
                nn->type = lib_.booleanType();
                return nn;
            }
            return e;
        }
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

    ExprPtr parseSimpleExpr()
    {
        const Token signTok = cur();
        bool neg = false;
        if (cur().kind == Tok::Minus) {
            neg = true;
            next();
        } else if (cur().kind == Tok::Plus) {
            next();
        }
        ExprPtr l = parseTerm();
        if (neg)
            l = makeNegate(signTok, std::move(l));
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

    ExprPtr makeNegate(const Token &at, ExprPtr e)
    {
        if (e->type->kind == TypeKind::Error)
            return e;
        if (e->type->kind == TypeKind::Integer) {
            auto n = std::make_unique<IntUnaryExpr>();
            n->op = IntUnaryExpr::Neg;
            n->type = e->type->size == 8 ? lib_.int64Type() : lib_.integerType();
            n->constant = e->constant;
            n->line = at.line;
            n->col = at.col;
            n->e = std::move(e);
            return fold(std::move(n));
        }
        if (e->type->kind == TypeKind::Float) {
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

    ExprPtr parseTerm()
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

    ExprPtr makeArith(const Token &op, BinOp bop, ExprPtr l, ExprPtr r)
    {
        if (l->type->kind == TypeKind::Error || r->type->kind == TypeKind::Error)
            return errorExpr(op);
        if (dynamic_cast<BracketExpr *>(l.get()))
            l = convertBracketToSet(std::move(l));
        if (dynamic_cast<BracketExpr *>(r.get()))
            r = convertBracketToSet(std::move(r));
        const Type *a = l->type, *b = r->type;
        const bool constant = l->constant && r->constant;
        auto notApplicable = [&]() {
            error(op, QStringLiteral("Operator not applicable to this operand type"));
            return errorExpr(op);
        };
        const int depth = std::max(l->depth, r->depth) + 1;
        if (depth > kMaxExprDepth) {
            error(op, QStringLiteral("Expression too complex"));
            return errorExpr(op);
        }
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
            if (bop == BinOp::And || bop == BinOp::Or) {
                auto n = std::make_unique<LogicExpr>();
                n->isAnd = bop == BinOp::And;
                n->l = std::move(l);
                n->r = std::move(r);
                return set(std::move(n), lib_.booleanType());
            }
            if (bop == BinOp::Xor) {
                auto n = std::make_unique<IntBinExpr>();
                n->op = BinOp::Xor;
                n->l = std::move(l);
                n->r = std::move(r);
                return set(std::move(n), lib_.booleanType());
            }
            return notApplicable();
        }
        // Strings.
        if (bop == BinOp::Add && isStringish(a) && isStringish(b)) {
            // A chain a + b + c ... grows one node in place, so that it
            // builds in linear time: constant texts are joined as they come,
            // other parts are appended to the chain on the left.
            r = fold(coerce(std::move(r), lib_.stringType()));
            auto *lit = dynamic_cast<LiteralExpr *>(l.get());
            auto *rlit = dynamic_cast<LiteralExpr *>(r.get());
            if (lit && rlit && a->kind == TypeKind::String) {
                lit->value.s += rlit->value.s;
                return l;
            }
            std::unique_ptr<ConcatExpr> n;
            if (auto *lc = dynamic_cast<ConcatExpr *>(l.get()); lc && !lc->constant) {
                n.reset(lc);
                l.release();
            } else {
                n = std::make_unique<ConcatExpr>();
                n->line = op.line;
                n->col = op.col;
                n->depth = 1;
                l = coerce(std::move(l), lib_.stringType());
                n->depth = std::max(n->depth, l->depth + 1);
                n->parts.push_back(std::move(l));
            }
            if (auto *rc = dynamic_cast<ConcatExpr *>(r.get()); rc && !rc->constant) {
                for (auto &p : rc->parts) {
                    n->depth = std::max(n->depth, p->depth + 1);
                    n->parts.push_back(std::move(p));
                }
            } else if (rlit && !n->parts.empty() && dynamic_cast<LiteralExpr *>(n->parts.back().get())) {
                static_cast<LiteralExpr *>(n->parts.back().get())->value.s += rlit->value.s;
            } else {
                n->depth = std::max(n->depth, r->depth + 1);
                n->parts.push_back(std::move(r));
            }
            n->type = lib_.stringType();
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
            return set(std::move(n), a->elem ? a : b);
        }
        if (!a->isNumeric() || !b->isNumeric())
            return notApplicable();
        const bool isFloat = a->kind == TypeKind::Float || b->kind == TypeKind::Float;
        if (bop == BinOp::Div || (isFloat && (bop == BinOp::Add || bop == BinOp::Sub || bop == BinOp::Mul))) {
            auto n = std::make_unique<FloatBinExpr>();
            n->op = bop;
            n->l = coerce(std::move(l), lib_.floatType());
            n->r = coerce(std::move(r), lib_.floatType());
            return set(std::move(n), lib_.floatType());
        }
        if (isFloat)
            return notApplicable();
        auto n = std::make_unique<IntBinExpr>();
        n->op = bop;
        const Type *t = (a->size == 8 || b->size == 8) ? lib_.int64Type() : lib_.integerType();
        if ((bop == BinOp::Shr || bop == BinOp::Shl) && a->size < 8)
            t = lib_.integerType();
        n->l = std::move(l);
        n->r = std::move(r);
        return set(std::move(n), t);
    }

    ExprPtr parseFactor()
    {
        NestGuard guard(*this);
        const Token at = cur();
        if (!guard.ok) {
            error(cur(), QStringLiteral("Expression nested too deeply"));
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
            if (e->type->kind == TypeKind::Boolean) {
                n->op = IntUnaryExpr::BoolNot;
                n->type = lib_.booleanType();
            } else if (e->type->kind == TypeKind::Integer) {
                n->op = IntUnaryExpr::Not;
                n->type = e->type->size == 8 ? lib_.int64Type() : lib_.integerType();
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
            // A sign inside a term: 2 * -3.
            next();
            ExprPtr e = parseFactor();
            return at.kind == Tok::Minus ? makeNegate(at, std::move(e)) : std::move(e);
        }
        case Tok::At:
            error(cur(), QStringLiteral("Pointers are not supported in scripts"));
            next();
            parseFactor();
            return errorExpr(at);
        default: return parsePrimary();
        }
    }

    ExprPtr parsePrimary()
    {
        const Token at = cur();
        ExprPtr e;
        switch (cur().kind) {
        case Tok::IntLit:
            next();
            return intLiteral(at.ival, at.line, at.col);
        case Tok::FloatLit:
            next();
            return literal(Value::ofFloat(at.fval), lib_.floatType(), at.line, at.col);
        case Tok::StrLit:
            next();
            if (at.sval.size() == 1)
                return literal(Value::ofInt(at.sval.at(0).unicode()), lib_.charType(), at.line, at.col);
            return literal(Value::ofString(at.sval), lib_.stringType(), at.line, at.col);
        case Tok::Nil:
            next();
            return literal(Value(), lib_.nilType(), at.line, at.col);
        case Tok::LParen: {
            next();
            e = parseExpr();
            expect(Tok::RParen);
            return parseSelectors(std::move(e));
        }
        case Tok::LBrack: {
            next();
            auto b = std::make_unique<BracketExpr>();
            b->line = at.line;
            b->col = at.col;
            b->type = lib_.emptySetType();
            if (cur().kind != Tok::RBrack) {
                do {
                    SetCtorExpr::Item item;
                    item.lo = parseExpr();
                    if (accept(Tok::DotDot))
                        item.hi = parseExpr();
                    b->items.push_back(std::move(item));
                } while (accept(Tok::Comma));
            }
            expect(Tok::RBrack);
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
                lineLost_ = true;
            } else {
                next();
                syncStatement();
            }
            return errorExpr(at);
        default:
            error(cur(), QStringLiteral("Expression expected but %1 found").arg(Lexer::describe(cur())));
            return errorExpr(at);
        }
    }

    ExprPtr parseIdentifier()
    {
        const Token at = cur();
        Symbol *sym = lookup(at.lower);
        if (!sym) {
            if (intrinsicNames().contains(at.lower))
                return parseSelectors(parseIntrinsicFunction(at));
            if (const HostRegistry::Function *hf = host_.findFunction(at.text)) {
                next();
                std::vector<const Declaration *> decls{&hf->decl};
                std::vector<const HostFunction *> fns{&hf->fn};
                return parseSelectors(nativeCall(at, decls, fns));
            }
            if (const Library::Constant *c = lib_.constant(at.lower)) {
                next();
                return parseSelectors(literal(c->value, c->type, at.line, at.col));
            }
            if (const auto *fs = lib_.functions(at.lower)) {
                next();
                std::vector<const Declaration *> decls;
                std::vector<const HostFunction *> fns;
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
            if (cur().kind == Tok::LParen)
                parseArgs(false);
            while (cur().kind == Tok::Dot || cur().kind == Tok::LBrack || cur().kind == Tok::LParen) {
                if (cur().kind == Tok::Dot) {
                    next();
                    if (cur().kind == Tok::Ident)
                        next();
                } else if (cur().kind == Tok::LBrack) {
                    next();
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
                for (Routine *open : routineStack_) {
                    if (open == r) {
                        Symbol res;
                        res.kind = Symbol::Kind::Variable;
                        res.type = r->result;
                        res.level = r->level;
                        res.slot = r->resultSlot;
                        return variableExpr(res, at.line, at.col);
                    }
                }
            }
            return parseSelectors(userCall(at, r, sym->level));
        }
        }
        return errorExpr(at);
    }

    // A type name in an expression: a typecast T(x) or a class reference.
    ExprPtr typeUse(const Token &at, const Type *t)
    {
        if (cur().kind == Tok::LParen) {
            next();
            ExprPtr e = parseExpr();
            expect(Tok::RParen);
            return typecast(at, t, std::move(e));
        }
        if (t->kind == TypeKind::Class) {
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

    ExprPtr typecast(const Token &at, const Type *to, ExprPtr e)
    {
        const Type *from = e->type;
        if (from->kind == TypeKind::Error || to->kind == TypeKind::Error)
            return errorExpr(at);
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
        if (to->kind == TypeKind::Char && from->kind == TypeKind::String && constant)
            return coerce(std::move(e), to);
        if (to->kind == TypeKind::Class && (from->kind == TypeKind::Class || from->kind == TypeKind::Nil)) {
            if (from->kind == TypeKind::Nil || from->cls->inherits(to->cls)) {
                return wrap(std::make_unique<RetypeExpr>());
            }
            auto n = std::make_unique<AsExpr>();
            n->cls = to->cls;
            return wrap(std::move(n));
        }
        error(at, QStringLiteral("Invalid typecast"));
        return errorExpr(at);
    }

    ExprPtr userCall(const Token &at, Routine *r, int declLevel)
    {
        auto args = parseArgs(false);
        auto n = std::make_unique<UserCallExpr>();
        n->routine = r;
        n->type = r->result ? r->result : lib_.voidType();
        n->line = at.line;
        n->col = at.col;
        // The routine's frame chain: its static parent is at declLevel.
        n->hops = scope_->level - declLevel;
        if (!checkArgs(at, r->params, args))
            return errorExpr(at);
        n->args = std::move(args);
        return n;
    }

    bool checkArgs(const Token &at, const std::vector<ParamInfo> &params, std::vector<ExprPtr> &args)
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
                if (!args[k]->isLvalue() || args[k]->readOnly) {
                    errorAt(args[k].get(), QStringLiteral("Variable required"));
                    ok = false;
                } else if (!sameType(args[k]->type, params[k].type)
                           && !(params[k].type->kind == TypeKind::Class && args[k]->type->kind == TypeKind::Class
                                && args[k]->type->cls->inherits(params[k].type->cls))) {
                    errorAt(args[k].get(), QStringLiteral("Types of actual and formal var parameters must be identical"));
                    ok = false;
                }
            } else {
                args[k] = coerce(std::move(args[k]), params[k].type);
                if (args[k]->type->kind == TypeKind::Error)
                    ok = false;
            }
        }
        return ok;
    }

    // Parameter list of a registered heading, resolved to types.
    bool resolveParams(const Declaration &d, std::vector<ParamInfo> &out, const Type *&result, QString *err)
    {
        out.clear();
        for (const ParamDecl &p : d.params) {
            const Type *t = nullptr;
            if (p.openArray && p.typeName == QLatin1String("const")) {
                t = lib_.constArrayType();
            } else {
                t = typeByName(p.typeName);
                if (t && p.openArray) {
                    Type *a = newType(TypeKind::DynArray, QStringLiteral("array of ") + typeName(t));
                    a->elem = t;
                    t = a;
                }
            }
            if (!t) {
                if (err)
                    *err = QStringLiteral("Unknown type '%1' in the declaration of '%2'").arg(p.typeName, d.name);
                return false;
            }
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

    const NativeFn *nativeFn(const Declaration &d, const HostFunction &fn, const std::vector<ParamInfo> &params,
                             const Type *result)
    {
        auto it = natives_.find(&d);
        if (it != natives_.end())
            return it.value();
        auto n = std::make_unique<NativeFn>();
        n->name = d.name;
        n->fn = fn;
        for (const ParamInfo &p : params) {
            n->byRef.push_back(p.byRef ? 1 : 0);
            n->paramTypes.push_back(p.type);
        }
        n->result = result ? result : lib_.voidType();
        const NativeFn *p = n.get();
        prog_->natives.push_back(std::move(n));
        natives_.insert(&d, p);
        return p;
    }

    ExprPtr defaultArg(const ParamDecl &p, const Type *t, const Token &at)
    {
        switch (p.defaultKind) {
        case ParamDecl::DefaultKind::Int: return coerce(intLiteral(p.defaultInt, at.line, at.col), t);
        case ParamDecl::DefaultKind::Float: return coerce(literal(Value::ofFloat(p.defaultFloat), lib_.floatType(), at.line, at.col), t);
        case ParamDecl::DefaultKind::String:
            return coerce(literal(Value::ofString(p.defaultText), lib_.stringType(), at.line, at.col), t);
        case ParamDecl::DefaultKind::Bool:
        case ParamDecl::DefaultKind::Ident: {
            const QString lower = p.defaultText.toLower();
            if (lower == QLatin1String("true") || lower == QLatin1String("false"))
                return literal(Value::ofBool(lower == QLatin1String("true")), lib_.booleanType(), at.line, at.col);
            if (lower == QLatin1String("nil"))
                return coerce(literal(Value(), lib_.nilType(), at.line, at.col), t);
            if (const Library::Constant *c = lib_.constant(lower))
                return coerce(literal(c->value, c->type, at.line, at.col), t);
            return errorExpr(at);
        }
        }
        return errorExpr(at);
    }

    // Chooses the overload whose parameters take the arguments; fills in
    // default arguments and applies the conversions.
    int chooseOverload(const Token &at, const std::vector<const Declaration *> &decls, std::vector<ExprPtr> &args,
                       std::vector<std::vector<ParamInfo>> &params, std::vector<const Type *> &results)
    {
        params.resize(decls.size());
        results.resize(decls.size());
        int firstUsable = -1;
        for (size_t k = 0; k < decls.size(); ++k) {
            QString err;
            if (!resolveParams(*decls[k], params[k], results[k], &err)) {
                error(at, err);
                return -2;
            }
            if (firstUsable < 0)
                firstUsable = int(k);
        }
        if (decls.size() == 1)
            return 0;
        for (size_t k = 0; k < decls.size(); ++k) {
            const auto &ps = params[k];
            const Declaration &d = *decls[k];
            if (args.size() > ps.size())
                continue;
            bool fits = true;
            for (size_t i = 0; i < ps.size() && fits; ++i) {
                if (i >= args.size()) {
                    fits = d.params[i].hasDefault;
                    continue;
                }
                const Type *at2 = args[i]->type;
                if (ps[i].byRef)
                    fits = args[i]->isLvalue() && sameType(at2, ps[i].type);
                else if (ps[i].type->kind == TypeKind::ConstArray)
                    fits = dynamic_cast<BracketExpr *>(args[i].get()) != nullptr;
                else
                    fits = assignable(at2, ps[i].type, args[i].get())
                        && !(dynamic_cast<BracketExpr *>(args[i].get()) && ps[i].type->kind != TypeKind::Set);
            }
            if (fits)
                return int(k);
        }
        error(at, QStringLiteral("There is no overloaded version of '%1' that can be called with these arguments")
                      .arg(decls[0]->name));
        return -2;
    }

    // Reads the argument list of a call to registered headings, chooses the
    // overload, fills in defaults and converts the arguments. Returns the
    // chosen index (its parameters in resolvedParams_) or -1.
    int resolveCall(const Token &at, const std::vector<const Declaration *> &decls, std::vector<ExprPtr> &args)
    {
        args = parseArgs(false);
        for (auto &a : args)
            if (a->type->kind == TypeKind::Error)
                return -1;
        std::vector<std::vector<ParamInfo>> params;
        std::vector<const Type *> results;
        const int k = chooseOverload(at, decls, args, params, results);
        if (k < 0)
            return -1;
        const Declaration &d = *decls[size_t(k)];
        for (size_t i = args.size(); i < d.params.size(); ++i) {
            if (!d.params[i].hasDefault)
                break;
            args.push_back(defaultArg(d.params[i], params[size_t(k)][i].type, at));
        }
        if (!checkArgs(at, params[size_t(k)], args))
            return -1;
        resolvedParams_ = params[size_t(k)];
        resolvedResult_ = results[size_t(k)];
        return k;
    }

    ExprPtr nativeCall(const Token &at, const std::vector<const Declaration *> &decls,
                       const std::vector<const HostFunction *> &fns)
    {
        std::vector<ExprPtr> args;
        const int k = resolveCall(at, decls, args);
        if (k < 0)
            return errorExpr(at);
        auto n = std::make_unique<NativeCallExpr>();
        n->fn = nativeFn(*decls[size_t(k)], *fns[size_t(k)], resolvedParams_, resolvedResult_);
        n->type = n->fn->result;
        n->line = at.line;
        n->col = at.col;
        n->args = std::move(args);
        return n;
    }

    const NativeFn *propertyFn(const ScriptClass::Property &p, bool setter)
    {
        const void *key = setter ? static_cast<const void *>(&p.setter) : static_cast<const void *>(&p.getter);
        auto it = propFns_.find(key);
        if (it != propFns_.end())
            return it.value();
        std::vector<ParamInfo> params;
        const Type *result = nullptr;
        resolveParams(p.decl, params, result, nullptr);
        auto n = std::make_unique<NativeFn>();
        n->name = p.decl.name;
        n->fn = setter ? p.setter : p.getter;
        for (const ParamInfo &pi : params) {
            n->byRef.push_back(0);
            n->paramTypes.push_back(pi.type);
        }
        if (setter) {
            n->byRef.push_back(0);
            n->paramTypes.push_back(result ? result : lib_.errorType());
            n->result = lib_.voidType();
        } else {
            n->result = result ? result : lib_.errorType();
        }
        const NativeFn *ptr = n.get();
        prog_->natives.push_back(std::move(n));
        propFns_.insert(key, ptr);
        return ptr;
    }

    ExprPtr propertyAccess(const Token &at, ExprPtr self, const ScriptClass::Property &p, bool viaDefault)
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
            if (!viaDefault && !expect(Tok::LBrack))
                return errorExpr(at);
            do {
                args.push_back(parseExpr());
            } while (accept(Tok::Comma));
            expect(Tok::RBrack);
        }
        if (!checkArgs(at, params, args))
            return errorExpr(at);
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

    ExprPtr methodCall(const Token &at, ExprPtr self, const ScriptClass *cls, const QString &name, bool onClass)
    {
        std::vector<const ScriptClass::Method *> methods = cls->findMethods(name);
        // obj.Free: a no-op for nil, never for host objects.
        if (!onClass && name.compare(QLatin1String("free"), Qt::CaseInsensitive) == 0) {
            parseArgs(false);
            auto n = std::make_unique<FreeExpr>();
            n->target = std::move(self);
            n->type = lib_.voidType();
            n->line = at.line;
            n->col = at.col;
            return n;
        }
        std::vector<const Declaration *> decls;
        std::vector<const HostFunction *> fns;
        std::vector<const ScriptClass::Method *> chosen;
        for (const auto *m : methods) {
            const bool isCtor = m->decl.kind == Declaration::Kind::Constructor;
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
            parseArgs(false);
            return errorExpr(at);
        }
        std::vector<ExprPtr> args;
        const int k = resolveCall(at, decls, args);
        if (k < 0)
            return errorExpr(at);
        const NativeFn *fn = nativeFn(*decls[size_t(k)], *fns[size_t(k)], resolvedParams_, resolvedResult_);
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

    ExprPtr parseSelectors(ExprPtr e)
    {
        while (true) {
            if (e->type->kind == TypeKind::Error)
                return e;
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
                    f->readOnly = e->readOnly;
                    f->base = std::move(e);
                    e = std::move(f);
                    continue;
                }
                if (t->kind == TypeKind::Class) {
                    if (const ScriptClass::Property *p = t->cls->findProperty(member)) {
                        e = propertyAccess(mt, std::move(e), *p, false);
                        continue;
                    }
                    e = methodCall(mt, std::move(e), t->cls, member, false);
                    continue;
                }
                if (t->kind == TypeKind::ClassRef) {
                    if (member.compare(QLatin1String("classname"), Qt::CaseInsensitive) == 0) {
                        e = literal(Value::ofString(t->cls->name()), lib_.stringType(), mt.line, mt.col);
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
                do {
                    ExprPtr index = parseExpr();
                    t = e->type;
                    if (index->type->kind == TypeKind::Error || t->kind == TypeKind::Error) {
                        e = errorExpr(at);
                        continue;
                    }
                    if (t->kind == TypeKind::String) {
                        auto n = std::make_unique<StrCharExpr>();
                        n->index = coerce(std::move(index), lib_.int64Type());
                        n->type = lib_.charType();
                        n->line = at.line;
                        n->col = at.col;
                        n->base = std::move(e);
                        e = std::move(n);
                    } else if (t->kind == TypeKind::Array || t->kind == TypeKind::DynArray) {
                        auto n = std::make_unique<IndexExpr>();
                        if (t->kind == TypeKind::Array) {
                            n->lo = t->lo;
                            n->hi = t->hi;
                            n->index = coerceOrdinal(std::move(index), t->indexType);
                        } else {
                            n->dynamic = true;
                            n->index = coerce(std::move(index), lib_.int64Type());
                        }
                        n->type = t->elem;
                        n->line = at.line;
                        n->col = at.col;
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

    std::vector<Token> toks_;
    size_t pos_ = 0;
    const HostRegistry &host_;
    QStringList &messages_;
    const Library &lib_;
    std::unique_ptr<Program> prog_;
    Scope *scope_ = nullptr;
    std::vector<Routine *> routineStack_;
    std::map<Routine *, std::vector<StmtPtr>> routineInits_;
    std::vector<StmtPtr> globalInitStmts_;
    QHash<const ScriptClass *, const Type *> classTypes_;
    QHash<const ScriptClass *, const Type *> classRefTypes_;
    QHash<const Declaration *, const NativeFn *> natives_;
    QHash<const void *, const NativeFn *> propFns_;
    int lastErrLine_ = -1, lastErrCol_ = -1;
    int nesting_ = 0;
    int loopDepth_ = 0;
    int exceptDepth_ = 0;
    const uintptr_t stackLimit_ = scriptStackLimit();
    bool lineLost_ = false;
    std::vector<ParamInfo> resolvedParams_;
    const Type *resolvedResult_ = nullptr;

public:
    std::vector<StmtPtr> takeGlobalInits() { return std::move(globalInitStmts_); }
};

} // namespace
} // namespace script

#include "platform/script/exceptionobject.h"

namespace script {
namespace {
QString CompilerImpl::exceptionText(ObjectTable &objects, qint64 h)
{
    if (auto *e = dynamic_cast<ExceptionObject *>(objects.lookup(h)))
        return e->message;
    return QStringLiteral("Constant expression error");
}
} // namespace

std::unique_ptr<Program> Compiler::compile(const QString &source, const HostRegistry &host, QStringList &messages)
{
    messages.clear();
    CompilerImpl impl(source, host, messages);
    return impl.run();
}

} // namespace script
