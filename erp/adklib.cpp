/*
 * Loads the ERP library at run time, resolves its exports into one process-wide table of function
 * pointers and wraps calls to them in typed functions. LoadAdkLibrary must succeed first; before
 * that, and after FreeAdkLibrary, the pointers are null and a wrapper that needs one raises an
 * error. Library calls run through guarded, which gives failures one exception type, while the
 * library's own refusals come back as codes in an AdkErrorRec that the caller must check.
 * FormatAdkError turns such a record into text by asking the library again, so it too needs the
 * library loaded.
 */
#include "erp/adklib.h"

#include "foundation/exceptiontext.h"
#include "foundation/fileutil.h"
#include "foundation/winutil.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/datetime.h"
#include "platform/win/exception.h"

#include <QFile>

#include <dlfcn.h>

#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// --- Process-wide binding state ---

struct BindingState {
    // Non-null from a successful dlopen until clearBinding; a repeated load, BindAdkFunction and
    // AdkLibraryLoaded all test it.
    void *handle = nullptr;
    // An entry stays null when its gate was closed, when the installed version is below its
    // minimum, or when the export is missing at a version that need not have it.
    TAdkEntries entries;
    // Not one of the ERP's own exports: null when the library lacks it.
    AdkGetChangeCountFn changeCount = nullptr;
    // Moves with every load, unload, open and close: a change count of one
    // connection never stands for another's.
    std::uint64_t connection = 1;
    // Of the last load: version number and text, loader error.
    std::uint32_t installed = 0;
    // clearBinding leaves the version and the loader error alone, so they can still be read after
    // an unload or a failed load.
    QString versionText;
    QString loadError;
    // Set only while a load binds its exports.
    bool binding = false;
    // While empty, defaultVersionReader does the work. Unloading the library does not reset it.
    TAdkFileVersionReader versionReader;
};

BindingState &state()
{
    // Built on first use, so code that runs during static initialisation can already call in.
    static BindingState s;
    return s;
}

// Decides whether an export is looked up at all. Numeric leaves the decision to BindAdkFunction;
// the other three depend on version text compared once per load, and a closed one skips the
// lookup, so a missing export behind it is no error.
enum class Gate {
    Numeric, // the export's minimum against the installed version number
    After50, // version text above "5.0"
    After51, // version text above "5.1"
    From171, // version text "17.1" or above
};

// One row of the load table. The assign function stores an untyped address in its own typed
// member, which lets a single loop fill entries of different function types.
struct ExportBinding {
    const char *decorated;
    std::uint32_t minVersion;
    Gate gate;
    void (*assign)(TAdkEntries &entries, void *entryPoint);
};

// The major number sits in the high 16 bits and the minor in the low 16, so 4.2 is 0x00040002 and
// plain integer comparison follows version order.
constexpr std::uint32_t v42 = AdkVersionNumber(4, 2);
constexpr std::uint32_t v44 = AdkVersionNumber(4, 4);

// Each member gets its own instance, with the function type taken from the member, so a changed
// signature in TAdkEntries needs no edit here.
template <auto Member>
void assignEntry(TAdkEntries &entries, void *entryPoint)
{
    using Fn = std::remove_reference_t<decltype(entries.*Member)>;
    entries.*Member = reinterpret_cast<Fn>(entryPoint);
}

// Makes one constant per export, such as kAdkOpen, holding its decorated name. The load table and
// the "not bound" message share it, so both refer to the same export.
#define KVL_ADK_DECORATED(name, decorated, type) constexpr const char *k##name = decorated;
KVL_ADK_EXPORTS(KVL_ADK_DECORATED)
#undef KVL_ADK_DECORATED

