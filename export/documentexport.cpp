// The document exports: orders, offers, invoices, purchase orders and
// supplier invoices into one file for the selection or one file per
// document, with the registers they refer to, then marked in the ERP.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progresssink.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "foundation/exceptiontext.h"
#include "export/exportfiles.h"
#include "export/exportjournal.h"
#include "export/exportspool.h"
#include "export/incrementalexports.h"
#include "export/filenamekind.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/field.h"
#include "platform/win/exception.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <sys/stat.h>
#include <vector>

struct TDocumentKind {
    enum class Includes { Sales, Purchase, SupplierInvoice };
    TClientDataSet *(*settings)(TMainDM &);
    const char *modeField;
    const char *partnerSwitch;           // Boolean
    const char *articleSwitch = nullptr; // Boolean; null: none
    const char *companySwitch = nullptr; // Boolean or integer 1; null: none
    TAdkDataSet *(*head)(TMainDM &);
    // The head dataset may be closed when the run starts: it is opened first.
    bool opensHead = false;
    bool trimNumber = false;
    bool progressSteps = false;
    // Per document, followed by the number; null: the document is an event
    // of its own instead ("Behandlar leverantörsfaktura[number]").
    const char *reportText = nullptr;
    const char *notFound; // followed by the number
    void (TDMExport::*builder)(xml::XmlDocument &, xml::XmlNode);
    xml::XmlNode TDMExport::*section;
    Includes includes;
    QString (*fileName)(TDMExport &, int rowIndex);
    // One file for the selection: its name is trimmed, and an empty one
    // fails with this text. Null: the name is taken as it is.
    const char *emptyFileName = nullptr;
    void (TDMExport::*marking)(TClientDataSet &, int) = nullptr; // null: none
    bool invoiceReports = false;
    // What the builder reads besides the mapped fields of its head and row
    // tables (ADK indexes); the file name's own fields come from nameKind.
    const char *headTable;
    const char *rowTable;
    std::vector<int> headFields{};
    std::vector<int> rowFields{};
    const TFileNameKind &(*nameKind)();
    const char *lookupKind; // its change-time lookup and journal kind
};

