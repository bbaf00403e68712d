// No ERP write before the intent that announces it is durable: the import
// runs under strace, which lists every write and sync of the key store (its
// database's log and the run's journal) and every write of the company's
// database's log (a checkpoint only moves what the log holds); at each
// write of the company, nothing the store wrote may be waiting for its sync. A power loss keeps what was synced, in any order:
// an ERP record without its synced intent would be created a second time.
#include "commandlinefixture.h"
#include "testenv.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// A file of count documents of one kind (section, head element, letter of
// their keys and references), each of one row: printed orders, or invoices
// with a payment each.
QByteArray documents(const char *section, const char *document, const char *head, char letter, int count,
                     bool payments = false)
{
    QByteArray out = "<?xml version=\"1.0\"?><kvarnlink><customers><atKunder key=\"K1001\" option=\"noedit\"/>"
                     "</customers><articles><atArtiklar key=\"A100\" option=\"noedit\"/></articles><"
        + QByteArray(section) + '>';
    const QByteArray key = QByteArray("varak-") + char(letter + 32) + '-';
    for (int i = 1; i <= count; ++i)
        out += '<' + QByteArray(document) + "><" + head + " customerkey=\"K1001\" key=\"" + key
            + QByteArray::number(i) + "\"><OOI_HEAD_OUR_REFERENCE_NAME>Varak-" + letter + QByteArray::number(i)
            + "</OOI_HEAD_OUR_REFERENCE_NAME>"
            + (payments ? "" : "<OOI_HEAD_DOCUMENT_PRINTED>1</OOI_HEAD_DOCUMENT_PRINTED>") + "</" + head + "><rows><row artkey=\"A100\"><OOI_ROW_QUANTITY1>" + QByteArray::number(i)
            + "</OOI_ROW_QUANTITY1></row></rows></" + document + '>';
    out += "</" + QByteArray(section) + '>';
    if (payments) {
        out += "<customerpayments>";
        for (int i = 1; i <= count; ++i)
            out += "<p invoiceKey=\"" + key + QByteArray::number(i)
                + "\"><CUSTOMERPAYMENT_DATE>2026-03-20</CUSTOMERPAYMENT_DATE><CUSTOMERPAYMENT_AMOUNT>10,00"
                  "</CUSTOMERPAYMENT_AMOUNT></p>";
        out += "</customerpayments>";
    }
    return out + "</kvarnlink>";
}

class ImportDurable : public CommandLineRun {
protected:
    ImportDurable() : CommandLineRun("importdurable") {}

    static QString strace() { return QStandardPaths::findExecutable(QStringLiteral("strace")); }

    // The ERP writes made while a write of the store waited for its sync
    // (each as "call path" of the store's unsynced file), and how many
    // ERP writes there were.
    QStringList unsyncedWrites(const QByteArray &file, int *erpWrites)
    {
        const QString inbox = work + QStringLiteral("/import/obehandlade/");
        QDir().mkpath(inbox);
        kvltest::writeFile(inbox + QStringLiteral("in.xml"), file);
        const QString c = QFileInfo(company).canonicalFilePath();
        const QString erpLog = c + QStringLiteral("/company.db-wal");
        const QString keys = c + QStringLiteral("/kvarnlink/dokumentnycklar.db");
        const QStringList storeFiles{keys, keys + QStringLiteral("-wal"), keys + QStringLiteral("-journal"),
                                     c + QStringLiteral("/kvarnlink/runs/journal-1")};
        const QString out = kvltest::makeTempDir(QStringLiteral("strace")) + QStringLiteral("/calls");
        QStringList args{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"), QStringLiteral("-o"), out,
                         QStringLiteral("-e"), QStringLiteral("trace=write,pwrite64,fsync,fdatasync")};
        args << kvltest::binDir() + QStringLiteral("/kvarnlink") << QStringLiteral("/workfolder") << work
             << QStringLiteral("/import");
        QProcess p;
        p.setProcessEnvironment(programEnvironment());
        p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
        p.start(strace(), args);
        EXPECT_TRUE(p.waitForFinished(240000));
        EXPECT_EQ(p.exitCode(), 0) << log().constData();

        static const QRegularExpression call(QStringLiteral("^\\d+\\s+([a-z0-9_]+)\\(\\d+<([^>]*)>"));
        QHash<QString, QString> unsynced; // store file: the call that wrote it
        QStringList wrong;
        *erpWrites = 0;
        for (const QByteArray &line : kvltest::readFile(out).split('\n')) {
            const QRegularExpressionMatch m = call.match(QString::fromUtf8(line));
            if (!m.hasMatch())
                continue;
            const QString name = m.captured(1), path = m.captured(2);
            const bool sync = name == QLatin1String("fsync") || name == QLatin1String("fdatasync");
            if (storeFiles.contains(path)) {
                if (sync)
                    unsynced.remove(path);
                else
                    unsynced.insert(path, name);
            } else if (!sync && path == erpLog) {
                ++*erpWrites;
                for (auto it = unsynced.cbegin(); it != unsynced.cend(); ++it)
                    wrong << QStringLiteral("ERP %1 efter %2 %3").arg(name, it.value(), QFileInfo(it.key()).fileName());
            }
        }
        return wrong;
    }
};

TEST_F(ImportDurable, EveryIntentIsSyncedBeforeTheWriteItAnnounces)
{
    if (strace().isEmpty())
        GTEST_SKIP() << "no strace";
    const struct {
        const char *name;
        QByteArray file;
        const char *table;
        int records;
    } cases[] = {
        // Many orders of one file: their intents recorded ahead, one sync each batch.
        {"orders", documents("orders", "order", "atOrder", 'O', 300), "atOrder", 300},
        // Invoices and their payments: an intent each, synced before each write.
        {"invoices", documents("invoices", "invoice", "atFakturor", 'F', 3, true), "atFakturor", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int writes = 0;
        const QStringList wrong = unsyncedWrites(c.file, &writes);
        EXPECT_GT(writes, c.records);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " ERP writes with an unsynced intent, first: "
                                     << wrong.mid(0, 5).join(QStringLiteral("; ")).toStdString();
        EXPECT_EQ(erp(c.table).count(QStringLiteral("Varak-")), c.records);
    }
}

} // namespace
