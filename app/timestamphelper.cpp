#include "app/timestamphelper.h"

#include "platform/win/convert.h"
#include "platform/win/exception.h"
#include "platform/xml/xmldocument.h"
#include "platform/xml/xmlnode.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

namespace {

const QString kRoot = QStringLiteral("vendrixportprefs");

void writeBytes(const QString &filename, const QByteArray &bytes)
{
    QSaveFile file(filename);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Exception(QStringLiteral("%1: %2").arg(filename, file.errorString()));
}

} // namespace

void TTimestampHelper::CreateNewFile(const QString &filename)
{
    writeBytes(filename, QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><vendrixportprefs/>\n"));
}

TDateTime TTimestampHelper::GetLastTimeStamp(const QString &filename, const QString &title, TDateTime defValue)
{
    if (!QFileInfo(filename).isFile())
        return defValue;
    try {
        xml::XmlDocument doc;
        doc.load(filename);
        const xml::XmlNode root = doc.documentElement();
        if (root.isNull())
            return defValue;
        const xml::XmlNode item = root.firstChildElement(title);
        if (item.isNull())
            return defValue;
        double value = 0;
        return win::TryStrToFloat(item.text(), value) ? value : defValue;
    } catch (const std::exception &) {
        return defValue;
    }
}

void TTimestampHelper::SaveTimeStamp(const QString &filename, const QString &title, TDateTime aValue)
{
    // Two programs sharing the store take turns, so neither loses the other's save.
    QLockFile lock(filename + QStringLiteral(".lock"));
    if (!lock.tryLock(10000))
        throw Exception(lock.error() == QLockFile::LockFailedError
                            ? QStringLiteral("%1 används av ett annat program").arg(filename)
                            : QStringLiteral("%1 kan inte låsas").arg(filename));
    if (!QFileInfo::exists(filename))
        CreateNewFile(filename);
    xml::XmlDocument doc;
    doc.load(filename);
    xml::XmlNode root = doc.documentElement();
    if (root.isNull()) {
        root = doc.createElement(kRoot);
        doc.setDocumentElement(root);
    }
    const QString text = win::FloatToStr(aValue);
    xml::XmlNode item = root.firstChildElement(title);
    if (item.isNull()) {
        item = doc.createElement(title);
        item.setText(text);
        root.appendChild(item);
    } else if (item.text() != text) {
        item.setText(win::FloatToStr(aValue + 1.5 / 86400.0));
    }
    writeBytes(filename, doc.saveToBytes());
}
