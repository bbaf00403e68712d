/*
 * Publishes the newest TDMPipes through a global pointer and hands the start parameters to its
 * handler.
 */
#include "app/dmpipes.h"

#include "app/startup.h"
#include "erp/xmlcommandhelper.h"

TDMPipes *DMPipes = nullptr;

TDMPipes::TDMPipes(QObject *owner) : QObject(owner) { DMPipes = this; }

TDMPipes::~TDMPipes()
{
    if (DMPipes == this)
        DMPipes = nullptr;
}

void TDMPipes::CheckParamStr()
{
    if (!OnNewCommand)
        return;
    TXmlCommandHelper command;
    command.ParseCmdLine(TAdkCommandLine::ParamsText(StartupParams));
    // Emptied before the handler runs, so a nested call cannot deliver them twice.
    StartupParams.clear();
    OnNewCommand(this, command);
}
