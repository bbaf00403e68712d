// The INI reader: any file content reads (sections, keys, values) or is
// refused with an EIniFileException (a file that is no text); a value
// written reads back as written, blanks at its ends and line breaks aside.
#include "fuzztarget.h"

#include "platform/win/inifile.h"

#include <QDir>
#include <QFile>
#include <unistd.h>

namespace {

// One file per process, removed when the process ends.
struct ScratchFile {
    QString path = QDir::tempPath() + QStringLiteral("/kvl-fuzz-ini-%1.ini").arg(qint64(::getpid()));
    ~ScratchFile() { QFile::remove(path); }
};

const QString &scratchFile()
{
    static const ScratchFile file;
    return file.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = scratchFile();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    TIniFile ini(path);
    QStringList sections;
    try {
        sections = ini.ReadSections();
    } catch (const EIniFileException &) {
        // Refused as a whole: every other read must refuse it the same way.
        try {
            (void)ini.ReadString(QStringLiteral("Fuzz"), QStringLiteral("Key"), QString());
        } catch (const EIniFileException &) {
            return 0;
        }
        fuzzFailure("a file refused for its sections reads for a value");
    }
    for (const QString &section : sections) {
        if (!ini.SectionExists(section))
            fuzzFailure("a listed section does not exist");
        for (const QString &key : ini.ReadSection(section)) {
            (void)ini.ReadString(section, key, QString());
            (void)ini.ReadInteger(section, key, 0);
            (void)ini.ReadFloat(section, key, 0);
        }
        (void)ini.ReadSectionValues(section);
    }
    // A write to a section taken from the input, then a read of it.
    const QString section = sections.isEmpty() ? QStringLiteral("Fuzz") : sections.first();
    const QString value = QStringLiteral("v=1;x");
    try {
        ini.WriteString(section, QStringLiteral("FuzzKey"), value);
    } catch (const EIniFileException &) {
        return 0;
    }
    if (ini.ReadString(section, QStringLiteral("FuzzKey"), QString()) != value)
        fuzzFailure("a written value does not read back");
    return 0;
}
