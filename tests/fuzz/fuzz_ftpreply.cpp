// What an FTP server sends: reply lines and names-only listings. The first
// line of an input is the mask, the rest both the reply lines and the
// listing. A name taken is one file of the folder (no folder in it, no
// control character, not "." or ".."), each once; what is left is said.
#include "fuzztarget.h"

#include "plugins/common/dmftp.h"

#include <QByteArray>
#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype cut = input.indexOf('\n');
    const QString mask = cut < 0 ? QString() : QString::fromUtf8(input.left(cut));
    const QByteArray body = cut < 0 ? input : input.mid(cut + 1);

    QStringList notices;
    const QStringList names = TDMFTP::SelectListed(body, mask, notices);
    for (const QString &name : names) {
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
            || name.contains(QLatin1Char('/')))
            fuzzFailure("a listed name names no file of the folder");
        if (TDMFTP::SafeRemoteName(name) != name)
            fuzzFailure("a listed name is taken that is refused");
        if (names.count(name) != 1)
            fuzzFailure("a listed name is taken twice");
    }
    for (const QString &text : notices)
        if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
            fuzzFailure("a notice spans lines");

    QStringList replies;
    for (const QByteArray &line : body.split('\n'))
        replies << TDMFTP::ReplyLine(line + '\n');
    for (const QString &reply : std::as_const(replies))
        if (reply.endsWith(QLatin1Char('\n')) || reply.endsWith(QLatin1Char('\r')))
            fuzzFailure("a reply line keeps its line end");
    const int code = TDMFTP::ReplyCode(replies);
    if (code < 0 || code > 999)
        fuzzFailure("a reply code out of range");
    if (TDMFTP::ContentLength(replies) < -1)
        fuzzFailure("a negative size");
    return 0;
}
