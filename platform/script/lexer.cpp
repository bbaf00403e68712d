/*
 * Turns script source text into a flat list of tokens, and names token kinds for messages. One
 * pass runs over the text: blanks and comments are skipped, then the first character of what
 * follows decides which reader takes over. The readers share one position and one line counter, so
 * each must leave the position after what it consumed and report every line feed it passes.
 * Lexical errors travel in the list as Invalid tokens, in source order, and reading goes on after
 * them. The list ends with an Eof token that carries the position of the end.
 */
#include "platform/script/lexer.h"

#include <QHash>
#include <cmath>

namespace script {

namespace {

// The keys must be in lower case, because readIdentifier looks up the lowered spelling. The same
// table is searched backwards by Lexer::describe, so a keyword added here also gets its name in
// messages.
const QHash<QString, Tok> &keywords()
{
    // Built on the first call and shared by all later ones; a function-local static is initialised
    // only once, even with several threads.
    static const QHash<QString, Tok> map = {
        {QStringLiteral("and"), Tok::And},
        {QStringLiteral("array"), Tok::Array},
        {QStringLiteral("as"), Tok::As},
        {QStringLiteral("begin"), Tok::Begin},
        {QStringLiteral("case"), Tok::Case},
        {QStringLiteral("class"), Tok::Class},
        {QStringLiteral("const"), Tok::Const},
        {QStringLiteral("constructor"), Tok::Constructor},
        {QStringLiteral("destructor"), Tok::Destructor},
        {QStringLiteral("div"), Tok::Div},
        {QStringLiteral("do"), Tok::Do},
        {QStringLiteral("downto"), Tok::Downto},
        {QStringLiteral("else"), Tok::Else},
        {QStringLiteral("end"), Tok::End},
        {QStringLiteral("except"), Tok::Except},
        {QStringLiteral("file"), Tok::File},
        {QStringLiteral("finally"), Tok::Finally},
        {QStringLiteral("for"), Tok::For},
        {QStringLiteral("function"), Tok::Function},
        {QStringLiteral("goto"), Tok::Goto},
        {QStringLiteral("if"), Tok::If},
        {QStringLiteral("in"), Tok::In},
        {QStringLiteral("inherited"), Tok::Inherited},
        {QStringLiteral("is"), Tok::Is},
        {QStringLiteral("label"), Tok::Label},
        {QStringLiteral("mod"), Tok::Mod},
        {QStringLiteral("nil"), Tok::Nil},
        {QStringLiteral("not"), Tok::Not},
        {QStringLiteral("of"), Tok::Of},
        {QStringLiteral("or"), Tok::Or},
        {QStringLiteral("packed"), Tok::Packed},
        {QStringLiteral("procedure"), Tok::Procedure},
        {QStringLiteral("program"), Tok::Program},
        {QStringLiteral("property"), Tok::Property},
        {QStringLiteral("raise"), Tok::Raise},
        {QStringLiteral("record"), Tok::Record},
        {QStringLiteral("repeat"), Tok::Repeat},
        {QStringLiteral("set"), Tok::Set},
        {QStringLiteral("shl"), Tok::Shl},
        {QStringLiteral("shr"), Tok::Shr},
        {QStringLiteral("then"), Tok::Then},
        {QStringLiteral("to"), Tok::To},
        {QStringLiteral("try"), Tok::Try},
        {QStringLiteral("type"), Tok::Type},
        {QStringLiteral("unit"), Tok::Unit},
        {QStringLiteral("until"), Tok::Until},
        {QStringLiteral("uses"), Tok::Uses},
        {QStringLiteral("var"), Tok::Var},
        {QStringLiteral("while"), Tok::While},
        {QStringLiteral("with"), Tok::With},
        {QStringLiteral("xor"), Tok::Xor},
    };
    return map;
}

// Letters are those of Unicode, not just a to z, so a name such as 'Größe' is one identifier.
bool isIdentStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isIdentPart(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }
// Tests the ASCII digits and letters by code; QChar::isDigit would also accept the digits of other
// scripts.
bool isHex(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

} // namespace

namespace {

// Reads one source text into tokens: one member per kind of token, each
// leaving the position just after what it read.
class Scanner {
public:
    // Keeps a reference to the text, not a copy, so the string must outlive the scanner.
    explicit Scanner(const QString &src) : m_src(src), m_n(src.size()) {}

