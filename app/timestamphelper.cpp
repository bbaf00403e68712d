#include "app/timestamphelper.h"

#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "platform/win/convert.h"
#include "platform/win/exception.h"
#include "platform/xml/xmldocument.h"
#include "platform/xml/xmlnode.h"

#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const QString TTimestampHelper::kExportedElement = QStringLiteral("kvarnlink.exported");

namespace {

const QString kRoot = QStringLiteral("vendrixportprefs");
TTimestampListener *g_listener = nullptr;

void writeBytes(const QString &filename, const QByteArray &bytes)
{
    QSaveFile file(filename);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Exception(QStringLiteral("%1: %2").arg(filename, file.errorString()));
}

// The store loaded; raises with the file's name when it cannot be read.
xml::XmlDocument load(const QString &filename)
{
    xml::XmlDocument doc;
    try {
        doc.load(filename);
    } catch (const std::exception &e) {
        throw Exception(QStringLiteral("%1 är skadad: %2").arg(filename, messageOf(e)));
    }
    return doc;
}

// The child elements of parent named name, in order.
QList<xml::XmlNode> elements(const xml::XmlNode &parent, const QString &name)
{
    QList<xml::XmlNode> out;
    for (xml::XmlNode n = parent.firstChild(); n; n = n.nextSibling())
        if (n.isElement() && n.nodeName() == name)
            out.append(n);
    return out;
}

xml::XmlNode exportedOf(const xml::XmlNode &root, const QString &title)
{
    for (const xml::XmlNode &n : elements(root, TTimestampHelper::kExportedElement))
        if (n.attribute(QStringLiteral("name")) == title)
            return n;
    return {};
}

// A stored time in either decimal form: the store holds no thousands
// separators, so a comma and a point can only be the decimal separator, and
// a store written under other formats reads the same.
TDateTime number(const QString &filename, const QString &text)
{
    QString c = text.trimmed();
    c.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = c.toDouble(&ok);
    if (!ok || c.isEmpty())
        throw Exception(QStringLiteral("%1 är skadad: \"%2\" är ingen tidpunkt").arg(filename, text));
    return value;
}

// The form the store's own attributes use, whatever the formats: a point
// and up to 15 significant digits.
QString formatFree(TDateTime value) { return QString::number(value, 'g', 15); }

// The damaged store moved aside under a name no earlier copy has.
void keepAside(const QString &filename)
{
    QString aside = filename + QStringLiteral(".damaged");
    for (int n = 1; QFileInfo::exists(aside); ++n)
        aside = filename + QStringLiteral(".damaged.%1").arg(n);
    if (!QFile::rename(filename, aside))
        throw Exception(QStringLiteral("%1 är skadad och kan inte flyttas undan").arg(filename));
}

// Writers of the store take turns on an flock of "<store>.lock", which the
// system frees when its holder dies. A holder removes the file before it
// lets go, so a lock file found there and free at once was left by a holder
// that died (or by an older kind of lock) and is taken over, with a word in
// the log. The file is opened without following links.
class StoreLock {
public:
    explicit StoreLock(const QString &store) : m_name(store + QStringLiteral(".lock"))
    {
        const QByteArray name = QFile::encodeName(m_name);
        QElapsedTimer waited;
        waited.start();
        bool waitedFor = false;
        for (;;) {
            bool made = true;
            m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (m_fd < 0 && errno == EEXIST) {
                made = false;
                m_fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
                if (m_fd < 0 && errno == ENOENT)
                    continue; // let go of just now
            }
            if (m_fd < 0)
                throw Exception(
                    QStringLiteral("%1 kan inte låsas: %2").arg(store, QString::fromLocal8Bit(std::strerror(errno))));
            while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK && errno != EINTR)
                    fail(store);
                if (waited.elapsed() > 10000) {
                    ::close(m_fd);
                    m_fd = -1;
                    throw Exception(QStringLiteral("%1 används av ett annat program").arg(store));
                }
                waitedFor = true;
                QThread::msleep(20);
            }
            // The holder may have removed the file meanwhile: the lock is
            // then on a file nobody else sees.
            struct stat held {
            }, named{};
            if (::fstat(m_fd, &held) == 0 && ::lstat(name.constData(), &named) == 0 && held.st_ino == named.st_ino
                && held.st_dev == named.st_dev) {
                if (!made && !waitedFor)
                    if (TAppLogger *log = AppLogger())
                        log->LogInfo(QStringLiteral("Tog över låset %1, som ett avslutat program lämnade").arg(m_name));
                return;
            }
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~StoreLock()
    {
        ::unlink(QFile::encodeName(m_name).constData());
        ::close(m_fd);
    }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

private:
    [[noreturn]] void fail(const QString &store)
    {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        throw Exception(
            QStringLiteral("%1 kan inte låsas: %2").arg(store, QString::fromLocal8Bit(std::strerror(error))));
    }
    QString m_name;
    int m_fd = -1;
};

} // namespace

