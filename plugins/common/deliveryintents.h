#pragma once
// What a send step has delivered to its receiver, kept in the instance's
// intent ledger under the step's scope, one record per file of the send
// folder. A file is written at the receiver under a temporary name and then
// renamed to its final name; each stage is recorded before it is taken:
//
//   writing  the temporary file is being written; no rename has begun;
//   placing  it is whole and about to be renamed (synced before the rename);
//   placed   it has its final name: delivered, whether or not the receiver
//            has taken it since.
//
// A module may record later stages of its own (a trigger). The record
// closes once the host has moved the file to its sent folder.
//
// Before a file is sent, what a run that died left of its send is settled
// from the record and from what the receiver shows under the temporary
// name, never from what it no longer shows under the final one: a send
// that never began its rename, or whose temporary file is still there, is
// sent again (the temporary file removed first); one whose temporary file
// is gone was renamed. A record of another file (other content, or a later
// file in the send folder under the same name) says nothing of this one.
// Where the receiver cannot say whether the temporary file is there, the
// send cannot be told and the file waits for an operator.
#include "platform/ledger/intentledger.h"

#include <QString>
#include <functional>
#include <optional>

class TDeliveryIntents {
public:
    static const QString Writing;
    static const QString Placing;
    static const QString Placed;

    struct Delivery {
        qint64 id = 0;
        QString name;     // the file's name in the send folder (the record's key)
        QString receiver; // where it goes, for messages ("host:port/folder", a folder)
        QString target;   // its final name at the receiver
        QString temp;     // its temporary name there; empty: written under its final name
        QString stage;
        QString hash;
        qint64 size = -1;
        QString identity;            // the file in the send folder when the send began
        IntentLedger::Fields fields; // everything recorded, the module's own fields too
    };

    // ledgerFile: the instance's ledger; scope: the step's; receiver: where
    // the step delivers (kept with each record and named in messages).
    TDeliveryIntents(QString ledgerFile, QString scope, QString receiver);

    // Records that file is about to be written to the receiver under temp
    // (empty: under its final name) to take the name target; an earlier
    // record of its name is closed in the same synced commit. extra: the
    // module's own fields. Raises (nothing may be sent then).
    Delivery begin(const QString &file, const QString &target, const QString &temp,
                   const IntentLedger::Fields &extra = IntentLedger::Fields());
    // Records the next stage of d (synced); extra fields are added. Raises.
    void advance(Delivery &d, const QString &stage, const IntentLedger::Fields &extra = IntentLedger::Fields());
    // The same, not synced on its own: for a stage the receiver's evidence
    // settles when a power cut loses it (placed, when the temporary file
    // it leaves behind is gone). Raises.
    void note(Delivery &d, const QString &stage, const IntentLedger::Fields &extra = IntentLedger::Fields());
    // The send was refused before anything took the final name.
    void drop(const Delivery &d);
    // The host has moved the file to its sent folder.
    void sent(const QString &file);

    // The open record of the file's send (its name, its content and the
    // very file in the send folder); a record of another file under that
    // name is closed. Raises when the ledger cannot be read.
    std::optional<Delivery> find(const QString &file);

    enum class Found { Present, Absent, Unknown };
    struct Settled {
        enum Verdict { NotSent, Sent, CannotTell };
        Verdict verdict = NotSent;
        std::optional<Delivery> open; // the record (Sent: open until sent())
        QString why;                  // CannotTell: why; NotSent: what could not be cleaned up
    };
    // Settles what an earlier send of file left. tempFound: whether the
    // receiver shows the temporary name (why: when it cannot tell);
    // removeTemp: removes it (false and why when it could not). A record
    // without a temporary name (the receiver renames nothing) is decided by
    // direct when given, or cannot be told. Raises when the ledger cannot
    // be read or written.
    Settled settle(const QString &file, const std::function<Found(const QString &temp, QString *why)> &tempFound,
                   const std::function<bool(const QString &temp, QString *why)> &removeTemp,
                   const std::function<Settled(const Delivery &)> &direct = nullptr);

    // The identity of the file at path in the send folder (device, inode,
    // change time, size), or empty when it is no regular file.
    static QString identityOf(const QString &path);

private:
    static Delivery read(const IntentLedger::Intent &i);
    void step(Delivery &d, const QString &stage, const IntentLedger::Fields &extra, bool synced);
    IntentLedger::Fields fieldsOf(const Delivery &d) const;

    QString m_ledger;
    QString m_scope;
    QString m_receiver;
};
