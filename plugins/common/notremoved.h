#pragma once
// The files a fetch took from a server and could not remove there: each by
// its server, name, size and change time, kept in a small file of the fetch
// step. The next fetch leaves such a file while it is unchanged (it was
// delivered already) and tries to remove it again; a changed file is a new
// document and is fetched. The list is written to disk before the removal
// is tried, so a run that dies before or during the removal leaves it known.
#include <QMap>
#include <QString>
#include <QStringList>

class TNotRemovedFiles {
public:
    // What the server tells of a file; -1 where it tells nothing.
    struct Facts {
        qint64 size = -1;
        qint64 mtime = -1; // seconds since the epoch
        bool operator==(const Facts &o) const = default;
    };

    // file: where the list is kept; server: the server and folder the
    // names belong to ("host:port/folder"); entries of other servers in
    // the same file are kept as they are.
    TNotRemovedFiles(QString file, QString server);

    // A missing file is an empty list. False (why) when it cannot be read.
    bool load(QString *why = nullptr);
    // Written whole under a temporary name, synced and renamed; the file
    // goes when no entry is left. False (why) on failure.
    bool save(QString *why = nullptr);

    // Whether name was remembered with these facts (the same file).
    bool unchanged(const QString &name, const Facts &now) const;
    bool contains(const QString &name) const;
    void remember(const QString &name, const Facts &facts);
    void forget(const QString &name);
    // Forgets the names of this server that are not listed (gone there).
    void keepOnly(const QStringList &listed);
    QStringList names() const;

private:
    QString key(const QString &name) const;

    QString m_file;
    QString m_server;
    QMap<QString, Facts> m_entries; // key: server, tab, name
};
