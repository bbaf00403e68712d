/*
 * Turns one XML file into a result file with the step's stylesheet, either in this process or by
 * running an outside program, and offers the panel on which the step's settings are edited. The
 * panel and the transforms meet only in the settings record: edits go in through store, and each
 * run reads its values afresh through field. Transformfile checks the stylesheet, picks the method
 * and turns its outcome into true or false. Both methods leave the reason of a failure in error,
 * which Transformfile words for the host. The compiled stylesheet is kept between runs; the
 * outside program's messages are gathered through the display functions, which are attached only
 * for the length of a run.
 */
#include "plugins/plugin_transform_xstyle/visualplugin.h"

#include "foundation/exceptiontext.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"
#include "platform/win/safefile.h"
#include "platform/win/systemerror.h"
#include "platform/xml/xmldocument.h"
#include "platform/xml/xsltransform.h"
#include "plugins/common/c_display.h"
#include "plugins/common/c_stdin_stdout_process.h"
#include "plugins/common/paneltext.h"
#include "plugins/plugin_transform_xstyle/plgxfromxsldm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>

namespace plugin_transform_xstyle {

namespace {

const QString kPrefix = QStringLiteral("[plugin_transform_xstyle]::");
// These names must match the fields that TPLGxfromxslDM adds to its record, since field and store
// look them up by name.
const QString kStylesheet = QStringLiteral("PLUGIN_STYLESHEET");
const QString kMethod = QStringLiteral("PLUGIN_XSL_METHOD");
const QString kMsxsl = QStringLiteral("PLUGIN_XSL_PATH_TO_MSXSL");
const QString kCommand = QStringLiteral("PLUGIN_XSL_COMMAND");
const QString kTimeout = QStringLiteral("PLUGIN_XSL_TIMEOUT");
const QString kMemoryLimit = QStringLiteral("PLUGIN_XSL_MEMORY_LIMIT");
// What is kept of the outside processor's output for the log.
constexpr qsizetype kKeptOutput = 64 * 1024;
const QString kDownloadPage = QStringLiteral("https://www.microsoft.com/en-us/download/details.aspx?id=21714");

// Text in the ANSI code page with CR LF; text it cannot hold as UTF-8 with
// a byte-order mark, so nothing is replaced.
QByteArray plainTextBytes(QString text)
{
    // Existing CR LF pairs are folded to LF first, or the next step would make CR CR LF of them:
    // "a\r\nb\n" becomes "a\nb\n" and then "a\r\nb\r\n". A CR standing alone is left as it is.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    if (win::isAnsiRepresentable(text))
        return win::toAnsi(text);
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

// The result whole under its name, or a failure that names the file and
// the system's cause (a full disk among them): every write, the sync and
// the close are checked before the file takes the name.
// The time the outside processor's result file is dated back to before the
// run (seconds since the epoch); a write dates it now.
constexpr time_t kUnwritten = 1;

// Whether the outside processor wrote its result: a regular file there,
// with content or written to (dated after kUnwritten).
bool written(const QString &file)
{
    // The time is compared in nanoseconds: an empty file still dated 1000000000 (second 1) was not
    // written, while an empty one with another time was. A file with content counts whatever its
    // date.
    const win::FileState st = win::fileState(file);
    return st.regular && (st.size > 0 || st.mtimeNs != qint64(kUnwritten) * 1000000000);
}

// Raises the reason as an exception, so that the generator's catch puts it into error like its
// other failures.
void writeWhole(const QString &file, const QByteArray &bytes)
{
    QString why;
    if (!win::replaceFileContents(file, bytes, &why))
        throw Exception(why);
}

} // namespace

// Builds the panel without values; SettingsChanged fills it from the record. The base class takes
// ownership of the settings object, and the widgets belong to their Qt parents.
TVisualPlugin::TVisualPlugin() : TVisualStepPlugin(ModuleTitle(), std::make_unique<TPLGxfromxslDM>())
{
    setWindowTitle(QStringLiteral("Inställningar för plugin"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(NewHeading(QStringLiteral("Plugin - Transform - ZNX - Import"), this));

    layout->addWidget(new QLabel(QStringLiteral("Använd tranformationsfil:"), this));
    auto *row = new QHBoxLayout();
    StylesheetEdit = new QLineEdit(this);
    auto *browse = new QPushButton(QStringLiteral("Bl&äddra"), this);
    row->addWidget(StylesheetEdit, 1);
    row->addWidget(browse);
    layout->addLayout(row);
    auto *plain = new QCheckBox(QStringLiteral("text/plain"), this);
    plain->setVisible(false);

    auto *methodBox = new QGroupBox(QStringLiteral("Operationsläge"), this);
    auto *methodLayout = new QVBoxLayout(methodBox);
    Method = new QButtonGroup(this);
    auto *builtIn = new QRadioButton(QStringLiteral("Inbyggd XSLT"), methodBox);
    auto *outside = new QRadioButton(QStringLiteral("MSXSL"), methodBox);
    // The button ids are the stored values of PLUGIN_XSL_METHOD, and Transformfile tests for the
    // same 0 and 1; changing an id here changes what saved settings mean.
    Method->addButton(builtIn, 0);
    Method->addButton(outside, 1);
    methodLayout->addWidget(builtIn);
    methodLayout->addWidget(outside);
    layout->addWidget(methodBox);

    auto *msxslBox = new QGroupBox(QStringLiteral("MSXSL"), this);
    auto *msxslLayout = new QVBoxLayout(msxslBox);
    msxslLayout->addWidget(new QLabel(QStringLiteral("Sökväg till MSXSL"), msxslBox));
    auto *row2 = new QHBoxLayout();
    MsxslEdit = new QLineEdit(msxslBox);
    auto *browse2 = new QPushButton(QStringLiteral("Bläddra ..."), msxslBox);
    row2->addWidget(MsxslEdit, 1);
    row2->addWidget(browse2);
    msxslLayout->addLayout(row2);
    msxslLayout->addWidget(new QLabel(QStringLiteral("Cmd."), msxslBox));
    CommandEdit = new QLineEdit(msxslBox);
    msxslLayout->addWidget(CommandEdit);
    auto *download = new QPushButton(QStringLiteral("Ladda ned?"), msxslBox);
    DownloadAddress = new QLineEdit(msxslBox);
    DownloadAddress->setReadOnly(true);
    msxslLayout->addWidget(download);
    msxslLayout->addWidget(DownloadAddress);
    layout->addWidget(msxslBox);
    layout->addStretch(1);

    // textEdited and idClicked come from the user's actions only, not from setText or setChecked,
    // so filling the panel does not write the values back.
    connect(StylesheetEdit, &QLineEdit::textEdited, this, [this](const QString &t) { store(kStylesheet, t); });
    connect(MsxslEdit, &QLineEdit::textEdited, this, [this](const QString &t) { store(kMsxsl, t); });
    connect(CommandEdit, &QLineEdit::textEdited, this, [this](const QString &t) { store(kCommand, t); });
    connect(Method, &QButtonGroup::idClicked, this, [this](int id) { store(kMethod, QString::number(id)); });
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QString(), StylesheetEdit->text());
        if (!file.isEmpty()) {
            // The file goes into the record first and the panel is then filled from it. Setting
            // the edit's text alone would store nothing, because setText sends no textEdited.
            store(kStylesheet, file);
            SettingsChanged();
        }
    });
    connect(browse2, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QString(), MsxslEdit->text());
        if (!file.isEmpty()) {
            store(kMsxsl, file);
            SettingsChanged();
        }
    });
    connect(download, &QPushButton::clicked, this, [this] { Button4Click(); });
}