// The exports in the order they are bound; the first missing export that the
// installed version must have ends the load with its error.
const std::vector<ExportBinding> &bindingOrder()
{
// Joins the name constant and the entry member through their common name. An export without a row
// below is never looked up, and its entry stays null.
#define ADD(name, minv, gate)                                                                                          \
    {                                                                                                                  \
        k##name, minv, gate, &assignEntry<&TAdkEntries::name>                                                          \
    }
    static const std::vector<ExportBinding> order = {
        ADD(AdkOpen, 0, Gate::Numeric),
        ADD(AdkOpenEx, v42, Gate::Numeric),
        ADD(AdkClose, 0, Gate::Numeric),
        ADD(AdkCreateData, 0, Gate::Numeric),
        ADD(AdkCreateDataRow, 0, Gate::Numeric),
        ADD(AdkGetDataRow, 0, Gate::Numeric),
        ADD(AdkResetStruct, v42, Gate::Numeric),
        ADD(AdkDeleteStruct, 0, Gate::Numeric),
        ADD(AdkLongToDate, 0, Gate::Numeric),
        ADD(AdkDateToLong, 0, Gate::Numeric),
        ADD(AdkGetStr, 0, Gate::Numeric),
        ADD(AdkGetBool, 0, Gate::Numeric),
        ADD(AdkGetData, 0, Gate::Numeric),
        ADD(AdkGetDouble, 0, Gate::Numeric),
        ADD(AdkGetDate, 0, Gate::Numeric),
        ADD(AdkSetStr, 0, Gate::Numeric),
        ADD(AdkSetBool, 0, Gate::Numeric),
        ADD(AdkSetData, 0, Gate::Numeric),
        ADD(AdkSetDouble, 0, Gate::Numeric),
        ADD(AdkSetDate, 0, Gate::Numeric),
        ADD(AdkGetType, 0, Gate::Numeric),
        ADD(AdkGetLength, 0, Gate::Numeric),
        ADD(AdkGetDecimals, 0, Gate::Numeric),
        ADD(AdkIsReadWrite, 0, Gate::Numeric),
        ADD(AdkAdd, 0, Gate::Numeric),
        ADD(AdkUpdate, 0, Gate::Numeric),
        ADD(AdkFirst, 0, Gate::Numeric),
        ADD(AdkLast, 0, Gate::Numeric),
        ADD(AdkDelete, 0, Gate::Numeric),
        ADD(AdkDeleteRow, 0, Gate::Numeric),
        ADD(AdkFind, 0, Gate::Numeric),
        ADD(AdkNext, 0, Gate::Numeric),
        ADD(AdkPrevious, 0, Gate::Numeric),
        ADD(AdkGetErrorText, 0, Gate::Numeric),
        ADD(AdkSetSortOrder, 0, Gate::Numeric),
        ADD(AdkGetFieldName, 0, Gate::Numeric),
        ADD(AdkGetAdmSize, 0, Gate::Numeric),
        ADD(AdkGetAdmSizeEx, v42, Gate::Numeric),
        ADD(AdkFindEx, v44, Gate::Numeric),
        ADD(AdkNextEx, v44, Gate::Numeric),
        ADD(AdkPreviousEx, v44, Gate::Numeric),
        ADD(AdkFirstEx, v44, Gate::Numeric),
        ADD(AdkLastEx, v44, Gate::Numeric),
        ADD(AdkGetVatpercentOnArticle, v44, Gate::Numeric),
        ADD(AdkGetCustomerPrice, v44, Gate::Numeric),
        ADD(AdkGetVariant, 0, Gate::After50),
        ADD(AdkGetSie, 0, Gate::After50),
        ADD(AdkFind2, 0, Gate::After51),
        ADD(AdkLongToDateTime, 0, Gate::After51),
        ADD(AdkDateTimeToLong, 0, Gate::After51),
        ADD(AdkGetTimestampField, 0, Gate::After51),
        ADD(AdkGetBookingYearId, 0, Gate::After51),
        ADD(AdkGetVersion, 0, Gate::After51),
        ADD(AdkOpen2, 0, Gate::From171),
    };
#undef ADD
    return order;
}

// Forgets the library without closing it: the caller must keep the handle and pass it to dlclose
// itself. The connection number moves on rather than back to its start, so earlier change counts
// cannot match later ones.
void clearBinding()
{
    BindingState &s = state();
    s.entries = TAdkEntries{};
    s.changeCount = nullptr;
    ++s.connection;
    s.handle = nullptr;
    s.binding = false;
}

// Leaves parts untouched on failure, so the zeros set by LoadAdkLibrary remain.
bool defaultVersionReader(const QString &fileName, int parts[4])
{
    std::uint16_t major = 0, minor = 0, release = 0, build = 0;
    if (!GetFileVersionNumbers(fileName, major, minor, release, build))
        return false;
    parts[0] = major;
    parts[1] = minor;
    parts[2] = release;
    parts[3] = build;
    return true;
}

// --- Wrapper helpers ---

// The text of a wrapper's failure ("%1" is the failure's message). The
// standard text is made only when a call fails: the wrappers run for every
// field of every record read.
class ErrorPattern {
public:
    // Not explicit, so a wrapper with its own wording can pass a plain QString holding "%1" where
    // a pattern is expected.
    ErrorPattern(const QString &pattern) : m_pattern(pattern) {}
    // Keeps the pointer and copies nothing, so the name must outlive the pattern; the string
    // literals passed here do.
    static ErrorPattern standard(const char *wrapper)
    {
        ErrorPattern p{QString()};
        p.m_wrapper = wrapper;
        return p;
    }
    QString text(const QString &message) const
    {
        // The wrapper name is filled in before the last "%1" is appended, because arg would
        // replace both. For AdkAdd the result is "Error occured in AdkAdd:", an empty line and
        // then the message.
        QString pattern = m_wrapper
            ? QStringLiteral("Error occured in %1:\r\n\r\n").arg(QLatin1String(m_wrapper)) + QStringLiteral("%1")
            : m_pattern;
        return pattern.replace(QLatin1String("%1"), message);
    }

private:
    QString m_pattern;
    const char *m_wrapper = nullptr;
};

// Runs one call into the library; any failure becomes EAdkException with the
// wrapper's text.
template <typename F>
auto guarded(const ErrorPattern &pattern, F &&call) -> decltype(call())
{
    try {
        return call();
    } catch (const std::exception &e) {
        throw EAdkException(pattern.text(messageOf(e)));
    } catch (...) {
        // Something thrown that is no std::exception has no message to read, but it still leaves
        // as EAdkException with the wrapper's name.
        throw EAdkException(pattern.text(QStringLiteral("Unknown exception")));
    }
}

ErrorPattern standardPattern(const char *wrapper) { return ErrorPattern::standard(wrapper); }

// The bound entry, or an error naming the export when it is not bound.
template <typename Fn>
Fn entry(Fn entryPoint, const char *decorated)
{
    if (!entryPoint)
        throw Exception(QStringLiteral("Function %1 is not bound").arg(QLatin1String(decorated)));
    return entryPoint;
}

// KVL_ENTRY(AdkAdd) becomes entry(state().entries.AdkAdd, kAdkAdd). Use it inside the lambda given
// to guarded; outside, a missing entry would raise a plain Exception without the wrapper's text.
#define KVL_ENTRY(name) entry(state().entries.name, k##name)

