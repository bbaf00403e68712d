// The classes of the runtime library.
#include "platform/script/application.h"
#include "platform/script/exceptionobject.h"
#include "platform/script/hostbinding.h"
#include "platform/script/library.h"
#include "platform/script/memo.h"
#include "platform/script/pascalformat.h"
#include "platform/script/pollingtext.h"
#include "platform/script/scripterror.h"
#include "platform/script/stream.h"
#include "platform/script/stringlist.h"

namespace script {

namespace {

// Exceptions the library raises, with their parents.
const char *const kExceptionClasses[][2] = {
    {"EAbort", "Exception"},
    {"EConvertError", "Exception"},
    {"EIntError", "Exception"},
    {"EDivByZero", "EIntError"},
    {"ERangeError", "EIntError"},
    {"EIntOverflow", "EIntError"},
    {"EMathError", "Exception"},
    {"EZeroDivide", "EMathError"},
    {"EInvalidOp", "EMathError"},
    {"EOverflow", "EMathError"},
    {"EInvalidCast", "Exception"},
    {"EInvalidPointer", "Exception"},
    {"EInvalidOperation", "Exception"},
    {"EAccessViolation", "Exception"},
    {"EOutOfMemory", "Exception"},
    {"EStringListError", "Exception"},
    {"EListError", "Exception"},
    {"EInOutError", "Exception"},
    {"EStreamError", "Exception"},
    {"EFOpenError", "EStreamError"},
    {"EFCreateError", "EStreamError"},
    {"EReadError", "EStreamError"},
    {"EWriteError", "EStreamError"},
};

// Latin-1 gives each byte 0 to 255 the character of the same code, so binary data read into a
// script string keeps one character per byte, and toLatin1 in Write turns it back into the same
// bytes.
QString bytesToString(const QByteArray &b) { return QString::fromLatin1(b); }

} // namespace

// Builds the class tree from the root down. A class must be added before its descendants because
// addClass takes the parent's pointer, and the classes kept in members are stored as soon as they
// exist. Accessors that only need the C++ object go through bindMethod; those that need the
// argument list, the class being constructed or an error raised on the call take the HostCall
// itself.
void Library::registerClasses()
{
    ScriptClass *object = addClass(QStringLiteral("TObject"), nullptr);
    m_objectClass = object;
    object->addConstructor(QStringLiteral("constructor Create"), [](HostCall &c) -> std::unique_ptr<ScriptObject> {
        // constructing() is the class being created, which can be a descendant of the one this
        // constructor is declared on, so the name has to be tested here.
        const QString name = c.constructing()->name().toLower();
        // Plain objects only; classes with state of their own have their
        // own constructors or are made by the host.
        if (name != QLatin1String("tobject") && name != QLatin1String("tpersistent"))
            return nullptr;
        struct PlainObject : ScriptObject {
            using ScriptObject::ScriptObject;
        };
        return std::make_unique<PlainObject>(c.constructing());
    });
    object->addMethod(QStringLiteral("function ClassName: string"),
                      [](HostCall &c) { c.setString(c.self()->scriptClass()->name()); });
    // Compares with the object's own class only, ignoring letter case: for a TStringList,
    // 'tstringlist' gives True and 'TStrings' gives False. InheritsFrom is the test that takes
    // ancestors into account.
    object->addMethod(QStringLiteral("function ClassNameIs(const Name: string): Boolean"), [](HostCall &c) {
        c.setBool(c.self()->scriptClass()->name().compare(c.stringArg(0), Qt::CaseInsensitive) == 0);
    });
    object->addMethod(QStringLiteral("function InheritsFrom(const Name: string): Boolean"),
                      [](HostCall &c) { c.setBool(c.self()->inheritsFrom(c.stringArg(0))); });

    ScriptClass *persistent = addClass(QStringLiteral("TPersistent"), object);
    ScriptClass *component = addClass(QStringLiteral("TComponent"), persistent);
    m_componentClass = component;
    // The first accessor reads and the second writes. A property registered with one accessor,
    // such as Count, DataString or ExeName below, has no setter.
    component->addProperty(QStringLiteral("property Name: string"), bindMethod([](TComponent &o) { return o.name; }),
                           bindMethod([](TComponent &o, const QString &v) { o.name = v; }));
    component->addProperty(QStringLiteral("property Tag: Integer"), bindMethod([](TComponent &o) { return o.tag; }),
                           bindMethod([](TComponent &o, qint64 v) { o.tag = v; }));

    // Exceptions.
    ScriptClass *exception = addClass(QStringLiteral("Exception"), object);
    m_exceptionClass = exception;
    // The object is given the class being constructed, not Exception itself. The classes of
    // kExceptionClasses are added without constructors of their own, so an EConvertError made
    // through this one still carries its own class.
    exception->addConstructor(QStringLiteral("constructor Create(const Msg: string)"), [](HostCall &c) {
        return std::make_unique<ExceptionObject>(c.constructing(), c.stringArg(0));
    });
    exception->addConstructor(
        QStringLiteral("constructor CreateFmt(const Msg: string; const Args: array of const)"), [](HostCall &c) {
            // The text is formatted once, here; afterwards Message is an ordinary string that a
            // script may replace, and the arguments are not kept.
            return std::make_unique<ExceptionObject>(c.constructing(), pascalFormat(c.stringArg(0), c.arrayArg(1)));
        });
    exception->addProperty(QStringLiteral("property Message: string"),
                           bindMethod([](ExceptionObject &e) { return e.message; }),
                           bindMethod([](ExceptionObject &e, const QString &m) { e.message = m; }));
    // Each parent is looked up by name, so a row must come after the row of its parent: EIntError
    // stands before EDivByZero. Exception itself has been added just above.
    for (const auto &ec : kExceptionClasses)
        addClass(QString::fromLatin1(ec[0]), findClass(QString::fromLatin1(ec[1])));

    // Streams.
    ScriptClass *stream = addClass(QStringLiteral("TStream"), object);
    stream->addProperty(QStringLiteral("property Size: Int64"), bindMethod([](TStream &s) { return s.size(); }),
                        bindMethod([](TStream &s, qint64 n) { s.setSize(n); }));
    stream->addProperty(QStringLiteral("property Position: Int64"), bindMethod([](TStream &s) { return s.position(); }),
                        bindMethod([](TStream &s, qint64 p) { s.setPosition(p); }));
    stream->addMethod(QStringLiteral("function Seek(Offset: Int64; Origin: Integer): Int64"),
                      bindMethod([](TStream &s, qint64 off, qint64 origin) { return s.seek(off, int(origin)); }));
    // Buffers are strings of byte-sized characters.
    stream->addMethod(QStringLiteral("function Read(var Buffer: string; Count: Integer): Integer"), [](HostCall &c) {
        auto *s = c.self<TStream>();
        // The length checked is what the read can really deliver, not what was asked for: with 10
        // bytes left and a Count of 1000 it is 10. The check comes before the read, while the
        // stream position is still unchanged.
        checkStringLength(std::min(c.intArg(1), s->size() - s->position()));
        const QByteArray b = s->read(c.intArg(1));
        // The script's buffer is replaced as a whole, so its length becomes the number of bytes
        // read. Near the end of the stream that is less than Count, and the function result says
        // the same number.
        c.arg(0).s = bytesToString(b);
        c.setInt(b.size());
    });
    stream->addMethod(QStringLiteral("function Write(const Buffer: string; Count: Integer): Integer"), [](HostCall &c) {
        auto *s = c.self<TStream>();
        // QString::left returns the whole string for a negative length, so the count is raised to
        // at least 0 and a Count of -1 writes nothing. 'abcd' with a Count of 2 writes the two
        // bytes of 'ab'. Characters above U+00FF have no Latin-1 byte and do not survive this.
        const QByteArray b = c.stringArg(0).left(qsizetype(std::max<qint64>(c.intArg(1), 0))).toLatin1();
        s->write(b);
        c.setInt(b.size());
    });
    stream->addMethod(QStringLiteral("function ReadString(Count: Integer): string"),
                      bindMethod([](TStream &s, qint64 n) {
                          // Count is in bytes, not characters: an accented letter that takes two
                          // bytes in UTF-8 is cut by ReadString(1). The byte count is a sufficient
                          // bound for the length check, since decoding UTF-8 never yields more
                          // UTF-16 units than there were bytes.
                          checkStringLength(std::min(n, s.size() - s.position()));
                          return fromUtf8Polling(s.read(n));
                      }));
    // Only the UTF-8 bytes are written, with no length in front, so the reader has to know the
    // byte count. This differs from Write, which stores one byte per character.
    stream->addMethod(QStringLiteral("procedure WriteString(const S: string)"),
                      bindMethod([](TStream &s, const QString &v) { s.write(toUtf8Polling(v)); }));
    stream->addMethod(QStringLiteral("function CopyFrom(Source: TStream; Count: Int64): Int64"),
                      bindMethod([](TStream &s, TStream *src, qint64 n) {
                          if (!src)
                              throw EScriptError(QStringLiteral("Access violation: the object reference is nil"),
                                                 QStringLiteral("EAccessViolation"));
                          // A Count of 0 stands for the whole source, wherever its position is: a
                          // 100-byte source at position 40 is rewound and copied with n = 100. For
                          // other counts the source position is not touched here.
                          if (n == 0) {
                              src->setPosition(0);
                              n = src->size();
                          }
                          return s.copyFrom(*src, n);
                      }));
    // This class and TCustomMemoryStream below add no members; they are links in the ancestor
    // chain, so that scripts can name them as types and in InheritsFrom.
    ScriptClass *handleStream = addClass(QStringLiteral("THandleStream"), stream);
    ScriptClass *fileStream = addClass(QStringLiteral("TFileStream"), handleStream);
    fileStream->addConstructor(
        QStringLiteral("constructor Create(const FileName: string; Mode: Integer)"),
        [](HostCall &c) { return std::make_unique<TFileStream>(c.stringArg(0), int(c.intArg(1))); });
    ScriptClass *customMemory = addClass(QStringLiteral("TCustomMemoryStream"), stream);
    ScriptClass *memoryStream = addClass(QStringLiteral("TMemoryStream"), customMemory);
    memoryStream->addConstructor(QStringLiteral("constructor Create"),
                                 [](HostCall &) { return std::make_unique<TMemoryStream>(); });
    memoryStream->addMethod(QStringLiteral("procedure LoadFromFile(const FileName: string)"),
                            bindMethod([](TMemoryStream &s, const QString &f) { s.loadFromFile(f); }));
    memoryStream->addMethod(QStringLiteral("procedure SaveToFile(const FileName: string)"),
                            bindMethod([](TMemoryStream &s, const QString &f) { s.saveToFile(f); }));
    memoryStream->addMethod(QStringLiteral("procedure Clear"), bindMethod([](TMemoryStream &s) { s.clear(); }));
    // Being a TMemoryStream, it also offers LoadFromFile, SaveToFile and Clear. The default value
    // in the constructor's declaration allows Create without an argument.
    ScriptClass *stringStream = addClass(QStringLiteral("TStringStream"), memoryStream);
    stringStream->addConstructor(QStringLiteral("constructor Create(const AString: string = '')"),
                                 [](HostCall &c) { return std::make_unique<TStringStream>(c.stringArg(0)); });
    stringStream->addProperty(QStringLiteral("property DataString: string"), bindMethod([](TStringStream &s) {
                                  // The size in bytes is checked before the string is built, so
                                  // the check itself costs no large allocation.
                                  checkStringLength(s.size());
                                  return s.dataString();
                              }));

    // String lists.
    ScriptClass *strings = addClass(QStringLiteral("TStrings"), persistent);
    // The members of TStrings are all written against the C++ class TStringList. An object given
    // to scripts under TStrings or a descendant must therefore really be a TStringList, as the
    // lines of a TMemo are. TStrings has no constructor of its own; scripts create a TStringList.
    m_stringsClass = strings;
    using SL = TStringList;
    strings->addMethod(QStringLiteral("function Add(const S: string): Integer"),
                       bindMethod([](SL &l, const QString &s) { return qint64(l.add(s)); }));
    strings->addMethod(QStringLiteral("procedure Append(const S: string)"),
                       bindMethod([](SL &l, const QString &s) { l.add(s); }));
    // Script integers reach the bound functions as qint64. The parameter is declared Integer,
    // which holds 32 bits, so the cast to int keeps the value. The same holds for the other index
    // parameters of this class.
    strings->addMethod(QStringLiteral("procedure Insert(Index: Integer; const S: string)"),
                       bindMethod([](SL &l, qint64 i, const QString &s) { l.insert(int(i), s); }));
    strings->addMethod(QStringLiteral("procedure Delete(Index: Integer)"),
                       bindMethod([](SL &l, qint64 i) { l.remove(int(i)); }));
    strings->addMethod(QStringLiteral("procedure Clear"), bindMethod([](SL &l) { l.clear(); }));
    strings->addMethod(QStringLiteral("function IndexOf(const S: string): Integer"),
                       bindMethod([](SL &l, const QString &s) { return qint64(l.indexOf(s)); }));
    strings->addMethod(QStringLiteral("function IndexOfName(const Name: string): Integer"),
                       bindMethod([](SL &l, const QString &s) { return qint64(l.indexOfName(s)); }));
    strings->addMethod(QStringLiteral("procedure Exchange(Index1, Index2: Integer)"),
                       bindMethod([](SL &l, qint64 a, qint64 b) { l.exchange(int(a), int(b)); }));
    strings->addMethod(QStringLiteral("procedure Move(CurIndex, NewIndex: Integer)"),
                       bindMethod([](SL &l, qint64 a, qint64 b) { l.move(int(a), int(b)); }));
    strings->addMethod(QStringLiteral("procedure Assign(Source: TPersistent)"), [](HostCall &c) {
        auto *self = c.self<SL>();
        ScriptObject *src = c.objectArg(0);
        // Assigning nil is allowed and empties the list.
        if (!src) {
            self->clear();
            return;
        }
        // The parameter is declared TPersistent, so objects that are no string lists get past the
        // compiler and have to be sorted out here. Assigning a TMemo, for instance, gives "Cannot
        // assign a TMemo to a TStringList". The raise must leave the function, because other is
        // dereferenced right after it.
        auto *other = dynamic_cast<SL *>(src);
        if (!other)
            c.raise(QStringLiteral("Cannot assign a %1 to a %2")
                        .arg(src->scriptClass()->name(), self->scriptClass()->name()),
                    QStringLiteral("EConvertError"));
        self->assign(*other);
    });
    strings->addMethod(QStringLiteral("procedure AddStrings(Strings: TStrings)"), [](HostCall &c) {
        auto *self = c.self<SL>();
        // A nil list adds nothing and raises nothing, unlike Assign, where nil clears the target.
        if (auto *other = c.objectArg<SL>(0))
            self->addStrings(*other);
    });
    strings->addMethod(QStringLiteral("function Equals(Strings: TStrings): Boolean"), [](HostCall &c) {
        auto *other = c.objectArg<SL>(0);
        // The null test comes first: comparing with nil gives False, even for an empty list, and
        // equals is never called with a null reference.
        c.setBool(other && c.self<SL>()->equals(*other));
    });
    strings->addMethod(QStringLiteral("procedure LoadFromFile(const FileName: string)"),
                       bindMethod([](SL &l, const QString &f) { l.loadFromFile(f); }));
    strings->addMethod(QStringLiteral("procedure SaveToFile(const FileName: string)"),
                       bindMethod([](SL &l, const QString &f) { l.saveToFile(f); }));
    strings->addMethod(QStringLiteral("procedure LoadFromStream(Stream: TStream)"), [](HostCall &c) {
        auto *s = c.objectArg<TStream>(0);
        // Unlike AddStrings, a nil stream is an error here: it is raised as a script exception
        // before the pointer is used, so the script can handle it and the list keeps its lines.
        if (!s)
            c.raise(QStringLiteral("Access violation: the object reference is nil"),
                    QStringLiteral("EAccessViolation"));
        // The bytes are decoded as UTF-8 and replace the whole text; nothing is appended to the
        // lines already there.
        c.self<SL>()->setText(QString::fromUtf8(s->readAll()));
    });
    strings->addMethod(QStringLiteral("procedure SaveToStream(Stream: TStream)"), [](HostCall &c) {
        auto *s = c.objectArg<TStream>(0);
        if (!s)
            c.raise(QStringLiteral("Access violation: the object reference is nil"),
                    QStringLiteral("EAccessViolation"));
        // Encodes as UTF-8, matching LoadFromStream. The stream is neither cleared nor rewound
        // here, so several lists can be written one after the other.
        s->write(c.self<SL>()->text().toUtf8());
    });
    strings->addMethod(QStringLiteral("procedure BeginUpdate"), bindMethod([](SL &l) { l.beginUpdate(); }));
    strings->addMethod(QStringLiteral("procedure EndUpdate"), bindMethod([](SL &l) { l.endUpdate(); }));
    strings->addProperty(QStringLiteral("property Count: Integer"),
                         bindMethod([](SL &l) { return qint64(l.count()); }));
    // The word default in the declaration lets scripts write List[i] for List.Strings[i].
    strings->addProperty(QStringLiteral("property Strings[Index: Integer]: string; default"),
                         bindMethod([](SL &l, qint64 i) { return l.strings(int(i)); }),
                         bindMethod([](SL &l, qint64 i, const QString &s) { l.setStrings(int(i), s); }));
    strings->addProperty(QStringLiteral("property Text: string"), bindMethod([](SL &l) {
                             // textLength gives the length without joining the lines, so the check
                             // is done before the text is built.
                             checkStringLength(l.textLength());
                             return l.text();
                         }),
                         bindMethod([](SL &l, const QString &s) { l.setText(s); }));
    strings->addProperty(QStringLiteral("property CommaText: string"), bindMethod([](SL &l) { return l.commaText(); }),
                         bindMethod([](SL &l, const QString &s) { l.setCommaText(s); }));
    strings->addProperty(QStringLiteral("property DelimitedText: string"),
                         bindMethod([](SL &l) { return l.delimitedText(); }),
                         bindMethod([](SL &l, const QString &s) { l.setDelimitedText(s); }));
    strings->addProperty(QStringLiteral("property Delimiter: Char"), bindMethod([](SL &l) { return l.delimiter(); }),
                         bindMethod([](SL &l, QChar c) { l.setDelimiter(c); }));
    strings->addProperty(QStringLiteral("property QuoteChar: Char"), bindMethod([](SL &l) { return l.quoteChar(); }),
                         bindMethod([](SL &l, QChar c) { l.setQuoteChar(c); }));
    strings->addProperty(QStringLiteral("property StrictDelimiter: Boolean"),
                         bindMethod([](SL &l) { return l.strictDelimiter(); }),
                         bindMethod([](SL &l, bool b) { l.setStrictDelimiter(b); }));
    strings->addProperty(QStringLiteral("property NameValueSeparator: Char"),
                         bindMethod([](SL &l) { return l.nameValueSeparator(); }),
                         bindMethod([](SL &l, QChar c) { l.setNameValueSeparator(c); }));
    strings->addProperty(QStringLiteral("property LineBreak: string"), bindMethod([](SL &l) { return l.lineBreak(); }),
                         bindMethod([](SL &l, const QString &s) { l.setLineBreak(s); }));
    strings->addProperty(QStringLiteral("property Names[Index: Integer]: string"),
                         bindMethod([](SL &l, qint64 i) { return l.names(int(i)); }));
    // For an indexed property the setter gets the index first and the assigned value last:
    // List.Values['a'] := 'b' arrives as n = 'a' and v = 'b'.
    strings->addProperty(QStringLiteral("property Values[const Name: string]: string"),
                         bindMethod([](SL &l, const QString &n) { return l.value(n); }),
                         bindMethod([](SL &l, const QString &n, const QString &v) { l.setValue(n, v); }));
    strings->addProperty(QStringLiteral("property ValueFromIndex[Index: Integer]: string"),
                         bindMethod([](SL &l, qint64 i) { return l.valueFromIndex(int(i)); }),
                         bindMethod([](SL &l, qint64 i, const QString &v) { l.setValueFromIndex(int(i), v); }));

    // Sorting, Find, CaseSensitive and Duplicates are declared on this class and not on TStrings,
    // so they are not members of an object that scripts know only as TStrings, such as the Lines
    // of a memo.
    ScriptClass *stringList = addClass(QStringLiteral("TStringList"), strings);
    m_stringListClass = stringList;
    stringList->addConstructor(QStringLiteral("constructor Create"), [](HostCall &) { return std::make_unique<SL>(); });
    stringList->addMethod(QStringLiteral("procedure Sort"), bindMethod([](SL &l) { l.sort(); }));
    stringList->addMethod(QStringLiteral("function Find(const S: string; var Index: Integer): Boolean"),
                          [](HostCall &c) {
                              int index = 0;
                              const bool found = c.self<SL>()->find(c.stringArg(0), index);
                              // Index is a var parameter and is written back whether or not the
                              // string was found, so scripts must look at the result before using
                              // it as a match.
                              c.arg(1).i = index;
                              c.setBool(found);
                          });
    stringList->addProperty(QStringLiteral("property Sorted: Boolean"), bindMethod([](SL &l) { return l.sorted(); }),
                            bindMethod([](SL &l, bool b) { l.setSorted(b); }));
    stringList->addProperty(QStringLiteral("property CaseSensitive: Boolean"),
                            bindMethod([](SL &l) { return l.caseSensitive(); }),
                            bindMethod([](SL &l, bool b) { l.setCaseSensitive(b); }));
    // Scripts pass the enumeration as a number. It is clamped to 0..2 before the cast, so the list
    // only sees declared values of its C++ enumeration: 7 becomes 2 and -1 becomes 0.
    stringList->addProperty(
        QStringLiteral("property Duplicates: TDuplicates"), bindMethod([](SL &l) { return qint64(l.duplicates()); }),
        bindMethod([](SL &l, qint64 d) { l.setDuplicates(SL::Duplicates(std::clamp<qint64>(d, 0, 2))); }));

    // Facades of host objects.
    ScriptClass *control = addClass(QStringLiteral("TControl"), component);
    ScriptClass *memo = addClass(QStringLiteral("TMemo"), control);
    memo->addProperty(QStringLiteral("property Lines: TStrings"), [](HostCall &c) {
        auto *m = c.self<TMemo>();
        // Passed as borrowed because the list is part of the memo, which goes on owning it. The
        // script may change the lines but must not keep the reference longer than the memo lives.
        c.setBorrowed(&m->lines());
    });
    memo->addProperty(QStringLiteral("property Text: string"), bindMethod([](TMemo &m) { return m.text(); }),
                      bindMethod([](TMemo &m, const QString &s) { m.setText(s); }));
    memo->addMethod(QStringLiteral("procedure Clear"), bindMethod([](TMemo &m) { m.clear(); }));

    ScriptClass *application = addClass(QStringLiteral("TApplication"), component);
    application->addMethod(QStringLiteral("procedure ProcessMessages"), bindMethod([](TApplication &a) {
                               // The host may have set an empty function, and calling an empty
                               // std::function throws; in that case the call does nothing.
                               if (a.processMessages)
                                   a.processMessages();
                           }));
    application->addProperty(QStringLiteral("property Title: string"),
                             bindMethod([](TApplication &a) { return a.title; }),
                             bindMethod([](TApplication &a, const QString &t) { a.title = t; }));
    application->addProperty(QStringLiteral("property ExeName: string"),
                             bindMethod([](TApplication &a) { return a.exeName; }));
}

} // namespace script
