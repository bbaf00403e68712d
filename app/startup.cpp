#include "app/startup.h"

#include "foundation/paramstr.h"

#include <QDir>
#include <algorithm>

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

QStringList WithAbsoluteWorkFolder(const QStringList &args, const QString &currentFolder)
{
    QStringList out = args;
    for (qsizetype i = 0; i + 1 < out.size(); ++i) {
        if (out.at(i).toLower() == QLatin1String("/workfolder") && !out.at(i + 1).isEmpty())
            out[i + 1] = QDir::cleanPath(QDir(currentFolder).absoluteFilePath(out.at(i + 1)));
    }
    return out;
}

namespace {

bool isControl(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

QString visible(const QString &name)
{
    QString out;
    for (QChar c : name.left(120)) {
        if (isControl(c))
            out += QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (name.size() > 120)
        out += QStringLiteral("...");
    return out;
}

} // namespace

bool CheckInstanceName(const QString &name, QString &message)
{
    const bool bad = name.isEmpty() || name.size() > 100 || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name == QLatin1String(".") || name == QLatin1String("..") || std::any_of(name.begin(), name.end(), isControl);
    if (!bad)
        return true;
    message = QStringLiteral("Ogiltigt instansnamn [%1]: namnet måste vara ett giltigt mappnamn på högst 100 tecken, "
                             "utan sökvägstecken och styrtecken, och får inte vara \".\" eller \"..\"")
                  .arg(visible(name));
    return false;
}

bool HasCommandToRun(const QStringList &params, QStringList *notUnderstood)
{
    static const char *const commands[] = {"/import", "/export", "/runscript"};
    static const char *const known[] = {"/nevershutdown", "/register", "/prg", "/gemfiler", "/ftg", "/id",
                                        "/appinstance", "/appinst", "/profile", "/workfolder"};
    bool found = HasSetupSwitch(params);
    for (qsizetype i = 0; i < params.size(); ++i) {
        const QString &p = params.at(i);
        // A switch's value follows it; values that name folders may hold '/'.
        if (!p.startsWith(QLatin1Char('/')) || p.indexOf(QLatin1Char('/'), 1) >= 0)
            continue;
        const QString name = p.section(QLatin1Char('='), 0, 0);
        bool isCommand = false, isKnown = HasSetupSwitch({p});
        for (const char *c : commands)
            isCommand = isCommand || name.compare(QLatin1String(c), Qt::CaseInsensitive) == 0;
        for (const char *k : known)
            isKnown = isKnown || name.compare(QLatin1String(k), Qt::CaseInsensitive) == 0;
        found = found || isCommand;
        if (!isCommand && !isKnown && notUnderstood)
            notUnderstood->append(p);
    }
    return found;
}