// The display functions may have been given the address of xslprocessresult, which dies with this
// object, so they are detached first.
TVisualPlugin::~TVisualPlugin() { initialize_display(nullptr); }

QString TVisualPlugin::field(const QString &name) const { return Settings().FieldText(name); }

// Puts one panel value into the settings record. It does nothing while the panel is being filled
// or when there is no record to hold the value, and it leaves the record in its edit state without
// posting it.
void TVisualPlugin::store(const QString &name, const QString &value)
{
    TClientDataSet &cds = Settings().CDSSettings;
    if (m_refreshing || !cds.Active() || cds.IsEmpty())
        return;
    // Edit is called only from the browse state; a record already being edited or inserted takes
    // further values as it is.
    if (cds.State() == dsBrowse)
        cds.Edit();
    TField *f = cds.FieldByName(name);
    // Panel values arrive as text, so the method's id is turned back into a number for its integer
    // field.
    if (f->DataType() == ftInteger)
        f->SetAsInteger(value.toInt());
    else
        f->SetAsString(value);
}

// Fills the panel from the record; m_refreshing makes store ignore changes meanwhile.
void TVisualPlugin::SettingsChanged()
{
    m_refreshing = true;
    StylesheetEdit->setText(field(kStylesheet));
    MsxslEdit->setText(field(kMsxsl));
    CommandEdit->setText(field(kCommand));
    // An empty field reads as 0 and selects the built-in method, the same default that
    // Transformfile uses. For a number without a button the selection is left alone.
    const int method = field(kMethod).toInt();
    if (QAbstractButton *b = Method->button(method))
        b->setChecked(true);
    m_refreshing = false;
}

