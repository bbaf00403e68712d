#include "platform/log/ansifileappender.h"

#include <log4cxx/helpers/bytebuffer.h>
#include <log4cxx/helpers/outputstream.h>
#include <log4cxx/helpers/outputstreamwriter.h>
#include <log4cxx/helpers/pool.h>

#include <cerrno>
#include <gtest/gtest.h>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

using log4cxx::helpers::ByteBuffer;
using log4cxx::helpers::CharsetEncoderPtr;
using log4cxx::helpers::OutputStreamPtr;
using log4cxx::helpers::Pool;

// Gathers what a writer puts out.
struct Sink : log4cxx::helpers::OutputStream {
    std::string bytes;
    void close(Pool &) override {}
    void flush(Pool &) override {}
    void write(ByteBuffer &buf, Pool &) override
    {
        bytes.append(buf.current(), buf.remaining());
        buf.position(buf.limit());
    }
};

// A text through the framework's writer with the encoder, as a log file's
// buffer is written.
class Writer {
public:
    explicit Writer(CharsetEncoderPtr encoder) : m_sink(std::make_shared<Sink>())
    {
        OutputStreamPtr os = m_sink;
        m_writer = std::make_shared<log4cxx::helpers::OutputStreamWriter>(os, encoder);
    }
    std::string operator()(const std::string &text)
    {
        m_sink->bytes.clear();
        m_writer->write(text, m_pool);
        return m_sink->bytes;
    }

private:
    std::shared_ptr<Sink> m_sink;
    std::shared_ptr<log4cxx::helpers::OutputStreamWriter> m_writer;
    Pool m_pool;
};

// A code point in UTF-8's form (also beyond U+10FFFF and for surrogates).
std::string utf8(char32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        // Four bytes to 0x1FFFFF, then the old five- and six-byte forms.
        const int n = c < 0x200000 ? 4 : c < 0x4000000 ? 5 : 6;
        s += char((n == 4 ? 0xF0 : n == 5 ? 0xF8 : 0xFC) | (c >> (6 * (n - 1))));
        for (int i = n - 2; i >= 0; --i)
            s += char(0x80 | ((c >> (6 * i)) & 0x3F));
    }
    return s;
}

std::string hex(const std::string &bytes)
{
    std::string out;
    static const char digits[] = "0123456789ABCDEF";
    for (const unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
        out += ' ';
    }
    return out;
}

// Every code point, alone, is written as glibc's iconv writes it: its byte,
// nothing (a tag character), or the writer's '?' where iconv refuses it.
TEST(Windows1252Encoder, EveryCodePointAsIconvWritesIt)
{
    const iconv_t cd = iconv_open("WINDOWS-1252", "UTF-8");
    ASSERT_NE(cd, iconv_t(-1));
    Writer ours(logcfg::windows1252Encoder());
    std::vector<char32_t> points;
    for (char32_t c = 1; c <= 0x10FFFF; ++c)
        if (c < 0xD800 || c > 0xDFFF)
            points.push_back(c);
    for (const char32_t c : {0x110000, 0x13FFFF, 0x1FFFFF, 0x200000, 0x3FFFFFF, 0x4000000, 0x7FFFFFFF})
        points.push_back(c);
    int mismatches = 0;
    for (const char32_t c : points) {
        std::string in = utf8(c);
        char out[8];
        char *inp = in.data();
        char *outp = out;
        size_t inLeft = in.size();
        size_t outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        const std::string expected = r == size_t(-1) ? (errno == EILSEQ ? std::string("?") : std::string("error"))
                                                     : std::string(out, size_t(outp - out));
        const std::string got = ours(in);
        if (got != expected && ++mismatches <= 10)
            ADD_FAILURE() << "U+" << std::hex << uint32_t(c) << ": " << hex(got) << "instead of " << hex(expected);
    }
    iconv_close(cd);
    EXPECT_EQ(mismatches, 0);
}

