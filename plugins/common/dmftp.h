#pragma once
// One FTP client connection for the FTP fetch and send modules, over
// libcurl: connect and log in with the module's settings, change to the
// receive or send folder, list names, download, delete, upload, and send a
// raw command.
//
// One session: from ConnectToFTP to DisconnectFTP every request goes
// through the same curl handles, so the control connection and its login
// are reused (curl opens a new one only after a failure closed it).
//
// Credentials are set as curl options, never put into a URL, and never
// logged. Remote folders and names go into the URL path percent-encoded;
// a name or command holding a control character is refused, so nothing
// sent on the control connection can carry a second command.
//
// Remote names are data from the server: a listed name is reduced to its
// last component, and refused when that is empty, "." or "..", or holds a
// control character. Downloads go to a temporary file in the working
// directory and are renamed into place when complete, so a dropped
// transfer never leaves a partial file; a file whose size on the server
// changed during its download is not taken (it was still being written),
// nor one whose length differs from a size the server gave for it.
//
// Every request is bounded: besides the read time-out, a transfer may take
// Bound.baseSeconds plus one second per Bound.minBytesPerSecond of its size,
// so a server that trickles cannot hold a run for ever.
#include "platform/win/exception.h"
#include "plugins/common/fetchintents.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class TPluginSettingsDM;
class TFtpSettingsDM;

class EFtpError : public Exception {
public:
    using Exception::Exception;
};

class TDMFTP {
public:
    // settings: the owning module's settings; prefix: the module's log
    // prefix ("plugin_get_netftp::"); folderField: the settings field that
    // names the remote folder (FTP_SERVER_RECV_FOLDER or FTP_SERVER_SEND_FOLDER).
    TDMFTP(TFtpSettingsDM &settings, const QString &prefix, const QString &folderField);
    ~TDMFTP();
    TDMFTP(const TDMFTP &) = delete;
    TDMFTP &operator=(const TDMFTP &) = delete;

    // The log file of the module's own lines (none when empty).
    QString alogfile;

    // How long one request may take: baseSeconds, and one second more per
    // minBytesPerSecond of what it transfers.
    struct TransferBound {
        int baseSeconds = 120;
        qint64 minBytesPerSecond = 4096;
    };
    TransferBound Bound;

    using Facts = TFetchIntents::Facts;

    // Disconnects first, then connects and logs in with the settings.
    // Port 0 or empty means 21. Raises EFtpError.
    void ConnectToFTP(int service);
    // Harmless when not connected.
    void DisconnectFTP();
    bool Connected() const { return m_curl != nullptr; }

    // Change to the settings' remote folder when it is not empty; raises
    // EFtpError when the server refuses it.
    void gotoRecieveDir(int service);
    void gotoSendDir(int service, const QString &messagetype);

    // The names of the current remote folder that pass the mask (a regular
    // expression, letter case ignored; empty or invalid lets every name
    // through). A listed entry with a folder in it ("sub/a.xml"; "./a.xml"
    // is "a.xml") names a file outside the folder and is left, and so is a
    // name that is refused; each such entry is said in ListNotices. A
    // listing answered "No files found" is empty; any other listing failure
    // raises.
    void getOrderList(QStringList &filelist, const QString &mask, const QString &listmask);
    // Why entries of the last listing were left (texts safe to show).
    QStringList ListNotices;

    // A listed file that was not fetched, and why.
    struct FetchFailure {
        QString name; // escaped, safe to show
        QString why;
        bool changing = false; // still being written on the server: the next run takes it
    };
    // Downloads each name into the working directory; fetched gets the
    // local paths, fetchedRemote (when given) the remote names of the same
    // files, not_fetched the names that failed (and FetchFailures why).
    // Names starting with "." are skipped. A file is taken only when its
    // length agrees with every size the server gave (its SIZE, its size in
    // the folder's MLSD listing); FetchNotices says which files the server
    // gave no size for, and FetchedFacts holds the size and change time of
    // each fetched file by its remote name.
    void FetchFilesFromFTP(const QStringList &filelist, QStringList &fetched, int service, QStringList &not_fetched,
                           QStringList *fetchedRemote = nullptr);
    std::vector<FetchFailure> FetchFailures;
    QStringList FetchNotices;
    QHash<QString, Facts> FetchedFacts;
    // A file that passed its checks, whole under its temporary name.
    struct Placing {
        QString remote;
        Facts facts;
        QString part; // the temporary file's path
    };
    // Called with the files that passed their checks, before any of them
    // takes its name in the working directory; a failure it raises ends the
    // fetch with nothing placed. AfterPlace follows once they have their
    // names and the folder is synced, with whether each took its name (a
    // file that did not is gone).
    std::function<void(const QList<Placing> &)> BeforePlace;
    std::function<void(const QList<bool> &)> AfterPlace;
    // Deletes each named remote file in the current remote folder (by its
    // remote name); failures are logged, kept in RemoveFailures (name and
    // why), and the loop goes on.
    void removeFetchedFromFTP(const QStringList &remoteNames);
    std::vector<FetchFailure> RemoveFailures;

