#include "plugins/common/dmftp.h"

#include "foundation/exceptiontext.h"
#include "foundation/logfile.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/fileops.h"
#include "platform/win/safefile.h"
#include "platform/win/systemerror.h"
#include "plugins/common/ftpsettingsdm.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/select.h>
#include <unistd.h>

namespace {

const QString kSendFolderField = QStringLiteral("FTP_SERVER_SEND_FOLDER");
// A names-only listing larger than this is not a listing we take.
constexpr qsizetype kMaxListingBytes = 64 * 1024 * 1024;
// Time-outs: the read time-out of the client, and one for connecting.
constexpr long kReadTimeoutSeconds = 120;
constexpr long kConnectTimeoutMs = 30000;
// How long a transfer waits for its sockets before curl looks at its
// timers and the transfer's bound again (as a plain curl_easy_perform).
constexpr int kSocketWaitMs = 1000;
// How long a transfer pauses when curl waits on no socket at all (after
// going on at once the first time).
constexpr int kIdleStepMs = 1;

bool isControl(QChar ch) { return ch.category() == QChar::Other_Control; }

bool hasControl(const QString &text)
{
    for (QChar ch : text)
        if (isControl(ch))
            return true;
    return false;
}

void ensureCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
struct SlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

// A host name or address as the URL may carry it: nothing that could end
// the host part (no "@", "/", ":", "?", "#", blanks or control characters).
bool validHost(const QString &host)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return re.match(host).hasMatch();
}

QString decodeName(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return win::fromAnsi(bytes);
    return text;
}

// Whether curl waits on any socket of the transfers of the multi handle
// (a socket beyond what an fd_set holds is not seen: the transfer then
// goes on in idle steps).
bool waitsOnSocket(CURLM *multi)
{
    fd_set read, write, except;
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&except);
    int maxFd = -1;
    return curl_multi_fdset(multi, &read, &write, &except, &maxFd) == CURLM_OK && maxFd >= 0;
}

// Runs the one transfer of the easy handle on the session's multi handle,
// which keeps the connection between transfers. curl opens the data
// connection of a passive transfer in the step after the server's reply;
// until then it waits on no socket, and a wait on its timer alone would
// hold every such transfer for a second. So where curl waits on no socket
// the transfer goes on at once, and in idle steps should that repeat.
CURLcode runTransfer(CURLM *multi, CURL *curl)
{
    if (curl_multi_add_handle(multi, curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    int idle = 0;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0)
            break;
        idle = waitsOnSocket(multi) ? 0 : idle + 1;
        if (idle == 1)
            continue;
        const int waitMs = idle == 0 ? kSocketWaitMs : kIdleStepMs;
        if (curl_multi_poll(multi, nullptr, 0, waitMs, nullptr) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl && result == CURLE_OK)
            result = message->data.result;
    curl_multi_remove_handle(multi, curl);
    return result;
}

size_t onHeader(char *buffer, size_t size, size_t count, void *userdata);
size_t onWrite(char *buffer, size_t size, size_t count, void *userdata);
size_t onRead(char *buffer, size_t size, size_t count, void *userdata);

} // namespace

struct TDMFTP::Request {
    QString path; // URL path, encoded, starting with "/"
    bool nobody = false;
    bool listOnly = false;
    QByteArray customRequest;
    QList<QByteArray> postQuote;
    QFile *upload = nullptr;
    std::function<bool(const char *, size_t)> sink;
    TDMFTP *self = nullptr;
    // Ask for the file's change time (MDTM) with the request.
    bool filetime = false;
    // Filled by the request: the size curl was given (-1: none), the
    // change time (-1: none), whether the transfer bound ended it.
    qint64 contentLength = -1;
    qint64 fileTime = -1;
    bool overBound = false;
    // Set by perform: when the request started, and its bound.
    std::chrono::steady_clock::time_point started;
    TransferBound bound;
};

namespace {

size_t onHeader(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *self = static_cast<QStringList *>(userdata);
    self->append(TDMFTP::ReplyLine(QByteArray(buffer, qsizetype(size * count))));
    return size * count;
}

size_t onWrite(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *request = static_cast<TDMFTP::Request *>(userdata);
    // Without a sink the data is dropped (curl also writes the headers it
    // makes up, such as a file's size, here).
    if (request->sink && !request->sink(buffer, size * count))
        return 0; // curl ends the transfer with a write error
    return size * count;
}

// Ends a request that has run longer than its bound: the base time and
// one second per minBytesPerSecond of its size (as far as it is known).
int onProgress(void *userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    auto *request = static_cast<TDMFTP::Request *>(userdata);
    const qint64 size = std::max({qint64(dltotal), qint64(dlnow), qint64(ultotal), qint64(ulnow), qint64(0)});
    const qint64 rate = std::max<qint64>(1, request->bound.minBytesPerSecond);
    const auto allowed =
        std::chrono::seconds(request->bound.baseSeconds) + std::chrono::milliseconds(size * 1000 / rate);
    if (std::chrono::steady_clock::now() - request->started > allowed) {
        request->overBound = true;
        return 1;
    }
    return 0;
}

size_t onRead(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *request = static_cast<TDMFTP::Request *>(userdata);
    const qint64 n = request->upload->read(buffer, qint64(size * count));
    if (n < 0)
        return CURL_READFUNC_ABORT;
    return size_t(n);
}

} // namespace

