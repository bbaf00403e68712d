#pragma once
// A script value. The static type of every expression is known after
// compilation, so a value carries no type tag of its own: ordinals (integers,
// Booleans, characters, enumerations) and object handles live in `i`, floats
// and date-times in `d`, strings in `s`, and records, arrays and sets in the
// shared aggregate `a`. A `var` parameter slot holds the address of its
// target in `ref` and keeps the target's container alive through `a`.
#include <QString>
#include <bitset>
#include <memory>
#include <vector>

namespace script {

struct Aggregate;

// The longest string a script may build (SetLength, StringOfChar and the
// like); a longer one fails with "Out of memory".
constexpr qint64 kMaxStringLength = qint64(1) << 28;

struct Value {
    union {
        qint64 i;
        double d;
        struct Value *ref;
    };
    QString s;
    std::shared_ptr<Aggregate> a;

    Value() : i(0) {}
    static Value ofInt(qint64 v) { Value r; r.i = v; return r; }
    static Value ofFloat(double v) { Value r; r.d = v; return r; }
    static Value ofBool(bool v) { Value r; r.i = v ? 1 : 0; return r; }
    static Value ofString(QString v) { Value r; r.s = std::move(v); return r; }
};

// Elements of a record (fields in declaration order), of an array, or the
// bits of a set of small ordinals. `kinds` tags the elements of an
// array-of-const argument (Format and similar): the TypeKind, with
// kWideIntTag added for an integer of 8 bytes.
constexpr quint8 kWideIntTag = 0x80;
struct Aggregate {
    std::vector<Value> items;
    std::bitset<256> bits;
    std::vector<quint8> kinds;
};

} // namespace script
