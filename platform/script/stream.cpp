/*
 * Gives scripts byte streams over a QIODevice, which is either a file or a byte array in memory.
 * TStream does the moving, reading and writing; the derived classes choose and open the device it
 * works on. Memory streams take a path of their own, because their position may lie past the end:
 * m_beyondEnd then holds it while the device itself waits at its end. Long calls of read, write
 * and copyFrom go in steps with a look at the stop before each, and errors reach the script as
 * EScriptError.
 */
#include "platform/script/stream.h"

#include "platform/script/library.h"
#include "platform/script/pollingtext.h"
#include "platform/script/scripterror.h"
#include "platform/script/stoppoll.h"

#include <limits>

namespace script {

namespace {

// Bytes a stream reads or writes between two looks at the stop (1 MB).
constexpr qint64 kStreamStep = qint64(1) << 20;

[[noreturn]] void outOfMemory() { throw EScriptError(QStringLiteral("Out of memory"), QStringLiteral("EOutOfMemory")); }

// Grows a memory stream's bytes to n, the new ones zero. Memory that
// cannot be had is EOutOfMemory, as for every allocation of a script
// (never a quiet failure of the buffer).
void growBuffer(QBuffer &b, qint64 n)
{
    // Works on the array behind the device, so the device's own position stays where it was. An n
    // below the present size changes nothing; cutting is left to setSize.
    QByteArray &data = b.buffer();
    if (n <= data.size())
        return;
    if (n > std::numeric_limits<qsizetype>::max())
        outOfMemory();
    data.resize(qsizetype(n), '\0');
    if (data.size() != n)
        outOfMemory();
}

} // namespace

qint64 TStream::position() const
{
    if (m_beyondEnd >= 0)
        return m_beyondEnd;
    return m_dev ? m_dev->pos() : 0;
}

void TStream::setSize(qint64 n)
{
    n = std::max<qint64>(n, 0);
    if (auto *f = dynamic_cast<QFile *>(m_dev.get())) {
        if (!f->resize(n))
            throw EScriptError(QStringLiteral("Stream write error"), QStringLiteral("EWriteError"));
    } else if (auto *b = dynamic_cast<QBuffer *>(m_dev.get())) {
        // At most one of the two acts: growBuffer when n is larger than the array, truncate when
        // it is smaller.
        growBuffer(*b, n);
        b->buffer().truncate(qsizetype(n));
    }
    // Pulls the position back inside the new size and settles m_beyondEnd anew. With 10 bytes and
    // position 15, a size of 12 gives position 12, while a size of 20 keeps 15, now an ordinary
    // device position.
    setPosition(std::min(position(), n));
}

void TStream::setPosition(qint64 p)
{
    p = std::max<qint64>(p, 0);
    m_beyondEnd = -1;
    if (!m_dev)
        return;
    // A memory stream keeps a position past its end without filling the
    // gap: the bytes are made (zeros) by the next write, and a read there
    // finds nothing.
    if (auto *b = dynamic_cast<QBuffer *>(m_dev.get()); b && p > b->buffer().size()) {
        m_beyondEnd = p;
        p = b->buffer().size();
    }
    m_dev->seek(p);
}

// An origin other than 1 or 2 counts from the beginning. The result is the position really
// reached: in a 10-byte memory stream seek(-3, 2) gives 7, seek(5, 2) gives 15, and seek(-20, 2)
// stops at 0.
qint64 TStream::seek(qint64 offset, int origin)
{
    qint64 base = 0;
    if (origin == 1)
        base = position();
    else if (origin == 2)
        base = size();
    setPosition(base + offset);
    return position();
}

QByteArray TStream::read(qint64 count)
{
    if (!m_dev || count <= 0 || m_beyondEnd >= 0)
        return QByteArray();
    if (count <= kStreamStep)
        return m_dev->read(count);
    // A long read in steps, each looking at the stop.
    QByteArray out;
    // Reserves no more than the bytes still ahead, so a huge count from a script costs no memory
    // by itself.
    out.reserve(qsizetype(std::min(count, std::max<qint64>(size() - position(), 0))));
    while (out.size() < count) {
        pollStopNow();
        const QByteArray piece = m_dev->read(std::min(kStreamStep, count - out.size()));
        if (piece.isEmpty())
            break;
        out += piece;
    }
    return out;
}

void TStream::write(const QByteArray &data)
{
    if (auto *b = dynamic_cast<QBuffer *>(m_dev.get())) {
        // Taken before m_beyondEnd is reset, which position() reads. Writing 4 bytes at position
        // 15 of a 10-byte stream grows it to 19: bytes 10 to 14 stay zero, the data fills 15 to
        // 18.
        const qint64 at = position();
        growBuffer(*b, at + data.size());
        m_beyondEnd = -1;
        b->seek(at);
    }
    if (!m_dev)
        throw EScriptError(QStringLiteral("Stream write error"), QStringLiteral("EWriteError"));
    for (qsizetype at = 0; at < data.size(); at += kStreamStep) {
        // Only data of more than one step looks at the stop; a stop between steps leaves the
        // earlier ones written.
        if (data.size() > kStreamStep)
            pollStopNow();
        const qsizetype n = qsizetype(std::min<qint64>(kStreamStep, data.size() - at));
        if (m_dev->write(data.constData() + at, n) != n)
            throw EScriptError(QStringLiteral("Stream write error"), QStringLiteral("EWriteError"));
    }
}

QByteArray TStream::readAll() { return m_dev && m_beyondEnd < 0 ? m_dev->readAll() : QByteArray(); }

qint64 TStream::copyFrom(TStream &source, qint64 count)
{
    // In steps, each looking at the run's stop request: a long copy ends
    // at a stop.
    if (&source == this) {
        // Onto itself: what is read is written after it, at once.
        const QByteArray all = read(count);
        // One position serves both sides here, so working in steps would go on reading behind the
        // piece just written. With abcdef, position 0 and count 2, the result is ababef and the
        // position 4.
        write(all);
        return all.size();
    }
    qint64 copied = 0;
    while (copied < count) {
        // Asked here because a chunk is at most one step long, and read and write do not look at
        // the stop for that little.
        pollStopNow();
        const QByteArray chunk = source.read(std::min(kStreamStep, count - copied));
        if (chunk.isEmpty())
            break;
        write(chunk);
        copied += chunk.size();
    }
    return copied;
}

TFileStream::TFileStream(const QString &fileName, int mode)
    : TStream(Library::instance().findClass(QStringLiteral("TFileStream"))),
      m_fileName(fileName)
{
    auto f = std::make_unique<QFile>(fileName);
    const int access = mode & 0x3;
    // Needs all eight high bits set; the access bits then do not matter, and a file that exists is
    // emptied.
    const bool create = (mode & 0xFF00) == 0xFF00;
    bool ok;
    if (create) {
        ok = f->open(QIODevice::ReadWrite | QIODevice::Truncate);
        if (!ok)
            throw EScriptError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f->errorString()),
                               QStringLiteral("EFCreateError"));
    } else {
        QIODevice::OpenMode m = access == 0 ? QIODevice::ReadOnly
            : access == 1                   ? QIODevice::WriteOnly
                                            : QIODevice::ReadWrite;
        // QFile would create a missing file when opened for reading and writing, so its existence
        // is asked first and the open fails instead.
        if (access != 0 && !f->exists())
            ok = false;
        else
            ok = f->open(m | (access == 1 ? QIODevice::ExistingOnly : QIODevice::OpenModeFlag(0)));
        if (!ok)
            throw EScriptError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f->errorString()),
                               QStringLiteral("EFOpenError"));
    }
    m_dev = std::move(f);
}

