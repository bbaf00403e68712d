/*
 * Reads a four-part version number out of an ELF file without loading or running it.
 * readFileVersion checks the file's identification bytes and picks the 32- or 64-bit layout; scan
 * then walks the section headers to the named version section, and parseText turns its text into
 * numbers. Whatever doesn't fit, from an unreadable file to a malformed number, ends in an empty
 * optional with no reason given.
 */
#include "platform/win/fileversion.h"
#include "platform/win/fileversiondecl.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <elf.h>

namespace win {

namespace {

constexpr qint64 kMaxSectionSize = 4096;
constexpr qint64 kMaxTableSize = 16 * 1024 * 1024;

// The offset is absolute, so calls don't depend on each other's file position. A short read counts
// as failure.
bool readAt(QFile &f, qint64 offset, void *out, qint64 size)
{
    return offset >= 0 && f.seek(offset) && f.read(static_cast<char *>(out), size) == size;
}

std::optional<FileVersion> parseText(const QByteArray &content)
{
    const QByteArray prefix(KVL_FILE_VERSION_PREFIX);
    const qsizetype at = content.indexOf(prefix);
    if (at < 0)
        return std::nullopt;
    qsizetype end = content.indexOf('\0', at);
    if (end < 0)
        end = content.size();
    const QList<QByteArray> parts = content.mid(at + prefix.size(), end - at - prefix.size()).split('.');
    if (parts.size() != 4)
        return std::nullopt;
    std::uint16_t n[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const uint v = parts[i].toUInt(&ok);
        // Each part must fit 16 bits: 65535 passes, 70000 rejects the whole version.
        if (!ok || v > 65535)
            return std::nullopt;
        n[i] = static_cast<std::uint16_t>(v);
    }
    return FileVersion{n[0], n[1], n[2], n[3]};
}

template <typename Ehdr, typename Shdr>
std::optional<FileVersion> scan(QFile &f)
{
    Ehdr eh;
    // A zero e_shoff means there is no section table; another entry size would put every later
    // header at the wrong offset.
    if (!readAt(f, 0, &eh, sizeof eh) || eh.e_shoff == 0 || eh.e_shentsize != sizeof(Shdr))
        return std::nullopt;
    const qint64 size = f.size();
    // Extended numbering keeps the real counts in section 0.
    Shdr first;
    if (!readAt(f, static_cast<qint64>(eh.e_shoff), &first, sizeof first))
        return std::nullopt;
    quint64 count = eh.e_shnum ? eh.e_shnum : first.sh_size;
    quint64 strIndex = eh.e_shstrndx == SHN_XINDEX ? first.sh_link : eh.e_shstrndx;
    if (count == 0 || count > 65536 || strIndex >= count
        || static_cast<qint64>(eh.e_shoff + count * sizeof(Shdr)) > size)
        return std::nullopt;

    Shdr strtab;
    // Checked before the buffer is allocated, so a size field in the file can't ask for more than
    // 16 MiB.
    if (!readAt(f, static_cast<qint64>(eh.e_shoff + strIndex * sizeof(Shdr)), &strtab, sizeof strtab)
        || strtab.sh_type == SHT_NOBITS || static_cast<qint64>(strtab.sh_size) > kMaxTableSize
        || static_cast<qint64>(strtab.sh_offset + strtab.sh_size) > size)
        return std::nullopt;
    QByteArray names(static_cast<qsizetype>(strtab.sh_size), '\0');
    if (!readAt(f, static_cast<qint64>(strtab.sh_offset), names.data(), names.size()))
        return std::nullopt;

    // Section 0 is reserved and never a named section.
    for (quint64 i = 1; i < count; ++i) {
        Shdr sh;
        if (!readAt(f, static_cast<qint64>(eh.e_shoff + i * sizeof(Shdr)), &sh, sizeof sh))
            return std::nullopt;
        if (sh.sh_name >= static_cast<quint64>(names.size()))
            continue;
        // QByteArray keeps a zero byte behind its data, so the comparison ends even when the
        // table's last name is unterminated.
        if (std::strcmp(names.constData() + sh.sh_name, KVL_FILE_VERSION_SECTION) != 0)
            continue;
        if (sh.sh_type == SHT_NOBITS || sh.sh_size == 0)
            return std::nullopt;
        // Of a longer section only the first 4096 bytes are searched.
        const qint64 len = std::min<qint64>(static_cast<qint64>(sh.sh_size), kMaxSectionSize);
        if (static_cast<qint64>(sh.sh_offset) + len > size)
            return std::nullopt;
        QByteArray content(static_cast<qsizetype>(len), '\0');
        if (!readAt(f, static_cast<qint64>(sh.sh_offset), content.data(), len))
            return std::nullopt;
        // The first section of that name decides; later ones aren't tried.
        return parseText(content);
    }
    return std::nullopt;
}

} // namespace

std::optional<FileVersion> readFileVersion(const QString &fileName)
{
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile())
        return std::nullopt;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    unsigned char ident[EI_NIDENT];
    if (!readAt(f, 0, ident, EI_NIDENT) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    // Only files of this machine's byte order are read.
    const unsigned char nativeData = (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) ? ELFDATA2LSB : ELFDATA2MSB;
    if (ident[EI_DATA] != nativeData)
        return std::nullopt;
    if (ident[EI_CLASS] == ELFCLASS64)
        return scan<Elf64_Ehdr, Elf64_Shdr>(f);
    if (ident[EI_CLASS] == ELFCLASS32)
        return scan<Elf32_Ehdr, Elf32_Shdr>(f);
    return std::nullopt;
}

// Resolves the link to the real path; empty when that file no longer exists, which readFileVersion
// answers with no version.
QString runningProgramFile() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); }

} // namespace win
