#pragma once
// The visual plug-in object every plug-in module builds on: a settings
// panel (a Qt widget) that answers the contract's Ivdx_plugin operations the
// same way in every module. A module derives its TVisualPlugin from it, adds
// its step interface (Ivdx_get, Ivdx_put or Ivdx_transformer) and its panel
// controls.
//
// Nothing raises out of a contract operation: a failure is logged where the
// module logs, kept in `error` where the module reports errors, and the
// operation returns its failure result.
#include "automation/contract/plugin_znx_intf.h"
#include "foundation/reportlevel.h"
#include "platform/modules/hyvisualplugin.h"
#include "plugins/common/pluginsettingsdm.h"

#include <QString>
#include <memory>
#include <vector>

class TVisualPluginBase : public THYVisualPlugin, public Ivdx_plugin, public Ivdx_notices, public Ivdx_delivery {
    Q_OBJECT
public:
    TVisualPluginBase(const QString &moduleTitle, std::unique_ptr<TPluginSettingsDM> settings,
                      QWidget *parent = nullptr);
    ~TVisualPluginBase() override;

    bool QueryInterface(const QUuid &iid, void **obj) noexcept override;
    int AddRef() noexcept override;
    int Release() noexcept override;

    // Ivdx_plugin
    bool TestModule() noexcept override;
    void SaveSettings() noexcept override;
    void SetPrefsFolder(const QString &path) noexcept override;
    void CancelSettings() noexcept override;
    QString getLastError() noexcept override;
    QString getModuleTitle() noexcept override;
    void setWorkFolder(const QString &path) noexcept override;
    void setLogFile(const QString &logfile) noexcept override;
    void addParam(const QString &aKey, const QString &aValue) noexcept override;
    void clearParams() noexcept override;
    QString getType() noexcept override;

    // Ivdx_notices
    int NoticeCount() noexcept override;
    int NoticeLevel(int index) noexcept override;
    QString NoticeText(int index) noexcept override;

    // Ivdx_delivery (a module that makes no act the host must know of
    // keeps these as they are)
    void setIntentLedger(const QString &file, const QString &scope) noexcept override;
    void FilesDelivered(const aStringArray &files) noexcept override;
    int SentBefore(const QString &file) noexcept override;
    void FileSent(const QString &file) noexcept override;

    // The ledger the host gave, or, for a step driven without a host, one
    // in the step's settings folder; and the step's scope in it.
    QString LedgerFile() const;
    QString LedgerScope() const;

    TPluginSettingsDM &Settings() { return *m_settings; }
    const TPluginSettingsDM &Settings() const { return *m_settings; }
    const QString &LogFile() const { return logfile; }

    // Appends a line with date and time to the file; never raises (a log
    // that cannot be written never ends a step).
    static void AppendLog(const QString &file, const QString &text);
    // Appends a line to the log of the plug-in object that owns `inside`
    // (a panel, control or binder of its settings form): what a user's
    // action there could not do. Nothing when there is no such object or it
    // was given no log; never raises.
    static void LogFor(const QObject *inside, const QString &text);

protected:
    // "get", "put" or "xform".
    virtual QString StepType() const = 0;
    // Modules that work in the host's work folder keep it; others ignore it.
    virtual void WorkFolderChanged(const QString &path);
    // The settings record was loaded or its edits cancelled: show it.
    virtual void SettingsChanged() {}
    // Ivdx_delivery for the modules that need it; never raise.
    virtual void Delivered(const QStringList &) {}
    virtual int WasSentBefore(const QString &) { return 0; }
    virtual void Sent(const QString &) {}

    // Appends a line with date and time to the log file given by the host
    // (nothing when none was given); never raises.
    void WriteLog(const QString &text) const;

    // Notices of the current step operation for the host (Ivdx_notices),
    // each at level::Error or level::Warning.
    void ClearNotices() { m_notices.clear(); }
    void AddNotice(int level, const QString &text) { m_notices.push_back({level, text}); }

    // Text of the last failure (modules that report errors).
    QString error;
    // The log file the host gave.
    QString logfile;

private:
    // Loads the step's settings from its settings folder.
    void ReloadSettings();

    QString m_title;
    std::unique_ptr<TPluginSettingsDM> m_settings;
    QString m_ledgerFile;
    QString m_ledgerScope;
    struct Notice {
        int level;
        QString text;
    };
    std::vector<Notice> m_notices;
};

// The type text ("get", "put", "xform") of a step interface.
template <class Step>
QString StepTypeOf();
template <>
inline QString StepTypeOf<Ivdx_get>()
{
    return vdxTypeGet;
}
template <>
inline QString StepTypeOf<Ivdx_put>()
{
    return vdxTypePut;
}
template <>
inline QString StepTypeOf<Ivdx_transformer>()
{
    return vdxTypeXform;
}

// The visual plug-in of a module that offers one step interface (Ivdx_get,
// Ivdx_put or Ivdx_transformer): answers QueryInterface for it beside the
// base's interfaces, and getType with its type text. A module's
// TVisualPlugin derives from TVisualStepPlugin<Ivdx_get> (say) and
// implements the step's operations.
template <class Step>
class TVisualStepPlugin : public TVisualPluginBase, public Step {
public:
    using TVisualPluginBase::TVisualPluginBase;

    bool QueryInterface(const QUuid &iid, void **obj) noexcept override
    {
        if (obj && iid == Step::IID) {
            *obj = static_cast<Step *>(this);
            return true;
        }
        return TVisualPluginBase::QueryInterface(iid, obj);
    }
    int AddRef() noexcept override { return TVisualPluginBase::AddRef(); }
    int Release() noexcept override { return TVisualPluginBase::Release(); }

protected:
    QString StepType() const override { return StepTypeOf<Step>(); }
};
