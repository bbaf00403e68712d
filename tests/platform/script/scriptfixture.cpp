/*
 * Finds the conformance scripts, reads their files and runs a source through an engine of its own,
 * collecting everything a test compares in one Outcome. Names from the listing lack the extension,
 * so callers add it again.
 */
#include "scriptfixture.h"

#include "platform/script/scriptengine.h"

#include <QDir>
#include <QFile>

namespace scripttest {

QString fixtureDir() { return QStringLiteral(KVL_TEST_FIXTURES) + QStringLiteral("/scripts"); }

QStringList fixtureNames()
{
    QStringList names;
    const QStringList files = QDir(fixtureDir()).entryList({QStringLiteral("*.pas")}, QDir::Files, QDir::Name);
    // Drops the four characters of ".pas": "loops.pas" becomes "loops".
    for (const QString &f : files)
        names << f.chopped(4);
    return names;
}

QString readText(const QString &path)
{
    QFile f(path);
    // An unreadable file gives a null string, which compares equal to an empty file's text.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

Outcome runScript(const QString &source)
{
    Outcome o;
    script::ScriptEngine engine;
    // The engine's own limits, as the program runs them; a script that
    // never ends is stopped by the program's time limit, tested there.
    engine.setScript(source);
    // Both handlers append to one string, which keeps their output in the order it was produced.
    engine.setOutputHandler([&o](const QString &s) { o.output += s; });
    engine.setShowMessageHandler(
        [&o](const QString &s) { o.output += QStringLiteral("ShowMessage: ") + s + QLatin1Char('\n'); });
    o.compiled = engine.compile();
    o.messages = engine.compilerMessages();
    if (!o.compiled)
        return o;
    o.executed = engine.execute();
    if (!o.executed)
        o.error = engine.lastErrorText();
    return o;
}

bool comparableWithFpc(const QString &source)
{
    return !source.section(QLatin1Char('\n'), 0, 0).contains(QLatin1String("nofpc"));
}

} // namespace scripttest
