#pragma once
// Parts of a large export document written to a temporary file as they are
// made, so that the document never holds them all at once: the export file
// is then the document with each spooled part inside the (empty) element it
// belongs to. The bytes are those the whole document would have been saved
// as. The temporary file has no name while it is used: a killed run leaves
// nothing behind.
#include "platform/win/exception.h"
#include "platform/xml/xmldocument.h"
#include "platform/xml/xmlnode.h"

#include <QBuffer>
#include <QIODevice>
#include <QList>
#include <QStringList>
#include <QTemporaryFile>

// The spool's temporary file could not be made or written (the temporary
// folder full, gone or not writable). The same failure again in one run
// (the next export of a run against a full folder) is `repeated`: it is
// said once, and the later exports it stops only in the log.
class ESpoolFailed : public Exception {
public:
    ESpoolFailed(const QString &message, bool repeated) : Exception(message), m_repeated(repeated) {}
    bool repeated() const { return m_repeated; }

private:
    bool m_repeated;
};

class TProgressSink;
// Reports a spool failure under the current event: at error level the
// first time, in the log (and for the exit code) when repeated.
void reportSpoolFailure(TProgressSink &progress, const ESpoolFailed &e);

class TExportSpool {
public:
    // Writes node with everything below it, at that nesting level (1: a
    // child of the document element), at the end of the spool. Raises with
    // the system's reason when the spool cannot be written.
    void append(const xml::XmlDocument &document, const xml::XmlNode &node, int level);
    // The same for an element of text children made from its parts
    // (XmlDocument::writeTextElementTo).
    void appendTextElement(const xml::XmlDocument &document, const QByteArray &name,
                           const QList<QByteArray> &childNames, const QStringList &texts, int level);
    qint64 size() const { return m_size; }

    // The spooled bytes [from, to) inside element, which is empty in the document.
    struct Part {
        xml::XmlNode element;
        qint64 from = 0, to = 0;
    };
    // Writes document to out with every part in its place. False when out
    // refused bytes (its errorString says why); raises when the spool
    // cannot be read.
    bool writeTo(QIODevice &out, xml::XmlDocument &document, const QList<Part> &parts);

private:
    [[noreturn]] void fail(const char *what) const;
    void open();
    void appended();
    // Moves what the buffer holds to the end of the file.
    void spill();
    QTemporaryFile m_file;
    qint64 m_size = 0;     // bytes spooled, buffered ones included
    qint64 m_fileSize = 0; // bytes in the file
    // Appended parts are gathered here and written in large pieces: one
    // write per part would cost a system call (and a seek) per row.
    QByteArray m_pending;
    QBuffer m_buffer;
};