// A text buffer of the stated size plus the terminating zero, lent to the
// library by the address of its pointer.
class TextBuffer {
public:
    // The usual sizes live on the stack: a value is read for every field of
    // every record.
    explicit TextBuffer(int size) : m_size(size)
    {
        // Strictly less, because the terminating zero needs one more byte: size 255 fills the 256
        // inline bytes exactly, while 256 goes to the heap.
        if (size < kInline) {
            std::memset(m_inline, 0, size_t(size) + 1);
            m_ptr = m_inline;
        } else {
            m_bytes = QByteArray(size + 1, '\0');
            m_ptr = m_bytes.data();
        }
    }
    // A copy would carry an m_ptr that still points into the original's inline array.
    TextBuffer(const TextBuffer &) = delete;
    TextBuffer &operator=(const TextBuffer &) = delete;
    // The library receives the address of the pointer and could redirect it or set it to null,
    // which is why text() reads through m_ptr and tests it first.
    char **address() { return &m_ptr; }
    std::int32_t size() const { return m_size; }
    QByteArray text() const
    {
        if (!m_ptr)
            return {};
        // Stops at the first zero or after m_size bytes, so a filled buffer without a terminator
        // is not overrun. The bytes are copied and outlive the buffer.
        return QByteArray(m_ptr, static_cast<qsizetype>(qstrnlen(m_ptr, static_cast<size_t>(m_size))));
    }

private:
    static constexpr int kInline = 256;
    char m_inline[kInline];
    QByteArray m_bytes;
    char *m_ptr;
    int m_size;
};

// A call that fills a text buffer of the given size: the out text is
// emptied first and holds the buffer's text afterwards.
template <typename F>
AdkErrorRec readText(const ErrorPattern &pattern, int size, QByteArray &out, F &&call)
{
    // Clearing first leaves the text empty when the call throws. An error code does not stop the
    // copy below, so callers must check the record before they rely on the text.
    out.clear();
    TextBuffer buffer(size);
    const AdkErrorRec rec = guarded(pattern, [&] { return call(buffer.address(), buffer.size()); });
    out = buffer.text();
    return rec;
}

// These are the sizes told to the library; TextBuffer adds the byte for the zero. With 201, 51 and
// 101 bytes, all three fit the inline array.
constexpr int kValueBuffer = 200;
constexpr int kNameBuffer = 50;
constexpr int kErrorTextBuffer = 100;

// For answers made here without a library call. It names neither table nor field, so
// FormatAdkError leaves both out of its text.
AdkErrorRec okRecord() { return AdkErrorRec{0, ADK_NO_TABLE, ADK_NO_FIELD, 0, 0}; }

// --- Dates ---

// Characters from (1-based) position as an integer; 0 when not a number.
int numberAt(const QByteArray &text, int position, int length)
{
    // A position past the end gives an empty piece, which fails to convert and so counts as 0.
    bool ok = false;
    const int v = text.mid(position - 1, length).toInt(&ok);
    return ok ? v : 0;
}

// "yyyy-mm-dd", and " hh:mm:ss" after it: each part 0 when it is no valid
// date or time.
TDateTime parsedDate(const QByteArray &text)
{
    TDateTime date = 0;
    // The positions count from 1: "2024-03-15 13:45:00" gives 2024, 3 and 15.
    win::TryEncodeDate(numberAt(text, 1, 4), numberAt(text, 6, 2), numberAt(text, 9, 2), date);
    return date;
}

TDateTime parsedTime(const QByteArray &text)
{
    TDateTime time = 0;
    // The same text gives 13, 45 and 0 here. A text that ends after the date gives three zeros,
    // which is midnight.
    win::TryEncodeTime(numberAt(text, 12, 2), numberAt(text, 15, 2), numberAt(text, 18, 2), 0, time);
    return time;
}

// The library's own date and date-time texts, whatever the locale.
QByteArray adkDateText(TDateTime value)
{
    return win::ToQDate(value).toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
}

QByteArray adkDateTimeText(TDateTime value)
{
    return adkDateText(value) + ' ' + win::ToQTime(value).toString(QStringLiteral("HH:mm:ss")).toLatin1();
}

QString errorTextPart(const AdkErrorRec &err, int part)
{
    // The library gets a copy, so nothing it writes there reaches the caller's record, which is
    // used again for the other text parts.
    AdkErrorRec copy = err;
    QByteArray text;
    // The code returned by this call is dropped; when the library supplies no text, the part is
    // simply empty. An unbound entry still raises.
    readText(standardPattern("AdkGetErrorText"), kErrorTextBuffer, text,
             [&](char **buffer, std::int32_t size) { return KVL_ENTRY(AdkGetErrorText)(&copy, part, buffer, size); });
    return win::fromAnsi(text);
}

} // namespace

bool AdkDataAssigned(const TAdkData &data) { return data.Ptr != nullptr; }

// Forgets the handle and releases nothing. A structure that must be freed goes through
// AdkDeleteStruct, which calls this afterwards.
void AdkDataClear(TAdkData &data)
{
    data.DatabaseID = -1;
    data.Ptr = nullptr;
}

// Refers to the live table, whose pointers become null on unload. A pointer copied from it must
// not be used after FreeAdkLibrary.
const TAdkEntries &AdkEntries() { return state().entries; }