void SetTimestampListener(TTimestampListener *listener) { g_listener = listener; }
TTimestampListener *TimestampListener() { return g_listener; }

void TTimestampHelper::CreateNewFile(const QString &filename)
{
    writeBytes(filename, QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><vendrixportprefs/>\n"));
}

TDateTime TTimestampHelper::GetLastTimeStamp(const QString &filename, const QString &title, TDateTime defValue)
{
    if (!QFileInfo(filename).isFile())
        return defValue;
    const xml::XmlDocument doc = load(filename);
    const xml::XmlNode root = doc.documentElement();
    if (root.isNull())
        return defValue;
    const xml::XmlNode item = root.firstChildElement(title);
    if (item.isNull())
        return defValue;
    // The text, which a hand may have changed; the attribute only when the
    // text cannot be read.
    try {
        return number(filename, item.text());
    } catch (const std::exception &) {
        const QString value = item.attribute(QStringLiteral("value"));
        if (value.isEmpty())
            throw;
        return number(filename, value);
    }
}

TExportedDocuments TTimestampHelper::GetExported(const QString &filename, const QString &title)
{
    TExportedDocuments out;
    if (!QFileInfo(filename).isFile())
        return out;
    const xml::XmlDocument doc = load(filename);
    const xml::XmlNode root = doc.documentElement();
    const xml::XmlNode set = root ? exportedOf(root, title) : xml::XmlNode();
    if (!set)
        return out;
    out.at = number(filename, set.attribute(QStringLiteral("at")));
    for (const xml::XmlNode &d : elements(set, QStringLiteral("doc")))
        out.documents.append(
            {d.attribute(QStringLiteral("key")), number(filename, d.attribute(QStringLiteral("changed")))});
    return out;
}

void TTimestampHelper::SaveTimeStamp(const QString &filename, const QString &title, TDateTime aValue,
                                     const TExportedDocuments &exported)
{
    if (title == kExportedElement)
        throw Exception(QStringLiteral("Namnet %1 är reserverat").arg(title));
    // Two programs sharing the store take turns, so neither loses the other's save.
    StoreLock lock(filename);
    xml::XmlDocument doc;
    if (QFileInfo::exists(filename)) {
        try {
            doc.load(filename);
        } catch (const std::exception &) {
            keepAside(filename);
            doc = xml::XmlDocument();
        }
    }
    if (!QFileInfo::exists(filename)) {
        CreateNewFile(filename);
        doc.load(filename);
    }
    xml::XmlNode root = doc.documentElement();
    if (root.isNull()) {
        root = doc.createElement(kRoot);
        doc.setDocumentElement(root);
    }
    // The time exactly as found: a later one could pass a change made in
    // the same second as the newest one the lookup saw. The element's text
    // keeps the current decimal form, which other readers of the store
    // expect; the attribute "value" holds it in a form free of formats.
    const QString text = win::FloatToStr(aValue);
    xml::XmlNode item = root.firstChildElement(title);
    if (item.isNull()) {
        item = doc.createElement(title);
        item.setText(text);
        root.appendChild(item);
    } else if (item.text() != text) {
        item.setText(text);
    }
    item.setAttribute(QStringLiteral("value"), formatFree(aValue));
    xml::XmlNode set = exportedOf(root, title);
    if (set)
        root.removeChild(set);
    if (!exported.documents.isEmpty()) {
        set = doc.createElement(kExportedElement);
        set.setAttribute(QStringLiteral("name"), title);
        set.setAttribute(QStringLiteral("at"), formatFree(aValue));
        for (const TExportedDocuments::Document &d : exported.documents) {
            xml::XmlNode e = set.addChild(QStringLiteral("doc"));
            e.setAttribute(QStringLiteral("key"), d.key);
            e.setAttribute(QStringLiteral("changed"), formatFree(d.changed));
        }
        root.appendChild(set);
    }
    writeBytes(filename, doc.saveToBytes());
}
