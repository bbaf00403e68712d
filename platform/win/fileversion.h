#pragma once
// Reads the file version that our programs and shared libraries carry
// (see platform/win/fileversiondecl.h) from an ELF file.
#include <QString>
#include <cstdint>
#include <optional>

namespace win {

struct FileVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t release = 0;
    std::uint16_t build = 0;
};

// The version of the file; nullopt when it is not an ELF file, carries no
// version or cannot be read.
std::optional<FileVersion> readFileVersion(const QString &fileName);

// The running program file (/proc/self/exe).
QString runningProgramFile();

} // namespace win