void TVisualPlugin::Button4Click()
{
    // No browser is started from here; the address is shown to be copied.
    DownloadAddress->setText(kDownloadPage);
}

// An exception leaving a noexcept method would end the program, so both catches turn it into a
// message in error, one log line and false. A method's own failure is raised again inside the try
// to take this same way out.
bool TVisualPlugin::Transformfile(const QString &SourceFile, const QString &DestFile, const aStringArray *) noexcept
{
    try {
        // A message left from an earlier run would otherwise be appended to this run's failure
        // when a method gives no reason of its own.
        error.clear();
        WriteLog(kPrefix + QStringLiteral("xform::Transformerar fil [") + SourceFile + QLatin1Char(']'));
        const QString stylesheet = field(kStylesheet);
        if (stylesheet.isEmpty() || !QFileInfo(stylesheet).isFile())
            throw Exception(QStringLiteral("Filen finns inte: ") + stylesheet);
        WriteLog(kPrefix + QStringLiteral("xform::Använder Stylesheet: [") + stylesheet + QLatin1Char(']'));
        const QString methodText = field(kMethod).trimmed();
        // An empty setting means 0, the built-in method; "1" runs the outside processor, and "2"
        // is refused with a message rather than replaced by a default.
        const int method = methodText.isEmpty() ? 0 : methodText.toInt();
        bool ok = false;
        if (method == 0)
            ok = GenerateContentBuiltIn(SourceFile, stylesheet, DestFile);
        else if (method == 1)
            ok = GenerateContentByMSXSL(SourceFile, stylesheet, DestFile);
        else
            throw Exception(
                QStringLiteral("Okänt operationsläge (PLUGIN_XSL_METHOD): %1; 0 eller 1 kan väljas").arg(method));
        if (!ok)
            throw Exception(QStringLiteral("Kunde inte behandla fil")
                            + (error.isEmpty() ? QString() : QStringLiteral(": ") + error));
        return true;
    } catch (const std::exception &e) {
        error = messageOf(e);
    } catch (...) {
        error = QStringLiteral("Okänt fel");
    }
    WriteLog(kPrefix + QStringLiteral("xform::Ett fel uppstod under transformationen:") + error);
    return false;
}

// Runs the transform in this process. The result is complete in memory before writeWhole is
// called, so a failed load or transform leaves the destination's contents as they were. Exceptions
// not derived from std::exception pass on to Transformfile.
bool TVisualPlugin::GenerateContentBuiltIn(const QString &aXMLFile, const QString &aStylesheet,
                                           const QString &resultfile)
{
    try {
        xml::XslTransform &xsl = stylesheetFor(aStylesheet);
        // Set on every run, because the kept stylesheet may carry the limits of an earlier run
        // while the step's settings have changed since.
        xsl.setLimits({timeoutMs(), memoryLimitBytes()});
        xml::XmlDocument source;
        // Must be set before load: text nodes of nothing but white space are then kept and reach
        // the stylesheet.
        source.setPreserveWhiteSpace(true);
        source.load(aXMLFile);
        QDir().mkpath(QFileInfo(resultfile).absolutePath());
        // Text and HTML results are written as text, with CR LF and the ANSI code page where it
        // can hold them. Other results stay XML documents and are saved by the document itself,
        // without those conversions.
        const xml::XslOutputMethod method = xsl.outputMethod();
        if (method == xml::XslOutputMethod::Text || method == xml::XslOutputMethod::Html) {
            writeWhole(resultfile, plainTextBytes(xsl.transformToString(source)));
        } else {
            const xml::XmlDocument result = xsl.transformToDocument(source);
            writeWhole(resultfile, result.saveToBytes());
        }
        return true;
    } catch (const std::exception &e) {
        error = messageOf(e);
        WriteLog(kPrefix + QStringLiteral("xform::Ett fel uppstod under transformationen:") + error);
        return false;
    }
}

// An empty, unreadable, zero or negative setting gives ProcessorTimeoutMs; 45 gives 45000.
int TVisualPlugin::timeoutMs() const
{
    const int seconds = field(kTimeout).trimmed().toInt();
    return seconds > 0 ? seconds * 1000 : ProcessorTimeoutMs;
}

