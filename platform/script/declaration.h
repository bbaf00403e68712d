#pragma once
// A routine or property heading in Pascal text, as hosts register their
// operations: "function GetChunk(const source: TStringList; chunkno :
// integer; size : integer): TStringList ". Leading blanks carry no meaning,
// and neither does anything after the closing parenthesis of a procedure or
// the result type of a function (";", directives such as overload, blanks).
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace script {

struct ParamDecl {
    enum class Mode { Value, Const, Var, Out };
    QString name;
    Mode mode = Mode::Value;
    QString typeName;       // as written; "const" for array of const
    bool openArray = false; // array of <typeName>
    // Default value for an omitted argument: literal text as written.
    bool hasDefault = false;
    enum class DefaultKind { Int, Float, String, Bool, Ident } defaultKind = DefaultKind::Int;
    qint64 defaultInt = 0;
    double defaultFloat = 0;
    QString defaultText;
};

struct Declaration {
    enum class Kind { Procedure, Function, Constructor, Destructor, Property };
    Kind kind = Kind::Procedure;
    QString name;
    std::vector<ParamDecl> params;
    QString resultType;     // functions and properties
    bool isDefault = false; // property ...; default
    bool isClassMethod = false;
    QStringList directives; // overload, stdcall, ... (accepted, no meaning)

    bool isFunction() const { return kind == Kind::Function || kind == Kind::Property; }

    // Parses one heading; on failure returns nothing and sets *error.
    static std::optional<Declaration> parse(const QString &text, QString *error = nullptr);
};

} // namespace script