TMemoryStream::TMemoryStream() : TMemoryStream(Library::instance().findClass(QStringLiteral("TMemoryStream"))) {}

TMemoryStream::TMemoryStream(const ScriptClass *cls) : TStream(cls)
{
    // The device works directly on m_data, so data() and saveToFile see what was written through
    // the stream.
    auto b = std::make_unique<QBuffer>(&m_data);
    b->open(QIODevice::ReadWrite);
    m_dev = std::move(b);
}

void TMemoryStream::loadFromFile(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EScriptError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()),
                           QStringLiteral("EFOpenError"));
    // Reached only once the file is open: a file that cannot be opened leaves the old contents in
    // place.
    clear();
    write(f.readAll());
    setPosition(0);
}

void TMemoryStream::saveToFile(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EScriptError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()),
                           QStringLiteral("EFCreateError"));
    f.write(m_data);
}

void TMemoryStream::clear()
{
    // Goes first, so that neither the device nor m_beyondEnd keeps a position behind the emptied
    // array.
    setPosition(0);
    m_data.clear();
}

TStringStream::TStringStream(const QString &s)
    : TMemoryStream(Library::instance().findClass(QStringLiteral("TStringStream")))
{
    write(toUtf8Polling(s));
    // The write left the position at the end; a script expects to read from the start.
    setPosition(0);
}

// Converts the whole contents, wherever the position is, and does not move it.
QString TStringStream::dataString() const { return fromUtf8Polling(const_cast<TStringStream *>(this)->data()); }

} // namespace script
