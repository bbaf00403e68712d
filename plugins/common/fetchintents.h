#pragma once
// What a fetch step that removes its files at the source has taken and not
// yet removed there, kept in the instance's intent ledger under the step's
// scope: each file by its server, name, size and change time.
//
// A file is recorded before it takes its name in the step's download
// folder, and marked fetched once it has it (the folder synced). While it
// lies there it is the step's to hand out again (the host died before it
// took it) and is neither fetched again nor removed at the source. Once it
// is gone from the folder the host has it in its work area: only then is it
// removed at the source, and while the source will not let it go (and it is
// unchanged there) it is not fetched again. A record whose file never took
// its name is dropped: the file is fetched again.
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
    };

    // ledgerFile: the instance's ledger; scope: the step's; server: the
    // server and folder the names belong to ("host:port/folder"); folder:
    // the step's download folder.
    TFetchIntents(QString ledgerFile, QString scope, QString server, QString folder);

    // Takes over the list of files not removed that an earlier version kept
    // in legacyFile, once: its entries go into the ledger and the file is
    // renamed away. A listed file that still lies whole in the earlier
    // version's download folder (legacyFolder; its run died before the host
    // took it) moves into the step's folder and is handed out; the others
    // were delivered. Raises when it cannot be done.
    void takeOver(const QString &legacyFile, const QString &legacyFolder = QString());

    struct Settled {
        QStringList leftovers;                    // in the download folder: handed out, not fetched
        QList<std::pair<QString, QString>> stuck; // removal refused (name, why): not fetched
        QStringList removed;
    };
    // Settles every open record of this server. factsOf: what the source
    // tells of a name now (nullopt: it is gone); remove: removes a name at
    // the source, returning why it could not (empty: removed). Without
    // removal (remove empty) the records are only dropped. Raises when the
    // ledger cannot be read or written.
    // With `only`, just the records of those names are settled.
    Settled settle(const std::function<std::optional<Facts>(const QString &)> &factsOf,
                   const std::function<QString(const QString &)> &remove, const QStringList *only = nullptr);

    // Records files about to take their names in the download folder, in
    // one synced commit; returns their ids. Raises.
    QList<qint64> recordFetching(const QList<std::pair<QString, Facts>> &files);
    // They have their names and the folder is synced. Raises.
    void markFetched(const QList<qint64> &ids);
    // Whether this server has open records.
    bool hasOpen();
    // Marks every record of the step (whatever its server) whose file lies
    // whole in the download folder as fetched: before anything in the
    // folder is handed out, so that a file the host then takes is known to
    // have arrived (the fetch that placed it may have died before saying
    // so). Raises.
    void confirmArrived();

private:
    struct Entry {
        qint64 id;
        QString name;
        Facts facts;
        bool fetched;
    };
    QList<Entry> entries();
    bool inFolder(const QString &name) const;
    QString data(const Facts &facts, bool fetched) const;

    QString m_ledger;
    QString m_scope;
    QString m_server;
    QString m_folder;
};
