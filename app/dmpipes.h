#pragma once
// The command-line module: turns the program's parameters into a command
// and hands it to the handler the main window assigns.
#include <QObject>
#include <QStringList>
#include <functional>

class TDMPipes : public QObject {
    Q_OBJECT
public:
    explicit TDMPipes(QObject *owner = nullptr);
    ~TDMPipes() override;

    // The handler receives the sender and the parameters, one per entry.
    using TOnNewCommand = std::function<void(QObject *sender, const QStringList &params)>;
    TOnNewCommand OnNewCommand;

    // When a handler is assigned: passes StartupParams to it and empties
    // them. Without a handler nothing happens.
    void CheckParamStr();
};

extern TDMPipes *DMPipes;
