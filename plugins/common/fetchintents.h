#pragma once
// What a fetch step that removes its files at the source has taken and not
// yet removed there, kept in the instance's intent ledger under the step's
// scope: each file by its server, name, size and change time, and the
// temporary file and content it will take its name from.
//
// A file is recorded (in one synced commit with the rest of its batch)
// once it lies whole under its temporary name, before it takes its name in
// the step's download folder, and marked fetched once it has it (the
// folder synced). While it lies there it is the step's to hand out again
// (the host died before it took it) and is neither fetched again nor
// removed at the source. Once it is gone from the folder the host has it in
// its work area: only then is it removed at the source, and while the
// source will not let it go (and it is unchanged there) it is not fetched
// again. Whether the source's file of the name is still the one fetched is
// told by its size and change time, or, where the source tells neither (or
// leaves the name out of its listing), by what the file holds against the
// recorded hash; a source that answers that the file does not exist has
// let it go. A record whose temporary file is still there never took its
// name: it is dropped and the file fetched again. Where neither the file
// nor its temporary file is found, or nothing the source gives tells the
// file, the record cannot be settled: it stays open, and the name is
// neither fetched nor removed until an operator has looked.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

class TFetchIntents {
public:
    // What the source tells of a file; -1 where it tells nothing.
    struct Facts {
        qint64 size = -1;
        qint64 mtime = -1; // seconds since the epoch
        bool operator==(const Facts &o) const = default;
        bool known() const { return size >= 0 || mtime >= 0; }
    };
    // A file about to take its name: its remote name, what the source told
    // of it, and its temporary file in the download folder.
    struct Placing {
        QString name;
        Facts facts;
        QString part; // the temporary file's path
    };

    // ledgerFile: the instance's ledger; scope: the step's; server: the
    // server and folder the names belong to ("host:port/folder"); folder:
    // the step's download folder.
    TFetchIntents(QString ledgerFile, QString scope, QString server, QString folder);

    // What a take-over of an earlier version's list found.
    struct TakenOver {
        QStringList fetched;                        // found in the area: removed at the source later
        QStringList notFetched;                     // nowhere in the area: fetched as any other file
        QList<std::pair<QString, QString>> refused; // (file, why): left where it is, for the operator
    };
    // Takes over the list of files not removed that an earlier version kept
    // in legacyFile, once (read bounded, without following links): its
    // entries go into the ledger and the file is put aside. An entry is
    // fetched only where its file is found whole in the area: the earlier
    // version's download folder (legacyFolder; such a file moves into the
    // step's folder and is handed out), the step's folder, or one of
    // areaFolders (where the host put it). A file of that name there that
    // is not whole leaves the entry open and undecided. Raises when the
    // ledger cannot be written or the file cannot be moved.
    TakenOver takeOver(const QString &legacyFile, const QString &legacyFolder = QString(),
                       const QStringList &areaFolders = QStringList());

    // What the source's file of a name holds, read where its facts tell
    // nothing.
    struct Content {
        enum State {
            Held,   // read whole: hash and size
            Absent, // the source answers that no file has the name
            Failed  // anything else: why
        } state = Failed;
        QString hash; // SHA-256, hex
        qint64 size = -1;
        QString why;
    };

    struct Settled {
        QStringList leftovers;                        // in the download folder: handed out, not fetched
        QList<std::pair<QString, QString>> stuck;     // removal refused (name, why): not fetched
        QList<std::pair<QString, QString>> undecided; // cannot tell (name, why): not fetched, left open
        QStringList removed;                          // removed at the source now: not fetched
        QStringList gone;                             // no longer at the source: not fetched
    };
    // Settles every open record of this server. factsOf: what the source
    // tells of a name now (nullopt: a listing was had and the name is not
    // in it; Facts without a value: the source cannot tell); contentOf:
    // what the source's file of a name holds, asked only where factsOf
    // tells nothing (without it such a record is left open); remove:
    // removes a name at the source, returning why it could not (empty:
    // removed). Without removal (remove empty) the records are only
    // dropped. Raises when the ledger cannot be read or written.
    // With `only`, just the records of those names are settled.
    Settled settle(const std::function<std::optional<Facts>(const QString &)> &factsOf,
                   const std::function<QString(const QString &)> &remove, const QStringList *only = nullptr,
                   const std::function<Content(const QString &)> &contentOf = nullptr);

    // Removes the temporary files (prefix*.part) that fetches which died
    // left in the download folder: only regular files no live writer holds
    // locked (flock while it is written and until it has its name), and
    // never one an open intent of any scope names. The names removed.
    // Raises when the ledger cannot be read.
    static QStringList removeDeadParts(const QString &ledgerFile, const QString &folder, const QString &prefix);

    // Records files about to take their names in the download folder, in
    // one synced commit; returns their ids. Raises.
    QList<qint64> recordFetching(const QList<Placing> &files);
    // These have their names and the folder is synced; the refused ones
    // never took theirs (their temporary files go). One commit. Raises.
    void markFetched(const QList<qint64> &ids, const QList<qint64> &refused = {});
    // Whether this server has open records.
    bool hasOpen();
    // Marks every record of the step (whatever its server) whose file lies
    // whole in the download folder as fetched: before anything in the
    // folder is handed out, so that a file the host then takes is known to
    // have arrived (the fetch that placed it may have died before saying
    // so). Raises.
    void confirmArrived();

private:
    struct Entry;
    QList<Entry> entries(bool anyServer = false);
    enum class Found { Whole, Other, Absent };
    Found inFolder(const Entry &e) const;

    QString m_ledger;
    QString m_scope;
    QString m_server;
    QString m_folder;
};