// Computed in 64 bits, since 2048 MB is already 2147483648 bytes, one more than a 32-bit int
// holds. Empty, zero or negative settings give 1024 MB, which is 1073741824 bytes.
qint64 TVisualPlugin::memoryLimitBytes() const
{
    const qint64 mb = field(kMemoryLimit).trimmed().toLongLong();
    return (mb > 0 ? mb : DefaultMemoryLimitMB) * 1024 * 1024;
}

// Loads the stylesheet again when its absolute path, change time or size differs from the kept
// one. The reference is owned by this object and holds only until a later call loads another.
xml::XslTransform &TVisualPlugin::stylesheetFor(const QString &file)
{
    const QFileInfo info(file);
    const QString path = info.absoluteFilePath();
    if (!m_xsl || path != m_xslFile || info.lastModified() != m_xslTime || info.size() != m_xslSize) {
        // The old stylesheet goes before the new one is loaded, and the path, time and size are
        // noted only after a successful load. If load raises, m_xsl stays empty and the next call
        // tries again instead of using a stale stylesheet.
        m_xsl.reset();
        auto xsl = std::make_unique<xml::XslTransform>();
        xsl->load(path);
        m_xsl = std::move(xsl);
        m_xslFile = path;
        m_xslTime = info.lastModified();
        m_xslSize = info.size();
    }
    return *m_xsl;
}

// The default template " $source $stylesheet -o $outfile " gives four arguments; the blanks at its
// ends and any doubled blanks add none.
QStringList TVisualPlugin::ExpandCommand(const QString &templ, const QString &source, const QString &stylesheet,
                                         const QString &outfile)
{
    QStringList parts;
    QString current;
    bool inQuotes = false;
    // Tells an argument that is present but empty from no argument: "" in the template yields an
    // empty part, while a run of blanks yields nothing.
    bool have = false;
    for (const QChar c : templ) {
        // The quote itself is dropped and only switches whether blanks split, so a" "b becomes the
        // single part a b. A quote that is not closed takes the rest of the template into its
        // part.
        if (c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
            have = true;
        } else if (!inQuotes && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (have)
                parts << current;
            current.clear();
            have = false;
        } else {
            current += c;
            have = true;
        }
    }
    if (have)
        parts << current;
    for (QString &p : parts) {
        p.replace(QStringLiteral("$source"), source);
        p.replace(QStringLiteral("$stylesheet"), stylesheet);
        p.replace(QStringLiteral("$outfile"), outfile);
    }
    return parts;
}