namespace {

const TDocumentKind kOrders{
    .settings = [](TMainDM &m) { return m.CDSExportOrderPrefs; },
    .modeField = "ORDER_FILE_MANAGEMENT_TYPE",
    .partnerSwitch = "ORDER_INCLUDES_CUSTOMERS",
    .articleSwitch = "ORDER_INCLUDES_ARTICLES",
    .companySwitch = "INCLUDES_FTG_INFO",
    .head = [](TMainDM &m) { return m.AdkOrder; },
    .trimNumber = true,
    .progressSteps = true,
    .reportText = "Exporterar order ",
    .notFound = "Kunde inte hitta order",
    .builder = &TDMExport::createOrderNodes,
    .section = &TDMExport::NodeOrders,
    .includes = TDocumentKind::Includes::Sales,
    .fileName = [](TDMExport &e, int i) { return e.generateOrderFilename(i); },
    .marking = &TDMExport::onPrintOrder,
    .headTable = "atOrder",
    .rowTable = "atOrderRader",
    .headFields = {0, 14, 52, 53, 54, 55, 56, 57, 58, 99},
    .rowFields = {0, 9, 16, 19},
    .nameKind = &TFileNameKind::Order,
    .lookupKind = "orders",
};

const TDocumentKind kOffers{
    .settings = [](TMainDM &m) { return m.CDSExportOfferPrefs; },
    .modeField = "FILE_MANAGEMENT_TYPE",
    .partnerSwitch = "INCLUDES_CUSTOMERS",
    .articleSwitch = "INCLUDES_ARTICLES",
    .companySwitch = "INCLUDES_FTG_INFO",
    .head = [](TMainDM &m) { return m.AdkOffert; },
    .trimNumber = true,
    .progressSteps = true,
    .reportText = "Exporterar offert ",
    .notFound = "Kunde inte hitta offert",
    .builder = &TDMExport::createOfferNodes,
    .section = &TDMExport::NodeOffers,
    .includes = TDocumentKind::Includes::Sales,
    .fileName = [](TDMExport &e, int i) { return e.generateOfferFilename(i); },
    .marking = &TDMExport::onPrintOffer,
    .headTable = "atOffert",
    .rowTable = "atOffertRader",
    .headFields = {0, 14},
    .rowFields = {0, 19},
    .nameKind = &TFileNameKind::Offer,
    .lookupKind = "offers",
};

const TDocumentKind kInvoices{
    .settings = [](TMainDM &m) { return m.CDSExportInvoicesPrefs; },
    .modeField = "INVOICE_FILE_MANAGEMENT_TYPE",
    .partnerSwitch = "INVOICE_INCLUDES_CUSTOMERS",
    .articleSwitch = "INVOICE_INCLUDES_ARTICLES",
    .companySwitch = "INCLUDES_FTG_INFO",
    .head = [](TMainDM &m) { return m.ADKFakturor; },
    .trimNumber = true,
    .reportText = "Exporterar faktura ",
    .notFound = "Kunde inte hitta faktura: ",
    .builder = &TDMExport::createInvoiceNodes,
    .section = &TDMExport::NodeInvoices,
    .includes = TDocumentKind::Includes::Sales,
    .fileName = [](TDMExport &e, int) { return e.generateInvoiceFilename(); },
    .marking = &TDMExport::onSaveInvoice,
    .invoiceReports = true,
    .headTable = "atFakturor",
    .rowTable = "atFakturaRader",
    .headFields = {14, 52, 53, 54, 55, 56, 57, 58, 99},
    .rowFields = {0, 9, 16, 19},
    .nameKind = &TFileNameKind::Invoice,
    .lookupKind = "invoices",
};

const TDocumentKind kBest{
    .settings = [](TMainDM &m) { return m.CDSExportBestPrefs; },
    .modeField = "BEST_FILE_MANAGEMENT_TYPE",
    .partnerSwitch = "BEST_INCLUDES_CUSTOMERS",
    .articleSwitch = "BEST_INCLUDES_ARTICLES",
    .companySwitch = "BEST_INCLUDES_FTG_INFO",
    .head = [](TMainDM &m) { return m.ADKBest; },
    .opensHead = true,
    .progressSteps = true,
    .reportText = "Exporterar beställning ",
    .notFound = "Kunde inte hitta beställning ",
    .builder = &TDMExport::createBestNodes,
    .section = &TDMExport::NodeBest,
    .includes = TDocumentKind::Includes::Purchase,
    .fileName = [](TDMExport &e, int i) { return e.generateBestFilename(i); },
    .emptyFileName = "Filnamnet för beställning är tomt, kontrollera inställningarna",
    .marking = &TDMExport::onPrintBest,
    .headTable = "atBestallningar",
    .rowTable = "atBestallningrader",
    .headFields = {1},
    .rowFields = {0, 19},
    .nameKind = &TFileNameKind::Best,
    .lookupKind = "best",
};

const TDocumentKind kSupplierInvoices{
    .settings = [](TMainDM &m) { return m.CDSExportSupplierInvoicePrefs; },
    .modeField = "SUPINV_FILE_MANAGEMENT_TYPE",
    .partnerSwitch = "SUPINV_INCLUDES_SUPPLIERS",
    .head = [](TMainDM &m) { return m.ADKLevFakturor; },
    .notFound = "Kunde inte hitta leverantörsfaktura ",
    .builder = &TDMExport::createSupplierInvoiceNodes,
    .section = &TDMExport::NodeSupplierInvoices,
    .includes = TDocumentKind::Includes::SupplierInvoice,
    .fileName = [](TDMExport &e, int) { return e.generateSupplierInvoiceFilename(); },
    .headTable = "atLevFakturor",
    .rowTable = "atLevFakturaRader",
    .headFields = {1},
    .nameKind = &TFileNameKind::SupplierInvoice,
    .lookupKind = "supplierinvoices",
};

// The fields a document's builder reads: the mapped fields of the table,
// the builder's own and those of the file name.
std::vector<int> readFields(const TMainDM &main, const char *table, std::vector<int> fields, const TFileNameKind *names)
{
    for (const TConstantsTable::Row &row : main.constRows(QString::fromLatin1(table)))
        fields.push_back(row.constValue);
    if (names)
        for (const TFileNameKind::Placeholder &p : names->placeholders)
            if (p.adkIndex >= 0)
                fields.push_back(p.adkIndex);
    return fields;
}

// The head and rows of the documents read with the fields the builder
// reads only, while it lives; at its end the datasets hold whole records.
class TDocumentReading {
public:
    TDocumentReading(const TMainDM &main, const TDocumentKind &kind, TAdkDataSet &head)
        : m_head(head, readFields(main, kind.headTable, kind.headFields, &kind.nameKind()))
    {
        if (TAdkDataSet *rows = head.ChildTable())
            m_rows.emplace(*rows, readFields(main, kind.rowTable, kind.rowFields, nullptr));
    }
    void end()
    {
        m_head.end();
        if (m_rows)
            m_rows->end();
    }
    // For a marking, which finds each document again itself.
    void discard()
    {
        m_head.discard();
        if (m_rows)
            m_rows->discard();
    }

private:
    TAdkDataSet::PartialReadScope m_head;
    std::optional<TAdkDataSet::PartialReadScope> m_rows;
};

// Files written one per document are made durable together, this many at a
// time: their contents synced, their intents recorded in one transaction,
// then given their names, and their documents marked.
constexpr std::size_t kMarkBatch = 1000;

// One file for the whole selection without the whole selection in memory:
// each document, once built, is spooled as the lines it has in its section
// and dropped from the document (TExportSpool).
class TDocumentSpool {
public:
    // Moves what the section holds into the spool.
    void take(xml::XmlDocument &document, xml::XmlNode section)
    {
        // The section is a child of the root: its children stand at depth 2.
        for (xml::XmlNode child = section.firstChild(); child; child = child.nextSibling())
            m_spool.append(document, child, 2);
        while (section.firstChild())
            section.removeChild(section.firstChild());
    }

