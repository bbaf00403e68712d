#include "platform/log/ansifileappender.h"

#include "platform/win/ansicodepage.h"

#include <log4cxx/fileappender.h>
#include <log4cxx/helpers/bytebuffer.h>
#include <log4cxx/helpers/outputstreamwriter.h>
#include <log4cxx/helpers/stringhelper.h>
#include <log4cxx/rolling/rollingfileappender.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace logcfg {

namespace {

// The framework's object macros name its namespace unqualified.
namespace helpers = log4cxx::helpers;

using log4cxx::LogString;
using log4cxx::helpers::ByteBuffer;
using log4cxx::helpers::CharsetEncoderPtr;
using log4cxx::helpers::OutputStreamPtr;
using log4cxx::helpers::OutputStreamWriter;
using log4cxx::helpers::WriterPtr;

// Reads one UTF-8 sequence at p (p < end) into c, the way iconv's decoder
// takes it; its length, or 0 when it is ill-formed or cut short. That decoder
// still takes the old five- and six-byte forms (up to 0x7FFFFFFF): beyond
// U+10FFFF a character is well-formed here and unmappable later, as in iconv.
int readUtf8(const unsigned char *p, const unsigned char *end, char32_t &c)
{
    const unsigned char lead = *p;
    int n = 0;
    if (lead >= 0xC2 && lead < 0xE0) {
        n = 2;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4;
        c = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
        n = 5;
        c = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
        n = 6;
        c = lead & 0x01;
    } else {
        return 0;
    }
    if (end - p < n)
        return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    // Overlong forms and surrogates are ill-formed.
    if ((n > 2 && (c >> (5 * n - 4)) == 0) || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

// The length of the run of ASCII bytes at p (*p is one), at most max: a
// log line is mostly ASCII, and its bytes are copied as they are.
size_t asciiRun(const unsigned char *p, size_t max)
{
    size_t n = 0;
    for (; n + 8 <= max; n += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + n, 8);
        if (word & 0x8080808080808080u)
            break;
    }
    while (n < max && p[n] < 0x80)
        ++n;
    return n;
}

class Windows1252Encoder : public log4cxx::helpers::CharsetEncoder {
public:
    // Any non-zero status makes the writer put '?' and step over the
    // character with its continuation bytes.
    static constexpr log4cxx::log4cxx_status_t kNotEncodable = 1;

    log4cxx::log4cxx_status_t encode(const LogString &in, LogString::const_iterator &iter, ByteBuffer &out) override
    {
        const auto *const begin = reinterpret_cast<const unsigned char *>(in.data());
        const auto *const end = begin + in.size();
        const auto *p = begin + (iter - in.begin());
        char *const base = out.data();
        char *dst = base + out.position();
        char *const limit = base + out.limit();
        log4cxx::log4cxx_status_t status = 0;
        while (p != end) {
            if (*p < 0x80) {
                if (dst == limit)
                    break;
                const size_t n = asciiRun(p, std::min(size_t(end - p), size_t(limit - dst)));
                std::memcpy(dst, p, n);
                dst += n;
                p += n;
                continue;
            }
            // iconv reports an ill-formed sequence even with the output
            // full (the writer's '?' is then lost, as it is today), but a
            // full output before a character it cannot hold.
            char32_t c = 0;
            const int n = readUtf8(p, end, c);
            if (n == 0) {
                status = kNotEncodable;
                break;
            }
            if (dst == limit)
                break;
            if ((c >> 7) == (0xE0000 >> 7)) {
                p += n;
                continue;
            }
            // iconv holds no character for the five undefined bytes.
            const int b = win::definedAnsiByte(c);
            if (b < 0) {
                status = kNotEncodable;
                break;
            }
            *dst++ = char(b);
            p += n;
        }
        iter = in.begin() + (p - begin);
        out.position(size_t(dst - base));
        return status;
    }
};

bool isWindows1252(const LogString &encoding)
{
    return log4cxx::helpers::StringHelper::equalsIgnoreCase(encoding, LOG4CXX_STR("WINDOWS-1252"),
                                                            LOG4CXX_STR("windows-1252"));
}

// The framework's plain file appender, writing windows-1252 through the
// table.
class AnsiFileAppender : public log4cxx::FileAppender {
public:
    DECLARE_LOG4CXX_OBJECT(AnsiFileAppender)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(AnsiFileAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(log4cxx::FileAppender)
    END_LOG4CXX_CAST_MAP()

protected:
    WriterPtr createWriter(OutputStreamPtr &os) override
    {
        if (!isWindows1252(getEncoding()))
            return FileAppender::createWriter(os);
        CharsetEncoderPtr encoder = windows1252Encoder();
        return std::make_shared<OutputStreamWriter>(os, encoder);
    }
};

// The framework's rolling file appender, likewise. Its own writer counts the
// bytes written (for the roll-over); the table encoder writes to that
// counting stream.
class AnsiRollingFileAppender : public log4cxx::rolling::RollingFileAppender {
public:
    DECLARE_LOG4CXX_OBJECT(AnsiRollingFileAppender)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(AnsiRollingFileAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(log4cxx::rolling::RollingFileAppender)
    END_LOG4CXX_CAST_MAP()

protected:
    WriterPtr createWriter(OutputStreamPtr &os) override
    {
        WriterPtr writer = RollingFileAppender::createWriter(os);
        const auto counted = log4cxx::cast<OutputStreamWriter>(writer);
        if (!counted || !isWindows1252(getEncoding()))
            return writer;
        OutputStreamPtr stream = counted->getOutputStreamPtr();
        CharsetEncoderPtr encoder = windows1252Encoder();
        return std::make_shared<OutputStreamWriter>(stream, encoder);
    }
};

} // namespace

// The framework's object macros, without the registration at static
// initialisation (which a static library may drop): registerAnsiAppenders()
// registers the classes.
#define KVL_LOG4CXX_OBJECT(object)                                                                                     \
    const log4cxx::helpers::Class &object::getClass() const { return getStaticClass(); }                               \
    const log4cxx::helpers::Class &object::getStaticClass()                                                            \
    {                                                                                                                  \
        static Clazz##object theClass;                                                                                 \
        return theClass;                                                                                               \
    }                                                                                                                  \
    const log4cxx::helpers::ClassRegistration &object::registerClass()                                                 \
    {                                                                                                                  \
        static log4cxx::helpers::ClassRegistration classReg(object::getStaticClass);                                   \
        return classReg;                                                                                               \
    }
KVL_LOG4CXX_OBJECT(AnsiFileAppender)
KVL_LOG4CXX_OBJECT(AnsiRollingFileAppender)
#undef KVL_LOG4CXX_OBJECT

CharsetEncoderPtr windows1252Encoder()
{
    static const CharsetEncoderPtr encoder = std::make_shared<Windows1252Encoder>();
    return encoder;
}

void registerAnsiAppenders()
{
    AnsiFileAppender::registerClass();
    AnsiRollingFileAppender::registerClass();
}

} // namespace logcfg