// Adds the slash only when it is missing: "/opt/erp" and "/opt/erp/" both give
// "/opt/erp/libadk.so".
QString AdkLibraryFileName(const QString &adkFolder)
{
    QString folder = adkFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("libadk.so");
}

// Gives the plain symbol name that dlsym needs. "_Name@8" first loses its underscore, then
// everything from the last "@", leaving "Name"; a name with neither passes unchanged.
QByteArray AdkElfExportName(const QByteArray &decoratedName)
{
    QByteArray name = decoratedName;
    if (name.startsWith('_'))
        name.remove(0, 1);
    const qsizetype at = name.lastIndexOf('@');
    if (at >= 0)
        name.truncate(at);
    return name;
}

// Set it before LoadAdkLibrary, which asks the reader on every call. Passing an empty one brings
// back the default reader.
void SetAdkFileVersionReader(TAdkFileVersionReader reader) { state().versionReader = std::move(reader); }

std::uint32_t AdkInstalledVersion() { return state().installed; }

QString AdkVersionText() { return state().versionText; }

QString AdkLoadErrorText() { return state().loadError; }

bool AdkLibraryLoaded() { return state().handle != nullptr; }

// Separates exports that may be absent, for which it returns null, from those that must be there,
// for which it raises. It works only while LoadAdkLibrary is binding and returns null at other
// times.
void *BindAdkFunction(const char *exportName, std::uint32_t minVersion)
{
    BindingState &s = state();
    if (!s.binding || !s.handle || !exportName)
        return nullptr;
    // With 4.2 installed, an export that needs 4.4 is not even looked up.
    if (s.installed < minVersion)
        return nullptr;
    // Discards any older loader message. The outcome of the lookup is judged by the pointer alone.
    dlerror();
    void *p = dlsym(s.handle, AdkElfExportName(QByteArray(exportName)).constData());
    if (p)
        return p;
    // Only a version strictly above the minimum makes a missing export an error. At exactly the
    // minimum, or with an unknown version (0) against minimum 0, the entry just stays null.
    if (s.installed > minVersion) {
        QString text = QStringLiteral("Kunde inte hitta funktion: %1.").arg(QString::fromLatin1(exportName));
        // An export with minimum 0 has no version worth naming, so its message ends after the
        // function name. Otherwise both packed numbers are split again: 0x00040002 prints as 4.2.
        if (minVersion != 0) {
            text = QStringLiteral("%1\r\nVisma Integration version %2.%3 eller högre krävs och du har version %4.%5.")
                       .arg(text)
                       .arg(minVersion >> 16)
                       .arg(minVersion & 0xFFFFu)
                       .arg(s.installed >> 16)
                       .arg(s.installed & 0xFFFFu);
        }
        throw Exception(text);
    }
    return nullptr;
}

// Returns false when the loader refuses the file, with the reason in AdkLoadErrorText, and raises
// when the version is below the required one or a needed export is missing. The version is read
// from the file before it is opened, so a version that is too low is refused without running any
// of the library's code.
bool LoadAdkLibrary(const QString &adkFolder, const QString &requiredVersion)
{
    BindingState &s = state();
    const QString fileName = AdkLibraryFileName(adkFolder);

    int parts[4] = {0, 0, 0, 0};
    // The conditional yields a temporary in both cases, and binding it to a const reference keeps
    // it alive to the end of the function.
    const TAdkFileVersionReader &reader =
        s.versionReader ? s.versionReader : TAdkFileVersionReader(defaultVersionReader);
    const bool hasVersion = reader(fileName, parts);
    // An unreadable version counts as 0. Exports with a minimum of 4.2 or 4.4 are then skipped,
    // and those with minimum 0 are bound if present, without an error if not.
    const std::uint32_t installed =
        hasVersion ? AdkVersionNumber(static_cast<std::uint32_t>(parts[0]), static_cast<std::uint32_t>(parts[1])) : 0;
    const QString versionText =
        hasVersion ? QStringLiteral("%1.%2.%3.%4").arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]) : QString();
    // Recorded ahead of the check below, so the environment info shows the version even when it is
    // refused.
    SetEnvironmentInfo(QStringLiteral("Adk.dll ver"), versionText);

    // Comes before the test for a loaded library, so a later call with a stricter requirement
    // still raises; the library then stays loaded as it was.
    if (!requiredVersion.isEmpty() && CompareVersions(versionText, requiredVersion) < 0) {
        throw Exception(
            QStringLiteral("Det här programmet kräver att Visma Integration version %1 eller högre är installerad. "
                           "Aktuell version %2")
                .arg(requiredVersion, versionText));
    }

    // A second load keeps the first library, even when another folder is given, and leaves the
    // stored version and entries as they are.
    if (s.handle)
        return true;

    s.installed = installed;
    s.versionText = versionText;
    s.loadError.clear();
    // RTLD_NOW resolves all undefined symbols here, so a missing dependency fails the load and not
    // some later call. RTLD_LOCAL keeps the library's symbols out of the lookup for libraries
    // loaded afterwards.
    void *handle = dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        s.loadError = why ? QString::fromLocal8Bit(why) : QString();
        return false;
    }
    s.handle = handle;
    SetEnvironmentInfo(QStringLiteral("Adk.dll"), adkFolder);

    // Lets BindAdkFunction work during the loop. Both ways out end this: clearBinding after an
    // exception, the assignment below the loop on success.
    s.binding = true;
    try {
        // Each test also requires the one before it, so an open later gate means that the earlier
        // ones are open too.
        const bool after50 = CompareVersions(versionText, QStringLiteral("5.0")) > 0;
        const bool after51 = after50 && CompareVersions(versionText, QStringLiteral("5.1")) > 0;
        const bool from171 = after51 && CompareVersions(versionText, QStringLiteral("17.1")) >= 0;
        for (const ExportBinding &b : bindingOrder()) {
            const bool open = b.gate == Gate::Numeric || (b.gate == Gate::After50 && after50)
                || (b.gate == Gate::After51 && after51) || (b.gate == Gate::From171 && from171);
            if (open)
                b.assign(s.entries, BindAdkFunction(b.decorated, b.minVersion));
        }
    } catch (...) {
        // No half-bound library stays behind.
        dlclose(handle);
        // Also drops the entries bound before the failure, which would otherwise point into a
        // closed library.
        clearBinding();
        throw;
    }
    s.binding = false;
    // Looked up directly, not through BindAdkFunction, because a library without this export is
    // normal and must not end the load.
    s.changeCount = reinterpret_cast<AdkGetChangeCountFn>(dlsym(handle, KVL_ADK_CHANGE_COUNT_EXPORT));
    ++s.connection;
    return true;
}

