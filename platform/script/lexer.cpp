#include "platform/script/lexer.h"

#include <QHash>
#include <cmath>

namespace script {

namespace {

const QHash<QString, Tok> &keywords()
{
    static const QHash<QString, Tok> map = {
        {QStringLiteral("and"), Tok::And}, {QStringLiteral("array"), Tok::Array},
        {QStringLiteral("as"), Tok::As}, {QStringLiteral("begin"), Tok::Begin},
        {QStringLiteral("case"), Tok::Case}, {QStringLiteral("class"), Tok::Class},
        {QStringLiteral("const"), Tok::Const}, {QStringLiteral("constructor"), Tok::Constructor},
        {QStringLiteral("destructor"), Tok::Destructor}, {QStringLiteral("div"), Tok::Div},
        {QStringLiteral("do"), Tok::Do}, {QStringLiteral("downto"), Tok::Downto},
        {QStringLiteral("else"), Tok::Else}, {QStringLiteral("end"), Tok::End},
        {QStringLiteral("except"), Tok::Except}, {QStringLiteral("file"), Tok::File},
        {QStringLiteral("finally"), Tok::Finally}, {QStringLiteral("for"), Tok::For},
        {QStringLiteral("function"), Tok::Function}, {QStringLiteral("goto"), Tok::Goto},
        {QStringLiteral("if"), Tok::If}, {QStringLiteral("in"), Tok::In},
        {QStringLiteral("inherited"), Tok::Inherited}, {QStringLiteral("is"), Tok::Is},
        {QStringLiteral("label"), Tok::Label}, {QStringLiteral("mod"), Tok::Mod},
        {QStringLiteral("nil"), Tok::Nil}, {QStringLiteral("not"), Tok::Not},
        {QStringLiteral("of"), Tok::Of}, {QStringLiteral("or"), Tok::Or},
        {QStringLiteral("packed"), Tok::Packed}, {QStringLiteral("procedure"), Tok::Procedure},
        {QStringLiteral("program"), Tok::Program}, {QStringLiteral("property"), Tok::Property},
        {QStringLiteral("raise"), Tok::Raise}, {QStringLiteral("record"), Tok::Record},
        {QStringLiteral("repeat"), Tok::Repeat}, {QStringLiteral("set"), Tok::Set},
        {QStringLiteral("shl"), Tok::Shl}, {QStringLiteral("shr"), Tok::Shr},
        {QStringLiteral("then"), Tok::Then}, {QStringLiteral("to"), Tok::To},
        {QStringLiteral("try"), Tok::Try}, {QStringLiteral("type"), Tok::Type},
        {QStringLiteral("unit"), Tok::Unit}, {QStringLiteral("until"), Tok::Until},
        {QStringLiteral("uses"), Tok::Uses}, {QStringLiteral("var"), Tok::Var},
        {QStringLiteral("while"), Tok::While}, {QStringLiteral("with"), Tok::With},
        {QStringLiteral("xor"), Tok::Xor},
    };
    return map;
}

bool isIdentStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isIdentPart(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }
bool isHex(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

} // namespace

std::vector<Token> Lexer::tokenize(const QString &src)
{
    std::vector<Token> out;
    const qsizetype n = src.size();
    qsizetype p = 0;
    int line = 1;
    qsizetype lineStart = 0;
    auto at = [&](qsizetype k) -> QChar { return k < n ? src.at(k) : QChar(); };
    auto newline = [&](qsizetype k) {
        ++line;
        lineStart = k + 1;
    };
    while (true) {
        // Whitespace and comments.
        while (p < n) {
            const QChar c = src.at(p);
            if (c == QLatin1Char('\n')) {
                newline(p);
                ++p;
            } else if (c.isSpace()) {
                ++p;
            } else if (c == QLatin1Char('/') && at(p + 1) == QLatin1Char('/')) {
                while (p < n && src.at(p) != QLatin1Char('\n'))
                    ++p;
            } else if (c == QLatin1Char('{') || (c == QLatin1Char('(') && at(p + 1) == QLatin1Char('*'))) {
                const bool brace = c == QLatin1Char('{');
                const int startLine = line;
                const int startCol = int(p - lineStart) + 1;
                p += brace ? 1 : 2;
                bool closed = false;
                while (p < n) {
                    const QChar d = src.at(p);
                    if (d == QLatin1Char('\n'))
                        newline(p);
                    if (brace && d == QLatin1Char('}')) {
                        ++p;
                        closed = true;
                        break;
                    }
                    if (!brace && d == QLatin1Char('*') && at(p + 1) == QLatin1Char(')')) {
                        p += 2;
                        closed = true;
                        break;
                    }
                    ++p;
                }
                if (!closed) {
                    Token t;
                    t.kind = Tok::Invalid;
                    t.line = startLine;
                    t.col = startCol;
                    t.text = QStringLiteral("Unterminated comment");
                    out.push_back(t);
                }
            } else {
                break;
            }
        }
        Token t;
        t.line = line;
        t.col = int(p - lineStart) + 1;
        if (p >= n) {
            t.kind = Tok::Eof;
            out.push_back(t);
            return out;
        }
        const QChar c = src.at(p);
        const qsizetype start = p;
        if (isIdentStart(c)) {
            while (p < n && isIdentPart(src.at(p)))
                ++p;
            t.text = src.mid(start, p - start);
            t.lower = t.text.toLower();
            t.kind = keywords().value(t.lower, Tok::Ident);
        } else if (c.isDigit() || (c == QLatin1Char('$') && isHex(at(p + 1)))) {
            if (c == QLatin1Char('$')) {
                ++p;
                while (p < n && isHex(src.at(p)))
                    ++p;
                bool ok = false;
                t.ival = qint64(src.mid(start + 1, p - start - 1).toULongLong(&ok, 16));
                t.kind = ok ? Tok::IntLit : Tok::Invalid;
                if (!ok)
                    t.text = QStringLiteral("Integer constant too large");
            } else {
                while (p < n && src.at(p).isDigit())
                    ++p;
                bool isFloat = false;
                if (at(p) == QLatin1Char('.') && at(p + 1).isDigit()) {
                    isFloat = true;
                    ++p;
                    while (p < n && src.at(p).isDigit())
                        ++p;
                }
                if ((at(p) == QLatin1Char('e') || at(p) == QLatin1Char('E'))
                    && (at(p + 1).isDigit()
                        || ((at(p + 1) == QLatin1Char('+') || at(p + 1) == QLatin1Char('-')) && at(p + 2).isDigit()))) {
                    isFloat = true;
                    p += 2;
                    while (p < n && src.at(p).isDigit())
                        ++p;
                }
                const QString text = src.mid(start, p - start);
                if (isFloat) {
                    t.kind = Tok::FloatLit;
                    t.fval = text.toDouble();
                } else {
                    bool ok = false;
                    t.ival = text.toLongLong(&ok);
                    if (ok) {
                        t.kind = Tok::IntLit;
                    } else {
                        // Beyond Int64: the native compilers read it as a float.
                        t.kind = Tok::FloatLit;
                        t.fval = text.toDouble();
                    }
                }
            }
            if (t.kind != Tok::Invalid)
                t.text = src.mid(start, p - start);
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('#')) {
            // A sequence of quoted parts and #codes forms one literal.
            t.kind = Tok::StrLit;
            while (p < n && (src.at(p) == QLatin1Char('\'') || src.at(p) == QLatin1Char('#'))) {
                if (src.at(p) == QLatin1Char('\'')) {
                    ++p;
                    bool closed = false;
                    while (p < n) {
                        const QChar d = src.at(p);
                        if (d == QLatin1Char('\'')) {
                            if (at(p + 1) == QLatin1Char('\'')) {
                                t.sval += QLatin1Char('\'');
                                p += 2;
                                continue;
                            }
                            ++p;
                            closed = true;
                            break;
                        }
                        if (d == QLatin1Char('\n'))
                            break;
                        t.sval += d;
                        ++p;
                    }
                    if (!closed) {
                        t.kind = Tok::Invalid;
                        t.text = QStringLiteral("Unterminated string");
                        break;
                    }
                } else {
                    ++p;
                    qsizetype ds = p;
                    bool ok = false;
                    uint code = 0;
                    if (at(p) == QLatin1Char('$')) {
                        ++p;
                        ds = p;
                        while (p < n && isHex(src.at(p)))
                            ++p;
                        code = src.mid(ds, p - ds).toUInt(&ok, 16);
                    } else {
                        while (p < n && src.at(p).isDigit())
                            ++p;
                        code = src.mid(ds, p - ds).toUInt(&ok, 10);
                    }
                    if (!ok || code > 0xFFFF) {
                        t.kind = Tok::Invalid;
                        t.text = QStringLiteral("Invalid character code");
                        break;
                    }
                    t.sval += QChar(char16_t(code));
                }
            }
            if (t.kind == Tok::StrLit)
                t.text = src.mid(start, p - start);
        } else {
            auto sym = [&](Tok k, int len) {
                t.kind = k;
                p += len;
                t.text = src.mid(start, len);
            };
            const QChar d = at(p + 1);
            switch (c.unicode()) {
            case '+': sym(Tok::Plus, 1); break;
            case '-': sym(Tok::Minus, 1); break;
            case '*': sym(Tok::Star, 1); break;
            case '/': sym(Tok::Slash, 1); break;
            case '=': sym(Tok::Eq, 1); break;
            case '<':
                if (d == QLatin1Char('>')) sym(Tok::Ne, 2);
                else if (d == QLatin1Char('=')) sym(Tok::Le, 2);
                else sym(Tok::Lt, 1);
                break;
            case '>':
                if (d == QLatin1Char('=')) sym(Tok::Ge, 2);
                else sym(Tok::Gt, 1);
                break;
            case ':':
                if (d == QLatin1Char('=')) sym(Tok::Assign, 2);
                else sym(Tok::Colon, 1);
                break;
            case ';': sym(Tok::Semi, 1); break;
            case ',': sym(Tok::Comma, 1); break;
            case '.':
                if (d == QLatin1Char('.')) sym(Tok::DotDot, 2);
                else if (d == QLatin1Char(')')) sym(Tok::RBrack, 2);
                else sym(Tok::Dot, 1);
                break;
            case '(':
                if (d == QLatin1Char('.')) sym(Tok::LBrack, 2);
                else sym(Tok::LParen, 1);
                break;
            case ')': sym(Tok::RParen, 1); break;
            case '[': sym(Tok::LBrack, 1); break;
            case ']': sym(Tok::RBrack, 1); break;
            case '^': sym(Tok::Caret, 1); break;
            case '@': sym(Tok::At, 1); break;
            default:
                t.kind = Tok::Invalid;
                t.text = QStringLiteral("Illegal character in input file: '%1' ($%2)")
                             .arg(c)
                             .arg(QString::number(c.unicode(), 16).toUpper());
                ++p;
                break;
            }
        }
        out.push_back(std::move(t));
    }
}

QString Lexer::describe(Tok kind)
{
    switch (kind) {
    case Tok::Eof: return QStringLiteral("end of file");
    case Tok::Ident: return QStringLiteral("identifier");
    case Tok::IntLit: return QStringLiteral("integer constant");
    case Tok::FloatLit: return QStringLiteral("real constant");
    case Tok::StrLit: return QStringLiteral("string constant");
    case Tok::Plus: return QStringLiteral("'+'");
    case Tok::Minus: return QStringLiteral("'-'");
    case Tok::Star: return QStringLiteral("'*'");
    case Tok::Slash: return QStringLiteral("'/'");
    case Tok::Eq: return QStringLiteral("'='");
    case Tok::Ne: return QStringLiteral("'<>'");
    case Tok::Lt: return QStringLiteral("'<'");
    case Tok::Gt: return QStringLiteral("'>'");
    case Tok::Le: return QStringLiteral("'<='");
    case Tok::Ge: return QStringLiteral("'>='");
    case Tok::Assign: return QStringLiteral("':='");
    case Tok::Colon: return QStringLiteral("':'");
    case Tok::Semi: return QStringLiteral("';'");
    case Tok::Comma: return QStringLiteral("','");
    case Tok::Dot: return QStringLiteral("'.'");
    case Tok::DotDot: return QStringLiteral("'..'");
    case Tok::LParen: return QStringLiteral("'('");
    case Tok::RParen: return QStringLiteral("')'");
    case Tok::LBrack: return QStringLiteral("'['");
    case Tok::RBrack: return QStringLiteral("']'");
    case Tok::Caret: return QStringLiteral("'^'");
    case Tok::At: return QStringLiteral("'@'");
    case Tok::Invalid: return QStringLiteral("invalid token");
    default:
        for (auto it = keywords().cbegin(); it != keywords().cend(); ++it) {
            if (it.value() == kind)
                return QStringLiteral("'%1'").arg(it.key());
        }
        return QStringLiteral("token");
    }
}

QString Lexer::describe(const Token &t)
{
    switch (t.kind) {
    case Tok::Ident: return QStringLiteral("identifier '%1'").arg(t.text);
    case Tok::IntLit:
    case Tok::FloatLit: return QStringLiteral("'%1'").arg(t.text);
    case Tok::StrLit: return t.text;
    default: return describe(t.kind);
    }
}

} // namespace script
