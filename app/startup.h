#pragma once
// The program's own command-line parameters (1 to n), kept from start until
// the command dispatch takes them, and the checks made on them at start.
#include <QString>
#include <QStringList>

extern QStringList StartupParams;

// Fills StartupParams from the program arguments.
void InitStartupParams();

// True when a parameter of its own is "setup" preceded by '/' or '-', in any
// letter case.
bool HasSetupSwitch(const QStringList &params);

// The program arguments (0 = program path) with the value of every
// "/workfolder" pair made absolute against currentFolder, so that the
// instance stays in one folder whatever the current folder is later.
QStringList WithAbsoluteWorkFolder(const QStringList &args, const QString &currentFolder);

// The one rule for an instance name (it names a folder of its own): not
// empty, at most 100 characters, no control character (DEL and the C1
// controls included), no path delimiter, not "." or "..". False with the
// message when the name breaks it.
bool CheckInstanceName(const QString &name, QString &message);

// True when the parameters hold a command that runs without a window
// ("/import", "/export", "/runscript" or set-up); `notUnderstood` receives
// the switches that mean nothing to the program.
bool HasCommandToRun(const QStringList &params, QStringList *notUnderstood = nullptr);

// The parameters that look like switches ("/name", "-name", "--name") and
// are none of the program's; a value that follows its switch is no switch.
QStringList UnknownSwitches(const QStringList &params);

// "--help", "-h" or "/?" anywhere on the line.
bool IsHelpRequest(const QStringList &params);
// Every switch and the exit codes, for stdout.
QString UsageText();