    // Can be called once per scanner, since the finished list is moved out of it.
    std::vector<Token> run()
    {
        while (true) {
            // Blanks go first, so that the line and column taken below are those of the token
            // itself. An unterminated comment adds its own Invalid token here, ahead of the Eof
            // token.
            skipBlanks();
            Token t;
            t.line = m_line;
            t.col = column(m_p);
            if (m_p >= m_n) {
                t.kind = Tok::Eof;
                m_out.push_back(t);
                // The list is a member, so a plain return would copy it; the move hands it over.
                return std::move(m_out);
            }
            const QChar c = m_src.at(m_p);
            // The order of the tests matters little except for '$': it starts a number only with a
            // hex digit behind it, and otherwise ends in readSymbol as an illegal character.
            if (isIdentStart(c))
                readIdentifier(t);
            else if (c.isDigit() || (c == QLatin1Char('$') && isHex(at(m_p + 1))))
                readNumber(t);
            else if (c == QLatin1Char('\'') || c == QLatin1Char('#'))
                readString(t);
            else
                readSymbol(t);
            m_out.push_back(std::move(t));
        }
    }

private:
    // Gives a null character past the end, which equals none of the characters tested for, so the
    // readers can look one or two places ahead without checking the length.
    QChar at(qsizetype k) const { return k < m_n ? m_src.at(k) : QChar(); }
    // Columns count from 1 in UTF-16 units; a tab counts as one.
    int column(qsizetype k) const { return int(k - m_lineStart) + 1; }
    // Takes the index of the line feed itself. The caller still has to step over it.
    void newline(qsizetype k)
    {
        ++m_line;
        m_lineStart = k + 1;
    }
    void skipDigits()
    {
        while (m_p < m_n && m_src.at(m_p).isDigit())
            ++m_p;
    }
    void skipHexDigits()
    {
        while (m_p < m_n && isHex(m_src.at(m_p)))
            ++m_p;
    }

    // Whitespace and comments; an unterminated comment becomes an Invalid
    // token at its start.
    void skipBlanks()
    {
        while (m_p < m_n) {
            const QChar c = m_src.at(m_p);
            // Only the line feed counts as a line end. In a CR LF pair the CR is skipped as a
            // blank by the next branch, so the pair counts once.
            if (c == QLatin1Char('\n')) {
                newline(m_p);
                ++m_p;
            } else if (c.isSpace()) {
                ++m_p;
            } else if (c == QLatin1Char('/') && at(m_p + 1) == QLatin1Char('/')) {
                // Stops in front of the line feed, so that the next round of the loop counts the
                // line.
                while (m_p < m_n && m_src.at(m_p) != QLatin1Char('\n'))
                    ++m_p;
            } else if (c == QLatin1Char('{') || (c == QLatin1Char('(') && at(m_p + 1) == QLatin1Char('*'))) {
                skipComment(c == QLatin1Char('{'));
            } else {
                break;
            }
        }
    }

    // Skips one comment, either { } or (* *). Comments do not nest, and the closing mark of the
    // other form is plain text inside: '{ *) }' ends at the brace. A {$...} directive takes this
    // path too and leaves no token.
    void skipComment(bool brace)
    {
        // Saved before the loop, because line feeds inside the comment move the current line and
        // its start, while the error must point at the opening mark.
        const int startLine = m_line;
        const int startCol = column(m_p);
        // Both characters of '(*' are passed at once, so its star cannot serve as the start of
        // '*)': the text '(*)' opens a comment and does not close it.
        m_p += brace ? 1 : 2;
        while (m_p < m_n) {
            const QChar d = m_src.at(m_p);
            if (d == QLatin1Char('\n'))
                newline(m_p);
            if (brace && d == QLatin1Char('}')) {
                ++m_p;
                return;
            }
            if (!brace && d == QLatin1Char('*') && at(m_p + 1) == QLatin1Char(')')) {
                m_p += 2;
                return;
            }
            ++m_p;
        }
        // The loop reached the end of the text, so the comment swallowed everything after its
        // start and only the Eof token can follow.
        Token t;
        t.kind = Tok::Invalid;
        t.line = startLine;
        t.col = startCol;
        t.text = QStringLiteral("Unterminated comment");
        m_out.push_back(t);
    }

