#include "app/runguard.h"

TRunGuard &TRunGuard::instance()
{
    static TRunGuard guard;
    return guard;
}

bool TRunGuard::tryBegin(const QString &what)
{
    if (isRunning())
        return false;
    m_current = what.isEmpty() ? QStringLiteral("körning") : what;
    emit runningChanged(true);
    return true;
}

void TRunGuard::end()
{
    if (!isRunning())
        return;
    m_current.clear();
    emit runningChanged(false);
}

QString TRunGuard::refusalText(const QString &current)
{
    return QStringLiteral("En körning pågår redan (%1). Vänta tills den är klar och försök sedan igen.").arg(current);
}
