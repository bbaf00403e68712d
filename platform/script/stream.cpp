#include "platform/script/stream.h"

#include "platform/script/library.h"
#include "platform/script/scripterror.h"

namespace script {

void TStream::setSize(qint64 n)
{
    if (auto *f = dynamic_cast<QFile *>(m_dev.get())) {
        if (!f->resize(n))
            throw EScriptError(QStringLiteral("Stream write error"), QStringLiteral("EWriteError"));
    } else if (auto *b = dynamic_cast<QBuffer *>(m_dev.get())) {
        b->buffer().resize(qsizetype(n));
    }
    if (position() > n)
        setPosition(n);
}

void TStream::setPosition(qint64 p)
{
    if (m_dev)
        m_dev->seek(std::max<qint64>(p, 0));
}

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
    if (!m_dev || count <= 0)
        return QByteArray();
    return m_dev->read(count);
}

void TStream::write(const QByteArray &data)
{
    if (!m_dev || m_dev->write(data) != data.size())
        throw EScriptError(QStringLiteral("Stream write error"), QStringLiteral("EWriteError"));
}

QByteArray TStream::readAll() { return m_dev ? m_dev->readAll() : QByteArray(); }

TFileStream::TFileStream(const QString &fileName, int mode)
    : TStream(Library::instance().findClass(QStringLiteral("TFileStream"))),
      m_fileName(fileName)
{
    auto f = std::make_unique<QFile>(fileName);
    const int access = mode & 0x3;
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
    setPosition(0);
    m_data.clear();
}

TStringStream::TStringStream(const QString &s)
    : TMemoryStream(Library::instance().findClass(QStringLiteral("TStringStream")))
{
    write(s.toUtf8());
    setPosition(0);
}

} // namespace script