TDMFTP::TDMFTP(TFtpSettingsDM &settings, const QString &prefix, const QString &folderField)
    : m_settings(settings),
      m_prefix(prefix),
      m_folderField(folderField)
{}

TDMFTP::~TDMFTP() { DisconnectFTP(); }

void TDMFTP::log(const QString &text) const
{
    if (alogfile.isEmpty())
        return;
    try {
        WriteLogLine(alogfile, text, true, true);
    } catch (...) {
        // A log that cannot be written never ends a transfer.
    }
}

QString TDMFTP::setting(const QString &field) const { return m_settings.FieldText(field); }

QString TDMFTP::SafeRemoteName(const QString &name)
{
    const QString last = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..") || hasControl(last))
        return QString();
    return last;
}

QString TDMFTP::EscapedName(const QString &name)
{
    QString out;
    for (QChar ch : name) {
        if (isControl(ch))
            out += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    return out;
}

QString TDMFTP::folderUrlPath(const QString &name) const
{
    QString path = QStringLiteral("/");
    const auto addSegments = [&path](const QString &text) {
        for (const QString &segment : text.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            path += QString::fromLatin1(QUrl::toPercentEncoding(segment)) + QLatin1Char('/');
    };
    // An absolute folder starts at the server's root ("%2F"); a relative
    // one at the login folder.
    if (m_folder.startsWith(QLatin1Char('/')))
        path += QStringLiteral("%2F");
    addSegments(m_folder);
    if (!name.isEmpty()) {
        addSegments(name);
        path.chop(1); // a file, not a folder
    }
    return path;
}

void TDMFTP::requireConnection() const
{
    if (!m_curl)
        throw EFtpError(QStringLiteral("Inte ansluten till FTP-servern"));
}

int TDMFTP::perform(Request &request)
{
    requireConnection();
    CURL *curl = static_cast<CURL *>(m_curl);
    // Options are set afresh for every request; the session (connection,
    // login, current folder) lives on in the handle.
    curl_easy_reset(curl);
    m_replies.clear();
    m_errorBuffer[0] = '\0';
    request.self = this;

    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_HOST, m_host.toUtf8().constData(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_PORT, QByteArray::number(m_port).constData(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_PATH, request.path.toUtf8().constData(), 0) != CURLUE_OK)
        throw EFtpError(QStringLiteral("Ogiltig FTP-adress: ") + EscapedName(m_host));

    curl_easy_setopt(curl, CURLOPT_CURLU, url.get());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_USERNAME, m_user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, m_password.constData());
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, kReadTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kReadTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(curl, CURLOPT_FTPPORT, m_passive ? nullptr : "-");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &m_replies);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request);
    if (request.nobody)
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (request.listOnly)
        curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
    if (!request.customRequest.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.customRequest.constData());
    std::unique_ptr<curl_slist, SlistDeleter> quote;
    for (const QByteArray &command : std::as_const(request.postQuote)) {
        curl_slist *next = curl_slist_append(quote.get(), command.constData());
        if (!next)
            throw EFtpError(QStringLiteral("Slut på minne"));
        quote.release();
        quote.reset(next);
    }
    if (quote)
        curl_easy_setopt(curl, CURLOPT_POSTQUOTE, quote.get());
    if (request.filetime)
        curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
    request.started = std::chrono::steady_clock::now();
    request.bound = Bound;
    request.overBound = false;
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request);
    if (request.upload) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, &request);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(request.upload->size()));
    }

    const CURLcode result = runTransfer(static_cast<CURLM *>(m_multi), curl);
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        request.contentLength = qint64(length);
    curl_off_t filetime = -1;
    if (request.filetime && curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &filetime) == CURLE_OK && filetime >= 0)
        request.fileTime = qint64(filetime);
    if (request.overBound) {
        m_errorBuffer[0] = '\0';
        const qint64 seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - request.started)
                .count();
        std::snprintf(m_errorBuffer, sizeof m_errorBuffer,
                      "Gav upp överföringen från FTP-servern %s efter %lld s: den gick för långsamt",
                      ServerName().toUtf8().constData(), static_cast<long long>(seconds));
    }
    // Nothing of this request may outlive it in the handle.
    curl_easy_setopt(curl, CURLOPT_POSTQUOTE, nullptr);
    curl_easy_setopt(curl, CURLOPT_CURLU, nullptr);

    m_lastCode = ReplyCode(m_replies);
    return int(result);
}

