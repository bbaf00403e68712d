/*
 * Builds the fixed vocabulary that scripts can use without declaring it: types, constants, classes
 * and functions. Everything is registered once, while the single Library object is constructed,
 * and is only looked up afterwards. Names are matched ignoring case by keeping the keys in lower
 * case and lowering each name that is looked up. A function is registered as a Pascal heading,
 * which is parsed, together with the C++ code that runs it. Failures inside that code are raised
 * as script exceptions with a Pascal class name. Work on strings that can be long goes through
 * helpers that take the text in chunks.
 */
#include "platform/script/library.h"

#include "platform/script/exceptionobject.h"
#include "platform/script/hostbinding.h"
#include "platform/script/pascalformat.h"
#include "platform/script/pollingtext.h"
#include "platform/script/runcontext.h"
#include "platform/script/scripterror.h"
#include "platform/script/stoppoll.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cmath>

namespace script {

// The object is built on the first call and is const from then on, so pointers into its tables
// stay good for as long as it lives.
const Library &Library::instance()
{
    static const Library lib;
    return lib;
}

// Fills the tables in steps: basic types first, then enumerations and sets built on them, then
// constants, which point at the types, and last the classes and functions.
Library::Library()
{
    auto make = [this](TypeKind k, const QString &name, int size, bool isSigned, const QStringList &names) {
        auto t = std::make_unique<Type>();
        t->kind = k;
        t->name = name;
        t->size = size;
        t->isSigned = isSigned;
        // The plain pointer is taken before ownership moves into the store, as the unique_ptr is
        // empty afterwards.
        Type *p = t.get();
        addType(std::move(t), names);
        return p;
    };
    // The names in each list are aliases of one Type object: a variable declared as LongInt has
    // the very same type as one declared as Integer.
    m_integer = make(TypeKind::Integer, QStringLiteral("Integer"), 4, true,
                     {QStringLiteral("integer"), QStringLiteral("longint")});
    m_int64 = make(TypeKind::Integer, QStringLiteral("Int64"), 8, true,
                   {QStringLiteral("int64"), QStringLiteral("nativeint")});
    m_cardinal = make(TypeKind::Integer, QStringLiteral("Cardinal"), 4, false,
                      {QStringLiteral("cardinal"), QStringLiteral("longword"), QStringLiteral("dword")});
    make(TypeKind::Integer, QStringLiteral("Byte"), 1, false, {QStringLiteral("byte")});
    make(TypeKind::Integer, QStringLiteral("Word"), 2, false, {QStringLiteral("word")});
    make(TypeKind::Integer, QStringLiteral("ShortInt"), 1, true, {QStringLiteral("shortint")});
    make(TypeKind::Integer, QStringLiteral("SmallInt"), 2, true, {QStringLiteral("smallint")});
    make(TypeKind::Integer, QStringLiteral("UInt64"), 8, false, {QStringLiteral("uint64"), QStringLiteral("qword")});
    // All the floating point names share one Double type, so 'single' and 'currency' hold values
    // with the precision of a Double here.
    m_float = make(TypeKind::Float, QStringLiteral("Double"), 8, true,
                   {QStringLiteral("double"), QStringLiteral("extended"), QStringLiteral("single"),
                    QStringLiteral("real"), QStringLiteral("currency")});
    {
        // A type of its own rather than an alias of Double, so that isDateTime can tell date
        // values from plain numbers.
        auto t = std::make_unique<Type>();
        t->kind = TypeKind::Float;
        t->name = QStringLiteral("TDateTime");
        t->isDateTime = true;
        m_dateTime = t.get();
        addType(std::move(t), {QStringLiteral("tdatetime"), QStringLiteral("tdate"), QStringLiteral("ttime")});
    }
    {
        // False..True: an array indexed by Boolean has two elements.
        Type *boolean = make(TypeKind::Boolean, QStringLiteral("Boolean"), 1, false,
                             {QStringLiteral("boolean"), QStringLiteral("bytebool"), QStringLiteral("longbool")});
        boolean->hi = 1;
        m_boolean = boolean;
    }
    m_char = make(TypeKind::Char, QStringLiteral("Char"), 2, false,
                  {QStringLiteral("char"), QStringLiteral("widechar"), QStringLiteral("ansichar")});
    m_string = make(TypeKind::String, QStringLiteral("string"), 8, false,
                    {QStringLiteral("string"), QStringLiteral("ansistring"), QStringLiteral("widestring"),
                     QStringLiteral("unicodestring"), QStringLiteral("shortstring")});
    // The next types have an empty list of names, so no lookup by name finds them; they can be
    // reached only through their members.
    m_error = make(TypeKind::Error, QStringLiteral("<error>"), 8, false, {});
    m_void = make(TypeKind::Void, QStringLiteral("untyped"), 8, false, {});
    m_nil = make(TypeKind::Nil, QStringLiteral("Pointer"), 8, false, {});
    m_constArray = make(TypeKind::ConstArray, QStringLiteral("array of const"), 8, false, {});
    {
        // The set type without an element type: elem is not set here, unlike TReplaceFlags below.
        auto t = std::make_unique<Type>();
        t->kind = TypeKind::Set;
        t->name = QStringLiteral("Set");
        m_emptySet = t.get();
        addType(std::move(t), {});
    }
    // Enumerations of the library.
    auto enumType = [this](const QString &name, const QStringList &values) {
        auto t = std::make_unique<Type>();
        t->kind = TypeKind::Enum;
        t->name = name;
        t->size = 1;
        t->enumNames = values;
        t->lo = 0;
        // The bounds are inclusive, so three values give 0 to 2.
        t->hi = values.size() - 1;
        const Type *p = t.get();
        addType(std::move(t), {name.toLower()});
        for (int k = 0; k < values.size(); ++k)
            addConstant(values.at(k), p, Value::ofInt(k));
        return p;
    };
    enumType(QStringLiteral("TDuplicates"),
             {QStringLiteral("dupIgnore"), QStringLiteral("dupAccept"), QStringLiteral("dupError")});
    // The order is relied on by FloatToStrF, which uses the ordinal as an index into its table of
    // format letters.
    enumType(QStringLiteral("TFloatFormat"),
             {QStringLiteral("ffGeneral"), QStringLiteral("ffExponent"), QStringLiteral("ffFixed"),
              QStringLiteral("ffNumber"), QStringLiteral("ffCurrency")});
    // The order is relied on by StringReplace, which tests bit 0 for rfReplaceAll and bit 1 for
    // rfIgnoreCase.
    const Type *replaceFlag =
        enumType(QStringLiteral("TReplaceFlag"), {QStringLiteral("rfReplaceAll"), QStringLiteral("rfIgnoreCase")});
    {
        auto t = std::make_unique<Type>();
        t->kind = TypeKind::Set;
        t->name = QStringLiteral("TReplaceFlags");
        t->elem = replaceFlag;
        addType(std::move(t), {QStringLiteral("treplaceflags")});
    }
    enumType(QStringLiteral("TSeekOrigin"),
             {QStringLiteral("soBeginning"), QStringLiteral("soCurrent"), QStringLiteral("soEnd")});

    addConstant(QStringLiteral("True"), m_boolean, Value::ofBool(true));
    addConstant(QStringLiteral("False"), m_boolean, Value::ofBool(false));
    addConstant(QStringLiteral("MaxInt"), m_integer, Value::ofInt(INT_MAX));
    addConstant(QStringLiteral("MaxLongInt"), m_integer, Value::ofInt(INT_MAX));
    // Char constants are held as the ordinal of the character, hence ofInt and not ofString.
    addConstant(QStringLiteral("PathDelim"), m_char, Value::ofInt('/'));
    addConstant(QStringLiteral("DirectorySeparator"), m_char, Value::ofInt('/'));
    addConstant(QStringLiteral("sLineBreak"), m_string, Value::ofString(QStringLiteral("\n")));
    addConstant(QStringLiteral("LineEnding"), m_string, Value::ofString(QStringLiteral("\n")));
    addConstant(QStringLiteral("fmCreate"), m_integer, Value::ofInt(0xFF00));
    addConstant(QStringLiteral("fmOpenRead"), m_integer, Value::ofInt(0));
    addConstant(QStringLiteral("fmOpenWrite"), m_integer, Value::ofInt(1));
    addConstant(QStringLiteral("fmOpenReadWrite"), m_integer, Value::ofInt(2));
    addConstant(QStringLiteral("fmShareCompat"), m_integer, Value::ofInt(0));
    // The share modes use the second hex digit and the open modes above use the first, so a script
    // can join one of each with 'or': fmOpenReadWrite or fmShareDenyWrite is $22.
    addConstant(QStringLiteral("fmShareExclusive"), m_integer, Value::ofInt(0x10));
    addConstant(QStringLiteral("fmShareDenyWrite"), m_integer, Value::ofInt(0x20));
    addConstant(QStringLiteral("fmShareDenyRead"), m_integer, Value::ofInt(0x30));
    addConstant(QStringLiteral("fmShareDenyNone"), m_integer, Value::ofInt(0x40));
    // The same numbers as the ordinals of soBeginning, soCurrent and soEnd above.
    addConstant(QStringLiteral("soFromBeginning"), m_integer, Value::ofInt(0));
    addConstant(QStringLiteral("soFromCurrent"), m_integer, Value::ofInt(1));
    addConstant(QStringLiteral("soFromEnd"), m_integer, Value::ofInt(2));
    addConstant(QStringLiteral("erCustomError"), m_integer, Value::ofInt(0));

    registerClasses();
    registerFunctions();
}

// Takes ownership of the type and enters it under every name given. The names must already be in
// lower case: they are stored as they come, whereas the lookup lowers its argument, so a key with
// a capital would never be found.
void Library::addType(std::unique_ptr<Type> t, const QStringList &names)
{
    for (const QString &n : names)
        m_types.insert(n, t.get());
    // Comes last, because the loop above still needs the pointer. Moving the unique_ptr does not
    // move the Type, so the pointers in the table stay valid when the store grows.
    m_typeStore.push_back(std::move(t));
}

// The heading gives the name, parameters, defaults and result. The body must read its arguments in
// that order and with fitting kinds; nothing here compares the two.
void Library::addFunction(const QString &heading, HostFunction fn)
{
    QString err;
    auto d = Declaration::parse(heading, &err);
    // A heading that does not parse stops a build with assertions, showing the heading and the
    // parser's message. Without assertions the function is left out of the table.
    Q_ASSERT_X(d, "Library::addFunction", qPrintable(heading + QStringLiteral(": ") + err));
    if (!d)
        return;
    // Functions of one name are collected in a list in the order of registration, which is how
    // overloads such as the three forms of Abs come about.
    m_functions[d->name.toLower()].push_back({*d, std::move(fn)});
}

// Lowers the name itself, so callers can pass it in its usual spelling. A second constant of the
// same name would take the place of the first.
void Library::addConstant(const QString &name, const Type *t, Value v)
{
    m_constants.insert(name.toLower(), {t, std::move(v)});
}

// The table, the list and the store all refer to the same object. Only the store owns it; the
// returned pointer lets the caller go on filling in the class.
ScriptClass *Library::addClass(const QString &name, const ScriptClass *parent)
{
    auto c = std::make_unique<ScriptClass>(name, parent);
    ScriptClass *p = c.get();
    m_classes.insert(name.toLower(), p);
    m_classList.push_back(p);
    m_classStore.push_back(std::move(c));
    return p;
}

// Gives the integer type in which an operation on two integer types is done. The rules are tried
// from the widest down, looking only at size and sign.
const Type *Library::arithType(const Type *a, const Type *b) const
{
    if (a->size == 8 || b->size == 8)
        return m_int64;
    const bool aCardinal = a->size == 4 && !a->isSigned, bCardinal = b->size == 4 && !b->isSigned;
    // An unsigned 32-bit operand beside a signed one needs 64 bits to hold the values of both:
    // Cardinal with Integer gives Int64. Beside another unsigned type Cardinal is enough, as with
    // Cardinal and Byte.
    if (aCardinal || bCardinal)
        return (a->isSigned || b->isSigned) ? m_int64 : m_cardinal;
    // Everything narrower is widened to Integer, whatever the signs: Byte with Word gives Integer,
    // so 1 - 2 can be negative.
    return m_integer;
}

// Returns all overloads of the name, or null for an unknown one. The pointer leads into the table
// itself, so no copy is made and the caller must not free it.
const std::vector<Library::Function> *Library::functions(const QString &name) const
{
    auto it = m_functions.constFind(name.toLower());
    return it == m_functions.constEnd() ? nullptr : &it.value();
}

const Library::Constant *Library::constant(const QString &name) const
{
    auto it = m_constants.constFind(name.toLower());
    return it == m_constants.constEnd() ? nullptr : &it.value();
}

// Null for an unknown name, as with the other lookups.
const Type *Library::type(const QString &name) const { return m_types.value(name.toLower(), nullptr); }

const ScriptClass *Library::findClass(const QString &name) const { return m_classes.value(name.toLower(), nullptr); }

// ---- functions ----------------------------------------------------------------------

namespace {

// Marked noreturn, so a function may end in this call without returning a value, as StrToBool
// does.
[[noreturn]] void convertError(const QString &msg) { throw EScriptError(msg, QStringLiteral("EConvertError")); }

// Accepts the whole Int64 range. Callers that need an Integer must check the narrower range
// themselves, as StrToInt does.
qint64 toInt(const QString &s)
{
    auto v = strToInt(s);
    if (!v)
        convertError(QStringLiteral("'%1' is not a valid integer value").arg(s));
    return *v;
}

double toFloat(const QString &s)
{
    auto v = strToFloat(s);
    if (!v)
        convertError(QStringLiteral("'%1' is not a valid floating point value").arg(s));
    return *v;
}

// Trim, TrimLeft and TrimRight: the control characters and blanks at the
// ends go, looked for (and the rest copied) in chunks.
QString trimCtl(const QString &s, bool left, bool right)
{
    const QStringView v(s);
    // The text that remains is [from, to); both ends move inwards.
    qsizetype from = 0, to = s.size();
    if (left)
        forEachChunk(v, [&](qsizetype, qsizetype end) {
            // Everything up to and including the blank is cut, so tabs and line ends go too. A
            // no-break space has a higher code and stays.
            while (from < end && v.at(from).unicode() <= ' ')
                ++from;
            // True means the whole piece was blank, so the next one has to be looked at. The first
            // other character ends the search.
            return from == end;
        });
    // Skipped when the first search used up the whole text, since nothing is left to cut.
    if (right && from < to) {
        // From the end: the piece [a, b) of the rest stands for its mirror.
        const QStringView rest = v.mid(from);
        forEachChunk(rest, [&](qsizetype, qsizetype b) {
            // With 10 characters from index 2, the rest has 8. Its first piece, ending at b = 3,
            // stands for the last three characters: lo is 2 + 8 - 3 = 7, so indexes 9 down to 7
            // are tested.
            const qsizetype lo = from + rest.size() - b;
            while (to > lo && v.at(to - 1).unicode() <= ' ')
                --to;
            return to == lo;
        });
    }
    // Nothing was cut, so the same string is returned; QString shares its data and the text is not
    // copied.
    if (from == 0 && to == s.size())
        return s;
    return copyPolling(v.mid(from, to - from));
}

// Changes only a to z and leaves other letters alone. Each character is mapped on its own and the
// length stays the same, so a text can be handled piece by piece.
QString asciiUpper(QString s)
{
    for (QChar &c : s)
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(char16_t(c.unicode() - 32));
    return s;
}

QString asciiLower(QString s)
{
    for (QChar &c : s)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(char16_t(c.unicode() + 32));
    return s;
}

// CompareText and SameText: letter case of the ASCII letters only is
// ignored ('Å' and 'å' differ); the result is the difference of the first
// characters that differ, or of the lengths.
int compareAsciiPiece(QStringView a, QStringView b)
{
    // Only the common length is compared character by character. If that part is equal, the
    // shorter text sorts first: 'ab' against 'ABCD' gives -2.
    const qsizetype n = std::min(a.size(), b.size());
    // Both sides are raised to capitals, so an underscore (code 95) sorts after the letters (65 to
    // 90).
    auto upper = [](char16_t c) { return (c >= 'a' && c <= 'z') ? char16_t(c - 32) : c; };
    for (qsizetype k = 0; k < n; ++k) {
        const int d = int(upper(a.at(k).unicode())) - int(upper(b.at(k).unicode()));
        if (d != 0)
            return d;
    }
    return int(a.size() - b.size());
}

int compareAsciiText(QStringView a, QStringView b) { return comparePolling(a, b, compareAsciiPiece); }

bool isDelimiter(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

// Index of the last folder separator, or -1 if there is none. The path functions below rely on
// that -1: adding 1 to it gives 0, the start of the name.
qsizetype lastDelimiter(const QString &path)
{
    for (qsizetype k = path.size() - 1; k >= 0; --k)
        if (isDelimiter(path.at(k)))
            return k;
    return -1;
}

// The common base of Copy, LeftStr, RightStr and MidStr, with positions counted from 1. An index
// below 1 is raised to 1 without shortening the count, so copyStr('abc', -1, 2) gives 'ab'.
QString copyStr(const QString &s, qint64 index, qint64 count)
{
    if (index < 1)
        index = 1;
    if (count <= 0 || index > s.size())
        return QString();
    const qsizetype from = qsizetype(index - 1);
    // The count is cut to what is left: index 3 and the default count MaxInt in a text of 5
    // characters give from = 2 and n = 3. It is computed in 64 bits, so a huge count cannot
    // overflow.
    const qsizetype n = qsizetype(std::min<qint64>(count, s.size() - from));
    if (from == 0 && n == s.size())
        return s;
    return copyPolling(QStringView(s).mid(from, n));
}

// Wraps tryEncodeDate for the functions that must raise on a bad date; TryEncodeDate calls the
// helper directly and returns False instead.
double checkedDate(int y, int m, int d)
{
    double out = 0;
    if (!tryEncodeDate(y, m, d, out))
        convertError(QStringLiteral("Invalid argument to date encode"));
    return out;
}

double checkedTime(int h, int n, int s, int ms)
{
    double out = 0;
    if (!tryEncodeTime(h, n, s, ms, out))
        convertError(QStringLiteral("Invalid argument to time encode"));
    return out;
}

// A result past the range of a Double raises EOverflow, one that is no
// number (a fractional power of a negative base) EInvalidOp.
double checkedFloat(double v)
{
    // NaN and infinity are tested apart because they raise different exception classes. Both tests
    // come before the value can reach the script.
    if (std::isnan(v))
        throw EScriptError(QStringLiteral("Invalid floating point operation"), QStringLiteral("EInvalidOp"));
    if (std::isinf(v))
        throw EScriptError(QStringLiteral("Floating point overflow"), QStringLiteral("EOverflow"));
    return v;
}

// Takes the last entry of the handling list, which is the innermost exception when handlers are
// nested. Outside a handler the list is empty and so is the text.
QString currentExceptionMessage(HostCall &c)
{
    RunContext &ctx = c.context();
    if (ctx.handling.empty())
        return QString();
    // The cast gives null for an object of another kind, and also for a null pointer, so both end
    // in an empty text.
    if (auto *e = dynamic_cast<ExceptionObject *>(ctx.objects->lookup(ctx.handling.back())))
        return e->message;
    return QString();
}

} // namespace

// Bodies come in two forms. Those wrapped in bind are lambdas that take plain C++ values and
// return the result. Those that take a HostCall fetch their arguments by index, which the
// functions with var parameters need: they write the new value back through c.arg.
void Library::registerFunctions()
{
    // Conversions.
    addFunction(QStringLiteral("function IntToStr(Value: Int64): string"),
                bind([](qint64 v) { return QString::number(v); }));
    addFunction(QStringLiteral("function StrToInt(const S: string): Integer"), bind([](const QString &s) {
                    const qint64 v = toInt(s);
                    // The text may be a valid Int64 and still be too large for the Integer result:
                    // '3000000000' raises the same error as a text that is no number.
                    if (v < INT_MIN || v > INT_MAX)
                        convertError(QStringLiteral("'%1' is not a valid integer value").arg(s));
                    return v;
                }));
    addFunction(QStringLiteral("function StrToIntDef(const S: string; Default: Integer): Integer"),
                bind([](const QString &s, qint64 def) {
                    auto v = strToInt(s);
                    // A number outside the Integer range counts as a failure here too and gives
                    // the default.
                    return (v && *v >= INT_MIN && *v <= INT_MAX) ? *v : def;
                }));
    addFunction(QStringLiteral("function StrToInt64(const S: string): Int64"),
                bind([](const QString &s) { return toInt(s); }));
    addFunction(QStringLiteral("function StrToInt64Def(const S: string; Default: Int64): Int64"),
                bind([](const QString &s, qint64 def) { return strToInt(s).value_or(def); }));
    addFunction(QStringLiteral("function TryStrToInt(const S: string; var Value: Integer): Boolean"), [](HostCall &c) {
        auto v = strToInt(c.stringArg(0));
        // On failure the variable keeps its old value, as only a good result is written.
        const bool ok = v && *v >= INT_MIN && *v <= INT_MAX;
        if (ok)
            c.arg(1).i = *v;
        c.setBool(ok);
    });
    addFunction(QStringLiteral("function TryStrToFloat(const S: string; var Value: Double): Boolean"), [](HostCall &c) {
        auto v = strToFloat(c.stringArg(0));
        if (v)
            c.arg(1).d = *v;
        c.setBool(v.has_value());
    });
    addFunction(QStringLiteral("function FloatToStr(Value: Double): string"),
                bind([](double v) { return floatToStr(v); }));
    addFunction(
        QStringLiteral("function FloatToStrF(Value: Double; Format: TFloatFormat; Precision, Digits: Integer): string"),
        bind([](double v, qint64 fmt, qint64 precision, qint64 digits) {
            // One letter for each value of TFloatFormat, in the order of its declaration:
            // ffGeneral is 0 and gives 'G'. ffCurrency shares 'N' with ffNumber.
            static const char kinds[] = {'G', 'E', 'F', 'N', 'N'};
            // The ordinal is held within 0 to 4, as a number outside the enumeration would read
            // past the table.
            return floatToStrF(v, kinds[std::clamp<qint64>(fmt, 0, 4)], int(precision), int(digits));
        }));
    addFunction(QStringLiteral("function StrToFloat(const S: string): Double"),
                bind([](const QString &s) { return toFloat(s); }));
    addFunction(QStringLiteral("function StrToFloatDef(const S: string; Default: Double): Double"),
                bind([](const QString &s, double def) { return strToFloat(s).value_or(def); }));
    addFunction(QStringLiteral("function FormatFloat(const Format: string; Value: Double): string"),
                bind([](const QString &f, double v) { return formatFloat(f, v); }));
    addFunction(QStringLiteral("function Format(const Format: string; const Args: array of const): string"),
                [](HostCall &c) { c.setString(pascalFormat(c.stringArg(0), c.arrayArg(1))); });
    // The digits of the value's own width: -1 as an Integer is FFFFFFFF.
    auto intToHex = [](quint64 v, qint64 digits) {
        const QString s = QString::number(v, 16).toUpper();
        checkStringLength(digits);
        if (digits <= s.size())
            return s;
        QString padded = filledText(QLatin1Char('0'), digits - s.size());
        padded += s;
        return padded;
    };
    addFunction(QStringLiteral("function IntToHex(Value: Integer; Digits: Integer): string"),
                bind([intToHex](qint64 v, qint64 digits) { return intToHex(quint32(v), digits); }));
    addFunction(QStringLiteral("function IntToHex(Value: Int64; Digits: Integer): string"),
                bind([intToHex](qint64 v, qint64 digits) { return intToHex(quint64(v), digits); }));
    // Without the second argument the result is a number as text, -1 for True and 0 for False.
    // StrToBool reads both forms back.
    addFunction(QStringLiteral("function BoolToStr(B: Boolean; UseBoolStrs: Boolean = False): string"),
                bind([](bool b, bool names) {
                    if (names)
                        return b ? QStringLiteral("True") : QStringLiteral("False");
                    return b ? QStringLiteral("-1") : QStringLiteral("0");
                }));
    addFunction(QStringLiteral("function StrToBool(const S: string): Boolean"), bind([](const QString &s) {
                    // Only a short text can be a word; lowered whole, it
                    // could take long.
                    const QStringView trimmed = QStringView(s).trimmed();
                    // The words known here have at most five letters, so a text of more than 8
                    // characters can only be a number. It is copied without changing its case.
                    const QString t = trimmed.size() <= 8 ? trimmed.toString().toLower() : copyPolling(trimmed);
                    if (t == QLatin1String("true") || t == QLatin1String("yes"))
                        return true;
                    if (t == QLatin1String("false") || t == QLatin1String("no"))
                        return false;
                    // Any number other than zero counts as True, so '-1' and '2' both do.
                    auto v = strToInt(t);
                    if (v)
                        return *v != 0;
                    convertError(QStringLiteral("'%1' is not a valid boolean value").arg(s));
                }));

    // Strings.
    addFunction(QStringLiteral("function Copy(const S: string; Index: Integer; Count: Integer = MaxInt): string"),
                bind([](const QString &s, qint64 i, qint64 n) { return copyStr(s, i, n); }));
    addFunction(QStringLiteral("function Pos(const SubStr, S: string): Integer"),
                bind([](const QString &sub, const QString &s) {
                    // A search that finds nothing gives -1, and adding 1 makes that the 0 a script
                    // expects; a match at index 0 becomes position 1. An empty pattern is answered
                    // with 0 before searching.
                    return sub.isEmpty() ? qint64(0) : qint64(findPolling(s, sub, 0) + 1);
                }));
    addFunction(QStringLiteral("function PosEx(const SubStr, S: string; Offset: Integer = 1): Integer"),
                bind([](const QString &sub, const QString &s, qint64 offset) {
                    if (sub.isEmpty() || offset < 1 || offset > s.size())
                        return qint64(0);
                    // The offset is a position from 1 and the search index counts from 0. The
                    // result is a position in the whole text, not from the offset: 'b' in 'abcb'
                    // from offset 3 is found at 4.
                    return qint64(findPolling(s, sub, qsizetype(offset - 1)) + 1);
                }));
    addFunction(QStringLiteral("procedure Delete(var S: string; Index, Count: Integer)"), [](HostCall &c) {
        // A reference to the script's own variable, so changes to it are what the caller sees.
        QString &s = c.arg(0).s;
        const qint64 index = c.intArg(1), count = c.intArg(2);
        // A position outside the text or a count of zero or less leaves the variable as it is.
        if (index < 1 || index > s.size() || count <= 0)
            return;
        // The count is cut at the end of the text: Delete('abcdef', 3, 100) has at = 2 and n =
        // min(100, 4) = 4 and leaves 'ab'.
        const qsizetype at = qsizetype(index - 1), n = qsizetype(std::min<qint64>(count, s.size() - at));
        if (s.size() <= kTextChunk) {
            s.remove(at, n);
            return;
        }
        // A long text is built anew in chunks (a shared one would be
        // copied whole, a remove moves the rest in one step).
        QString out;
        out.reserve(s.size() - n);
        appendPolling(out, QStringView(s).left(at));
        appendPolling(out, QStringView(s).mid(at + n));
        s = std::move(out);
    });
    addFunction(QStringLiteral("procedure Insert(const Source: string; var S: string; Index: Integer)"),
                [](HostCall &c) {
                    QString &s = c.arg(1).s;
                    qint64 index = c.intArg(2);
                    if (index < 1)
                        index = 1;
                    // An index past the end is pulled back to one behind the last character, so
                    // the text is appended: for 'abc' index 10 becomes 4, which is at = 3.
                    if (index > s.size() + 1)
                        index = s.size() + 1;
                    // Held in a string of its own, so it keeps its content while s is changed,
                    // even when a script inserts a variable into itself.
                    const QString source = c.stringArg(0);
                    // The length is checked before anything is changed, in 64 bits so that the sum
                    // cannot overflow.
                    checkStringLength(qint64(s.size()) + source.size());
                    const qsizetype at = qsizetype(index - 1);
                    if (qint64(s.size()) + source.size() <= kTextChunk) {
                        s.insert(at, source);
                        return;
                    }
                    // Long texts are put together from the part before the position, the inserted
                    // text and the part after it. The variable gets the result only at the end, so
                    // it still holds the old text if building is broken off by an exception.
                    QString out;
                    out.reserve(s.size() + source.size());
                    appendPolling(out, QStringView(s).left(at));
                    appendPolling(out, source);
                    appendPolling(out, QStringView(s).mid(at));
                    s = std::move(out);
                });
    addFunction(QStringLiteral("function UpperCase(const S: string): string"),
                bind([](const QString &s) { return mapPolling(s, asciiUpper); }));
    addFunction(QStringLiteral("function LowerCase(const S: string): string"),
                bind([](const QString &s) { return mapPolling(s, asciiLower); }));
    addFunction(QStringLiteral("function AnsiUpperCase(const S: string): string"),
                bind([](const QString &s) { return mapPolling(s, [](QString t) { return std::move(t).toUpper(); }); }));
    addFunction(QStringLiteral("function AnsiLowerCase(const S: string): string"),
                bind([](const QString &s) { return mapPolling(s, [](QString t) { return std::move(t).toLower(); }); }));
    addFunction(QStringLiteral("function UpCase(C: Char): Char"), bind([](QChar c) {
                    return (c.unicode() >= 'a' && c.unicode() <= 'z') ? QChar(char16_t(c.unicode() - 32)) : c;
                }));
    addFunction(QStringLiteral("function Trim(const S: string): string"),
                bind([](const QString &s) { return trimCtl(s, true, true); }));
    addFunction(QStringLiteral("function TrimLeft(const S: string): string"),
                bind([](const QString &s) { return trimCtl(s, true, false); }));
    addFunction(QStringLiteral("function TrimRight(const S: string): string"),
                bind([](const QString &s) { return trimCtl(s, false, true); }));
    addFunction(
        QStringLiteral("function StringReplace(const S, OldPattern, NewPattern: string; Flags: TReplaceFlags): string"),
        [](HostCall &c) {
            const QString s = c.stringArg(0), oldP = c.stringArg(1), newP = c.stringArg(2);
            const Aggregate *flags = c.arg(3).a.get();
            // The bits are the ordinals of TReplaceFlag, so their numbers must follow that
            // declaration. A null aggregate counts as the empty set: one replacement, letter case
            // respected.
            const bool all = flags && flags->bits.test(0);
            const Qt::CaseSensitivity cs = (flags && flags->bits.test(1)) ? Qt::CaseInsensitive : Qt::CaseSensitive;
            // An empty pattern is answered with the unchanged text. In the loops below it would
            // match at every place without moving on.
            if (oldP.isEmpty()) {
                c.setString(s);
                return;
            }
            // The matches are counted first: the result's length is
            // known (and checked) before it is built.
            qint64 matches = 0;
            // A single character can be counted directly, without a search for each match.
            if (all && oldP.size() == 1) {
                matches = s.count(oldP.at(0), cs);
            } else {
                // The search goes on behind the match, so matches do not overlap: 'aa' occurs once
                // in 'aaa'. Without rfReplaceAll the loop stops after the first one.
                for (qsizetype at = findPolling(s, oldP, 0, cs); at >= 0 && (all || matches == 0);
                     at = findPolling(s, oldP, at + oldP.size(), cs)) {
                    pollStop();
                    ++matches;
                }
            }
            // Replacing X by YY in 'aXbX' gives 4 + 2 * (2 - 1) = 6. The difference is negative
            // for a shorter replacement, and the text shrinks.
            const qint64 length = qint64(s.size()) + matches * (newP.size() - oldP.size());
            checkStringLength(length);
            QString out;
            out.reserve(qsizetype(length));
            qsizetype from = 0;
            // Repeats the searches of the count, with the same start, step and letter case, so
            // each round finds its match again. If the two loops came to differ, the search could
            // fail here and the copied piece would be wrong.
            for (qint64 k = 0; k < matches; ++k) {
                pollStop();
                const qsizetype at = findPolling(s, oldP, from, cs);
                appendPolling(out, QStringView(s).mid(from, at - from));
                appendPolling(out, newP);
                from = at + oldP.size();
            }
            // The text behind the last match, or the whole text if there was none.
            appendPolling(out, QStringView(s).mid(from));
            c.setString(out);
        });
    addFunction(QStringLiteral("function CompareStr(const S1, S2: string): Integer"),
                bind([](const QString &a, const QString &b) { return qint64(compareStrPolling(a, b)); }));
    addFunction(QStringLiteral("function CompareText(const S1, S2: string): Integer"),
                bind([](const QString &a, const QString &b) { return qint64(compareAsciiText(a, b)); }));
    addFunction(
        QStringLiteral("function AnsiCompareText(const S1, S2: string): Integer"),
        bind([](const QString &a, const QString &b) { return qint64(compareStrPolling(a, b, Qt::CaseInsensitive)); }));
    addFunction(QStringLiteral("function AnsiCompareStr(const S1, S2: string): Integer"),
                bind([](const QString &a, const QString &b) { return qint64(compareStrPolling(a, b)); }));
    addFunction(QStringLiteral("function SameText(const S1, S2: string): Boolean"),
                bind([](const QString &a, const QString &b) { return compareAsciiText(a, b) == 0; }));
    addFunction(
        QStringLiteral("function AnsiSameText(const S1, S2: string): Boolean"),
        bind([](const QString &a, const QString &b) { return compareStrPolling(a, b, Qt::CaseInsensitive) == 0; }));
    addFunction(QStringLiteral("function QuotedStr(const S: string): string"),
                bind([](const QString &s) { return quotedPolling(s, QLatin1Char('\'')); }));
    addFunction(QStringLiteral("function AnsiQuotedStr(const S: string; Quote: Char): string"),
                bind([](const QString &s, QChar q) { return quotedPolling(s, q); }));
    addFunction(QStringLiteral("function StringOfChar(Ch: Char; Count: Integer): string"),
                bind([](QChar ch, qint64 n) { return filledText(ch, n); }));
    addFunction(QStringLiteral("function LeftStr(const S: string; Count: Integer): string"),
                bind([](const QString &s, qint64 n) { return n <= 0 ? QString() : copyStr(s, 1, n); }));
    addFunction(QStringLiteral("function RightStr(const S: string; Count: Integer): string"),
                bind([](const QString &s, qint64 n) {
                    // Turns a count from the right into a position: the last 2 of 5 characters
                    // start at 5 - 2 + 1 = 4. The count is first cut to the length, so a larger
                    // one starts at position 1 and gives the whole text.
                    return n <= 0 ? QString() : copyStr(s, qint64(s.size()) - std::min<qint64>(n, s.size()) + 1, n);
                }));
    addFunction(QStringLiteral("function MidStr(const S: string; Start, Count: Integer): string"),
                bind([](const QString &s, qint64 i, qint64 n) { return copyStr(s, i, n); }));
    addFunction(QStringLiteral("function StartsText(const SubText, Text: string): Boolean"),
                bind([](const QString &sub, const QString &s) {
                    // The length is tested first; after that, only the part of the text as long as
                    // the prefix is compared. An empty prefix matches every text.
                    return sub.size() <= s.size()
                        && compareStrPolling(QStringView(s).left(sub.size()), sub, Qt::CaseInsensitive) == 0;
                }));
    addFunction(QStringLiteral("function EndsText(const SubText, Text: string): Boolean"),
                bind([](const QString &sub, const QString &s) {
                    return sub.size() <= s.size()
                        && compareStrPolling(QStringView(s).right(sub.size()), sub, Qt::CaseInsensitive) == 0;
                }));
    addFunction(QStringLiteral("function ContainsText(const Text, SubText: string): Boolean"),
                bind([](const QString &s, const QString &sub) {
                    // An empty text counts as contained, whereas Pos answers 0 for it.
                    return sub.isEmpty() || findPolling(s, sub, 0, Qt::CaseInsensitive) >= 0;
                }));

    // Math.
    // Integer forms wrap at 32 bits as Integer arithmetic does: Abs of
    // Low(Integer) is Low(Integer).
    addFunction(QStringLiteral("function Abs(X: Integer): Integer"),
                bind([](qint64 v) { return qint64(qint32(quint32(v < 0 ? 0ULL - quint64(v) : quint64(v)))); }));
    addFunction(QStringLiteral("function Abs(X: Int64): Int64"),
                bind([](qint64 v) { return v < 0 ? qint64(0ULL - quint64(v)) : v; }));
    addFunction(QStringLiteral("function Abs(X: Double): Double"), bind([](double v) { return std::fabs(v); }));
    addFunction(QStringLiteral("function Sqr(X: Integer): Integer"),
                bind([](qint64 v) { return qint64(qint32(quint32(quint64(v) * quint64(v)))); }));
    addFunction(QStringLiteral("function Sqr(X: Int64): Int64"),
                bind([](qint64 v) { return qint64(quint64(v) * quint64(v)); }));
    addFunction(QStringLiteral("function Sqr(X: Double): Double"), bind([](double v) { return checkedFloat(v * v); }));
    addFunction(QStringLiteral("function Max(A, B: Int64): Int64"),
                bind([](qint64 a, qint64 b) { return std::max(a, b); }));
    addFunction(QStringLiteral("function Max(A, B: Double): Double"),
                bind([](double a, double b) { return std::max(a, b); }));
    addFunction(QStringLiteral("function Min(A, B: Int64): Int64"),
                bind([](qint64 a, qint64 b) { return std::min(a, b); }));
    addFunction(QStringLiteral("function Min(A, B: Double): Double"),
                bind([](double a, double b) { return std::min(a, b); }));
    auto checkedRound = [](double v, double r) {
        // The bounds are not alike on purpose: 2 to the power 63 is just too large for an Int64,
        // while its negative is the lowest value and still fits. Converting a double outside the
        // range would be undefined in C++, so the test must come before the cast. NaN and infinity
        // fail the first part.
        if (!std::isfinite(r) || r >= 9.2233720368547758e18 || r < -9.2233720368547758e18)
            throw EScriptError(QStringLiteral("Invalid floating point operation"), QStringLiteral("EInvalidOp"));
        (void)v;
        return qint64(r);
    };
    addFunction(QStringLiteral("function Round(X: Double): Int64"),
                bind([checkedRound](double v) { return checkedRound(v, std::nearbyint(v)); }));
    addFunction(QStringLiteral("function Trunc(X: Double): Int64"),
                bind([checkedRound](double v) { return checkedRound(v, std::trunc(v)); }));
    addFunction(QStringLiteral("function Ceil(X: Double): Int64"),
                bind([checkedRound](double v) { return checkedRound(v, std::ceil(v)); }));
    addFunction(QStringLiteral("function Floor(X: Double): Int64"),
                bind([checkedRound](double v) { return checkedRound(v, std::floor(v)); }));
    // Keeps the sign of the number: -2.5 gives -0.5, and Int gives -2, so the two parts add up
    // again.
    addFunction(QStringLiteral("function Frac(X: Double): Double"), bind([](double v) { return v - std::trunc(v); }));
    addFunction(QStringLiteral("function Int(X: Double): Double"), bind([](double v) { return std::trunc(v); }));
    addFunction(QStringLiteral("function Sqrt(X: Double): Double"), bind([](double v) {
                    if (v < 0)
                        throw EScriptError(QStringLiteral("Invalid floating point operation"),
                                           QStringLiteral("EInvalidOp"));
                    return std::sqrt(v);
                }));
    addFunction(QStringLiteral("function Power(Base, Exponent: Double): Double"), bind([](double b, double e) {
                    // A negative power of zero divides by zero.
                    if (b == 0 && e < 0)
                        throw EScriptError(QStringLiteral("Floating point division by zero"),
                                           QStringLiteral("EZeroDivide"));
                    return checkedFloat(std::pow(b, e));
                }));
    addFunction(QStringLiteral("function Exp(X: Double): Double"),
                bind([](double v) { return checkedFloat(std::exp(v)); }));
    addFunction(QStringLiteral("function Ln(X: Double): Double"), bind([](double v) {
                    // Zero is refused along with negative numbers, as its logarithm would be minus
                    // infinity.
                    if (v <= 0)
                        throw EScriptError(QStringLiteral("Invalid floating point operation"),
                                           QStringLiteral("EInvalidOp"));
                    return std::log(v);
                }));
    addFunction(QStringLiteral("function Sin(X: Double): Double"), bind([](double v) { return std::sin(v); }));
    addFunction(QStringLiteral("function Cos(X: Double): Double"), bind([](double v) { return std::cos(v); }));
    addFunction(QStringLiteral("function ArcTan(X: Double): Double"), bind([](double v) { return std::atan(v); }));
    addFunction(QStringLiteral("function Pi: Double"), bind([]() { return M_PI; }));
    addFunction(QStringLiteral("function Odd(X: Int64): Boolean"), bind([](qint64 v) { return (v & 1) != 0; }));
    addFunction(QStringLiteral("function Random(Range: Integer): Integer"), bind([](qint64 range) {
                    // The result runs from 0 to Range - 1. A range of zero or less gives 0 and
                    // does not reach the generator.
                    return range <= 0 ? qint64(0) : qint64(QRandomGenerator::global()->bounded(quint64(range)));
                }));
    addFunction(QStringLiteral("function Random: Double"),
                bind([]() { return QRandomGenerator::global()->generateDouble(); }));
    // Does nothing, since Qt seeds its global generator by itself; the name is there so that
    // scripts calling it still run.
    addFunction(QStringLiteral("procedure Randomize"), bind([]() {}));

    // Dates and times.
    addFunction(QStringLiteral("function Now: TDateTime"), bind([]() { return nowDateTime(); }));
    // A date value counts days, with the time of day as the fraction: 45000.75 is 18:00 on day
    // 45000, so the whole part is the date.
    addFunction(QStringLiteral("function Date: TDateTime"), bind([]() { return std::floor(nowDateTime()); }));
    addFunction(QStringLiteral("function Time: TDateTime"), bind([]() {
                    const double n = nowDateTime();
                    return n - std::floor(n);
                }));
    addFunction(QStringLiteral("function EncodeDate(Year, Month, Day: Word): TDateTime"),
                bind([](qint64 y, qint64 m, qint64 d) { return checkedDate(int(y), int(m), int(d)); }));
    addFunction(
        QStringLiteral("function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime"),
        bind([](qint64 h, qint64 n, qint64 s, qint64 ms) { return checkedTime(int(h), int(n), int(s), int(ms)); }));
    addFunction(QStringLiteral("function TryEncodeDate(Year, Month, Day: Word; var Date: TDateTime): Boolean"),
                [](HostCall &c) {
                    double out = 0;
                    const bool ok = tryEncodeDate(int(c.intArg(0)), int(c.intArg(1)), int(c.intArg(2)), out);
                    // On a bad date the variable keeps its old value, as in TryStrToInt.
                    if (ok)
                        c.arg(3).d = out;
                    c.setBool(ok);
                });
    addFunction(
        QStringLiteral("function EncodeDateTime(Year, Month, Day, Hour, Minute, Second, MilliSecond: Word): TDateTime"),
        [](HostCall &c) {
            // The date is checked before the time, so if both are wrong the date is the one
            // reported.
            const double d = checkedDate(int(c.intArg(0)), int(c.intArg(1)), int(c.intArg(2)));
            const double t = checkedTime(int(c.intArg(3)), int(c.intArg(4)), int(c.intArg(5)), int(c.intArg(6)));
            c.setFloat(d + t);
        });
    addFunction(QStringLiteral("procedure DecodeDate(const DateTime: TDateTime; var Year, Month, Day: Word)"),
                [](HostCall &c) {
                    int y, m, d;
                    decodeDate(c.floatArg(0), y, m, d);
                    // Arguments 1 to 3 are the var parameters; integers go into the i field of the
                    // value, just as dates and floats go into d.
                    c.arg(1).i = y;
                    c.arg(2).i = m;
                    c.arg(3).i = d;
                });
    addFunction(QStringLiteral("procedure DecodeTime(const DateTime: TDateTime; var Hour, Min, Sec, MSec: Word)"),
                [](HostCall &c) {
                    int h, n, s, ms;
                    decodeTime(c.floatArg(0), h, n, s, ms);
                    c.arg(1).i = h;
                    c.arg(2).i = n;
                    c.arg(3).i = s;
                    c.arg(4).i = ms;
                });
    addFunction(QStringLiteral("function DateToStr(const DateTime: TDateTime): string"),
                bind([](double d) { return dateToStr(d); }));
    addFunction(QStringLiteral("function TimeToStr(const DateTime: TDateTime): string"),
                bind([](double d) { return timeToStr(d); }));
    addFunction(QStringLiteral("function DateTimeToStr(const DateTime: TDateTime): string"),
                bind([](double d) { return dateTimeToStr(d); }));
    addFunction(QStringLiteral("function FormatDateTime(const Format: string; DateTime: TDateTime): string"),
                bind([](const QString &f, double d) { return formatDateTime(f, d); }));
    addFunction(QStringLiteral("function StrToDate(const S: string): TDateTime"), bind([](const QString &s) {
                    auto v = strToDate(s);
                    if (!v)
                        convertError(QStringLiteral("'%1' is not a valid date").arg(s));
                    return *v;
                }));
    addFunction(QStringLiteral("function StrToDateDef(const S: string; const Default: TDateTime): TDateTime"),
                bind([](const QString &s, double def) { return strToDate(s).value_or(def); }));
    addFunction(QStringLiteral("function StrToTime(const S: string): TDateTime"), bind([](const QString &s) {
                    auto v = strToTime(s);
                    if (!v)
                        convertError(QStringLiteral("'%1' is not a valid time").arg(s));
                    return *v;
                }));
    addFunction(QStringLiteral("function StrToDateTime(const S: string): TDateTime"), bind([](const QString &s) {
                    auto v = strToDateTime(s);
                    if (!v)
                        convertError(QStringLiteral("'%1' is not a valid date and time").arg(s));
                    return *v;
                }));
    addFunction(QStringLiteral("function IncMonth(const DateTime: TDateTime; NumberOfMonths: Integer = 1): TDateTime"),
                bind([](double d, qint64 n) { return incMonth(d, int(n)); }));
    addFunction(QStringLiteral("function IncDay(const AValue: TDateTime; ANumberOfDays: Integer = 1): TDateTime"),
                bind([](double d, qint64 n) { return d + double(n); }));
    addFunction(QStringLiteral("function DaysBetween(const ANow, AThen: TDateTime): Integer"),
                bind([](double a, double b) { return qint64(std::trunc(std::fabs(a - b) + 1e-9)); }));
    addFunction(QStringLiteral("function DayOfWeek(const DateTime: TDateTime): Integer"),
                bind([](double d) { return qint64(dayOfWeek(d)); }));
    addFunction(QStringLiteral("function YearOf(const AValue: TDateTime): Word"), bind([](double dt) {
                    int y, m, d;
                    decodeDate(dt, y, m, d);
                    return qint64(y);
                }));
    addFunction(QStringLiteral("function MonthOf(const AValue: TDateTime): Word"), bind([](double dt) {
                    int y, m, d;
                    decodeDate(dt, y, m, d);
                    return qint64(m);
                }));
    addFunction(QStringLiteral("function DayOf(const AValue: TDateTime): Word"), bind([](double dt) {
                    int y, m, d;
                    decodeDate(dt, y, m, d);
                    return qint64(d);
                }));
    addFunction(QStringLiteral("function IsLeapYear(Year: Word): Boolean"),
                bind([](qint64 y) { return QDate::isLeapYear(int(y)); }));

    // Files and paths. Both '/' and '\' separate folders in names the
    // scripts take apart, as scripts written for other systems use '\'.
    addFunction(QStringLiteral("function FileExists(const FileName: string): Boolean"),
                bind([](const QString &f) { return QFileInfo(f).isFile(); }));
    addFunction(QStringLiteral("function DirectoryExists(const Directory: string): Boolean"),
                bind([](const QString &f) { return QFileInfo(f).isDir(); }));
    addFunction(QStringLiteral("function ForceDirectories(const Dir: string): Boolean"),
                bind([](const QString &f) { return !f.isEmpty() && QDir().mkpath(f); }));
    addFunction(QStringLiteral("function CreateDir(const Dir: string): Boolean"),
                bind([](const QString &f) { return QDir().mkdir(f); }));
    addFunction(QStringLiteral("function RemoveDir(const Dir: string): Boolean"),
                bind([](const QString &f) { return QDir().rmdir(f); }));
    addFunction(QStringLiteral("function DeleteFile(const FileName: string): Boolean"),
                bind([](const QString &f) { return QFileInfo(f).isFile() && QFile::remove(f); }));
    addFunction(QStringLiteral("function RenameFile(const OldName, NewName: string): Boolean"),
                bind([](const QString &a, const QString &b) { return !QFileInfo::exists(b) && QFile::rename(a, b); }));
    addFunction(QStringLiteral("function ExtractFileName(const FileName: string): string"),
                bind([](const QString &f) { return f.mid(lastDelimiter(f) + 1); }));
    addFunction(QStringLiteral("function ExtractFilePath(const FileName: string): string"),
                bind([](const QString &f) { return f.left(lastDelimiter(f) + 1); }));
    addFunction(QStringLiteral("function ExtractFileDir(const FileName: string): string"), bind([](const QString &f) {
                    const qsizetype k = lastDelimiter(f);
                    // Drops the separator, except at the start of the name: '/x' has k = 0 and
                    // gives '/', as an empty text would no longer mean the root. With no separator
                    // k is -1 and the result is empty.
                    return k <= 0 ? f.left(std::max<qsizetype>(k + 1, 0)) : f.left(k);
                }));
    addFunction(QStringLiteral("function ExtractFileExt(const FileName: string): string"), bind([](const QString &f) {
                    const qsizetype dot = f.lastIndexOf(QLatin1Char('.'));
                    // A dot counts only behind the last separator, so 'a.b/c' has no extension.
                    // With neither in the name both are -1 and the result is empty. The dot is
                    // part of the result.
                    return dot > lastDelimiter(f) ? f.mid(dot) : QString();
                }));
    addFunction(QStringLiteral("function ChangeFileExt(const FileName, Extension: string): string"),
                bind([](const QString &f, const QString &ext) {
                    const qsizetype dot = f.lastIndexOf(QLatin1Char('.'));
                    // The extension is added as given and should bring its own dot: 'a.txt' with
                    // '.bak' gives 'a.bak'. A name without an extension just gets it appended.
                    return (dot > lastDelimiter(f) ? f.left(dot) : f) + ext;
                }));
    addFunction(
        QStringLiteral("function IncludeTrailingPathDelimiter(const S: string): string"),
        bind([](const QString &s) { return (!s.isEmpty() && isDelimiter(s.back())) ? s : s + QLatin1Char('/'); }));
    addFunction(
        QStringLiteral("function IncludeTrailingBackslash(const S: string): string"),
        bind([](const QString &s) { return (!s.isEmpty() && isDelimiter(s.back())) ? s : s + QLatin1Char('/'); }));
    addFunction(
        QStringLiteral("function ExcludeTrailingPathDelimiter(const S: string): string"),
        bind([](const QString &s) { return (s.size() > 1 && isDelimiter(s.back())) ? s.left(s.size() - 1) : s; }));
    addFunction(QStringLiteral("function GetCurrentDir: string"), bind([]() { return QDir::currentPath(); }));

    // Run time.
    addFunction(QStringLiteral("procedure Sleep(Milliseconds: Integer)"),
                [](HostCall &c) { c.context().sleep(std::clamp<qint64>(c.intArg(0), 0, 600000)); });
    addFunction(QStringLiteral("procedure ShowMessage(const Msg: string)"), [](HostCall &c) {
        const RunHooks *h = c.context().hooks;
        // Both the hooks and this one hook may be missing; the message is then dropped and the
        // script goes on.
        if (h && h->showMessage)
            h->showMessage(c.stringArg(0));
    });
    addFunction(QStringLiteral("procedure RaiseException(const Msg: string)"),
                [](HostCall &c) { c.raise(c.stringArg(0)); });
    addFunction(QStringLiteral("procedure RaiseException(Ex: Integer; const Msg: string)"),
                [](HostCall &c) { c.raise(c.stringArg(1)); });
    // Useful inside an except block; elsewhere it gives an empty text, as no exception is being
    // handled.
    addFunction(QStringLiteral("function ExceptionMessage: string"),
                [](HostCall &c) { c.setString(currentExceptionMessage(c)); });
    addFunction(QStringLiteral("function GetExceptionMessage: string"),
                [](HostCall &c) { c.setString(currentExceptionMessage(c)); });
    addFunction(QStringLiteral("function ExceptionParam: string"),
                [](HostCall &c) { c.setString(currentExceptionMessage(c)); });
}

} // namespace script
