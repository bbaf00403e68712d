#pragma once
// "Regelmakaren": the settings page on which rules and their steps are
// edited in place (the plug-in host's Rules and RuleItems), a found
// plug-in is added as a new step, steps are removed, and a step's settings
// panel is opened.
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QListWidget;
class QTimer;
class TClientDataSet;
class TDataSource;
class TDBGrid;
class TDMPlugins;

class TFormRuleMaker : public QWidget {
    Q_OBJECT
public:
    explicit TFormRuleMaker(TDMPlugins &plugins, QWidget *parent = nullptr);
    ~TFormRuleMaker() override;

    // The step kind a plug-in's name gives ("get", "put", "xform" or empty).
    static QString PluginTypeFromName(const QString &pluginName);
    // A new step number: drawn until neither a step of any rule nor a step
    // folder on disk has it.
    QString NewRuleItemName();
    // Draws a number from 0 to 31999 (tests replace it).
    std::function<int()> Draw;

    // The selected plug-in of the list.
    QString CurrentPlugin() const;
    void SelectPlugin(const QString &name);

    void AddPluginExecute();
    void RemovePluginExecute();
    void ShowSettingsExecute();
    void GuiTimerTimer();

    QAction *AddPlugin = nullptr;
    QAction *ShowSettings = nullptr;
    QAction *RemovePlugin = nullptr;
    QAction *RemoveRule = nullptr;
    QTimer *GuiTimer = nullptr;

private:
    void fillPlugins();

    TDMPlugins &m_plugins;
    std::unique_ptr<TDataSource> m_itemsSource;
    std::unique_ptr<TClientDataSet> m_pluginsClone;
    QListWidget *m_pluginList = nullptr;
    TDBGrid *m_rulesGrid = nullptr;
    TDBGrid *m_itemsGrid = nullptr;
};