    // The document with the spooled text in the (now empty) section.
    bool writeTo(QIODevice &out, xml::XmlDocument &document, xml::XmlNode section)
    {
        return m_spool.writeTo(out, document, {{section, 0, m_spool.size()}});
    }

private:
    TExportSpool m_spool;
};

// Files that nothing is left to finish for, written on a thread of their
// own in the order given while the run builds the next documents: what a
// file costs the system (a new inode, its bytes, its name) is paid beside
// the reading rather than after it. While files are queued only the
// writer's thread touches its TExportFiles; after a failure it writes no
// further file.
class TWriteBehind {
public:
    struct Written {
        QString wanted, written;
        std::exception_ptr error;
        // The file's bytes, for the next file to fill: a buffer freed on
        // the writer's thread would cost both threads an allocation.
        QByteArray buffer;
    };

    ~TWriteBehind()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // The writer's files; only while nothing is queued.
    TExportFiles &files() { return m_files; }
    // After a failure: what is still queued is never written.
    void abandon()
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.clear();
        m_next = 0;
    }
    // Whether as many files are queued as may be: the oldest is to be taken first.
    bool full()
    {
        const std::lock_guard lock(m_mutex);
        return m_jobs.size() >= kDepth;
    }
    // Queues the file; a wanted name that is a folder is refused with the
    // template's field named.
    void push(const QString &wanted, QByteArray bytes, const char *templateField)
    {
        std::unique_lock lock(m_mutex);
        m_jobs.push_back({wanted, std::move(bytes), templateField, {}, false});
        if (!m_thread.joinable())
            m_thread = std::thread([this] { work(); });
        // A writer at work goes on to this file by itself.
        const bool wake = m_writerIdle && m_jobs.size() - m_next >= kBurst;
        lock.unlock();
        if (wake)
            m_changed.notify_all();
    }
    // The oldest queued file once it is written (or failed): waits for it
    // when wait, else nothing while it is not.
    std::optional<Written> take(bool wait)
    {
        std::unique_lock lock(m_mutex);
        if (wait && !m_jobs.empty() && !m_jobs.front().finished) {
            ++m_waiting;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_jobs.empty() || m_jobs.front().finished; });
            --m_waiting;
        }
        if (m_jobs.empty() || !m_jobs.front().finished)
            return std::nullopt;
        Written done = std::move(m_jobs.front().done);
        m_jobs.pop_front();
        --m_next;
        return done;
    }

private:
    static constexpr std::size_t kDepth = 32;
    // The writer is woken for this many files at a time (or when they are
    // waited for): a wake-up for each file would cost more than it writes.
    static constexpr std::size_t kBurst = 16;
    struct Job {
        QString wanted;
        QByteArray bytes;
        const char *templateField;
        Written done;
        bool finished;
    };

    void work()
    {
        std::unique_lock lock(m_mutex);
        // Once woken it writes what is queued before it waits again.
        for (bool writing = false;;) {
            writing = writing && !m_failed && m_next < m_jobs.size();
            if (!writing) {
                m_writerIdle = true;
                m_changed.wait(lock, [this] {
                    return m_stop
                        || (!m_failed && m_next < m_jobs.size() && (m_jobs.size() - m_next >= kBurst || m_waiting > 0));
                });
                m_writerIdle = false;
            }
            if (m_stop)
                return;
            writing = true;
            const QString wanted = m_jobs[m_next].wanted;
            QByteArray bytes = std::move(m_jobs[m_next].bytes);
            const char *const field = m_jobs[m_next].templateField;
            lock.unlock();
            Written done{wanted, {}, {}, {}};
            try {
                done.written = m_files.write(
                    wanted, [&bytes](QIODevice &file) { return file.write(bytes) == bytes.size(); }, false,
                    [&] { throw Exception(TDMExport::folderNameText(field, wanted)); });
            } catch (...) {
                done.error = std::current_exception();
            }
            done.buffer = std::move(bytes);
            lock.lock();
            m_failed = done.error != nullptr;
            m_jobs[m_next].done = std::move(done);
            m_jobs[m_next].finished = true;
            ++m_next;
            m_changed.notify_all();
        }
    }

    TExportFiles m_files;
    std::mutex m_mutex;
    std::condition_variable m_changed; // a job queued, written or taken
    std::deque<Job> m_jobs;            // in order; the finished ones first
    std::size_t m_next = 0;            // the first not yet written
    int m_waiting = 0;                 // takers waiting for a file
    bool m_writerIdle = false;         // the writer waits for files
    bool m_stop = false;
    bool m_failed = false;
    std::thread m_thread;
};

// What a run reports while files of its earlier documents are still being
// written waits, in order, for the line that names each file: the lines
// come as they would with every file written before the next document.
class TLinesInOrder : public TProgressSink {
public:
    explicit TLinesInOrder(TProgressSink &out) : m_out(out) {}