// Without a loaded library this only moves the connection number on. A failing dlclose raises, but
// the binding is already gone by then.
void FreeAdkLibrary()
{
    BindingState &s = state();
    // Saved first, because clearBinding sets the stored handle to null. Clearing before closing
    // ensures that no entry points into an unmapped library.
    void *handle = s.handle;
    clearBinding();
    if (handle && dlclose(handle) != 0) {
        const char *why = dlerror();
        throw Exception(why ? QString::fromLocal8Bit(why) : QStringLiteral("dlclose failed"));
    }
}

// --- Wrappers ---

AdkErrorRec AdkOpen(const QByteArray &systemPath, const QByteArray &companyPath)
{
    // Moves before the call, so change counts of the previous connection are void even if opening
    // fails. The other open calls and AdkClose do the same.
    ++state().connection;
    return guarded(standardPattern("AdkOpen"),
                   [&] { return KVL_ENTRY(AdkOpen)(systemPath.constData(), companyPath.constData()); });
}

AdkErrorRec AdkOpenEx(const QByteArray &systemPath, const QByteArray &companyPath, bool logging)
{
    ++state().connection;
    return guarded(standardPattern("AdkOpenEx"), [&] {
        return KVL_ENTRY(AdkOpenEx)(systemPath.constData(), companyPath.constData(), logging ? 1 : 0);
    });
}

AdkErrorRec AdkOpen2(const QByteArray &systemPath, const QByteArray &companyPath, const QByteArray &userName,
                     const QByteArray &password)
{
    ++state().connection;
    return guarded(standardPattern("AdkOpen2"), [&] {
        return KVL_ENTRY(AdkOpen2)(systemPath.constData(), companyPath.constData(), userName.constData(),
                                   password.constData());
    });
}

std::int32_t AdkClose()
{
    ++state().connection;
    // Passes a whole pattern because this text has no colon after the name, unlike the standard
    // one.
    return guarded(QStringLiteral("Error occured in AdkClose\r\n\r\n%1"), [&] { return KVL_ENTRY(AdkClose)(); });
}

// Keeps the table id beside the pointer, as the field and record calls receive just the pointer. A
// null answer from the library is not an exception; AdkDataAssigned tells.
TAdkData AdkCreateData(std::int32_t tableId)
{
    void *p = guarded(standardPattern("AdkCreateData"), [&] { return KVL_ENTRY(AdkCreateData)(tableId); });
    return TAdkData{tableId, p};
}

TAdkData AdkCreateDataRow(std::int32_t tableId, std::int32_t rowCount)
{
    void *p =
        guarded(standardPattern("AdkCreateDataRow"), [&] { return KVL_ENTRY(AdkCreateDataRow)(tableId, rowCount); });
    return TAdkData{tableId, p};
}

// The row takes over the table id of the structure it was read from.
TAdkData AdkGetDataRow(const TAdkData &rows, std::int32_t rowIndex)
{
    void *p = guarded(standardPattern("AdkGetDataRow"), [&] { return KVL_ENTRY(AdkGetDataRow)(rows.Ptr, rowIndex); });
    return TAdkData{rows.DatabaseID, p};
}

AdkErrorRec AdkDeleteStruct(TAdkData &data)
{
    const AdkErrorRec rec =
        guarded(standardPattern("AdkDeleteStruct"), [&] { return KVL_ENTRY(AdkDeleteStruct)(data.Ptr); });
    // Reached whatever code the library returned, but not after an exception. Other copies of this
    // TAdkData keep the old pointer and must not be used any more.
    AdkDataClear(data);
    return rec;
}

AdkErrorRec AdkLongToDate(std::int32_t dateNumber, QByteArray &text)
{
    // Inside the lambda, text is the raw buffer and hides the parameter of that name, which
    // readText fills after the call.
    return readText(standardPattern("AdkLongToDate"), kValueBuffer, text,
                    [&](char **text, std::int32_t size) { return KVL_ENTRY(AdkLongToDate)(dateNumber, text, size); });
}

AdkErrorRec AdkDateToLong(const QByteArray &text, std::int32_t &dateNumber)
{
    return guarded(standardPattern("AdkDateToLong"),
                   [&] { return KVL_ENTRY(AdkDateToLong)(text.constData(), &dateNumber); });
}