    void readIdentifier(Token &t)
    {
        const qsizetype start = m_p;
        while (m_p < m_n && isIdentPart(m_src.at(m_p)))
            ++m_p;
        t.text = m_src.mid(start, m_p - start);
        t.lower = t.text.toLower();
        // Any spelling of a keyword finds its kind: 'BEGIN' keeps that text, gets 'begin' as its
        // lower form and becomes Tok::Begin. A word outside the table is an identifier.
        t.kind = keywords().value(t.lower, Tok::Ident);
    }

    // Decimal and $hex integers, and floats (also a decimal integer beyond
    // Int64).
    void readNumber(Token &t)
    {
        const qsizetype start = m_p;
        if (m_src.at(m_p) == QLatin1Char('$')) {
            ++m_p;
            skipHexDigits();
            bool ok = false;
            // Read as 64 unsigned bits and then taken as signed, so $FFFFFFFFFFFFFFFF is accepted
            // and gives -1. A value that needs more than 64 bits fails the conversion.
            t.ival = qint64(m_src.mid(start + 1, m_p - start - 1).toULongLong(&ok, 16));
            t.kind = ok ? Tok::IntLit : Tok::Invalid;
            if (!ok) {
                t.text = QStringLiteral("Integer constant too large");
                // Leaves early, because the last line of the method would replace the message with
                // the source text. The digits are already consumed.
                return;
            }
        } else {
            skipDigits();
            bool isFloat = false;
            // The dot belongs to the number only if a digit follows. In '1..5' the number ends at
            // 1, and the two dots stay for readSymbol to read as a range.
            if (at(m_p) == QLatin1Char('.') && at(m_p + 1).isDigit()) {
                isFloat = true;
                ++m_p;
                skipDigits();
            }
            // The same care for the exponent: without a digit after the 'e' or its sign, the
            // letter is left over, so '2e' gives the integer 2 and the identifier 'e'.
            if ((at(m_p) == QLatin1Char('e') || at(m_p) == QLatin1Char('E'))
                && (at(m_p + 1).isDigit()
                    || ((at(m_p + 1) == QLatin1Char('+') || at(m_p + 1) == QLatin1Char('-'))
                        && at(m_p + 2).isDigit()))) {
                isFloat = true;
                // Passes the 'e' and either the sign or the first digit; the remaining digits
                // follow in both cases.
                m_p += 2;
                skipDigits();
            }
            const QString text = m_src.mid(start, m_p - start);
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
                    // For example, 9223372036854775808 is one more than the largest Int64 and
                    // becomes a float of about 9.22e18.
                    t.fval = text.toDouble();
                }
            }
        }
        t.text = m_src.mid(start, m_p - start);
    }

    // A sequence of quoted parts and #codes forms one literal.
    void readString(Token &t)
    {
        const qsizetype start = m_p;
        t.kind = Tok::StrLit;
        // Parts that touch add to the same value: 'a'#65'b' gives aAb. A blank between them ends
        // the literal.
        while (m_p < m_n && (m_src.at(m_p) == QLatin1Char('\'') || m_src.at(m_p) == QLatin1Char('#'))) {
            // A part that fails has already put its message in the token's text, so the method
            // returns without overwriting it.
            const bool ok = m_src.at(m_p) == QLatin1Char('\'') ? readQuoted(t) : readCharCode(t);
            if (!ok)
                return;
        }
        t.text = m_src.mid(start, m_p - start);
    }

    // 'text' with '' for a quote; false (t made Invalid) when the line ends
    // first.
    bool readQuoted(Token &t)
    {
        ++m_p;
        while (m_p < m_n) {
            const QChar d = m_src.at(m_p);
            if (d == QLatin1Char('\'')) {
                // A doubled quote stands for one quote in the value and does not end the part:
                // 'it''s' gives it's.
                if (at(m_p + 1) == QLatin1Char('\'')) {
                    t.sval += QLatin1Char('\'');
                    m_p += 2;
                    continue;
                }
                ++m_p;
                return true;
            }
            // The line feed stays unread, so that skipBlanks counts the line and scanning resumes
            // on the next one.
            if (d == QLatin1Char('\n'))
                break;
            t.sval += d;
            ++m_p;
        }
        t.kind = Tok::Invalid;
        t.text = QStringLiteral("Unterminated string");
        return false;
    }

