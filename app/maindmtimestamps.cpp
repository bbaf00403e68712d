#include "app/maindm.h"

#include "platform/script/scripterror.h"

// The timestamp store is not built yet: both operations say so to the script.
double TMainDM::GetTimestampByName(const QString &tname, double defValue)
{
    (void)tname;
    (void)defValue;
    throw script::EScriptError(QStringLiteral("GetTimestampByName är inte tillgänglig i denna version"));
}

void TMainDM::SaveTimestampByName(const QString &tname, double value)
{
    (void)tname;
    (void)value;
    throw script::EScriptError(QStringLiteral("SaveTimestampByName är inte tillgänglig i denna version"));
}
