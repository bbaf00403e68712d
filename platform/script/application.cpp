/*
 * Fills the scripts' application object from the running program; its class must be registered in
 * the library before one is constructed.
 */
#include "platform/script/application.h"

#include "platform/script/library.h"

#include <QCoreApplication>

namespace script {

TApplication::TApplication() : TComponent(Library::instance().findClass(QStringLiteral("TApplication")))
{
    title = QCoreApplication::applicationName();
    exeName = QCoreApplication::applicationFilePath();
    processMessages = []() { QCoreApplication::processEvents(); };
}

} // namespace script
