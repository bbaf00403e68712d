// The script compiler: any source either compiles or gives compiler
// messages, each in the "[Error] (line:col): text" form.
#include "fuzztarget.h"

#include "platform/script/scriptengine.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    script::ScriptEngine engine;
    engine.setScript(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    const bool ok = engine.compile();
    const QStringList &messages = engine.compilerMessages();
    if (ok != messages.isEmpty())
        fuzzFailure("the compile result disagrees with the messages");
    for (const QString &m : messages)
        if (!m.startsWith(QLatin1String("[Error] (")) && !m.startsWith(QLatin1String("[Hint] (")))
            fuzzFailure("a compiler message without its position");
    return 0;
}