AdkErrorRec AdkLongToDateTime(std::int32_t dateNumber, QByteArray &text)
{
    return readText(standardPattern("AdkLongToDateTime"), kValueBuffer, text, [&](char **text, std::int32_t size) {
        return KVL_ENTRY(AdkLongToDateTime)(dateNumber, text, size);
    });
}

AdkErrorRec AdkDateTimeToLong(const QByteArray &text, std::int32_t &dateNumber)
{
    return guarded(standardPattern("AdkDateTimeToLong"),
                   [&] { return KVL_ENTRY(AdkDateTimeToLong)(text.constData(), &dateNumber); });
}

AdkErrorRec AdkGetStr(const TAdkData &data, std::int32_t field, QByteArray &value)
{
    return readText(standardPattern("AdkGetStr"), kValueBuffer, value,
                    [&](char **text, std::int32_t size) { return KVL_ENTRY(AdkGetStr)(data.Ptr, field, text, size); });
}

AdkErrorRec AdkGetBool(const TAdkData &data, std::int32_t field, bool &value)
{
    // Exactly 1 is read as true. Starting at 0 gives false when the library writes nothing.
    std::int32_t v = 0;
    const AdkErrorRec rec =
        guarded(standardPattern("AdkGetBool"), [&] { return KVL_ENTRY(AdkGetBool)(data.Ptr, field, &v); });
    value = v == 1;
    return rec;
}

AdkErrorRec AdkGetData(const TAdkData &data, std::int32_t field, std::int32_t rowIndex, TAdkData &row)
{
    // Stays null when the library hands out no row, which leaves the result unassigned. The row
    // gets the table id of the structure it came from.
    void *p = nullptr;
    const AdkErrorRec rec =
        guarded(standardPattern("AdkGetData"), [&] { return KVL_ENTRY(AdkGetData)(data.Ptr, field, rowIndex, &p); });
    row = TAdkData{data.DatabaseID, p};
    return rec;
}

// The caller's variable goes straight to the library and is not reset first, so after an error
// code it may still hold its old value. AdkGetType and AdkGetLength work the same way.
AdkErrorRec AdkGetDouble(const TAdkData &data, std::int32_t field, double &value)
{
    return guarded(standardPattern("AdkGetDouble"), [&] { return KVL_ENTRY(AdkGetDouble)(data.Ptr, field, &value); });
}

namespace {

// Reads a date in two steps: the field gives the library's date number, and a second call turns
// that into text, which is parsed here. The returned record is that of the last call made, so a
// failed conversion replaces the field's own result.
AdkErrorRec readDate(const TAdkData &data, std::int32_t field, TDateTime &value, bool withTime)
{
    value = 0;
    std::int32_t number = 0;
    AdkErrorRec rec = guarded(standardPattern(withTime ? "AdkGetDateTime" : "AdkGetDate"),
                              [&] { return KVL_ENTRY(AdkGetDate)(data.Ptr, field, &number); });
    // The field holds no date: the code goes back to the caller and value stays 0.
    if (rec.lRc == ADK_ERR_NO_DATE)
        return rec;
    // A number below 1 is not converted; value stays 0 and the record of the field call is
    // returned.
    if (number >= 1) {
        QByteArray text;
        rec = withTime ? AdkLongToDateTime(number, text) : AdkLongToDate(number, text);
        const TDateTime date = parsedDate(text);
        // The time is added only to a valid date, so an unreadable date gives 0 and not a bare
        // time of day.
        if (date != 0)
            value = withTime ? date + parsedTime(text) : date;
    }
    return rec;
}

// The reverse of readDate: value becomes text, the library turns the text into its date number,
// and that number is stored. One setter serves both kinds; just the conversion and the name in the
// error text differ.
AdkErrorRec writeDate(const TAdkData &data, std::int32_t field, TDateTime value, bool withTime)
{
    std::int32_t number = 0;
    const QByteArray text = withTime ? adkDateTimeText(value) : adkDateText(value);
    AdkErrorRec rec = withTime ? AdkDateTimeToLong(text, number) : AdkDateToLong(text, number);
    // A refused text comes back as 208 for the caller to report; a real date
    // that "converts" to no date at all is an error of its own.
    if (rec.lRc == ADK_ERR_DATE_CONVERSION)
        return rec;
    // Values up to 1.0 may convert to 0 and are stored so. This check lies outside guarded, so it
    // raises a plain Exception that a handler for EAdkException alone does not catch.
    if (withTime && value > 1.0 && number < 1) {
        throw Exception(QStringLiteral("AdkDateTimeToLong() returnerade \"0\" när datumet \"%1\" skulle bearbetas.")
                            .arg(QString::fromLatin1(text)));
    }
    return guarded(standardPattern(withTime ? "AdkSetDateTime" : "AdkSetDate"),
                   [&] { return KVL_ENTRY(AdkSetDate)(data.Ptr, field, number); });
}

} // namespace

AdkErrorRec AdkGetDate(const TAdkData &data, std::int32_t field, TDateTime &value)
{
    return readDate(data, field, value, false);
}

AdkErrorRec AdkGetDateTime(const TAdkData &data, std::int32_t field, TDateTime &value)
{
    return readDate(data, field, value, true);
}

AdkErrorRec AdkSetStr(const TAdkData &data, std::int32_t field, const QByteArray &value)
{
    return guarded(standardPattern("AdkSetStr"),
                   [&] { return KVL_ENTRY(AdkSetStr)(data.Ptr, field, value.constData()); });
}

