/*
 * Gathers serialized pieces of a document in memory, moves them to a nameless temporary file once
 * a megabyte has collected, and later streams them back into the saved document. The append calls
 * run in the order open, write to the buffer, count, spill if full. A caller learns a part's range
 * by reading size() before and after its appends, and hands those ranges to writeTo. Trouble with
 * the spool raises, while trouble with the output device returns false.
 */
#include "export/exportspool.h"

#include "app/progresssink.h"
#include "app/runstatus.h"
#include "foundation/reportlevel.h"
#include "platform/win/exception.h"
#include "platform/win/systemerror.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

void TExportSpool::fail(const char *what) const
{
    // The system's reason (the file's own text can be a bare "unknown"),
    // and the folder: the file has no name, the folder (TMPDIR) is what the
    // operator can free or change.
    const int error = errno;
    const QString text = QStringLiteral("Kunde inte %1 den temporära filen i %2 (TMPDIR): %3")
                             .arg(QString::fromUtf8(what), QDir::tempPath(),
                                  error != 0 ? win::systemErrorText(error) : m_file.errorString());
    // Keyed on the whole message, so another folder, another action or another system reason
    // counts as new.
    static QSet<QString> said;
    const bool repeated = said.contains(text);
    said.insert(text);
    throw ESpoolFailed(text, repeated);
}

void reportSpoolFailure(TProgressSink &progress, const ESpoolFailed &e)
{
    if (!e.repeated()) {
        progress.reportError(e.message(), level::Error);
        return;
    }
    progress.reportError(e.message() + QStringLiteral(" (som ovan)"), level::Info);
    RunStatus::markErrorsReported();
}

namespace {
constexpr qsizetype kSpill = 1 << 20;
}

void TExportSpool::open()
{
    if (!m_file.isOpen()) {
        m_file.setFileTemplate(QDir::tempPath() + QStringLiteral("/kvl-export-XXXXXX.spool"));
        if (!m_file.open())
            fail("skapa");
        // Open without a name: nothing is left when the run is killed.
        QFile::remove(m_file.fileName());
        // The room above the threshold lets the append that crosses it usually fit without
        // reallocating.
        m_pending.reserve(kSpill + (1 << 16));
        m_buffer.setBuffer(&m_pending);
        m_buffer.open(QIODevice::WriteOnly);
    }
}

void TExportSpool::append(const xml::XmlDocument &document, const xml::XmlNode &node, int level)
{
    open();
    // Cleared so that fail() can't report a reason left over from some earlier call.
    errno = 0;
    if (!document.writeNodeTo(m_buffer, node, level))
        fail("skriva");
    appended();
}

void TExportSpool::appendTextElement(const xml::XmlDocument &document, const QByteArray &name,
                                     const QList<QByteArray> &childNames, const QStringList &texts, int level)
{
    open();
    errno = 0;
    if (!document.writeTextElementTo(m_buffer, name, childNames, texts, level))
        fail("skriva");
    appended();
}

void TExportSpool::appended()
{
    m_size = m_fileSize + m_pending.size();
    if (m_pending.size() >= kSpill)
        spill();
}

void TExportSpool::spill()
{
    if (m_pending.isEmpty())
        return;
    errno = 0;
    // The seek is needed because writeTo leaves the file position wherever its last read ended. On
    // failure m_fileSize and the buffer stay as they were.
    if (!m_file.seek(m_fileSize) || m_file.write(m_pending) != m_pending.size())
        fail("skriva");
    m_fileSize += m_pending.size();
    m_pending.resize(0);
    // The buffer keeps its own write position, which must go back along with the emptied array.
    m_buffer.seek(0);
}

bool TExportSpool::writeTo(QIODevice &out, xml::XmlDocument &document, const QList<Part> &parts)
{
    // Each part's element gets a mark of its own, which the spooled bytes
    // replace, line and all.
    struct Mark {
        QByteArray text;
        qint64 from, to;
        qsizetype at = -1;
    };
    std::vector<Mark> marks;
    for (const Part &p : parts) {
        if (p.to <= p.from)
            continue;
        // Numbered by marks made, so empty parts use no number. The closing "/>" in the search
        // text keeps mark 1 from matching mark 10.
        const QString name = QStringLiteral("kvl-spool-mark-%1").arg(marks.size());
        xml::XmlNode element = p.element;
        element.appendChild(document.createElement(name));
        marks.push_back({"<" + name.toUtf8() + "/>\n", p.from, p.to});
    }
    const QByteArray bytes = document.saveToBytes();
    // Taken out before any return below, so the caller's document is as it was. The mark was
    // appended last, hence lastChild.
    for (const Part &p : parts)
        if (p.to > p.from) {
            xml::XmlNode element = p.element;
            element.removeChild(element.lastChild());
        }
    for (Mark &m : marks) {
        m.at = bytes.indexOf(m.text);
        if (m.at < 0)
            return false;
    }
    // Parts may come in any order, but the output is copied front to back.
    std::sort(marks.begin(), marks.end(), [](const Mark &a, const Mark &b) { return a.at < b.at; });
    // The ranges are read from the file, so a tail still in the buffer must get there first.
    if (!marks.empty())
        spill();
    errno = 0;
    if (!marks.empty() && !m_file.flush())
        fail("skriva");
    qsizetype done = 0;
    QByteArray chunk;
    for (const Mark &m : marks) {
        // The spooled bytes bring their own indentation, so the mark's tabs are dropped. With two
        // tabs and mark 0 at 102, copying stops at 100 and resumes at 122, after the 20 bytes of
        // mark and newline.
        qsizetype lineStart = m.at;
        while (lineStart > 0 && bytes.at(lineStart - 1) == '\t')
            --lineStart;
        if (out.write(bytes.constData() + done, lineStart - done) != lineStart - done)
            return false;
        if (!m_file.seek(m.from))
            fail("läsa");
        for (qint64 left = m.to - m.from; left > 0;) {
            chunk = m_file.read(std::min<qint64>(left, 1 << 20));
            // A short read just loops again; nothing read while bytes are still due means the
            // range can't be filled.
            if (chunk.isEmpty())
                fail("läsa");
            if (out.write(chunk) != chunk.size())
                return false;
            left -= chunk.size();
        }
        done = m.at + m.text.size();
    }
    return out.write(bytes.constData() + done, bytes.size() - done) == bytes.size() - done;
}
