#pragma once
// The program's own command-line parameters (1 to n), kept from start until
// the command dispatch takes them.
#include <QStringList>

extern QStringList StartupParams;

// Fills StartupParams from the program arguments.
void InitStartupParams();

// True when a parameter of its own is "setup" preceded by '/' or '-', in any
// letter case.
bool HasSetupSwitch(const QStringList &params);