AdkErrorRec AdkSetBool(const TAdkData &data, std::int32_t field, bool value)
{
    return guarded(standardPattern("AdkSetBool"),
                   [&] { return KVL_ENTRY(AdkSetBool)(data.Ptr, field, value ? 1 : 0); });
}

AdkErrorRec AdkSetData(const TAdkData &data, std::int32_t field, const TAdkData &nested)
{
    return guarded(standardPattern("AdkSetData"), [&] { return KVL_ENTRY(AdkSetData)(data.Ptr, field, nested.Ptr); });
}

AdkErrorRec AdkSetDouble(const TAdkData &data, std::int32_t field, double value)
{
    return guarded(standardPattern("AdkSetDouble"), [&] { return KVL_ENTRY(AdkSetDouble)(data.Ptr, field, value); });
}

AdkErrorRec AdkSetDate(const TAdkData &data, std::int32_t field, TDateTime value)
{
    return writeDate(data, field, value, false);
}

AdkErrorRec AdkSetDateTime(const TAdkData &data, std::int32_t field, TDateTime value)
{
    return writeDate(data, field, value, true);
}

AdkErrorRec AdkGetType(const TAdkData &data, std::int32_t field, std::int32_t &fieldType)
{
    return guarded(standardPattern("AdkGetType"), [&] { return KVL_ENTRY(AdkGetType)(data.Ptr, field, &fieldType); });
}

AdkErrorRec AdkGetLength(const TAdkData &data, std::int32_t field, std::int32_t &length)
{
    return guarded(standardPattern("AdkGetLength"), [&] { return KVL_ENTRY(AdkGetLength)(data.Ptr, field, &length); });
}

// The library answers directly and not with a record; any nonzero answer means yes.
bool AdkIsReadWrite(const TAdkData &data, std::int32_t field)
{
    return guarded(standardPattern("AdkIsReadWrite"), [&] { return KVL_ENTRY(AdkIsReadWrite)(data.Ptr, field); }) != 0;
}