    // The place of the next queued file's line.
    void fileQueued() { m_lines.push_back({{}, true}); }
    // The line of the oldest queued file, with the lines after it up to the
    // next file still being written.
    void fileWritten(const std::function<void()> &line)
    {
        for (Line &l : m_lines)
            if (l.file) {
                l.file = false;
                l.say = line;
                break;
            }
        m_replaying = true;
        const auto done = qScopeGuard([this] { m_replaying = false; });
        while (!m_lines.empty() && !m_lines.front().file) {
            const Line l = std::move(m_lines.front());
            m_lines.pop_front();
            if (l.errorLine)
                --m_errorsWaiting;
            l.say();
        }
    }
    // Says what waits, but for the lines of files never written.
    void sayWaiting()
    {
        m_replaying = true;
        const auto done = qScopeGuard([this] { m_replaying = false; });
        while (!m_lines.empty()) {
            const Line l = std::move(m_lines.front());
            m_lines.pop_front();
            m_errorsWaiting -= l.errorLine ? 1 : 0;
            if (!l.file)
                l.say();
        }
    }
    // A file failed: what was said after it is of documents the run does
    // not get to.
    void dropWaiting()
    {
        m_lines.clear();
        m_errorsWaiting = 0;
    }

    void addEventItem(const QString &msg, bool nested) override
    {
        say([=, this] { m_out.addEventItem(msg, nested); });
    }
    void CloseNestedEventItem() override
    {
        say([this] { m_out.CloseNestedEventItem(); });
    }
    void nextEvent(const QString &title, int imageIndex) override
    {
        say([=, this] { m_out.nextEvent(title, imageIndex); });
    }
    void setEventCount(int count) override
    {
        say([=, this] { m_out.setEventCount(count); });
    }
    void reportError(const QString &msg, int errcode) override
    {
        say([=, this] { m_out.reportError(msg, errcode); }, errcode == level::Error);
    }
    void reportFilename(const QString &msg, int errcode, const QString &filename) override
    {
        say([=, this] { m_out.reportFilename(msg, errcode, filename); }, errcode == level::Error);
    }
    void StepIt() override
    {
        say([this] { m_out.StepIt(); });
    }
    int errorCount() const override { return m_out.errorCount() + m_errorsWaiting; }
    bool logsReports() const override { return m_out.logsReports(); }

private:
    struct Line {
        std::function<void()> say;
        bool file = false; // the place of a file's line, not yet known
        bool errorLine = false;
    };
    void say(std::function<void()> line, bool errorLine = false)
    {
        if (m_lines.empty() || m_replaying) {
            line();
            return;
        }
        m_errorsWaiting += errorLine ? 1 : 0;
        m_lines.push_back({std::move(line), false, errorLine});
    }
    TProgressSink &m_out;
    std::deque<Line> m_lines;
    int m_errorsWaiting = 0;
    bool m_replaying = false;
};

} // namespace

void TDMExport::ExportOrders(TClientDataSet &selection) { exportDocuments(kOrders, selection); }
void TDMExport::ExportOffers(TClientDataSet &selection) { exportDocuments(kOffers, selection); }
void TDMExport::ExportInvoices(TClientDataSet &selection) { exportDocuments(kInvoices, selection); }
void TDMExport::ExportBest(TClientDataSet &selection) { exportDocuments(kBest, selection); }
void TDMExport::ExportSupplierInvoices(TClientDataSet &selection) { exportDocuments(kSupplierInvoices, selection); }

void TDMExport::includeRegisters(const TDocumentKind &kind, bool announce)
{
    TClientDataSet *settings = kind.settings(*Main());
    // A switch is on at 1 (a Boolean field's true reads as 1); an integer
    // switch of any other value is off, as its check box shows it.
    auto say = [this, announce](const char *text) {
        if (announce)
            Progress()->reportError(QString::fromUtf8(text), level::Info);
    };
    auto company = [&] {
        if (settingInt(settings, kind.companySwitch, Missing::Default{}) == 1) {
            say("FTG-Info");
            createCompanyDataNodes(NodeFTGInfo, QStringLiteral("atInstallningar"), *Main()->AdkPrm, false);
        }
    };
    auto articles = [&] {
        if (settingInt(settings, kind.articleSwitch, Missing::Default{}) != 1)
            return;
        const bool packages =
            settingBool(Main()->CDSExportArticlesPrefs, "INCLUDE_PACKAGE_ARTICLES", Missing::Default{});
        if (packages)
            addPackageComponents(*CDSArtikelUrval);
        say("Hämtar artiklar");
        createRegisterNodes(NodeArticles, *CDSArtikelUrval, QStringLiteral("atArtiklar"), *Main()->ADKArtiklar, true);
        if (packages)
            createPackageArticleNodes(NodeParcelArticles, *CDSArtikelUrval, QStringLiteral("atPaketArtiklar"),
                                      *Main()->AdkPaketArtiklar, true);
    };
    auto suppliers = [&](bool progress) {
        if (settingInt(settings, kind.partnerSwitch, Missing::Default{}) == 1)
            createRegisterNodes(NodeSuppliers, *CDSLeverantorUrval, QStringLiteral("atLeverantorer"),
                                *Main()->ADKLeverantorer, progress);
    };
    switch (kind.includes) {
    case TDocumentKind::Includes::Sales:
        if (settingInt(settings, kind.partnerSwitch, Missing::Default{}) == 1) {
            say("Hämtar kunder");
            createRegisterNodes(NodeCustomers, *CDSKundUrval, QStringLiteral("atKunder"), *Main()->AdkKunder, false);
        }
        articles();
        company();
        break;
    case TDocumentKind::Includes::Purchase:
        company();
        suppliers(false);
        articles();
        break;
    case TDocumentKind::Includes::SupplierInvoice: suppliers(true); break;
    }
}

