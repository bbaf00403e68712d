/*
 * Stands between the host's plug-in interfaces and a module's own code. The noexcept entry points
 * pass the work to hooks such as Delivered, Sent and StepType or to the settings object, and turn
 * an exception into a stored error, a log line or a fallback value. The host names the settings
 * folder through SetPrefsFolder, which loads the settings and then tells the subclass through
 * SettingsChanged. Log lines go to the file given to setLogFile and are dropped until there is
 * one.
 */
#include "plugins/common/visualpluginbase.h"

#include "foundation/exceptiontext.h"
#include "foundation/logfile.h"
#include "platform/ledger/intentledger.h"

#include <exception>

TVisualPluginBase::TVisualPluginBase(const QString &moduleTitle, std::unique_ptr<TPluginSettingsDM> settings,
                                     QWidget *parent)
    : THYVisualPlugin(parent),
      m_title(moduleTitle),
      m_settings(std::move(settings))
{}

TVisualPluginBase::~TVisualPluginBase() = default;

bool TVisualPluginBase::QueryInterface(const QUuid &iid, void **obj) noexcept
{
    // Each interface is its own base with its own address in the object, so the cast must name the
    // interface asked for before the pointer becomes a void pointer.
    if (obj && iid == Ivdx_plugin::IID) {
        *obj = static_cast<Ivdx_plugin *>(this);
        return true;
    }
    if (obj && iid == Ivdx_notices::IID) {
        *obj = static_cast<Ivdx_notices *>(this);
        return true;
    }
    if (obj && iid == Ivdx_delivery::IID) {
        *obj = static_cast<Ivdx_delivery *>(this);
        return true;
    }
    return THYVisualPlugin::QueryInterface(iid, obj);
}

int TVisualPluginBase::NoticeCount() noexcept { return int(m_notices.size()); }

// With two notices, indexes 0 and 1 are answered; -1 and 2 give level 0 here and an empty text
// from NoticeText.
int TVisualPluginBase::NoticeLevel(int index) noexcept
{
    return index >= 0 && index < int(m_notices.size()) ? m_notices[size_t(index)].level : 0;
}

QString TVisualPluginBase::NoticeText(int index) noexcept
{
    return index >= 0 && index < int(m_notices.size()) ? HYOwnedString(m_notices[size_t(index)].text) : QString();
}

void TVisualPluginBase::setIntentLedger(const QString &file, const QString &scope) noexcept
{
    m_ledgerFile = file;
    m_ledgerScope = scope;
}

// The file given by the host wins. The fallback lies in the settings folder, so it is meaningful
// only after SetPrefsFolder.
QString TVisualPluginBase::LedgerFile() const
{
    if (!m_ledgerFile.isEmpty())
        return m_ledgerFile;
    return IntentLedger::fileIn(m_settings->prefsFolder);
}

QString TVisualPluginBase::LedgerScope() const
{
    return m_ledgerScope.isEmpty() ? QStringLiteral("step") : m_ledgerScope;
}

void TVisualPluginBase::FilesDelivered(const aStringArray &files) noexcept
{
    QStringList paths;
    for (int i = 0; i < files.Count(); ++i)
        paths << files.Items(i);
    // An exception leaving a noexcept method would end the whole process, so a failing hook is
    // reported through getLastError instead.
    try {
        Delivered(paths);
    } catch (...) {
        error = QStringLiteral("Okänt fel efter leveransen");
    }
}

// The answer is -1 when WasSentBefore throws; otherwise the hook's own number is passed on.
int TVisualPluginBase::SentBefore(const QString &file) noexcept
{
    try {
        return WasSentBefore(file);
    } catch (...) {
        return -1;
    }
}

void TVisualPluginBase::FileSent(const QString &file) noexcept
{
    try {
        Sent(file);
    } catch (...) {
        // The send's record stays open; the next send of a file of that name settles it.
        WriteLog(QStringLiteral("Okänt fel när sändningen av %1 skulle noteras").arg(file));
    }
}

int TVisualPluginBase::AddRef() noexcept { return THYVisualPlugin::AddRef(); }

int TVisualPluginBase::Release() noexcept { return THYVisualPlugin::Release(); }

bool TVisualPluginBase::TestModule() noexcept { return true; }

void TVisualPluginBase::SaveSettings() noexcept
{
    try {
        // A virtual call, so a module with a password field gets the version that protects it
        // before writing.
        m_settings->SaveSettings();
    } catch (const std::exception &e) {
        error = messageOf(e);
        WriteLog(error);
    } catch (...) {
        error = QStringLiteral("Unknown error while saving settings");
    }
}

// Setting the folder is also what loads the settings, and the order matters: LoadSettings builds
// the file name from the folder just stored.
void TVisualPluginBase::SetPrefsFolder(const QString &path) noexcept
{
    try {
        m_settings->SetPrefsFolder(path);
        ReloadSettings();
    } catch (const std::exception &e) {
        error = messageOf(e);
        WriteLog(error);
    } catch (...) {
        error = QStringLiteral("Unknown error while loading settings");
    }
}

// SettingsChanged comes after the load so that the subclass sees the new values; if the load
// throws, it is not called.
void TVisualPluginBase::ReloadSettings()
{
    m_settings->LoadSettings();
    SettingsChanged();
}

// The hook runs after the pending edit is dropped, so it sees the posted values. A failure is
// logged but not put into error.
void TVisualPluginBase::CancelSettings() noexcept
{
    try {
        m_settings->CancelSettings();
        SettingsChanged();
    } catch (...) {
        WriteLog(QStringLiteral("Ändringarna av inställningarna kunde inte ångras: ")
                 + messageOf(std::current_exception()));
    }
}

QString TVisualPluginBase::getLastError() noexcept { return HYOwnedString(error); }

QString TVisualPluginBase::getModuleTitle() noexcept { return HYOwnedString(m_title); }

void TVisualPluginBase::setWorkFolder(const QString &path) noexcept
{
    try {
        WorkFolderChanged(path);
    } catch (...) {
        WriteLog(QStringLiteral("Arbetsmappen kunde inte sättas: ") + messageOf(std::current_exception()));
    }
}

// Does nothing here; a module that uses a work folder overrides it.
void TVisualPluginBase::WorkFolderChanged(const QString &) {}

void TVisualPluginBase::setLogFile(const QString &file) noexcept { logfile = file; }

void TVisualPluginBase::addParam(const QString &, const QString &) noexcept {}

void TVisualPluginBase::clearParams() noexcept {}

QString TVisualPluginBase::getType() noexcept
{
    try {
        return HYOwnedString(StepType());
    } catch (...) {
        return QString();
    }
}

// AppendLog swallows its own failures, so the catch blocks above can log without a failed write
// throwing again.
void TVisualPluginBase::WriteLog(const QString &text) const
{
    if (!logfile.isEmpty())
        AppendLog(logfile, text);
}

// Climbs from an object to its parents until it meets a plug-in, for instance from a binder
// through its panel, and logs there. Helpers can thus log without holding the plug-in, but only
// when they are parented below it; otherwise the text is dropped.
void TVisualPluginBase::LogFor(const QObject *inside, const QString &text)
{
    for (const QObject *o = inside; o; o = o->parent()) {
        if (const auto *plugin = qobject_cast<const TVisualPluginBase *>(o)) {
            plugin->WriteLog(text);
            return;
        }
    }
}

void TVisualPluginBase::AppendLog(const QString &file, const QString &text)
{
    try {
        WriteLogLine(file, text, true, true);
    } catch (...) {
        // A log that cannot be written never ends a step.
    }
}
