#pragma once
// The file version a program or shared library carries, in a form the
// file-version reader (win::readFileVersion) finds in the file itself: a
// read-only section ".kvlversion" holding "KVLVER:major.minor.release.build".
//
// Use once in one source file of each binary:
//     KVL_DECLARE_FILE_VERSION(5, 1, 3, 12)
// or with a text made of four numbers:
//     KVL_DECLARE_FILE_VERSION_TEXT("1.0.0.1")
// Each number is 0 to 65535. Plain C++: no library is needed.

#define KVL_FILE_VERSION_SECTION ".kvlversion"
#define KVL_FILE_VERSION_PREFIX "KVLVER:"

namespace kvl_fileversion_detail {
// True for four decimal numbers of 0..65535 separated by dots.
constexpr bool validText(const char *s)
{
    int parts = 0;
    while (true) {
        long value = 0;
        int digits = 0;
        while (*s >= '0' && *s <= '9') {
            value = value * 10 + (*s - '0');
            if (value > 65535)
                return false;
            ++digits;
            ++s;
        }
        if (digits == 0)
            return false;
        ++parts;
        if (*s == '\0')
            return parts == 4;
        if (*s != '.' || parts == 4)
            return false;
        ++s;
    }
}
} // namespace kvl_fileversion_detail

#define KVL_FILE_VERSION_STR_(x) #x
#define KVL_FILE_VERSION_STR(x) KVL_FILE_VERSION_STR_(x)

#define KVL_DECLARE_FILE_VERSION_TEXT(text)                                                                            \
    static_assert(kvl_fileversion_detail::validText(text),                                                             \
                  "a file version is four numbers of 0..65535 separated by dots");                                     \
    [[gnu::used, gnu::section(KVL_FILE_VERSION_SECTION)]] static const char kvl_file_version_[] =                      \
        KVL_FILE_VERSION_PREFIX text

#define KVL_DECLARE_FILE_VERSION(major, minor, release, build)                                                         \
    KVL_DECLARE_FILE_VERSION_TEXT(KVL_FILE_VERSION_STR(major) "." KVL_FILE_VERSION_STR(                                \
        minor) "." KVL_FILE_VERSION_STR(release) "." KVL_FILE_VERSION_STR(build))
