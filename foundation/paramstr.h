#pragma once
// The program's command line as the operating system split it: argument 0
// is the program path. Set once at start (tests may set their own).
#include <QString>
#include <QStringList>

void SetProgramArguments(const QStringList &args);
void SetProgramArguments(int argc, char **argv);
// Number of arguments after the program path.
int ParamCount();
// Argument i (0 = program path); empty when out of range.
QString ParamStr(int i);
// Full path of the running program file.
QString ProgramFilePath();
// Makes another file count as the running program (tests of folder rules).
void SetProgramFilePath(const QString &path);
// Folder of the running program file, with trailing delimiter.
QString ProgramFolder();
