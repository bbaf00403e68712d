#include "automation/dmscripts.h"

#include "app/maindm.h"

#include <QDirIterator>

TDMScripts *DMScripts = nullptr;

TDMScripts::TDMScripts(QObject *owner)
    : QObject(owner)
{
    DMScripts = this;
}

TDMScripts::~TDMScripts()
{
    if (DMScripts == this)
        DMScripts = nullptr;
}

void TDMScripts::FindScripts()
{
    m_scripts.clear();
    QDirIterator it(MainDM->getScriptFolder(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".pas"), Qt::CaseInsensitive))
            m_scripts.append(path);
    }
    m_scripts.sort(Qt::CaseInsensitive);
}
