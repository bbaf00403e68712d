#pragma once
// Static types of the script language.
#include <QString>
#include <QStringList>
#include <vector>

namespace script {

class ScriptClass;

enum class TypeKind : quint8 {
    Error, // a type that failed to resolve; silences follow-up messages
    Void,
    Integer, // every integer type; `size` and `isSigned` give the storage
    Float,   // Double, Extended, Single, Currency, TDateTime
    Boolean,
    Char,
    String,
    Enum,
    Set,
    Array,    // static array [lo..hi] of elem
    DynArray, // array of elem
    Record,
    Class,
    Nil,
    ClassRef,   // the type of a class name used as a value (TStringList.Create)
    ConstArray, // array of const (open argument list of Format)
};

struct Type;

struct Field {
    QString name;
    const Type *type;
};

struct Type {
    TypeKind kind = TypeKind::Error;
    QString name;
    int size = 4; // Integer: bytes of storage (1, 2, 4, 8)
    bool isSigned = true;
    qint64 lo = 0, hi = 0;            // ordinal range; static array bounds
    const Type *elem = nullptr;       // set, array, dynamic array
    const Type *indexType = nullptr;  // static array index type
    const Type *base = nullptr;       // enumeration of a subrange
    QStringList enumNames;            // enumeration names (of the root type)
    std::vector<Field> fields;        // record
    const ScriptClass *cls = nullptr; // class, class reference
    bool isDateTime = false;
    // DynArray: an open-array parameter (`array of T` in a parameter list).
    // It takes static and dynamic arrays and array constructors, and is
    // neither resized nor assigned: its storage may be a static array's.
    bool openArray = false;

    bool isOrdinal() const
    {
        return kind == TypeKind::Integer || kind == TypeKind::Boolean || kind == TypeKind::Char
            || kind == TypeKind::Enum;
    }
    // Held in a value's number alone (ordinals, floats, object handles):
    // nothing to copy deeply or release.
    bool isScalar() const
    {
        return isOrdinal() || kind == TypeKind::Float || kind == TypeKind::Class || kind == TypeKind::ClassRef
            || kind == TypeKind::Nil;
    }
    bool isNumeric() const { return kind == TypeKind::Integer || kind == TypeKind::Float; }
    // Aggregates with value semantics are copied on assignment.
    bool copiesOnAssign() const { return kind == TypeKind::Record || kind == TypeKind::Array; }
    const Type *enumRoot() const { return base ? base : this; }
};

// Stores an integer in the range of the type (two's complement wrap, as the
// native compilers do without overflow checks).
inline qint64 truncateInt(qint64 v, const Type *t)
{
    switch (t->size) {
    case 1: return t->isSigned ? qint64(qint8(v)) : qint64(quint8(v));
    case 2: return t->isSigned ? qint64(qint16(v)) : qint64(quint16(v));
    case 4: return t->isSigned ? qint64(qint32(v)) : qint64(quint32(v));
    default: return v;
    }
}

} // namespace script