    // #nn or #$nn; false (t made Invalid) for a code that is no UTF-16 unit.
    bool readCharCode(Token &t)
    {
        ++m_p;
        bool ok = false;
        uint code = 0;
        if (at(m_p) == QLatin1Char('$')) {
            // Steps over the '$' and marks the first digit behind it.
            const qsizetype ds = ++m_p;
            skipHexDigits();
            code = m_src.mid(ds, m_p - ds).toUInt(&ok, 16);
        } else {
            const qsizetype ds = m_p;
            skipDigits();
            code = m_src.mid(ds, m_p - ds).toUInt(&ok, 10);
        }
        // With no digits at all the conversion of the empty text fails, so a lone '#' is reported
        // here too. Codes run up to $FFFF: both #65 and #$41 give 'A'.
        if (!ok || code > 0xFFFF) {
            t.kind = Tok::Invalid;
            t.text = QStringLiteral("Invalid character code");
            return false;
        }
        t.sval += QChar(char16_t(code));
        return true;
    }

    // Prefers the longer symbol where one character can start two, such as ':=' over ':'. The
    // digraphs '(.' and '.)' give the same kinds as '[' and ']'; only the token's text keeps the
    // difference. '(*' and '//' do not arrive here, as skipBlanks takes them first.
    void readSymbol(Token &t)
    {
        const qsizetype start = m_p;
        const QChar c = m_src.at(m_p);
        // Sets kind and text and moves the position by the length of the symbol.
        auto sym = [&](Tok k, int len) {
            t.kind = k;
            m_p += len;
            t.text = m_src.mid(start, len);
        };
        const QChar d = at(m_p + 1);
        switch (c.unicode()) {
        case '+': sym(Tok::Plus, 1); break;
        case '-': sym(Tok::Minus, 1); break;
        case '*': sym(Tok::Star, 1); break;
        case '/': sym(Tok::Slash, 1); break;
        case '=': sym(Tok::Eq, 1); break;
        case '<':
            if (d == QLatin1Char('>'))
                sym(Tok::Ne, 2);
            else if (d == QLatin1Char('='))
                sym(Tok::Le, 2);
            else
                sym(Tok::Lt, 1);
            break;
        case '>':
            if (d == QLatin1Char('='))
                sym(Tok::Ge, 2);
            else
                sym(Tok::Gt, 1);
            break;
        case ':':
            if (d == QLatin1Char('='))
                sym(Tok::Assign, 2);
            else
                sym(Tok::Colon, 1);
            break;
        case ';': sym(Tok::Semi, 1); break;
        case ',': sym(Tok::Comma, 1); break;
        case '.':
            if (d == QLatin1Char('.'))
                sym(Tok::DotDot, 2);
            else if (d == QLatin1Char(')'))
                sym(Tok::RBrack, 2);
            else
                sym(Tok::Dot, 1);
            break;
        case '(':
            if (d == QLatin1Char('.'))
                sym(Tok::LBrack, 2);
            else
                sym(Tok::LParen, 1);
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
            // The position must move on here as well, or run would meet the same character for
            // ever.
            ++m_p;
            break;
        }
    }

    const QString &m_src;
    const qsizetype m_n;
    qsizetype m_p = 0;
    int m_line = 1;
    // Index of the first character of the current line, from which columns are counted.
    qsizetype m_lineStart = 0;
    std::vector<Token> m_out;
};

} // namespace

std::vector<Token> Lexer::tokenize(const QString &src) { return Scanner(src).run(); }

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
        // The remaining kinds are keywords, found by a walk through the whole table. That is slow
        // beside a lookup but serves messages only. The key gives the name in lower case, whatever
        // the script wrote.
        for (auto it = keywords().cbegin(); it != keywords().cend(); ++it) {
            if (it.value() == kind)
                return QStringLiteral("'%1'").arg(it.key());
        }
        return QStringLiteral("token");
    }
}

// Prefers what the script wrote over the name of the kind. A string literal is given as it stands,
// since its source text already has its quotes.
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
