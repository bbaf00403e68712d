#include "app/startup.h"

#include "foundation/paramstr.h"

QStringList StartupParams;

void InitStartupParams()
{
    StartupParams.clear();
    for (int i = 1; i <= ParamCount(); ++i)
        StartupParams.append(ParamStr(i));
}

bool HasSetupSwitch(const QStringList &params)
{
    for (const QString &p : params) {
        if (p.size() == 6 && (p.at(0) == QLatin1Char('/') || p.at(0) == QLatin1Char('-'))
            && p.mid(1).compare(QLatin1String("setup"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
