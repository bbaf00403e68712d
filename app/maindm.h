#pragma once
// The main data module: settings, folders, connections and running numbers.
#include <QObject>
#include <QString>
#include <QStringList>
#include <bitset>
#include <functional>
#include <memory>

class QTimer;
class TXmlCommandHelper;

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

    // --- Services offered to scripts and the export engine ---------------
    // The cancel flag: set by the progress window and by scripts, read by
    // scripts; reset only by a script.
    bool getCancelling() const { return FCancelling; }
    void setCancelling(bool cancel) { FCancelling = cancel; }
    // Items chunkno*size .. chunkno*size+size-1 of the source (fewer at the end).
    static QStringList GetChunk(const QStringList &source, int chunkno, int size);
    // The characters of s that are not in the 8-bit set; characters above
    // 255 always stay.
    static QString StripCharsInSet(const QString &s, const std::bitset<256> &set);
    // Removes the control characters 0-31 except line feed and carriage
    // return, and 127.
    static QString StripCharsInSet2(const QString &s);
    // Always a new, empty list.
    static QStringList GetExtraParams() { return {}; }
    // Fetch counter: every 10 s while enabled, reports how many records the
    // order selection has fetched (the export engine switches it on and off).
    QTimer *Timer1 = nullptr;
    void Timer1Timer();
    // The number of records of the open order selection; unset or -1 when
    // none is open (wired by the export engine).
    std::function<int()> OrderSelectionCount;

    // --- The last dispatched command line -------------------------------
    // A copy of the last command; none until the first dispatch.
    const TXmlCommandHelper *LastCommand() const { return flastcommand.get(); }
    void setLastCommand(const TXmlCommandHelper &command);
    // The selected record of the last command line: its "/id" when the
    // register matches (or registry is -1); otherwise an empty list.
    QStringList getCommandLineSelection(int registry) const;

private:
    bool FCancelling = false;
    std::unique_ptr<TXmlCommandHelper> flastcommand;
};

extern TMainDM *MainDM;
