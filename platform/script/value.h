#pragma once
// A script value. The static type of every expression is known after
// compilation, so a value carries no type tag of its own: ordinals (integers,
// Booleans, characters, enumerations) and object handles live in `i`, floats
// and date-times in `d`, strings in `s`, and records, arrays and sets in the
// shared aggregate `a`. A `var` parameter slot holds the address of its
// target in `ref` and keeps the target's container alive through `a`.
#include <QString>
#include <atomic>
#include <bitset>
#include <cstring>
#include <memory>
#include <vector>

namespace script {

struct Aggregate;

// The longest string a script may build (SetLength, StringOfChar and the
// like); a longer one fails with "Out of memory".
constexpr qint64 kMaxStringLength = qint64(1) << 28;
// The most elements one array holds (static or dynamic).
constexpr qint64 kMaxArrayLength = qint64(1) << 28;

struct Value {
    union {
        qint64 i;
        double d;
        struct Value *ref;
    };
    QString s;
    std::shared_ptr<Aggregate> a;

    Value() : i(0) {}
    static Value ofInt(qint64 v)
    {
        Value r;
        r.i = v;
        return r;
    }
    static Value ofFloat(double v)
    {
        Value r;
        r.d = v;
        return r;
    }
    static Value ofBool(bool v)
    {
        Value r;
        r.i = v ? 1 : 0;
        return r;
    }
    static Value ofString(QString v)
    {
        Value r;
        r.s = std::move(v);
        return r;
    }
};

// Elements of a record (fields in declaration order), of an array, or the
// bits of a set of small ordinals. `kinds` tags the elements of an
// array-of-const argument (Format and similar): the TypeKind, with
// kWideIntTag added for an integer of 8 bytes.
constexpr quint8 kWideIntTag = 0x80;

// How a dynamic array of ordinals or floats stores its elements: packed at
// their own width (a Byte takes one byte) instead of one Value each.
enum class Packing : quint8 { None, I8, U8, I16, U16, I32, U32, I64, F64 };

inline size_t packedWidth(Packing p)
{
    switch (p) {
    case Packing::I8:
    case Packing::U8: return 1;
    case Packing::I16:
    case Packing::U16: return 2;
    case Packing::I32:
    case Packing::U32: return 4;
    default: return 8;
    }
}

// The bytes of array elements a run holds, over all its arrays; each
// array's aggregate gives back what it was charged when it goes.
struct ArrayBudget {
    // Atomic: what a stopped run held may be freed on a thread of its own.
    std::atomic<qint64> used{0};
    qint64 limit = 0;
};

struct Aggregate {
    std::vector<Value> items;
    std::bitset<256> bits;
    std::vector<quint8> kinds;
    // A packed dynamic array keeps its elements in `packed` (items stays
    // empty) until something needs the address of one (a var argument),
    // when unpack() moves them to items.
    Packing packing = Packing::None;
    std::vector<unsigned char> packed;
    std::shared_ptr<ArrayBudget> budget;
    qint64 charged = 0;

    Aggregate() = default;
    Aggregate(const Aggregate &) = delete;
    Aggregate &operator=(const Aggregate &) = delete;
    ~Aggregate()
    {
        if (budget)
            budget->used -= charged;
    }

    size_t count() const { return packing == Packing::None ? items.size() : packed.size() / packedWidth(packing); }
    qint64 intAt(size_t k) const
    {
        // An unpacked aggregate has no packed bytes to point into.
        if (packing == Packing::None)
            return items[k].i;
        const unsigned char *p = packed.data() + k * packedWidth(packing);
        switch (packing) {
        case Packing::I8: return qint8(*p);
        case Packing::U8: return *p;
        case Packing::I16: {
            qint16 v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case Packing::U16: {
            quint16 v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case Packing::I32: {
            qint32 v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case Packing::U32: {
            quint32 v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case Packing::I64: {
            qint64 v;
            std::memcpy(&v, p, 8);
            return v;
        }
        case Packing::F64: {
            double v;
            std::memcpy(&v, p, 8);
            return qint64(v);
        }
        case Packing::None: break;
        }
        return items[k].i;
    }
    double floatAt(size_t k) const
    {
        if (packing != Packing::F64)
            return packing == Packing::None ? items[k].d : double(intAt(k));
        double v;
        std::memcpy(&v, packed.data() + k * 8, 8);
        return v;
    }
    void setInt(size_t k, qint64 v)
    {
        if (packing == Packing::None) {
            items[k].i = v;
            return;
        }
        unsigned char *p = packed.data() + k * packedWidth(packing);
        switch (packing) {
        case Packing::I8:
        case Packing::U8: *p = (unsigned char)(v); return;
        case Packing::I16:
        case Packing::U16: {
            const quint16 x = quint16(v);
            std::memcpy(p, &x, 2);
            return;
        }
        case Packing::I32:
        case Packing::U32: {
            const quint32 x = quint32(v);
            std::memcpy(p, &x, 4);
            return;
        }
        case Packing::I64: std::memcpy(p, &v, 8); return;
        case Packing::F64: setFloat(k, double(v)); return;
        case Packing::None: items[k].i = v; return;
        }
    }
    void setFloat(size_t k, double v)
    {
        if (packing == Packing::F64)
            std::memcpy(packed.data() + k * 8, &v, 8);
        else if (packing == Packing::None)
            items[k].d = v;
        else
            setInt(k, qint64(v));
    }
    Value valueAt(size_t k) const
    {
        if (packing == Packing::None)
            return items[k];
        return packing == Packing::F64 ? Value::ofFloat(floatAt(k)) : Value::ofInt(intAt(k));
    }
};

} // namespace script