    // Size and change time of the files of the current folder from one
    // MLSD listing; false when the server offers none. Kept until the next
    // folder change (FolderFactsFresh asks again).
    bool FolderFacts(QHash<QString, Facts> &facts);
    bool FolderFactsFresh(QHash<QString, Facts> &facts);
    // Size (SIZE) and change time (MDTM) of one file; -1 for what the
    // server does not tell.
    Facts RemoteFacts(const QString &remote);
    // What one file holds (its SHA-256 and length), read as a download is
    // (bounded the same way) and kept nowhere: for a file the server tells
    // no facts of. Absent when the server answers 550 to it (no such file).
    TFetchIntents::Content RemoteContent(const QString &remote);
    // "host:port", for messages.
    QString ServerName() const;
    // Sends a raw command; true when the server answers 200 or 250, on the
    // first attempt or on the one further attempt. Raises EFtpError
    // ("Kunde inte köra exekvering av kommando ...") when the command holds
    // a control character or the connection fails.
    bool RemoteCommand(const QString &cmd);
    // Uploads the local file under the remote name (replacing a file of
    // that name). The file is written under a temporary name (TemporaryName)
    // and renamed when it is complete, so the partner never sees a part of
    // it under its name; a server that refuses the rename gets the files of
    // this session under their names, and SendNotices says so once.
    // Raises EFtpError.
    void SendFile(const QString &orderrsp, const QString &dest_file);
    // The temporary name SendFile writes dest_file under (".<name>.part",
    // in the same folder).
    static QString TemporaryName(const QString &dest_file);
    // The server refused a rename in this session: SendFile writes under
    // the final names.
    bool RenamesRefused() const { return m_renameRefused; }
    // Called by SendFile once the upload is whole under its temporary name,
    // before the rename is asked for; a failure it raises ends the send
    // with the temporary file left on the server.
    std::function<void()> BeforeRename;
    // Called by SendFile when the server refused the rename, before the
    // temporary file is removed and the file is written under its final
    // name; a failure it raises ends the send.
    std::function<void()> BeforeDirect;
    // Whether the current remote folder holds a file of that name: present
    // when its SIZE or a names-only listing of the folder shows it; absent
    // only when SIZE says there is no such file and a whole listing lacks
    // it; otherwise (a server that gives no SIZE, a failed connection)
    // unknown, and why says so.
    enum class Presence { Present, Absent, Unknown };
    Presence RemotePresence(const QString &name, QString *why);
    // Deletes the file of that name in the current remote folder; false
    // (and why) when that failed.
    bool RemoveRemote(const QString &name, QString *why);
    // What a send has to tell besides its failure (texts safe to show);
    // the caller empties it.
    QStringList SendNotices;
    void SendPricat(const QString &pricat_file, const QString &dest_file) { SendFile(pricat_file, dest_file); }
    // Connects and disconnects; false on any failure (the text in why).
    bool TestConnection(int service, QString *why = nullptr);

    // The reply code of the last command answered.
    int LastReplyCode() const { return m_lastCode; }

    // The parsers of what the server sends, on their own:
    // the names of a names-only listing (`body`) that getOrderList takes,
    // with why the others were left in `notices` and its lines in `log`;
    static QStringList SelectListed(const QByteArray &body, const QString &mask, QStringList &notices,
                                    const std::function<void(const QString &)> &log = {},
                                    const QString &prefix = QString());
    // the code of the last complete reply line (0: none);
    static int ReplyCode(const QStringList &replies);
    // the size curl passes on from a SIZE reply (-1: none);
    static qint64 ContentLength(const QStringList &replies);
    // the size and change time of each file of an MLSD listing;
    static QHash<QString, Facts> ParseMlsd(const QByteArray &body);
    // one line as the server sent it, without its line end.
    static QString ReplyLine(const QByteArray &raw);

    // A remote name reduced to its last component; empty when refused.
    static QString SafeRemoteName(const QString &name);
    // The text with control characters shown as \xNN (for log lines).
    static QString EscapedName(const QString &name);

    // One request on the session (what to send and where data goes).
    struct Request;

private:
    void log(const QString &text) const;
    QString setting(const QString &field) const;
    void changeFolder(const QString &folder);
    // Runs one request on the session; returns the curl result code.
    int perform(Request &request);
    // perform; a failure raises EFtpError, its text after `failure`.
    void performOrRaise(Request &request, const QString &failure);
    QString failureText(int code) const;
    QString folderUrlPath(const QString &name = QString()) const;
    // The MLSD listing of the current folder (false: none).
    bool listFacts(QHash<QString, Facts> &facts);
    void requireConnection() const;

    TFtpSettingsDM &m_settings;
    QString m_prefix;
    QString m_folderField;

    // The session: one easy handle for the requests, and the multi handle
    // that runs them and keeps the connection between them.
    void *m_curl = nullptr;
    void *m_multi = nullptr;
    QString m_host;
    int m_port = 21;
    QByteArray m_user;
    QByteArray m_password;
    bool m_passive = true;
    // The remote folder requests work in ("" = the login folder).
    QString m_folder;
    char m_errorBuffer[256] = {};
    // Server replies of the current request.
    QStringList m_replies;
    int m_lastCode = 0;
    // The server refused to rename an upload in this session.
    bool m_renameRefused = false;
    // The last MLSD listing of the current folder (m_factsState: 0 not
    // asked, 1 have it, -1 the server gives none).
    QHash<QString, Facts> m_facts;
    int m_factsState = 0;
};