QString TDMExport::saveExportFile(const QString &fileName, TExportFiles *batch,
                                  const std::function<bool(QIODevice &)> &content)
{
    TExportFiles once;
    const QString written =
        (batch ? *batch : once)
            .write(
                fileName, content ? content : [this](QIODevice &file) { return XMLDocument1.Document().writeTo(file); },
                batch == nullptr);
    reportExportFile(fileName, written);
    return written;
}

void TDMExport::reportExportFile(const QString &wanted, const QString &written)
{
    if (written != wanted)
        Progress()->reportError(
            QStringLiteral("Filen %1 finns redan och ersätts inte; skriver %2").arg(wanted, written), level::Info);
    Progress()->reportFilename(QStringLiteral("Skriver fil : [") + written + QLatin1Char(']'), level::Info, written);
}

// One run of a document export over the selection: what its steps share.
class TDMExport::TDocumentRun {
public:
    TDocumentRun(TDMExport &ex, const TDocumentKind &kind, TClientDataSet &selection, int mode,
                 const QString &lookupKind, const QHash<QString, bool> &pending, TExportJournal &journal)
        : m_ex(ex),
          m_kind(kind),
          m_selection(selection),
          m_mode(mode),
          m_head(*kind.head(*ex.Main())),
          m_lookupKind(lookupKind),
          m_pending(pending),
          m_journal(journal),
          m_document(ex.XMLDocument1.Document()),
          m_section(ex.*kind.section),
          m_marking(kind.marking && ex.marksOnExport(kind.marking)),
          m_start(ex.m_continuesFromStart)
    {}

    void run();

private:
    TProgressSink &progress() const { return *m_ex.Progress(); }
    void emptyCollectors();
    // One row of the selection: its document built, and in file mode 1 written.
    void exportRow();
    // The file of the run (mode 0) or of the current document (mode 1),
    // for those documents (what the run has to finish for them).
    void writeFile(bool announce, QList<TExportJournal::Entry> documents);
    // What the run will have to finish for the document of that key once
    // its file is in place; nothing when there is nothing.
    std::optional<TExportJournal::Entry> intentFor(const QString &key) const;
    // The files prepared so far: durable, their intents recorded, given
    // their names, their documents marked and listed.
    void flush();
    // Marks the documents whose files took their names and lists them in
    // the timestamp store; the journal keeps what is not done.
    void markWritten();
    // The partial reading ended, and the last document whole in its datasets.
    void endReading();
    // The current document's file queued to be written behind the run.
    void writeBehind(const QString &name);
    // The files written behind so far reported; with oldest, the oldest
    // queued one waited for first, with all every one. Raises the first
    // that failed.
    enum class Waiting { None, Oldest, All };
    void collectWritten(Waiting waiting);

    TDMExport &m_ex;
    const TDocumentKind &m_kind;
    TClientDataSet &m_selection;
    const int m_mode;
    TAdkDataSet &m_head;
    const QString &m_lookupKind;
    const QHash<QString, bool> &m_pending;
    TExportJournal &m_journal;
    xml::XmlDocument &m_document;
    xml::XmlNode m_section;
    std::optional<TDocumentSpool> m_spool;
    const bool m_marking;
    const bool m_start;
    // The files are written without waiting on each, made durable together,
    // and only then given their names and their documents marked.
    TExportFiles m_files;
    struct Prepared {
        TExportFiles::Prepared file;
        QList<TExportJournal::Entry> documents;
    };
    std::vector<Prepared> m_prepared;
    // A file per document with nothing to finish for it: written behind the
    // run, its line in order with the others.
    std::optional<TWriteBehind> m_behind;
    std::optional<TLinesInOrder> m_lines;
    QString m_behindFolder; // the folder the writer has open
    qsizetype m_lastSize = 0;
    // The buffers of files written, for the next files; none larger than
    // this is kept.
    static constexpr qsizetype kReusedBuffer = 1 << 20;
    std::vector<QByteArray> m_buffers;
    // The documents are read with the fields the builder needs; a marking
    // and the end of the run see whole records.
    std::optional<TDocumentReading> m_reading;
    QString m_discarded; // the last document whose partly read rows were dropped
    // The documents whose files took their names and that the run is not
    // done with: each is in the journal until it is marked and, for an
    // incremental export, listed in the store.
    QList<TExportJournal::Entry> m_written;
    int m_rowIndex = -1;
};

