/*
 * Turns the text of a Pascal heading into a Declaration by recursive descent over a token list.
 * Declaration::parse makes a parser for the one call, and its run() reads keyword, name, bracketed
 * parameters, result type and trailing words in that order, handing each parameter group to
 * group(). The steps share one position that only moves forward, with at most one token of
 * lookahead. The first mismatch ends the parse with a message, and the partly filled Declaration
 * is dropped.
 */
#include "platform/script/declaration.h"

#include "platform/script/lexer.h"

namespace script {

namespace {

class HeadingParser {
public:
    explicit HeadingParser(const QString &text) : m_toks(Lexer::tokenize(text)) {}

    std::optional<Declaration> run(QString *error)
    {
        Declaration d;
        if (isIdent(QStringLiteral("class"))) // never: 'class' is a keyword
            next();
        // The prefix only sets a flag; a routine keyword must still follow it.
        if (cur().kind == Tok::Class) {
            d.isClassMethod = true;
            next();
        }
        switch (cur().kind) {
        case Tok::Procedure: d.kind = Declaration::Kind::Procedure; break;
        case Tok::Function: d.kind = Declaration::Kind::Function; break;
        case Tok::Constructor: d.kind = Declaration::Kind::Constructor; break;
        case Tok::Destructor: d.kind = Declaration::Kind::Destructor; break;
        case Tok::Property: d.kind = Declaration::Kind::Property; break;
        default: return fail(error, QStringLiteral("'procedure' or 'function' expected"));
        }
        next();
        if (cur().kind != Tok::Ident)
            return fail(error, QStringLiteral("Identifier expected"));
        d.name = cur().text;
        next();
        const bool property = d.kind == Declaration::Kind::Property;
        // Index parameters of a property stand in square brackets; inside the delimiters both
        // forms read the same groups.
        const Tok open = property ? Tok::LBrack : Tok::LParen;
        const Tok close = property ? Tok::RBrack : Tok::RParen;
        if (cur().kind == open) {
            next();
            // An empty pair, as in "Foo()", leaves params empty. After a ';' another group is
            // required, so "(a: integer;)" fails in group() at the closing parenthesis.
            if (cur().kind != close) {
                while (true) {
                    if (!group(d, error))
                        return std::nullopt;
                    if (cur().kind == Tok::Semi) {
                        next();
                        continue;
                    }
                    break;
                }
            }
            if (cur().kind != close)
                return fail(
                    error,
                    QStringLiteral("%1 expected but %2 found").arg(Lexer::describe(close), Lexer::describe(cur())));
            next();
        }
        // isFunction() is also true for a property, so both must name a type here. The other kinds
        // skip this, and a ':' after them is rejected by the loop below.
        if (d.isFunction()) {
            if (cur().kind != Tok::Colon)
                return fail(error, QStringLiteral("':' expected but %1 found").arg(Lexer::describe(cur())));
            next();
            if (cur().kind != Tok::Ident)
                return fail(error, QStringLiteral("Type identifier expected"));
            d.resultType = cur().text;
            next();
        }
        // Whatever follows: ';', directives, 'default' of a property.
        while (cur().kind != Tok::Eof) {
            // Semicolons may be repeated or left out: "; overload; stdcall" and "overload stdcall"
            // give the same directives.
            if (cur().kind == Tok::Semi) {
                next();
            } else if (cur().kind == Tok::Ident) {
                // In a routine heading "default" is no flag and lands in directives like any other
                // word.
                if (cur().lower == QLatin1String("default") && property)
                    d.isDefault = true;
                else
                    d.directives << cur().lower;
                next();
            } else {
                return fail(error, QStringLiteral("Unexpected %1 after the declaration").arg(Lexer::describe(cur())));
            }
        }
        return d;
    }

private:
    // Reads names that share a mode, type and default, as in "const a, b: integer = 3". It appends
    // to d.params only once the whole group has been read, and leaves the ';' or closing bracket
    // for run().
    bool group(Declaration &d, QString *error)
    {
        ParamDecl::Mode mode = ParamDecl::Mode::Value;
        if (cur().kind == Tok::Var) {
            mode = ParamDecl::Mode::Var;
            next();
        } else if (cur().kind == Tok::Const) {
            mode = ParamDecl::Mode::Const;
            // "out" arrives as a plain identifier, so the next token decides: in "out x: integer"
            // it is the mode, in "out: integer" or "out, b: integer" it is a parameter's name.
            next();
        } else if (cur().kind == Tok::Ident && cur().lower == QLatin1String("out") && peek().kind == Tok::Ident) {
            mode = ParamDecl::Mode::Out;
            next();
        }
        QStringList names;
        while (true) {
            if (cur().kind != Tok::Ident) {
                fail(error, QStringLiteral("Identifier expected but %1 found").arg(Lexer::describe(cur())));
                return false;
            }
            names << cur().text;
            next();
            if (cur().kind == Tok::Comma) {
                next();
                continue;
            }
            break;
        }
        ParamDecl proto;
        proto.mode = mode;
        if (cur().kind != Tok::Colon) {
            fail(error, QStringLiteral("':' expected but %1 found").arg(Lexer::describe(cur())));
            return false;
        }
        next();
        if (cur().kind == Tok::Array) {
            next();
            if (cur().kind != Tok::Of) {
                fail(error, QStringLiteral("'of' expected"));
                return false;
            }
            next();
            proto.openArray = true;
            if (cur().kind == Tok::Const) {
                proto.typeName = QStringLiteral("const");
                next();
            } else if (cur().kind == Tok::Ident) {
                proto.typeName = cur().text;
                next();
            } else {
                fail(error, QStringLiteral("Type identifier expected"));
                return false;
            }
        } else if (cur().kind == Tok::Ident) {
            proto.typeName = cur().text;
            next();
        } else {
            fail(error, QStringLiteral("Type identifier expected but %1 found").arg(Lexer::describe(cur())));
            return false;
        }
        if (cur().kind == Tok::Eq) {
            next();
            proto.hasDefault = true;
            // The sign is a token of its own: "= -5" is read as a minus, then 5, and stored as -5.
            bool negative = false;
            if (cur().kind == Tok::Minus) {
                negative = true;
                next();
            }
            switch (cur().kind) {
            case Tok::IntLit:
                proto.defaultKind = ParamDecl::DefaultKind::Int;
                proto.defaultInt = negative ? -cur().ival : cur().ival;
                break;
            case Tok::FloatLit:
                proto.defaultKind = ParamDecl::DefaultKind::Float;
                proto.defaultFloat = negative ? -cur().fval : cur().fval;
                break;
            case Tok::StrLit:
                proto.defaultKind = ParamDecl::DefaultKind::String;
                proto.defaultText = cur().sval;
                break;
            case Tok::Ident:
                proto.defaultKind = ParamDecl::DefaultKind::Ident;
                proto.defaultText = cur().text;
                break;
            // nil has its own token kind but is stored like a named constant, spelled in lower
            // case however the heading wrote it.
            case Tok::Nil:
                proto.defaultKind = ParamDecl::DefaultKind::Ident;
                proto.defaultText = QStringLiteral("nil");
                break;
            default: fail(error, QStringLiteral("Constant expected")); return false;
            }
            next();
        }
        // One copy per name keeps declaration order: "a, b: integer; c: string" gives a, b, c.
        for (const QString &n : names) {
            ParamDecl p = proto;
            p.name = n;
            d.params.push_back(p);
        }
        return true;
    }

    // The empty optional lets run() fail in one statement; group() ignores it and returns false.
    // error may be null, and a successful parse leaves the string untouched.
    std::optional<Declaration> fail(QString *error, const QString &msg)
    {
        if (error)
            *error = msg;
        return std::nullopt;
    }
    // Clamped, so looking past the end repeats the last token. The list must not be empty, or
    // size() - 1 would wrap around.
    const Token &cur() const { return m_toks[std::min(m_pos, m_toks.size() - 1)]; }
    const Token &peek() const { return m_toks[std::min(m_pos + 1, m_toks.size() - 1)]; }
    // Stays on the last token, which has to be Eof for the closing loop of run() to end.
    void next()
    {
        if (m_pos + 1 < m_toks.size())
            ++m_pos;
    }
    bool isIdent(const QString &lower) const { return cur().kind == Tok::Ident && cur().lower == lower; }

    std::vector<Token> m_toks;
    size_t m_pos = 0;
};

} // namespace

std::optional<Declaration> Declaration::parse(const QString &text, QString *error)
{
    HeadingParser p(text);
    return p.run(error);
}

} // namespace script