QString TDMFTP::failureText(int code) const
{
    QString text = QString::fromUtf8(m_errorBuffer).trimmed();
    if (text.isEmpty())
        text = QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
    // A server that does not answer in time is named.
    if (code == CURLE_OPERATION_TIMEDOUT)
        text = QStringLiteral("FTP-servern %1 svarade inte i tid: %2").arg(ServerName(), text);
    if (!m_replies.isEmpty()) {
        const QString last = m_replies.last().trimmed();
        if (!last.isEmpty() && !text.contains(last))
            text += QStringLiteral(" (") + EscapedName(last) + QLatin1Char(')');
    }
    return text;
}

void TDMFTP::ConnectToFTP(int)
{
    DisconnectFTP();
    const QString host = setting(TFtpSettingsDM::FTP_SERVER_HOSTNAME).trimmed();
    if (host.isEmpty())
        throw EFtpError(QStringLiteral("Ingen FTP-server är angiven"));
    if (!validHost(host))
        throw EFtpError(QStringLiteral("Ogiltigt namn på FTP-servern: ") + EscapedName(host));
    const QString portText = setting(TFtpSettingsDM::FTP_SERVER_PORT).trimmed();
    bool ok = true;
    int port = portText.isEmpty() ? 0 : portText.toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        throw EFtpError(QStringLiteral("Ogiltigt portnummer: ") + EscapedName(portText));
    if (port == 0)
        port = 21;
    m_passive = m_settings.HasRecord()
        && m_settings.CDSSettings.FieldByName(TFtpSettingsDM::FTP_SERVER_USE_PASSIVE_MODE)->AsBoolean();
    m_host = host;
    m_port = port;
    m_user = setting(TFtpSettingsDM::FTP_SERVER_USERNAME).toUtf8();
    m_password = setting(TFtpSettingsDM::FTP_SERVER_PASSWORD).toUtf8();
    m_folder.clear();

    ensureCurl();
    m_curl = curl_easy_init();
    m_multi = curl_multi_init();
    if (!m_curl || !m_multi) {
        DisconnectFTP();
        throw EFtpError(QStringLiteral("FTP-klienten kunde inte startas"));
    }
    // Log in: a request that transfers nothing.
    Request login;
    login.path = QStringLiteral("/");
    login.nobody = true;
    const int result = perform(login);
    if (result != CURLE_OK) {
        // A run with several rules says which server refused.
        QString why = failureText(result);
        if (!why.contains(ServerName()))
            why = QStringLiteral("FTP-servern %1: %2").arg(ServerName(), why);
        DisconnectFTP();
        throw EFtpError(why);
    }
}

QString TDMFTP::ServerName() const { return EscapedName(m_host) + QLatin1Char(':') + QString::number(m_port); }

void TDMFTP::DisconnectFTP()
{
    m_facts.clear();
    m_factsState = 0;
    if (m_curl) {
        curl_easy_cleanup(static_cast<CURL *>(m_curl));
        m_curl = nullptr;
    }
    if (m_multi) {
        curl_multi_cleanup(static_cast<CURLM *>(m_multi)); // closes the connection: says QUIT
        m_multi = nullptr;
    }
    m_password.fill('\0');
    m_password.clear();
    m_folder.clear();
}

void TDMFTP::changeFolder(const QString &folder)
{
    if (hasControl(folder))
        throw EFtpError(QStringLiteral("Ogiltig mapp på FTP-servern: ") + EscapedName(folder));
    const QString previous = m_folder;
    m_folder = folder;
    m_facts.clear();
    m_factsState = 0;
    Request cwd;
    cwd.path = folderUrlPath();
    cwd.nobody = true;
    const int result = perform(cwd);
    if (result != CURLE_OK) {
        m_folder = previous;
        throw EFtpError(QStringLiteral("Kunde inte byta till mappen ") + folder + QStringLiteral(": ")
                        + failureText(result));
    }
}

void TDMFTP::gotoRecieveDir(int)
{
    const QString folder = setting(m_folderField);
    if (!folder.isEmpty())
        changeFolder(folder);
}

void TDMFTP::gotoSendDir(int, const QString &)
{
    const QString folder = setting(m_folderField);
    if (!folder.isEmpty())
        changeFolder(folder);
}

