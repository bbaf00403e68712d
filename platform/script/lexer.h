#pragma once
// Tokens of the script language: case-insensitive identifiers and keywords,
// the three comment forms ({ }, (* *), //), compiler directives ({$...},
// ignored), string literals with '' and #nn / #$nn character codes, decimal
// and $hex integers, and floats.
#include <QString>
#include <vector>

namespace script {

enum class Tok : quint8 {
    Eof,
    Ident,
    IntLit,
    FloatLit,
    StrLit,
    Invalid,
    // keywords
    And,
    Array,
    As,
    Begin,
    Case,
    Class,
    Const,
    Constructor,
    Destructor,
    Div,
    Do,
    Downto,
    Else,
    End,
    Except,
    File,
    Finally,
    For,
    Function,
    Goto,
    If,
    In,
    Inherited,
    Is,
    Label,
    Mod,
    Nil,
    Not,
    Of,
    Or,
    Packed,
    Procedure,
    Program,
    Property,
    Raise,
    Record,
    Repeat,
    Set,
    Shl,
    Shr,
    Then,
    To,
    Try,
    Type,
    Unit,
    Until,
    Uses,
    Var,
    While,
    With,
    Xor,
    // symbols
    Plus,
    Minus,
    Star,
    Slash,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    Assign,
    Colon,
    Semi,
    Comma,
    Dot,
    DotDot,
    LParen,
    RParen,
    LBrack,
    RBrack,
    Caret,
    At,
};

struct Token {
    Tok kind = Tok::Eof;
    int line = 1;
    int col = 1;
    QString text;  // identifier as written; literal source text; error text for Invalid
    QString lower; // identifier in lower case (names are matched ignoring case)
    qint64 ival = 0;
    double fval = 0;
    QString sval; // string literal value
};

class Lexer {
public:
    // Splits the source into tokens; lexical errors become Invalid tokens
    // carrying their message, the rest of the source is still read.
    static std::vector<Token> tokenize(const QString &source);
    // Text of a token kind for messages ("';'", "'end'", "identifier").
    static QString describe(Tok kind);
    static QString describe(const Token &token);
};

} // namespace script
