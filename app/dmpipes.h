#pragma once
// The command-line module: turns the program's parameters into a command
// and hands it to the handler the main window assigns.
#include <QObject>
#include <QStringList>
#include <functional>

class TXmlCommandHelper;

class TDMPipes : public QObject {
    Q_OBJECT
public:
    explicit TDMPipes(QObject *owner = nullptr);
    ~TDMPipes() override;

    // The handler receives the sender and the parsed command line.
    using TOnNewCommand = std::function<void(QObject *sender, TXmlCommandHelper &command)>;
    TOnNewCommand OnNewCommand;

    // When a handler is assigned: parses StartupParams into a new command
    // object, empties them and calls the handler. Without a handler nothing
    // happens and StartupParams keep their content.
    void CheckParamStr();
};

extern TDMPipes *DMPipes;
