#pragma once
// The compiler's own parts, shared by its files (no other code includes
// this): the compile-time nodes, symbols and scopes, and CompilerImpl, the
// parser that builds a Program as it reads. Its members live in
//   compiler.cpp               tokens and messages, types, scopes, the entry
//   compiler_declarations.cpp  the program, its uses, const, type and var
//                              sections, routines and host declarations
//   compiler_statements.cpp    statements
//   compiler_intrinsics.cpp    Write, Inc, SetLength, Length and the other
//                              routines compiled specially
//   compiler_expressions.cpp   expressions, calls, overloads, conversions
#include "platform/script/compiler.h"
#include "platform/script/lexer.h"
#include "platform/script/library.h"

#include <QHash>
#include <QSet>
#include <array>
#include <functional>
#include <map>

namespace script::compiling {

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
    int level = 0; // 0: program globals
    Routine *routine = nullptr;
    QHash<QString, Symbol> symbols;
};

// Names compiled specially (see compiler_intrinsics.cpp).
const QSet<QString> &intrinsicNames();
// A type's name for messages.
QString typeName(const Type *t);

// Operator chains (a + b + c ...) build trees as deep as they are long;
// evaluating them recurses, so their height is bounded.
constexpr int kMaxExprDepth = 2000;

class CompilerImpl {
public:
    CompilerImpl(const QString &source, const HostRegistry &host, QStringList &messages)
        : m_toks(Lexer::tokenize(source)),
          m_host(host),
          m_messages(messages),
          m_lib(Library::instance())
    {
        m_prog = std::make_unique<Program>();
    }

    std::unique_ptr<Program> run();

private:
    // ---- tokens and messages ------------------------------------------------------

    const Token &cur() const { return m_toks[m_pos]; }
    const Token &peek(int k = 1) const { return m_toks[std::min(m_pos + size_t(k), m_toks.size() - 1)]; }
    void next();
    bool accept(Tok k);
    void error(int line, int col, const QString &msg);
    void error(const Token &t, const QString &msg) { error(t.line, t.col, msg); }
    void errorAt(const Expr *e, const QString &msg) { error(e->line, e->col, msg); }
    bool expect(Tok k);
    QString expectIdent();
    bool isIdent(const char *lower) const { return cur().kind == Tok::Ident && cur().lower == QLatin1String(lower); }

    // Skips to the end of the current statement: a ';' or a word that closes
    // a block, minding nested blocks.
    void syncStatement();
    void syncDeclaration();

    // What a level of nesting in the source is; all kinds share one bound.
    enum class Nest { Routine, Statement, Type, Expression, Count };
    struct NestGuard {
        CompilerImpl &c;
        Nest kind;
        bool ok;
        NestGuard(CompilerImpl &cc, Nest k)
            : c(cc),
              kind(k),
              ok(++cc.m_nesting <= Compiler::kMaxNesting && !scriptStackExhausted(cc.m_stackLimit))
        {
            ++cc.m_nestLevels[size_t(k)];
        }
        ~NestGuard()
        {
            --c.m_nesting;
            --c.m_nestLevels[size_t(kind)];
        }
    };
    // The message for a source nested past the bound: it names what holds
    // most of the levels ("Statements nested too deeply" for a deep block,
    // also when the bound is reached in an expression inside it).
    QString nestedTooDeeply() const;

    // ---- types -----------------------------------------------------------------------

    Type *newType(TypeKind k, const QString &name = QString());
    const Type *classType(const ScriptClass *cls);
    const Type *classRefType(const ScriptClass *cls);
    const ScriptClass *findClass(const QString &name) const;
    // A type by name as a declaration text writes it.
    const Type *typeByName(const QString &name);

    bool sameType(const Type *a, const Type *b) const;

    // Can a value of type `from` be stored where `to` is expected?
    bool assignable(const Type *from, const Type *to, const Expr *e = nullptr) const;

    ExprPtr fold(ExprPtr e);
    static QString exceptionText(ObjectTable &objects, qint64 h);

    ExprPtr convertBracketToSet(ExprPtr e);

    ExprPtr convertBracketToConstArray(ExprPtr e);
    // An argument for an open-array parameter: a static or dynamic array of
    // the element type (copied when copy is set: a value parameter) or an
    // array constructor [a, b, c].
    bool fitsOpenArray(const Expr *e, const Type *to, bool byRef) const;
    ExprPtr openArrayArg(ExprPtr e, const Type *to, bool copy);

    // Implicit conversion of an expression to the type a context expects.
    ExprPtr coerce(ExprPtr e, const Type *to, bool report = true);

    ExprPtr errorExpr(const Token &at);
    ExprPtr literal(Value v, const Type *t, int line, int col);
    ExprPtr intLiteral(qint64 v, int line, int col);

    // ---- scopes -------------------------------------------------------------------------

