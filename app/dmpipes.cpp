#include "app/dmpipes.h"

#include "app/startup.h"

TDMPipes *DMPipes = nullptr;

TDMPipes::TDMPipes(QObject *owner)
    : QObject(owner)
{
    DMPipes = this;
}

TDMPipes::~TDMPipes()
{
    if (DMPipes == this)
        DMPipes = nullptr;
}

void TDMPipes::CheckParamStr()
{
    if (!OnNewCommand)
        return;
    const QStringList params = StartupParams;
    StartupParams.clear();
    OnNewCommand(this, params);
}
