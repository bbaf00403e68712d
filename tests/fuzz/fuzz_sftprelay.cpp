// The settings sftprelay reads from a step's plugins.ini: any file either
// gives settings a connection can use (host, user, a port number, a
// password or a key) or is refused with a message.
#include "fuzztarget.h"

#include "plugins/tools/sftprelaysettings.h"

#include <QDir>
#include <QFile>
#include <exception>
#include <unistd.h>

namespace {

struct ScratchFile {
    QString path = QDir::tempPath() + QStringLiteral("/kvl-fuzz-sftprelay-%1.ini").arg(qint64(::getpid()));
    ~ScratchFile() { QFile::remove(path); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const ScratchFile scratch;
    {
        QFile f(scratch.path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    for (const bool put : {false, true}) {
        try {
            const sftprelay::Settings s = sftprelay::readSettings(scratch.path, put);
            if (s.host.isEmpty() || s.user.isEmpty())
                fuzzFailure("settings without a host or a user");
            if (s.port <= 0 || s.port > 65535)
                fuzzFailure("a port out of range");
            if (s.password.isEmpty() && s.keyFile.isEmpty())
                fuzzFailure("settings without a password or a key");
        } catch (const sftprelay::Failure &f) {
            if (f.code != sftprelay::Usage)
                fuzzFailure("settings refused with another code than a usage one");
        } catch (const std::exception &) {
            // The file itself refused (no text).
        }
    }
    return 0;
}
