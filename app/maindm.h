#pragma once
// The main data module: settings, folders, connections and running numbers.
#include <QObject>
#include <QString>

class TMainDM : public QObject {
    Q_OBJECT
public:
    explicit TMainDM(QObject *owner = nullptr);
    ~TMainDM() override;

    // Creation handler: instance name, logger of the instance, folder entries.
    void DataModuleCreate();
    // Instance name from the command line ("/appinstance", "/appinst" or
    // "/profile" followed by the name; exact letter case).
    void getApplicationInstance();
    // Per-instance logger configuration (copied once, never overwritten).
    void UpdateLogInstance(const QString &appinst);

    // Unattended set-up from setup.ini in the current folder. False when it failed.
    bool Setup();

    QString getPluginFolder() const;
    QString getRuleFolder() const;
    QString getScriptFolder() const;
    QString getDataFolder() const;
    QString getPluginTmpFolder() const;
    QString getLogFolder() const;
    QString getDefaultLogFile() const;
};

extern TMainDM *MainDM;