    Symbol *lookup(const QString &lower);
    bool declare(const Token &at, Symbol sym);
    int allocSlot();
    bool needsInit(const Type *t) const { return t->kind == TypeKind::Record || t->kind == TypeKind::Array; }
    Symbol *declareVariable(const Token &at, const QString &name, const Type *t);
    void declareHostVariables();

    ExprPtr variableExpr(const Symbol &s, int line, int col);

    // ---- program structure ---------------------------------------------------------------

    void parseProgram();

    void parseDeclarations();

    ExprPtr parseConstExpr();

    void parseConstSection();

    // Initial value of a typed constant or initialized variable; (a, b, c)
    // for arrays and (f: v; g: w) for records.
    ExprPtr parseInitializer(const Type *t);

    struct AggregateInitExpr : Expr {
        std::vector<ExprPtr> items;
        Value eval(RunContext &c) override
        {
            Value v = initialValue(c, type);
            for (size_t k = 0; k < items.size(); ++k) {
                if (!items[k])
                    continue;
                const Type *et = type->kind == TypeKind::Record ? type->fields[k].type : type->elem;
                Value x = items[k]->eval(c);
                if (v.a->packing == Packing::F64)
                    v.a->setFloat(k, x.d);
                else if (v.a->packing != Packing::None)
                    v.a->setInt(k, x.i);
                else
                    v.a->items[k] = deepCopy(c, x, et);
            }
            return v;
        }
    };

    void addInit(const Symbol &s, ExprPtr init, const Token &at);

    void parseTypeSection();

    const Type *parseOrdinalRange();
    // The values of an ordinal type: the bounds of a subrange or an
    // enumeration, the whole range of a predeclared integer, character or
    // Boolean type.
    void ordinalBounds(const Type *t, qint64 &lo, qint64 &hi) const;

    ExprPtr parseConstExprNoRange();

    // A type as declarations and parameters write it; name is the name a
    // type section gives it.
    const Type *parseType(const QString &name = QString());
    // The forms of parseType, each from its first token: a type named by an
    // identifier (or a subrange starting with a constant), an enumeration
    // (a, b, c), array[...] of T / array of T / array of const, a record,
    // set of T, and the forms scripts cannot declare (class, pointer,
    // procedural type), which are reported and skipped.
    const Type *parseNamedType();
    const Type *parseEnumType(const QString &name);
    const Type *parseArrayType(const QString &name);
    // After "array[": the index ranges, "] of" and the element type; at is
    // the "array" token.
    const Type *parseStaticArrayType(const Token &at, const QString &name);
    const Type *parseRecordType(const QString &name);
    const Type *parseSetType(const QString &name);
    const Type *skipUnsupportedType();
    void skipStringLength();

    void parseVarSection();

    // A procedure or function: its heading, directives and body (none for
    // a forward declaration).
    void parseRoutine();

    // What a routine's heading says, as read.
    struct RoutineHeading {
        Token at; // the name
        QString name;
        std::vector<ParamInfo> params;
        std::vector<Token> paramTokens; // where each parameter is named
        bool hadParams = false;         // a parameter list was written, "()" too
        const Type *result = nullptr;
        bool forward = false;
    };
    // From "procedure"/"function" to the ';' after the heading; false when
    // the name is missing.
    bool parseRoutineHeading(RoutineHeading &h);
    // One group of the parameter list: [var|const|out] a, b: T.
    void parseParameterGroup(RoutineHeading &h);
    // A parameter's type: T, array of T (an open array) or array of const.
    const Type *parseParameterType();
    // The directives after the heading; true when one is forward.
    bool parseRoutineDirectives();
    // The routine the heading names: the forward declaration it completes
    // (checked against it) or a new one, declared in the current scope.
    Routine *declareRoutine(const RoutineHeading &h);
    // The routine's own scope: its local declarations and its body.
    void parseRoutineBody(Routine &r, const RoutineHeading &h);
    void declareParametersAndResult(Routine &r, const RoutineHeading &h);

    // Sets the routine's scalarFrame and floatParams.
    void markScalarFrame(Routine &r);
    Routine *existingForward(const QString &name);
    bool sameSignature(const Routine &r, const std::vector<ParamInfo> &params, const Type *result) const;

    // ---- statements ----------------------------------------------------------------------

    void parseStatementList(std::vector<StmtPtr> &out, std::initializer_list<Tok> terminators);

    template <class T>
    std::unique_ptr<T> stmtAt(const Token &t)
    {
        auto s = std::make_unique<T>();
        s->line = t.line;
        s->col = t.col;
        return s;
    }

    StmtPtr parseStatement();

    ExprPtr condition(ExprPtr e);

    StmtPtr parseSimpleStatement();

    StmtPtr makeAssignment(const Token &at, ExprPtr target, ExprPtr value);

    bool sameVariable(Expr *a, Expr *b) const;

    StmtPtr parseFor();
    ExprPtr coerceOrdinal(ExprPtr e, const Type *t);
    bool isSimpleVariable(Expr *e) const;

    StmtPtr parseCase();

