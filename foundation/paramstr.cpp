/*
 * Keeps the argument list and the program path in two function-local statics that the accessors
 * share. The path is worked out once, at its first use, so arguments set after that no longer
 * change ParamStr(0).
 */
#include "foundation/paramstr.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
QStringList &arguments()
{
    static QStringList args;
    return args;
}

QString runningProgram()
{
    // /proc/self/exe names the program file even when argv[0] is relative.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!exe.isEmpty())
        return exe;
    // Without /proc the first argument is used, a relative one resolved against the current folder
    // at this moment.
    return arguments().isEmpty() ? QString() : QFileInfo(arguments().first()).absoluteFilePath();
}
} // namespace

void SetProgramArguments(const QStringList &args) { arguments() = args; }

void SetProgramArguments(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    arguments() = args;
}

// The program path is not counted: three entries give 2, and an empty list gives 0, not -1.
int ParamCount() { return arguments().isEmpty() ? 0 : int(arguments().size()) - 1; }

QString ParamStr(int i)
{
    if (i == 0)
        return ProgramFilePath();
    if (i < 0 || i >= arguments().size())
        return {};
    return arguments().at(i);
}

namespace {
QString &programPath()
{
    static QString path = runningProgram();
    return path;
}
} // namespace

QString ProgramFilePath() { return programPath(); }

void SetProgramFilePath(const QString &path) { programPath() = QFileInfo(path).absoluteFilePath(); }

QString ProgramFolder() { return QFileInfo(ProgramFilePath()).absolutePath() + QLatin1Char('/'); }