// Whatever the text, the bytes are those of the framework's own encoder
// (iconv): ill-formed UTF-8, characters the code page cannot hold followed by
// stray continuation bytes, tag characters, each placed on and around the
// writer's buffer boundary (1024 bytes), where iconv's order of reporting a
// full buffer and a bad sequence decides whether the '?' is kept.
TEST(Windows1252Encoder, TextsAsTheFrameworksEncoderWritesThem)
{
    Writer ours(logcfg::windows1252Encoder());
    Writer theirs(log4cxx::helpers::CharsetEncoder::getEncoder(LOG4CXX_STR("windows-1252")));
    const std::vector<std::string> pieces = {
        "\xC3\xA5\xC3\xA4\xC3\xB6 \xE2\x82\xAC \xC5\xA0", // åäö € Š (all held)
        "\xC2\x81\xC2\x8D\xC2\x80",                       // C1 controls the code page lacks
        "\xD0\x96z",                                      // Cyrillic
        "\xF0\x9F\x98\x80\x80\x80z",                      // emoji, then stray continuation bytes
        "\xF3\xA0\x80\x81z",                              // tag character
        "\xE5z",                                          // a lone Latin-1 byte
        "\x80\x80z",                                      // stray continuation bytes
        "\xE2\x82z",                                      // cut short inside the text
        "\xE2\x82",                                       // cut short at its end
        "\xF0\x9F\x98",                                   // cut short at its end
        "\xC0\x80z\xE0\x80\x80z\xF0\x80\x80\x80z",        // overlong forms
        "\xED\xA0\x80z",                                  // a surrogate
        "\xF4\x90\x80\x80z\xF7\xBF\xBF\xBFz",             // beyond U+10FFFF
        "\xF8\x88\x80\x80\x80z\xFD\xBF\xBF\xBF\xBF\xBFz", // old five- and six-byte forms
        "\xF8\x87\xBF\xBF\xBFz\xFC\x83\xBF\xBF\xBF\xBFz", // the same, overlong
        "\xFE\x80z\xFFz",                                 // lead bytes of no form
        "\xE2\x82\xE2\x82\xACz",                          // a cut sequence before a whole one
        std::string("a\0z", 3),
    };
    int mismatches = 0;
    auto compare = [&](const std::string &text, const std::string &what) {
        const std::string expected = theirs(text);
        const std::string got = ours(text);
        if (got != expected && ++mismatches <= 10)
            ADD_FAILURE() << what << ": " << hex(got.substr(0, 40)) << "... (" << got.size() << " bytes) instead of "
                          << hex(expected.substr(0, 40)) << "... (" << expected.size() << " bytes)";
    };
    for (const std::string &piece : pieces) {
        for (size_t lead = 1018; lead <= 1030; ++lead) {
            compare(std::string(lead, 'a') + piece, hex(piece) + "after " + std::to_string(lead) + " bytes");
            // The same after a character of two bytes in, one of the buffer.
            compare("\xC3\xA5" + std::string(lead, 'a') + piece + piece,
                    hex(piece) + "twice after 'å' and " + std::to_string(lead) + " bytes");
        }
    }
    // The code points of the code page's blocks, tag characters, emoji and
    // the ill-formed forms in one long text: buffer boundaries fall
    // everywhere. (Each character the code page lacks costs the framework's
    // encoder a pass over what follows, so not all of Unicode.)
    std::string all;
    for (char32_t c = 1; c <= 0x2200; ++c)
        all += utf8(c);
    for (char32_t c = 0xE0000; c <= 0xE0081; ++c)
        all += utf8(c);
    for (char32_t c = 0x1F600; c <= 0x1F610; ++c)
        all += utf8(c);
    for (const std::string &piece : pieces)
        all += piece;
    compare(all, "every code point in one text");
    EXPECT_EQ(mismatches, 0);
}

} // namespace