    StmtPtr parseTry();

    // ---- intrinsics (compiled specially) -------------------------------------------------

    std::vector<ExprPtr> parseArgs(bool required);
    bool argCount(const Token &at, const std::vector<ExprPtr> &args, size_t lo, size_t hi);
    bool requireLvalue(const ExprPtr &e);

    StmtPtr parseIntrinsicStatement();

    ExprPtr parseIntrinsicFunction(const Token &at);

    struct AssignedExpr : Expr {
        ExprPtr e;
        qint64 evalInt(RunContext &c) override
        {
            if (e->type->kind == TypeKind::DynArray) {
                const Value v = e->eval(c);
                return v.a && v.a->count() != 0;
            }
            return e->evalInt(c) != 0;
        }
    };

    // ---- expressions ------------------------------------------------------------------------

    ExprPtr parseExpr();

    const ScriptClass *parseClassName();

    ExprPtr makeIs(const Token &op, ExprPtr l, const ScriptClass *cls, bool as);

    ExprPtr makeIn(const Token &op, ExprPtr l, ExprPtr r);

    bool isStringish(const Type *t) const { return t->kind == TypeKind::String || t->kind == TypeKind::Char; }

    ExprPtr makeCompare(const Token &op, BinOp bop, ExprPtr l, ExprPtr r);

    ExprPtr parseSimpleExpr();

    // A unary - or + before a factor.
    ExprPtr makeSign(const Token &at, ExprPtr e);

    ExprPtr parseTerm();

    ExprPtr makeArith(const Token &op, BinOp bop, ExprPtr l, ExprPtr r);

    ExprPtr parseFactor();

    ExprPtr parsePrimary();

    ExprPtr parseIdentifier();

    // A type name in an expression: a typecast T(x) or a class reference.
    ExprPtr typeUse(const Token &at, const Type *t);

    ExprPtr typecast(const Token &at, const Type *to, ExprPtr e);

    ExprPtr userCall(const Token &at, Routine *r, int declLevel);

    bool checkArgs(const Token &at, const std::vector<ParamInfo> &params, std::vector<ExprPtr> &args);

    // Parameter list of a registered heading, resolved to types.
    bool resolveParams(const Declaration &d, std::vector<ParamInfo> &out, const Type *&result, QString *err);

    const NativeFn *nativeFn(const Declaration &d, const HostFunction &fn, const std::vector<ParamInfo> &params,
                             const Type *result);

    ExprPtr defaultArg(const ParamDecl &p, const Type *t, const Token &at);

    // Chooses the overload whose parameters take the arguments; fills in
    // default arguments and applies the conversions.
    int chooseOverload(const Token &at, const std::vector<const Declaration *> &decls, std::vector<ExprPtr> &args,
                       std::vector<std::vector<ParamInfo>> &params, std::vector<const Type *> &results);

    // Reads the argument list of a call to registered headings, chooses the
    // overload, fills in defaults and converts the arguments. Returns the
    // chosen index (its parameters in m_resolvedParams) or -1.
    int resolveCall(const Token &at, const std::vector<const Declaration *> &decls, std::vector<ExprPtr> &args);

    ExprPtr nativeCall(const Token &at, const std::vector<const Declaration *> &decls,
                       const std::vector<const HostFunction *> &fns);

    const NativeFn *propertyFn(const ScriptClass::Property &p, bool setter);

    ExprPtr propertyAccess(const Token &at, ExprPtr self, const ScriptClass::Property &p, bool viaDefault);

    ExprPtr methodCall(const Token &at, ExprPtr self, const ScriptClass *cls, const QString &name, bool onClass);

    ExprPtr parseSelectors(ExprPtr e);

    std::vector<Token> m_toks;
    size_t m_pos = 0;
    const HostRegistry &m_host;
    QStringList &m_messages;
    const Library &m_lib;
    std::unique_ptr<Program> m_prog;
    Scope *m_scope = nullptr;
    std::vector<Routine *> m_routineStack;
    std::map<Routine *, std::vector<StmtPtr>> m_routineInits;
    std::vector<StmtPtr> m_globalInitStmts;
    QHash<const ScriptClass *, const Type *> m_classTypes;
    QHash<const ScriptClass *, const Type *> m_classRefTypes;
    QHash<const Declaration *, const NativeFn *> m_natives;
    QHash<const void *, const NativeFn *> m_propFns;
    int m_lastErrLine = -1, m_lastErrCol = -1;
    int m_nesting = 0;
    std::array<int, size_t(Nest::Count)> m_nestLevels{};
    int m_loopDepth = 0;
    int m_exceptDepth = 0;
    const uintptr_t m_stackLimit = scriptStackLimit();
    bool m_lineLost = false;
    std::vector<ParamInfo> m_resolvedParams;
    const Type *m_resolvedResult = nullptr;

public:
    std::vector<StmtPtr> takeGlobalInits() { return std::move(m_globalInitStmts); }
};

} // namespace script::compiling