void TDMExport::TDocumentRun::emptyCollectors()
{
    if (m_kind.includes != TDocumentKind::Includes::Sales)
        m_ex.CDSLeverantorUrval->EmptyDataSet();
    else
        m_ex.CDSKundUrval->EmptyDataSet();
    if (m_kind.includes != TDocumentKind::Includes::SupplierInvoice)
        m_ex.CDSArtikelUrval->EmptyDataSet();
}

std::optional<TExportJournal::Entry> TDMExport::TDocumentRun::intentFor(const QString &key) const
{
    TExportJournal::Entry e;
    e.kind = m_lookupKind;
    e.key = key;
    e.mark = m_marking;
    e.start = m_start;
    m_ex.m_incremental->returnedFrom(m_lookupKind, key, e.store, e.storeAt, e.changed);
    if (!e.mark && !e.start && e.store.isEmpty())
        return std::nullopt; // nothing to finish for it
    return e;
}

void TDMExport::TDocumentRun::writeFile(bool announce, QList<TExportJournal::Entry> documents)
{
    if (announce)
        progress().reportError(QStringLiteral("Skapar filnamn"), level::Info);
    QString name = m_kind.fileName(m_ex, m_rowIndex);
    if (m_kind.emptyFileName && m_mode == 0) {
        name = name.trimmed();
        if (name.isEmpty())
            throw Exception(QString::fromUtf8(m_kind.emptyFileName));
    }
    const std::function<bool(QIODevice &)> content = m_mode == 1
        ? std::function<bool(QIODevice &)>([this](QIODevice &file) { return m_document.writeTo(file); })
        : [this](QIODevice &file) { return m_spool->writeTo(file, m_document, m_section); };
    // Nothing to finish for its documents: it takes its name at once (one
    // file for the selection durable before the run ends).
    if (documents.isEmpty() && m_lines) {
        writeBehind(name);
        return;
    }
    // In the order of the documents: the files written behind first.
    collectWritten(Waiting::All);
    if (m_ex.m_foldersRefusedOnWrite) {
        struct stat st {};
        if (::stat(QFile::encodeName(name).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            throw Exception(folderNameText(m_ex.m_nameTemplateField, name));
    }
    if (documents.isEmpty()) {
        m_ex.reportExportFile(name, m_files.write(name, content, m_mode == 0));
        return;
    }
    m_prepared.push_back({m_files.prepare(name, content, false), documents});
    if (m_mode == 0 || m_prepared.size() >= kMarkBatch)
        flush();
}

void TDMExport::TDocumentRun::writeBehind(const QString &name)
{
    QByteArray bytes;
    if (!m_buffers.empty()) {
        bytes = std::move(m_buffers.back());
        m_buffers.pop_back();
        bytes.resize(0);
    }
    bytes.reserve(m_lastSize + m_lastSize / 4);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!m_document.writeTo(buffer)) {
        // Written here, to fail as it does.
        collectWritten(Waiting::All);
        const char *const field = m_ex.m_nameTemplateField;
        m_ex.reportExportFile(name,
                              m_files.write(
                                  name, [this](QIODevice &file) { return m_document.writeTo(file); }, false,
                                  [&] { throw Exception(folderNameText(field, name)); }));
        return;
    }
    // The writer takes a new folder only while it is idle: its leftovers
    // are removed (and said) from here.
    if (const QString folder = QFileInfo(name).absolutePath(); folder != m_behindFolder) {
        collectWritten(Waiting::All);
        m_behind->files().open(name);
        m_behindFolder = folder;
    }
    m_lastSize = bytes.size();
    collectWritten(m_behind->full() ? Waiting::Oldest : Waiting::None);
    m_lines->fileQueued();
    m_behind->push(name, std::move(bytes), m_ex.m_nameTemplateField);
}

void TDMExport::TDocumentRun::collectWritten(Waiting waiting)
{
    if (!m_behind)
        return;
    for (bool wait = waiting != Waiting::None;; wait = waiting == Waiting::All) {
        std::optional<TWriteBehind::Written> w = m_behind->take(wait);
        if (!w)
            break;
        if (w->buffer.capacity() <= kReusedBuffer)
            m_buffers.push_back(std::move(w->buffer));
        if (w->error) {
            // The run stops at this file, as if each were written in turn.
            m_lines->dropWaiting();
            m_behind->abandon();
            std::rethrow_exception(w->error);
        }
        m_lines->fileWritten(
            [this, wanted = w->wanted, written = w->written] { m_ex.reportExportFile(wanted, written); });
    }
}

void TDMExport::TDocumentRun::flush()
{
    collectWritten(Waiting::All);
    std::vector<Prepared> batch;
    batch.swap(m_prepared);
    if (batch.empty()) {
        m_files.sync();
        if (m_behind)
            m_behind->files().sync();
        return;
    }
    // Their contents durable first: an intent names a file whose content
    // outlasts a crash.
    m_files.syncPrepared();
    // Recorded in one transaction; the entries are moved there and back, a
    // file of the whole selection holds one for each of its documents.
    QList<TExportJournal::Entry> intents;
    for (Prepared &p : batch)
        for (TExportJournal::Entry &e : p.documents) {
            e.file = p.file.name;
            e.temp = p.file.temp;
            e.size = p.file.size;
            e.hash = p.file.hash;
            intents.append(std::move(e));
        }
    m_journal.record(intents);
    qsizetype at = 0;
    for (Prepared &p : batch) {
        for (TExportJournal::Entry &e : p.documents)
            e = std::move(intents[at++]);
        // Named by an intent now: only its settle removes it.
        p.file.keep();
    }
    intents = {};
    for (Prepared &p : batch) {
        const QString written = m_files.place(p.file, false, [&](const TExportFiles::Prepared &renamed) {
            for (TExportJournal::Entry &e : p.documents)
                e.file = renamed.name;
            m_journal.update(p.documents);
        });
        m_ex.reportExportFile(p.file.wanted, written);
        for (TExportJournal::Entry &e : p.documents) {
            e.placed = true;
            m_written.append(std::move(e));
        }
        p.documents = {};
    }
    markWritten();
}

void TDMExport::TDocumentRun::markWritten()
{
    // No document is marked before its file is durable under its name.
    m_files.sync();
    if (m_written.isEmpty())
        return;
    // Recorded as placed, once their names are durable: the next run knows
    // their files placed even when a receiver has taken them since.
    m_journal.update(m_written);
    QSet<QString> refused;
    auto id = [](const TExportJournal::Entry &e) { return e.kind + QLatin1Char('\n') + e.key; };
    if (m_marking) {
        if (m_reading) {
            m_reading->discard();
            m_reading.reset();
        }
        for (TExportJournal::Entry &e : m_written) {
            const TMarkOutcome outcome = m_ex.markDocument(m_lookupKind, e.key);
            if (outcome.state == TMarkOutcome::Refused) {
                refused.insert(id(e));
                m_ex.m_settleTried.insert(id(e));
                continue;
            }
            e.marked = true;
            m_ex.m_settleTried.remove(id(e));
            // Changed by someone else since the lookup: the store cannot
            // list it at the marking's change time.
            if (outcome.state == TMarkOutcome::Marked)
                e.after = outcome.before == e.changed ? outcome.after : -1;
        }
        m_discarded = m_kind.trimNumber ? m_written.last().key.trimmed() : m_written.last().key;
    }
    // Listed in the store, the documents are done (a refused marking, or
    // a start value still to be stored, waits in the journal); a store that
    // cannot be written leaves them all for the next run.
    const bool listed = m_ex.listInStore(m_written);
    QList<TExportJournal::Entry> done;
    QList<TExportJournal::Entry> keep;
    for (const TExportJournal::Entry &e : std::as_const(m_written))
        (listed && !e.start && !refused.contains(id(e)) ? done : keep).append(e);
    m_written.clear();
    IntentLedger::Batch batch(m_journal.ledger());
    m_journal.forget(done);
    m_journal.update(keep);
    batch.commit();
}

void TDMExport::TDocumentRun::exportRow()
{
    ++m_rowIndex;
    const QString stored = m_selection.FieldByName(QStringLiteral("doknr"))->AsString();
    const QString nr = m_kind.trimNumber ? stored.trimmed() : stored;
    if (const auto pending = m_pending.constFind(stored.trimmed()); pending != m_pending.constEnd()) {
        if (*pending)
            progress().reportError(QStringLiteral("%1 är redan exporterad; exporteras inte igen").arg(nr), level::Info);
        else
            progress().reportError(
                QStringLiteral("%1 är redan exporterad och väntar på sin markering; exporteras inte igen").arg(nr),
                level::Warning);
        return;
    }
    if (m_kind.invoiceReports)
        progress().reportError(QStringLiteral("Hämtar fakturor"), level::Info);
    if (m_kind.reportText)
        progress().reportError(QString::fromUtf8(m_kind.reportText) + nr, level::Info);
    else
        progress().addEventItem(QStringLiteral("Behandlar leverantörsfaktura[") + nr + QLatin1Char(']'), false);
    if (m_kind.progressSteps)
        progress().StepIt();
    // Only the document being written is kept locally: a large
    // selection must not pile up every record it read.
    m_head.EmptyDataSet();
    if (!m_reading)
        m_reading.emplace(*m_ex.Main(), m_kind, m_head);
    if (!m_head.AdkNavFind(nr, true, true))
        throw Exception(QString::fromUtf8(m_kind.notFound) + nr);
    if (m_mode == 1) {
        // The skeleton of the last document's file, emptied, serves the next.
        if (!m_ex.emptyDefaultNodes(m_document)) {
            xml::XmlNode root = m_document.documentElement();
            while (root && root.firstChild())
                root.removeChild(root.firstChild());
            m_ex.createDefaultNodes(m_document);
        }
        emptyCollectors();
    }
    (m_ex.*m_kind.builder)(m_document, m_ex.*m_kind.section);
    if (m_mode == 0)
        m_spool->take(m_document, m_section);
    if (m_mode == 1) {
        m_ex.includeRegisters(m_kind, m_kind.invoiceReports);
        QList<TExportJournal::Entry> documents;
        if (std::optional<TExportJournal::Entry> e = intentFor(stored))
            documents.append(*e);
        writeFile(m_kind.invoiceReports, std::move(documents));
    }
}

void TDMExport::TDocumentRun::endReading()
{
    if (m_reading) {
        m_reading->end();
        m_reading.reset();
    }
    // The last document stays in the datasets, whole, as after any read
    // (a marking with nothing to mark did not find it again).
    if (!m_discarded.isEmpty() && m_head.IsEmpty())
        m_head.AdkNavFind(m_discarded, true, true);
}

void TDMExport::TDocumentRun::run()
{
    TProgressSink *const out = m_ex.Progress();
    if (m_mode == 1) {
        m_behind.emplace();
        m_lines.emplace(*out);
        m_ex.SetProgress(&*m_lines);
        m_ex.m_foldersRefusedOnWrite = true;
    }
    const auto restore = qScopeGuard([&] {
        m_ex.m_foldersRefusedOnWrite = false;
        // Lines still waiting when the run is left by a failure are said;
        // a sink that refuses them now (the run stopped) cannot stop it more.
        try {
            if (m_lines)
                m_lines->sayWaiting();
        } catch (...) {
        }
        m_ex.SetProgress(out);
    });
    emptyCollectors();
    m_selection.First();
    if (m_mode == 0) {
        m_ex.createDefaultNodes(m_document);
        m_section = m_ex.*m_kind.section;
        m_spool.emplace();
    }
    if (m_kind.progressSteps)
        progress().setEventCount(m_selection.RecordCount());
    try {
        for (; !m_selection.Eof(); m_selection.Next())
            exportRow();
        flush();
    } catch (...) {
        // The documents whose files were written are given their names and
        // marked; what cannot be finished now the journal has for the next run.
        try {
            flush();
            markWritten();
        } catch (const ELedgerFailure &e) {
            if (!e.repeated())
                progress().reportError(messageOf(e), level::Error);
        } catch (const std::exception &e) {
            progress().reportError(messageOf(e), level::Error);
        }
        throw;
    }
    endReading();
    if (m_mode == 0) {
        m_ex.includeRegisters(m_kind, false);
        // Every document of the file is recorded before the file takes its
        // name: a run that dies after it leaves them to be marked and listed.
        // Only those with something left to finish are held.
        QList<TExportJournal::Entry> documents;
        const TField *number = m_selection.FieldByName(QStringLiteral("doknr"));
        for (m_selection.First(); !m_selection.Eof(); m_selection.Next()) {
            const QString stored = number->AsString();
            if (!m_pending.contains(stored.trimmed()))
                if (std::optional<TExportJournal::Entry> e = intentFor(stored))
                    documents.append(std::move(*e));
        }
        writeFile(false, std::move(documents));
    }
}

void TDMExport::exportDocuments(const TDocumentKind &kind, TClientDataSet &selection)
{
    TClientDataSet *settings = kind.settings(*Main());
    const int mode = settingInt(settings, kind.modeField, Missing::Default{});
    if (mode != 0 && mode != 1) {
        // The settings pages offer batches of a number of documents; no
        // export writes them, so the run is refused rather than doing nothing.
        Progress()->reportError(
            QStringLiteral("Filläge %1 (\"I batcher om # poster\") stöds inte; inget exporterades").arg(mode),
            level::Error);
        return;
    }
    TAdkDataSet &head = *kind.head(*Main());
    if (kind.opensHead && !head.Active())
        head.MakeOpen();

    // What an earlier run left is finished first; its documents that still
    // wait for their marking went out already and are not written again.
    // A journal that cannot be settled stops the run before it writes.
    if (!settleJournal())
        throw Exception(QStringLiteral("Exporten avbryts: exportens journal kunde inte slutföras"));
    const QString lookupKind = QString::fromLatin1(kind.lookupKind);
    const QHash<QString, bool> pending = journalPending(lookupKind);
    std::unique_ptr<TExportJournal> journal = openJournal();

    // The settings do not change while the run writes its files.
    m_runWorkFolder = Main()->getWorkFolder(0, QStringLiteral("obehandlade"));
    const auto forgetWorkFolder = qScopeGuard([this] { m_runWorkFolder.clear(); });
    TActiveExportDocument active(XMLDocument1);
    TDocumentRun(*this, kind, selection, mode, lookupKind, pending, *journal).run();
}