void TDMFTP::getOrderList(QStringList &filelist, const QString &mask, const QString &listmask)
{
    filelist.clear();
    ListNotices.clear();
    log(m_prefix + QStringLiteral("searching for mask: ") + mask);
    const QString listFailure = QStringLiteral("LIST är inte implementerat på ftp:servern");
    const QString argument = listmask.isEmpty() ? QStringLiteral(".") : listmask;
    if (hasControl(argument)) {
        const QString why = QStringLiteral("ogiltig listmask ") + EscapedName(argument);
        log(listFailure + QLatin1Char(' ') + why);
        throw EFtpError(listFailure + QStringLiteral(": ") + why);
    }

    QByteArray body;
    bool tooLarge = false;
    Request list;
    list.path = folderUrlPath();
    list.listOnly = true;
    list.customRequest = "NLST " + argument.toUtf8();
    list.sink = [&body, &tooLarge](const char *data, size_t n) {
        if (body.size() + qsizetype(n) > kMaxListingBytes) {
            tooLarge = true;
            return false;
        }
        body.append(data, qsizetype(n));
        return true;
    };
    const int result = perform(list);
    if (result != CURLE_OK) {
        for (const QString &reply : std::as_const(m_replies))
            if (reply.contains(QStringLiteral("No files found"), Qt::CaseInsensitive))
                return;
        const QString why = tooLarge ? QStringLiteral("listningen är för stor") : failureText(result);
        log(listFailure + QLatin1Char(' ') + why);
        throw EFtpError(listFailure + QStringLiteral(": ") + why);
    }

    filelist = SelectListed(
        body, mask, ListNotices, [this](const QString &text) { log(text); }, m_prefix);
}

QStringList TDMFTP::SelectListed(const QByteArray &body, const QString &mask, QStringList &notices,
                                 const std::function<void(const QString &)> &log, const QString &prefix)
{
    const auto say = [&log](const QString &text) {
        if (log)
            log(text);
    };
    QStringList filelist;
    QStringList listed;
    for (QByteArray line : body.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            listed << decodeName(line);
    }
    if (listed.isEmpty())
        say(prefix + QStringLiteral("list gav 0 i resultat: ") + mask);
    say(QStringLiteral("Fick träff på totalt ") + QString::number(listed.size()));

    const QRegularExpression pattern(mask, QRegularExpression::CaseInsensitiveOption);
    bool reported = false;
    for (const QString &name : std::as_const(listed)) {
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        // Only a name of this folder is fetched as listed: an entry with a
        // folder in it would be fetched (and deleted) from here under its
        // last part, which is another file.
        QString entry = name;
        while (entry.startsWith(QLatin1String("./")))
            entry.remove(0, 2);
        if (entry.contains(QLatin1Char('/'))) {
            const QString text = QStringLiteral("Posten %1 i listningen ligger inte i mappen; den hämtas inte")
                                     .arg(win::escapedName(name));
            say(prefix + text);
            notices << text;
            continue;
        }
        const QString safe = SafeRemoteName(entry);
        if (safe.isEmpty()) {
            say(prefix + QStringLiteral("Otillåtet filnamn hoppas över: ") + EscapedName(name));
            notices << QStringLiteral("Otillåtet filnamn i listningen hoppas över: ") + win::escapedName(name);
            continue;
        }
        bool take = true;
        if (!mask.isEmpty()) {
            say(QStringLiteral("Fick träff") + EscapedName(name));
            if (!pattern.isValid()) {
                // An expression that does not compile lets every name through.
                if (!reported)
                    say(prefix + QStringLiteral("Error in RegExp: ") + pattern.errorString());
                reported = true;
            } else {
                take = pattern.match(safe).hasMatch();
            }
        }
        if (take && !filelist.contains(safe))
            filelist << safe;
    }
    return filelist;
}

int TDMFTP::ReplyCode(const QStringList &replies)
{
    int code = 0;
    for (const QString &reply : replies) {
        // The last line of a reply: three digits and a blank (or nothing).
        if (reply.size() >= 3 && reply.at(0).isDigit() && reply.at(1).isDigit() && reply.at(2).isDigit()
            && (reply.size() == 3 || reply.at(3) == QLatin1Char(' ')))
            code = reply.left(3).toInt();
    }
    return code;
}

qint64 TDMFTP::ContentLength(const QStringList &replies)
{
    // curl passes the size on as a "Content-Length: n" line.
    for (const QString &line : replies)
        if (line.startsWith(QStringLiteral("Content-Length:"), Qt::CaseInsensitive)) {
            bool ok = false;
            const qint64 length = line.mid(15).trimmed().toLongLong(&ok);
            return ok && length >= 0 ? length : -1;
        }
    return -1;
}

QString TDMFTP::ReplyLine(const QByteArray &raw)
{
    QByteArray line = raw;
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return decodeName(line);
}

