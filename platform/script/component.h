#pragma once
// TComponent of the scripts: a named object with a Tag.
#include "platform/script/scriptobject.h"

#include <QString>

namespace script {

class TComponent : public ScriptObject {
public:
    explicit TComponent(const ScriptClass *cls) : ScriptObject(cls) {}
    QString name;
    qint64 tag = 0;
};

} // namespace script
