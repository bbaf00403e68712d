#pragma once
// The XSL transform plug-in: transforms one XML file with a stylesheet,
// either with our built-in XSLT processor (method 0) or with an outside
// command-line processor such as our msxsl (method 1), run through the
// console process runner.
#include "plugins/common/visualpluginbase.h"

#include <QDateTime>
#include <QStringList>
#include <memory>

namespace xml {
class XslTransform;
}

class QButtonGroup;
class QLineEdit;

namespace plugin_transform_xstyle {

class TVisualPlugin : public TVisualStepPlugin<Ivdx_transformer> {
    Q_OBJECT
public:
    TVisualPlugin();
    ~TVisualPlugin() override;

    static QString ModuleTitle() { return QStringLiteral("plugin_transform_xstyle"); }

    // Ivdx_transformer: SourceFile into DestFile; Options is not used.
    bool Transformfile(const QString &SourceFile, const QString &DestFile,
                       const aStringArray *Options) noexcept override;

    bool GenerateContentBuiltIn(const QString &aXMLFile, const QString &aStylesheet, const QString &resultfile);
    bool GenerateContentByMSXSL(const QString &aXMLFile, const QString &aStylesheet, const QString &resultfile);

    // The arguments of the outside processor: the template split at blanks
    // (a part in double quotes stays one), then "$source", "$stylesheet" and
    // "$outfile" replaced in each part; a path is one argument whatever it
    // holds.
    static QStringList ExpandCommand(const QString &templ, const QString &source, const QString &stylesheet,
                                     const QString &outfile);

    // How long a transform may run before it is stopped (either method),
    // unless the step's PLUGIN_XSL_TIMEOUT (seconds) says otherwise.
    int ProcessorTimeoutMs = 180000;
    // What the built-in method may take in memory, unless the step's
    // PLUGIN_XSL_MEMORY_LIMIT (MB) says otherwise.
    static constexpr qint64 DefaultMemoryLimitMB = 1024;
    // What the outside processor printed during the last run.
    QStringList xslprocessresult;

    QLineEdit *StylesheetEdit = nullptr;
    QLineEdit *MsxslEdit = nullptr;
    QLineEdit *CommandEdit = nullptr;
    QLineEdit *DownloadAddress = nullptr;
    QButtonGroup *Method = nullptr;

protected:
    void SettingsChanged() override;

private:
    QString field(const QString &name) const;
    void store(const QString &name, const QString &value);
    void Button4Click();

    // The compiled stylesheet of this step, kept while its file is unchanged.
    xml::XslTransform &stylesheetFor(const QString &file);
    // The step's limits (see ProcessorTimeoutMs, DefaultMemoryLimitMB).
    int timeoutMs() const;
    qint64 memoryLimitBytes() const;

    bool m_refreshing = false;
    std::unique_ptr<xml::XslTransform> m_xsl;
    QString m_xslFile;
    QDateTime m_xslTime;
    qint64 m_xslSize = -1;
};

} // namespace plugin_transform_xstyle
