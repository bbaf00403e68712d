#pragma once
// The object of a script exception (Exception and its descendants).
#include "platform/script/scriptobject.h"

#include <QString>

namespace script {

class ExceptionObject : public ScriptObject {
public:
    ExceptionObject(const ScriptClass *cls, QString message) : ScriptObject(cls), message(std::move(message)) {}
    QString message;
    int line = 0; // where it was raised
    int col = 0;
};

} // namespace script