void TDMFTP::FetchFilesFromFTP(const QStringList &filelist, QStringList &fetched, int, QStringList &not_fetched,
                               QStringList *fetchedRemote)
{
    const QString dir = m_settings.getWorkingDirectory();
    if (!QDir().mkpath(dir))
        throw EFtpError(QStringLiteral("Kunde inte skapa mappen ") + dir);
    const QString cleanDir = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    // What a download killed half-way left behind (one run per instance,
    // so no other download is writing them).
    const QStringList stale =
        QDir(dir).entryList({QStringLiteral(".kvlftp-*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : stale)
        QFile::remove(dir + name);

    FetchFailures.clear();
    FetchNotices.clear();
    FetchedFacts.clear();
    const auto failed = [&](const QString &name, const QString &why, bool changing) {
        log(m_prefix + QStringLiteral("Kunde inte hämta fil: ") + EscapedName(name) + QLatin1Char(' ') + why);
        not_fetched << name;
        FetchFailures.push_back({win::escapedName(name), why, changing});
    };

    // The folder's sizes and change times before the downloads (one MLSD
    // for all files, where the server has it).
    QHash<QString, Facts> before;
    const bool haveListing = FolderFacts(before);

    // Every file is downloaded to a private temporary file first; each is
    // checked against what the server says of it after all downloads.
    struct Pending {
        QString name;
        QString remote;
        QString local;
        std::unique_ptr<win::AtomicFile> part;
        qint64 received = 0;
        qint64 announced = -1; // the size curl was given (SIZE)
    };
    std::vector<Pending> pending;
    for (const QString &name : filelist) {
        if (name.startsWith(QLatin1Char('.')))
            continue;
        try {
            const QString remote = SafeRemoteName(name);
            if (remote.isEmpty() || remote.startsWith(QLatin1Char('.')))
                throw EFtpError(QStringLiteral("otillåtet filnamn"));
            const QString local = dir + remote;
            if (QDir::cleanPath(QFileInfo(local).absolutePath()) != cleanDir)
                throw EFtpError(QStringLiteral("otillåtet filnamn"));

            // Private until it is placed; removed unless it is given its name.
            auto part = std::make_unique<win::AtomicFile>();
            if (!part->create(dir, {QStringLiteral(".kvlftp-"), QStringLiteral(".part"), 0600}))
                throw EFtpError(QStringLiteral("kunde inte skapa en temporär fil: ") + win::systemErrorText(errno));
            bool writeFailed = false;
            int writeError = 0;
            qint64 received = 0;
            Request get;
            get.path = folderUrlPath(remote);
            // curl asks SIZE before each download: a transfer that ends
            // short of it fails at once, without waiting for the reply of
            // a server that dropped the data connection.
            win::AtomicFile *out = part.get();
            get.sink = [out, &writeFailed, &writeError, &received](const char *data, size_t n) {
                if (!out->write(data, qsizetype(n))) {
                    writeFailed = true;
                    writeError = errno;
                    return false;
                }
                received += qint64(n);
                return true;
            };
            const int result = perform(get);
            // Less than the SIZE the server gave: a transfer it ended early.
            if (result == CURLE_PARTIAL_FILE && get.contentLength >= 0 && !writeFailed)
                throw EFtpError(
                    QStringLiteral("filen kom inte hel (%1 av %2 byte)").arg(received).arg(get.contentLength));
            if (result != CURLE_OK)
                throw EFtpError(writeFailed ? QStringLiteral("kunde inte skriva: ") + win::systemErrorText(writeError)
                                            : failureText(result));
            // Synced and closed; the name stays, and goes with the object
            // unless the file is placed.
            if (!part->close())
                throw EFtpError(QStringLiteral("kunde inte skriva: ") + win::systemErrorText(errno));
            pending.push_back({name, remote, local, std::move(part), received, get.contentLength});
        } catch (const std::exception &e) {
            failed(name, messageOf(e), false);
        }
    }
    if (pending.empty())
        return;

    // What the server says after the downloads: one listing again, or one
    // SIZE and MDTM per file.
    QHash<QString, Facts> after;
    const bool haveAfter = haveListing && FolderFactsFresh(after);
    struct Accepted {
        Pending *p;
        Facts facts;
    };
    std::vector<Accepted> accepted;
    for (Pending &p : pending) {
        try {
            const Facts was = before.value(p.remote);
            const Facts now = haveAfter ? after.value(p.remote) : RemoteFacts(p.remote);
            const qint64 sizeBefore = was.size >= 0 ? was.size : p.announced;
            // A file still being written on the server has changed
            // meanwhile: it is left there for a later fetch.
            if ((sizeBefore >= 0 && now.size >= 0 && now.size != sizeBefore)
                || (was.mtime >= 0 && now.mtime >= 0 && now.mtime != was.mtime)
                || (sizeBefore < 0 && now.size >= 0 && now.size != p.received)) {
                failed(p.name,
                       QStringLiteral("filen ändrades under hämtningen (%1 byte hämtade, nu %2 byte)")
                           .arg(p.received)
                           .arg(now.size),
                       true);
                continue;
            }
            // Every size the server gave must be the length that arrived:
            // a transfer the server ended early is not a file.
            bool anySize = false;
            for (const qint64 given : {was.size, p.announced, now.size}) {
                if (given < 0)
                    continue;
                anySize = true;
                if (given != p.received)
                    throw EFtpError(QStringLiteral("filen kom inte hel (%1 av %2 byte)").arg(p.received).arg(given));
            }
            if (!anySize) {
                const QString text = QStringLiteral("FTP-servern %1 angav ingen storlek för %2; att filen kom hel "
                                                    "kunde inte kontrolleras")
                                         .arg(ServerName(), win::escapedName(p.remote));
                log(m_prefix + text);
                FetchNotices << text;
            }
            Facts facts = now;
            if (facts.size < 0)
                facts.size = p.received;
            if (facts.mtime < 0)
                facts.mtime = was.mtime;
            accepted.push_back({&p, facts});
        } catch (const std::exception &e) {
            failed(p.name, messageOf(e), false);
        }
    }
    if (accepted.empty())
        return;
    if (BeforePlace) {
        QList<Placing> names;
        for (const Accepted &a : accepted)
            names.append({a.p->remote, a.facts, QFile::decodeName(a.p->part->tempName())});
        BeforePlace(names);
    }
    QList<bool> placed;
    for (const Accepted &a : accepted) {
        Pending &p = *a.p;
        placed << false;
        // Never over a file of that name that waits in the folder (nor
        // through a link planted there).
        if (!p.part->moveTo(p.local, false)) {
            const int err = errno;
            failed(p.name,
                   err == EEXIST ? QStringLiteral("en fil med det namnet väntar redan i %1").arg(win::escapedName(dir))
                                 : win::systemErrorText(err),
                   false);
            continue;
        }
        // The temporary file was private; the fetched file is a new file.
        win::setNewFileMode(p.local);
        placed.last() = true;
        fetched << p.local;
        if (fetchedRemote)
            *fetchedRemote << p.remote;
        FetchedFacts.insert(p.remote, a.facts);
    }
    // The names outlast a crash before anything is said of them, and
    // before the files may be deleted on the server (AfterPlace, DELE).
    if (!win::syncFolder(dir)) {
        const int err = errno;
        throw EFtpError(
            QStringLiteral("Kunde inte skriva mappen %1: %2").arg(win::escapedName(dir), win::systemErrorText(err)));
    }
    if (AfterPlace)
        AfterPlace(placed);
}

QHash<QString, TDMFTP::Facts> TDMFTP::ParseMlsd(const QByteArray &body)
{
    QHash<QString, Facts> out;
    for (QByteArray line : body.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        // "fact=value;fact=value; name"
        const qsizetype gap = line.indexOf("; ");
        if (gap < 0)
            continue;
        const QString name = decodeName(line.mid(gap + 2));
        Facts facts;
        bool file = false;
        for (const QByteArray &fact : line.left(gap).split(';')) {
            const qsizetype eq = fact.indexOf('=');
            if (eq <= 0)
                continue;
            const QByteArray key = fact.left(eq).toLower();
            const QByteArray value = fact.mid(eq + 1);
            bool ok = false;
            if (key == "type") {
                file = value.toLower() == "file";
            } else if (key == "size") {
                const qint64 size = value.toLongLong(&ok);
                if (ok && size >= 0)
                    facts.size = size;
            } else if (key == "modify") {
                // YYYYMMDDHHMMSS[.sss], UTC
                const QDateTime t =
                    QDateTime::fromString(QString::fromLatin1(value.left(14)), QStringLiteral("yyyyMMddHHmmss"));
                if (t.isValid())
                    facts.mtime = QDateTime(t.date(), t.time(), QTimeZone::utc()).toSecsSinceEpoch();
            }
        }
        if (file && !name.isEmpty())
            out.insert(name, facts);
    }
    return out;
}

bool TDMFTP::listFacts(QHash<QString, Facts> &facts)
{
    facts.clear();
    QByteArray body;
    Request mlsd;
    mlsd.path = folderUrlPath();
    mlsd.customRequest = "MLSD";
    mlsd.sink = [&body](const char *data, size_t n) {
        if (body.size() + qsizetype(n) > kMaxListingBytes)
            return false;
        body.append(data, qsizetype(n));
        return true;
    };
    if (perform(mlsd) != CURLE_OK)
        return false;
    facts = ParseMlsd(body);
    return true;
}

bool TDMFTP::FolderFacts(QHash<QString, Facts> &facts)
{
    if (m_factsState == 0)
        m_factsState = listFacts(m_facts) ? 1 : -1;
    facts = m_facts;
    return m_factsState == 1;
}

bool TDMFTP::FolderFactsFresh(QHash<QString, Facts> &facts)
{
    m_factsState = 0;
    return FolderFacts(facts);
}

TDMFTP::Facts TDMFTP::RemoteFacts(const QString &remote)
{
    Request ask;
    ask.path = folderUrlPath(remote);
    ask.nobody = true;
    ask.filetime = true;
    Facts facts;
    if (perform(ask) != CURLE_OK)
        return facts;
    facts.size = ContentLength(m_replies);
    facts.mtime = ask.fileTime;
    return facts;
}

TFetchIntents::Content TDMFTP::RemoteContent(const QString &remote)
{
    using Content = TFetchIntents::Content;
    Content out;
    const QString name = SafeRemoteName(remote);
    if (name.isEmpty()) {
        out.why = QStringLiteral("otillåtet filnamn");
        return out;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 received = 0;
    Request get;
    get.path = folderUrlPath(name);
    get.sink = [&hash, &received](const char *data, size_t n) {
        hash.addData(QByteArrayView(data, qsizetype(n)));
        received += qint64(n);
        return true;
    };
    int result = CURLE_OK;
    try {
        result = perform(get);
    } catch (const std::exception &e) {
        out.why = messageOf(e);
        return out;
    }
    if (result == CURLE_REMOTE_FILE_NOT_FOUND && m_lastCode == 550) {
        out.state = Content::Absent;
        return out;
    }
    if (result != CURLE_OK) {
        out.why = failureText(result);
        return out;
    }
    if (get.contentLength >= 0 && get.contentLength != received) {
        out.why = QStringLiteral("filen kom inte hel (%1 av %2 byte)").arg(received).arg(get.contentLength);
        return out;
    }
    out.state = Content::Held;
    out.hash = QString::fromLatin1(hash.result().toHex());
    out.size = received;
    return out;
}

void TDMFTP::removeFetchedFromFTP(const QStringList &remoteNames)
{
    RemoveFailures.clear();
    for (const QString &entry : remoteNames) {
        const QString name = SafeRemoteName(entry);
        if (name.isEmpty())
            continue;
        log(QStringLiteral("Försöker ta bort: ") + name);
        QString why;
        if (!RemoveRemote(name, &why)) {
            log(m_prefix + QStringLiteral("Kunde inte ta bort fil: ") + name);
            log(m_prefix + QStringLiteral("  från FTP. Ring din återförsäljare!"));
            RemoveFailures.push_back({win::escapedName(name), why, false});
        }
    }
}

bool TDMFTP::RemoteCommand(const QString &cmd)
{
    const QString failure = QStringLiteral("Kunde inte köra exekvering av kommando ");
    if (hasControl(cmd))
        throw EFtpError(failure + QStringLiteral("med styrtecken: ") + EscapedName(cmd));
    if (cmd.trimmed().isEmpty())
        throw EFtpError(failure + QStringLiteral("utan text"));
    // The command runs in the current remote folder, after the
    // request's folder change; "*" makes curl take any reply.
    const auto send = [&]() {
        Request raw;
        raw.path = folderUrlPath();
        raw.nobody = true;
        raw.postQuote << "*" + cmd.toUtf8();
        performOrRaise(raw, failure);
        return m_lastCode;
    };
    int code = send();
    if (code == 250 || code == 200) {
        log(m_prefix + QStringLiteral("Command OK"));
        return true;
    }
    const bool sendCopy = m_folderField == kSendFolderField;
    log(m_prefix + (sendCopy ? QStringLiteral("::") : QString()) + QStringLiteral("Fick respons : ")
        + QString::number(code));
    code = send();
    if (code == 250 || code == 200) {
        log(m_prefix + QStringLiteral("SendCMD fungerar (2) : ") + QString::number(code));
        return true;
    }
    log(m_prefix + QStringLiteral("Fick respons (2) : ") + QString::number(code));
    return false;
}

QString TDMFTP::TemporaryName(const QString &dest_file)
{
    const qsizetype cut = dest_file.lastIndexOf(QLatin1Char('/')) + 1;
    return dest_file.left(cut) + QLatin1Char('.') + dest_file.mid(cut) + QStringLiteral(".part");
}

void TDMFTP::SendFile(const QString &orderrsp, const QString &dest_file)
{
    const QString failure = QStringLiteral("Fel vid överföring: ");
    if (!QFileInfo(orderrsp).isFile())
        throw EFtpError(QStringLiteral("Följande fil kan inte skickas eftersom den inte finns: ") + orderrsp);
    if (SafeRemoteName(dest_file).isEmpty() || hasControl(dest_file))
        throw EFtpError(failure + QStringLiteral("otillåtet filnamn ") + EscapedName(dest_file));
    QFile file(orderrsp);
    if (!file.open(QIODevice::ReadOnly))
        throw EFtpError(failure + file.errorString());
    if (!m_renameRefused) {
        // Written under a temporary name and renamed once it is whole; the
        // rename is a request of its own, so that the caller can record
        // between the two that the file is about to take its name.
        const QString temporary = TemporaryName(dest_file);
        Request put;
        put.path = folderUrlPath(temporary);
        put.upload = &file;
        performOrRaise(put, failure);
        if (BeforeRename)
            BeforeRename();
        Request rename;
        rename.path = folderUrlPath();
        rename.nobody = true;
        rename.postQuote << "RNFR " + temporary.toUtf8() << "RNTO " + dest_file.toUtf8();
        int result = 0;
        try {
            result = perform(rename);
        } catch (const Exception &e) {
            throw EFtpError(failure + e.message());
        }
        if (result == CURLE_OK)
            return;
        if (result != CURLE_QUOTE_ERROR)
            throw EFtpError(failure + failureText(result));
        // The upload arrived, the rename was refused: the temporary file
        // goes, and this session sends under the final names.
        const QString why = failureText(result);
        m_renameRefused = true;
        if (BeforeDirect)
            BeforeDirect();
        QString left;
        if (!RemoveRemote(temporary, &left) && left.isEmpty())
            left = QStringLiteral("okänt fel");
        QString text = QStringLiteral("FTP-servern byter inte namn på filer (%1); filerna skickas under sina "
                                      "slutliga namn och kan synas hos mottagaren innan de är hela")
                           .arg(why);
        if (!left.isEmpty())
            text += QStringLiteral("; den tillfälliga filen %1 ligger kvar på servern (%2)")
                        .arg(EscapedName(temporary), left);
        log(m_prefix + text);
        SendNotices << text;
        if (!file.seek(0))
            throw EFtpError(failure + file.errorString());
    }
    Request put;
    put.path = folderUrlPath(dest_file);
    put.upload = &file;
    performOrRaise(put, failure);
}

bool TDMFTP::RemoveRemote(const QString &name, QString *why)
{
    QString failed;
    if (SafeRemoteName(name) != name) {
        failed = QStringLiteral("otillåtet filnamn ") + EscapedName(name);
    } else {
        try {
            Request dele;
            dele.path = folderUrlPath();
            dele.nobody = true;
            dele.postQuote << "DELE " + name.toUtf8();
            const int result = perform(dele);
            if (result != CURLE_OK)
                failed = failureText(result);
        } catch (const std::exception &e) {
            failed = messageOf(e);
        }
    }
    if (why)
        *why = failed;
    return failed.isEmpty();
}

TDMFTP::Presence TDMFTP::RemotePresence(const QString &name, QString *why)
{
    const auto unknown = [&](const QString &text) {
        if (why)
            *why = QStringLiteral("FTP-servern %1 visar inte om filen %2 finns: %3")
                       .arg(ServerName(), EscapedName(name), text);
        return Presence::Unknown;
    };
    if (SafeRemoteName(name) != name)
        return unknown(QStringLiteral("otillåtet filnamn"));
    // Its size: given, the file is there; "no such file" (550) is taken
    // only together with a whole listing of the folder that lacks it.
    bool sizeSaysNone = false;
    try {
        Request size;
        size.path = folderUrlPath(name);
        size.nobody = true;
        const int result = perform(size);
        if (result == CURLE_OK && ContentLength(m_replies) >= 0)
            return Presence::Present;
        if (result == CURLE_REMOTE_FILE_NOT_FOUND && m_lastCode == 550)
            sizeSaysNone = true;
        else if (result != CURLE_OK)
            return unknown(failureText(result));
    } catch (const std::exception &e) {
        return unknown(messageOf(e));
    }
    QByteArray body;
    Request list;
    list.path = folderUrlPath();
    list.listOnly = true;
    list.sink = [&body](const char *data, size_t n) {
        if (body.size() + qsizetype(n) > kMaxListingBytes)
            return false;
        body.append(data, qsizetype(n));
        return true;
    };
    int listed = 0;
    try {
        listed = perform(list);
    } catch (const std::exception &e) {
        return unknown(messageOf(e));
    }
    if (listed != CURLE_OK) {
        bool empty = false;
        for (const QString &reply : std::as_const(m_replies))
            empty = empty || reply.contains(QStringLiteral("No files found"), Qt::CaseInsensitive);
        if (!empty)
            return unknown(failureText(listed));
        body.clear();
    }
    for (const QByteArray &line : body.split('\n')) {
        const QByteArray entry = line.endsWith('\r') ? line.chopped(1) : line;
        if (SafeRemoteName(QString::fromUtf8(entry)) == name)
            return Presence::Present;
    }
    if (sizeSaysNone)
        return Presence::Absent;
    return unknown(QStringLiteral("servern ger ingen storlek för filen"));
}

void TDMFTP::performOrRaise(Request &request, const QString &failure)
{
    int result = 0;
    try {
        result = perform(request);
    } catch (const Exception &e) {
        throw EFtpError(failure + e.message());
    }
    if (result != CURLE_OK)
        throw EFtpError(failure + failureText(result));
}

bool TDMFTP::TestConnection(int service, QString *why)
{
    try {
        ConnectToFTP(service);
        DisconnectFTP();
        return true;
    } catch (const std::exception &e) {
        if (why)
            *why = messageOf(e);
    }
    DisconnectFTP();
    return false;
}
