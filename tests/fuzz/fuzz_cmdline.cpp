// The command-line parser and the choice of the command-line script. The
// input is split at NUL bytes into the program's parameters.
#include "fuzztarget.h"

#include "app/commanddispatch.h"
#include "erp/xmlcommandhelper.h"

#include <QDir>
#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList params;
    const char *p = reinterpret_cast<const char *>(data);
    const char *end = p + size;
    while (p <= end) {
        const char *q = p;
        while (q < end && *q != '\0')
            ++q;
        params << QString::fromUtf8(p, q - p);
        p = q + 1;
    }
    TXmlCommandHelper command;
    command.ParseCmdLine(TAdkCommandLine::ParamsText(params));
    for (const QString &entry : command.Params()) {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        if (command.ParamIndexOfName(name) < 0)
            fuzzFailure("a parameter is not found by its own name");
    }
    const auto copy = command.Clone();
    if (copy->Params() != command.Params() || copy->Register() != command.Register()
        || copy->CompanyFolder() != command.CompanyFolder() || copy->Prg() != command.Prg())
        fuzzFailure("a clone differs from its original");
    // A folder that does not exist: no script named in the input can be found.
    const CommandDispatch d = ChooseCommandScript(command, QStringLiteral("/nonexistent-kvl-fuzz"));
    (void)d;
    return 0;
}