// Generates a wrapper for calls that take just the structure. The one name supplies the function,
// the entry, the decorated name and the error text, so a new line below also needs its export in
// KVL_ADK_EXPORTS and a row in bindingOrder.
#define KVL_DATA_WRAPPER(name)                                                                                         \
    AdkErrorRec name(const TAdkData &data)                                                                             \
    {                                                                                                                  \
        return guarded(standardPattern(#name), [&] { return KVL_ENTRY(name)(data.Ptr); });                             \
    }
KVL_DATA_WRAPPER(AdkAdd)
KVL_DATA_WRAPPER(AdkUpdate)
KVL_DATA_WRAPPER(AdkFirst)
KVL_DATA_WRAPPER(AdkLast)
KVL_DATA_WRAPPER(AdkNext)
KVL_DATA_WRAPPER(AdkPrevious)
KVL_DATA_WRAPPER(AdkFind)
KVL_DATA_WRAPPER(AdkDelete)
#undef KVL_DATA_WRAPPER

#define KVL_FETCH_WRAPPER(name)                                                                                        \
    AdkErrorRec name(const TAdkData &data, bool fetchRows)                                                             \
    {                                                                                                                  \
        return guarded(standardPattern(#name), [&] { return KVL_ENTRY(name)(data.Ptr, fetchRows ? 1 : 0); });          \
    }
KVL_FETCH_WRAPPER(AdkFindEx)
KVL_FETCH_WRAPPER(AdkNextEx)
KVL_FETCH_WRAPPER(AdkPreviousEx)
KVL_FETCH_WRAPPER(AdkFirstEx)
KVL_FETCH_WRAPPER(AdkLastEx)
KVL_FETCH_WRAPPER(AdkFind2)
#undef KVL_FETCH_WRAPPER

AdkErrorRec AdkDeleteRow(const TAdkData &data, std::int32_t rowIndex)
{
    // The index is handed on unchecked; its valid range is the library's to decide, and a refusal
    // comes back in the record.
    return guarded(standardPattern("AdkDeleteRow"), [&] { return KVL_ENTRY(AdkDeleteRow)(data.Ptr, rowIndex); });
}

AdkErrorRec AdkSetSortOrder(const TAdkData &data, std::int32_t sortId)
{
    return guarded(standardPattern("AdkSetSortOrder"), [&] { return KVL_ENTRY(AdkSetSortOrder)(data.Ptr, sortId); });
}

AdkErrorRec AdkGetFieldName(std::int32_t tableId, std::int32_t field, QByteArray &name)
{
    // The ids are joined on with + so that "%1" stays free for the failure message. For table 3
    // and field 7 the text ends in "Database: 3" and "Field: 7".
    const QString pattern =
        QStringLiteral("Error occured in AdkGetFieldName:\r\n\r\n%1\r\n\r\nParameters\r\nDatabase: ")
        + QString::number(tableId) + QStringLiteral("\r\nField: ") + QString::number(field);
    return readText(pattern, kValueBuffer, name, [&](char **text, std::int32_t size) {
        return KVL_ENTRY(AdkGetFieldName)(tableId, field, text, size);
    });
}

AdkErrorRec AdkGetAdmSize(std::int32_t &programCode, QByteArray &programName)
{
    // programCode is written by the library and not reset first, whereas programName is emptied by
    // readText.
    return readText(standardPattern("AdkGetAdmSize"), kNameBuffer, programName,
                    [&](char **text, std::int32_t size) { return KVL_ENTRY(AdkGetAdmSize)(&programCode, text, size); });
}

AdkErrorRec AdkGetAdmSizeEx(std::int32_t &programCode, QByteArray &programName)
{
    return readText(standardPattern("AdkGetAdmSizeEx"), kNameBuffer, programName, [&](char **text, std::int32_t size) {
        return KVL_ENTRY(AdkGetAdmSizeEx)(&programCode, text, size);
    });
}

AdkErrorRec AdkGetVatpercentOnArticle(const QByteArray &articleNo, double &percent)
{
    return guarded(standardPattern("AdkGetVatpercentOnArticle"),
                   [&] { return KVL_ENTRY(AdkGetVatpercentOnArticle)(articleNo.constData(), &percent); });
}

AdkErrorRec AdkGetCustomerPrice(const QByteArray &customerNo, const QByteArray &articleNo, double quantity,
                                bool useInvoiceDiscount, bool useRowDiscount, bool includingVat, std::int32_t currency,
                                double &price)
{
    return guarded(standardPattern("AdkGetCustomerPrice"), [&] {
        // Flags cross the boundary as 1 or 0. As price is written by the library alone, read it
        // only after checking the record.
        return KVL_ENTRY(AdkGetCustomerPrice)(customerNo.constData(), articleNo.constData(), quantity,
                                              useInvoiceDiscount ? 1 : 0, useRowDiscount ? 1 : 0, includingVat ? 1 : 0,
                                              currency, &price);
    });
}

AdkErrorRec AdkGetVariant(std::int32_t &programCode, std::int32_t &secondCode, QByteArray &programName,
                          const QByteArray &folder)
{
    // Both codes are filled by the library; folder is input, and its bytes need to live only for
    // the call.
    return readText(standardPattern("AdkGetVariant"), kNameBuffer, programName, [&](char **text, std::int32_t size) {
        return KVL_ENTRY(AdkGetVariant)(&programCode, &secondCode, text, size, folder.constData());
    });
}

AdkErrorRec AdkGetTimestampField(const TAdkData &data, std::int32_t &field)
{
    // Bound only for versions above 5.1, so its absence is an ordinary answer: the caller gets a
    // code instead of an exception, and field is left as it was.
    if (!state().entries.AdkGetTimestampField) {
        AdkErrorRec rec = okRecord();
        rec.lRc = ADK_ERR_NO_TIMESTAMP_FIELD;
        return rec;
    }
    return guarded(standardPattern("AdkGetTimestampField"),
                   [&] { return KVL_ENTRY(AdkGetTimestampField)(data.Ptr, &field); });
}

// Returns false when no count can be had: the export is missing, the call throws, or the library
// reports an error. No exception leaves it, so callers need a way to go on without a count.
bool AdkChangeCount(std::int32_t tableId, TAdkChangeCount &count)
{
    const BindingState &s = state();
    if (!s.changeCount)
        return false;
    // A count means something only together with its connection: 12 under connection 3 is not the
    // same state as 12 under connection 5. This member is set even if the call then fails.
    count.connection = s.connection;
    try {
        return s.changeCount(tableId, &count.count).lRc == 0;
    } catch (...) {
        return false;
    }
}

std::int32_t AdkGetVersion(std::int32_t &major, std::int32_t &minor)
{
    return guarded(standardPattern("AdkGetVersion"), [&] { return KVL_ENTRY(AdkGetVersion)(&major, &minor); });
}

// --- Error texts ---

QString AdkErrorTableName(const AdkErrorRec &err)
{
    // With no table in the record there is nothing to ask, and the library is not called.
    if (err.lDbTable == ADK_NO_TABLE)
        return {};
    QString name = errorTextPart(err, ADK_ERRTEXT_TABLE);
    // The library names the table by its file name; the extension goes.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot counts as the start of an extension only after the last separator: "kund.dat" becomes
    // "kund", while "C:\a.b\kund" has its dot at 4 and its separator at 6 and stays whole.
    const qsizetype sep = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (dot > sep)
        name.truncate(dot);
    return name;
}

QString AdkErrorFieldName(const AdkErrorRec &err)
{
    if (err.lField == ADK_NO_FIELD)
        return {};
    return errorTextPart(err, ADK_ERRTEXT_FIELD);
}

// Builds the user's message from up to three texts fetched from the library: message, table and
// field. Table and field are left out when empty, and code 0 gives an empty text without any
// library call.
QString FormatAdkError(const AdkErrorRec &err, const QString &extra, const QStringList *fieldNames)
{
    if (err.lRc == 0)
        return {};
    // All three values go in with one arg call, so a "%1" or "%2" inside extra or the library's
    // message is not taken for a placeholder.
    QString text = QStringLiteral("Visma Integration felkod %1: %2 %3.")
                       .arg(QString::number(err.lRc), extra, errorTextPart(err, ADK_ERRTEXT_MESSAGE));
    const QString table = AdkErrorTableName(err);
    if (!table.isEmpty())
        text += QStringLiteral(" Tabell \"%1\"").arg(table);
    const QString field = AdkErrorFieldName(err);
    if (!field.isEmpty()) {
        QString label = field;
        bool ok = false;
        // The library's field text may be an index: "7" becomes the eighth name in the array,
        // shown with the 7 in brackets. Text that is no number, or a null fieldNames, leaves the
        // label equal to the field text.
        const int index = field.toInt(&ok);
        // A field index beyond the names array keeps the index as its label.
        if (ok && index >= 0 && fieldNames && index < fieldNames->size())
            label = fieldNames->at(index);
        text += QStringLiteral(" Fält \"%1\" (%2)").arg(label, field);
    }
    return text;
}
