#pragma once
// The streams of the scripts: TStream over a QIODevice, with the file,
// memory and string streams. Errors throw EScriptError of the stream error
// classes (EFOpenError, EFCreateError, EReadError, EWriteError).
#include "platform/script/scriptobject.h"

#include <QByteArray>
#include <QBuffer>
#include <QFile>
#include <memory>

namespace script {

class TStream : public ScriptObject {
public:
    explicit TStream(const ScriptClass *cls) : ScriptObject(cls) {}
    qint64 size() const { return m_dev ? m_dev->size() : 0; }
    void setSize(qint64 n);
    qint64 position() const;
    // Any position at or after 0 (a memory stream's may lie past its end).
    void setPosition(qint64 p);
    qint64 seek(qint64 offset, int origin); // 0 beginning, 1 current, 2 end
    QByteArray read(qint64 count);
    void write(const QByteArray &data);
    QByteArray readAll(); // from the position to the end
    // Up to count bytes of source from its position; the bytes copied.
    qint64 copyFrom(TStream &source, qint64 count);
    QIODevice *device() { return m_dev.get(); }

protected:
    std::unique_ptr<QIODevice> m_dev;
    qint64 m_beyondEnd = -1; // a memory stream's position past its end, or -1
};

class TFileStream : public TStream {
public:
    // mode: fmCreate ($FF00) or fmOpenRead (0) / fmOpenWrite (1) / fmOpenReadWrite (2),
    // optionally or-ed with share flags (accepted, not enforced).
    TFileStream(const QString &fileName, int mode);
    QString fileName() const { return m_fileName; }

private:
    QString m_fileName;
};

class TMemoryStream : public TStream {
public:
    TMemoryStream();
    explicit TMemoryStream(const ScriptClass *cls);
    void loadFromFile(const QString &fileName);
    void saveToFile(const QString &fileName);
    void clear();
    QByteArray &data() { return m_data; }

private:
    QByteArray m_data;
};

class TStringStream : public TMemoryStream {
public:
    explicit TStringStream(const QString &s);
    QString dataString() const;
};

} // namespace script