// Succeeds only when the run ended in time, nothing was gathered in xslprocessresult and, if the
// template names $outfile, the result was written. Otherwise error says why.
bool TVisualPlugin::GenerateContentByMSXSL(const QString &aXMLFile, const QString &aStylesheet,
                                           const QString &resultfile)
{
    bool result = false;
    try {
        // Substituted after the split: a path never becomes two arguments.
        const QStringList args = ExpandCommand(field(kCommand), aXMLFile, aStylesheet, resultfile);
        QString processor = field(kMsxsl);
        // The setting may name the program or its folder. In a folder msxsl is tried before msxml;
        // if neither is there, the message below names the msxml path.
        if (!processor.isEmpty() && QFileInfo(processor).isDir()) {
            const QString folder = processor.endsWith(QLatin1Char('/')) ? processor : processor + QLatin1Char('/');
            processor = folder + QStringLiteral("msxsl");
            if (!QFileInfo(processor).isFile())
                processor = folder + QStringLiteral("msxml");
        }
        if (processor.isEmpty() || !QFileInfo(processor).isFile())
            throw Exception(QStringLiteral("Hittade inte MSXSL [%1]").arg(processor));
        // Checked before the start, so that the message names the absent file instead of leaving
        // it to the processor's own words.
        if (!QFileInfo(aXMLFile).isFile())
            throw Exception(QStringLiteral("Hittade inte SourceFile [%1]").arg(aXMLFile));
        if (!QFileInfo(aStylesheet).isFile())
            throw Exception(QStringLiteral("Hittade inte Stylesheet [%1]").arg(aStylesheet));

        // A result the processor is to write must be there after it: the
        // file (the host's new, empty one) is dated back first, so that an
        // empty file the processor never wrote is told from a result that
        // is empty indeed (written, and so dated now).
        const bool writesResult = field(kCommand).contains(QStringLiteral("$outfile"));
        if (writesResult && win::fileState(resultfile).regular) {
            // The first entry leaves the access time alone, the second sets the change time to
            // second 1. A result file that does not exist yet needs no dating, as creating it
            // dates it now.
            const struct timespec times[2] = {{0, UTIME_OMIT}, {kUnwritten, 0}};
            if (::utimensat(AT_FDCWD, QFile::encodeName(resultfile).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
                throw Exception(
                    QStringLiteral("Kunde inte förbereda %1: %2").arg(resultfile, win::systemErrorText(errno)));
        }

        xslprocessresult.clear();
        // From here display adds its lines to xslprocessresult, where the runner's errors and the
        // signal message below collect.
        initialize_display(&xslprocessresult);
        // What the processor prints is kept for the log up to a bound; the
        // rest is only counted. Anything it prints fails the transform; the
        // destination holds what the processor itself wrote there.
        QByteArray printed;
        // Like printed, declared before the runner, whose callback refers to both, so they outlive
        // it.
        qint64 printedTotal = 0;
        c_stdin_stdout_process runner(QStringLiteral("stdin_stdout_process"));
        runner.m_exe_name = processor;
        runner.m_exe_arguments = args;
        runner.m_window_style = t_window_style::wsHide;
        runner.m_do_call_process_messages = true;
        // The same memory bound as the built-in method.
        runner.m_memory_limit = memoryLimitBytes();
        // Of 70000 bytes printed, the first 65536 are kept and all 70000 counted; the log then
        // says that 4464 more followed.
        runner.m_on_data = [&](const char *data, int count) {
            if (printed.size() < kKeptOutput)
                printed.append(data, std::min<qsizetype>(count, kKeptOutput - printed.size()));
            printedTotal += count;
        };
        runner.m_on_error = [](c_stdin_stdout_process &p) { display(QStringLiteral("error ") + p.m_error_text); };
        if (!runner.f_create_stdin_stdout_pipes())
            throw Exception(QStringLiteral("Kunde inte skapa pipe"));
        runner.f_create_process();
        // The processor reads nothing from us.
        runner.close_input();
        // A run that took too long is reported only after do_stop_process; raising at once would
        // skip stopping the processor.
        const bool ended = runner.f_wait_and_read(timeoutMs());
        runner.read_string();
        runner.do_stop_process();
        if (!ended)
            throw Exception(
                QStringLiteral("MSXSL avslutades inte inom %1 sekunder och stoppades").arg(timeoutMs() / 1000));
        // A processor that crashed (or ran out of its memory) has not
        // succeeded, even when it said nothing.
        if (runner.m_end_signal != 0)
            display(QStringLiteral("error MSXSL avbröts av signal %1 (minnesgränsen är %2 MB)")
                        .arg(runner.m_end_signal)
                        .arg(memoryLimitBytes() / (1024 * 1024)));
        if (!printed.isEmpty()) {
            QString said = QString::fromUtf8(printed);
            if (printedTotal > printed.size())
                said += QStringLiteral("\r\n… (%1 byte till)").arg(printedTotal - printed.size());
            // Put in front, so that the processor's own words come before the error lines gathered
            // during the run. The word "received" also keeps the text from being empty after
            // trimming, so output of nothing but blanks still counts as a failure.
            xslprocessresult.prepend(QStringLiteral("received ") + said);
        }
        const QString text = xslprocessresult.join(QStringLiteral("\r\n")).trimmed();
        if (!text.isEmpty()) {
            // error carries only this short sentence to the host; the full text goes to the log.
            error = QStringLiteral("Ett fel uppstod när MSXSL kördes");
            WriteLog(kPrefix + QStringLiteral("xform::error") + QStringLiteral("\r\n") + text);
        } else if (writesResult && !written(resultfile)) {
            error = QStringLiteral("MSXSL skrev inget resultat till %1").arg(resultfile);
            WriteLog(kPrefix + QStringLiteral("xform::error") + QStringLiteral("\r\n") + error);
        } else {
            WriteLog(kPrefix + QStringLiteral("xform::Klar!"));
            result = true;
        }
    } catch (const std::exception &e) {
        error = messageOf(e);
        WriteLog(kPrefix + QStringLiteral("xform:: Ett fel uppstod:") + error);
        result = false;
    }
    // Reached after success and after a caught failure alike, so that later display calls no
    // longer add to this run's list.
    initialize_display(nullptr);
    return result;
}

} // namespace plugin_transform_xstyle
