/*
 * Collects the program's arguments and judges them: whether they ask for help, set-up or a run
 * without a window, and which switches are unknown. The checks work on the list they are given,
 * not on StartupParams, which stays empty until InitStartupParams has run. UnknownSwitches and
 * HasCommandToRun share the table kSwitches and one test of what looks like a switch; set-up and
 * the instance argument are not in the table and have tests of their own. CheckInstanceName stands
 * apart and judges a folder name.
 */
#include "app/startup.h"

#include "foundation/paramstr.h"

#include <QDir>
#include <algorithm>

QStringList StartupParams;

void InitStartupParams()
{
    // Clearing first keeps a second call from doubling the list.
    StartupParams.clear();
    for (int i = 1; i <= ParamCount(); ++i)
        StartupParams.append(ParamStr(i));
}

bool HasSetupSwitch(const QStringList &params)
{
    for (const QString &p : params) {
        // Six characters are the sign and the five letters of "setup", so "--setup" and "/setup=1"
        // do not match. The size is tested first because at(0) needs a non-empty string.
        if (p.size() == 6 && (p.at(0) == QLatin1Char('/') || p.at(0) == QLatin1Char('-'))
            && p.mid(1).compare(QLatin1String("setup"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QStringList WithAbsoluteWorkFolder(const QStringList &args, const QString &currentFolder)
{
    QStringList out = args;
    // The loop stops before the last argument, so a closing "/workfolder" without a value is left
    // alone. With the current folder "/home/a", the value "data" becomes "/home/a/data"; an
    // absolute value is only cleaned.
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

// Makes a name fit to show in a message: a tab becomes \x09, and a name over 120 characters is cut
// and ends in "...". The cut is made before the escaping, so the result can be longer than 120.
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
    const bool bad = name.isEmpty() || name.size() > 100 || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name == QLatin1String(".") || name == QLatin1String("..")
        || std::any_of(name.begin(), name.end(), isControl);
    if (!bad)
        return true;
    // The message is written only when the name is refused; on success the caller's string keeps
    // what it held.
    message = QStringLiteral("Ogiltigt instansnamn [%1]: namnet måste vara ett giltigt mappnamn på högst 100 tecken, "
                             "utan sökvägstecken och styrtecken, och får inte vara \".\" eller \"..\"")
                  .arg(visible(name));
    return false;
}

namespace {

// One row of the switch table. The name is stored with its '/', since findSwitch turns a leading
// hyphen into a slash before it compares.
struct KnownSwitch {
    const char *name;
    bool takesValue; // the next parameter, when it is no switch, is its value
    bool command;    // runs without a window
};

// The switches of the program's own command line; names ignore case.
const KnownSwitch kSwitches[] = {
    {"/import", false, true},         {"/export", false, true},   {"/runscript", true, true},
    {"/nevershutdown", false, false}, {"/register", true, false}, {"/prg", true, false},
    {"/gemfiler", true, false},       {"/ftg", true, false},      {"/id", true, false},
    {"/appinstance", true, false},    {"/appinst", true, false},  {"/profile", true, false},
    {"/workfolder", true, false},     {"/adklog", false, false},
};

// A parameter the command line reads as a switch: "/name" without a further
// '/' (values that name folders hold one), or "-name".
bool looksLikeSwitch(const QString &p)
{
    // "/ftg" is a switch, while "/home/x" is a value because of its second slash; a lone "/" is no
    // switch either.
    if (p.startsWith(QLatin1Char('/')))
        return p.size() > 1 && p.indexOf(QLatin1Char('/'), 1) < 0;
    // A letter or second hyphen must follow, so a negative number such as "-1" remains a value.
    return p.size() > 1 && p.at(0) == QLatin1Char('-') && (p.at(1).isLetter() || p.at(1) == QLatin1Char('-'));
}

const KnownSwitch *findSwitch(const QString &p)
{
    // Only the part before '=' is compared: "/runscript=a.pas" is looked up as "/runscript".
    QString name = p.section(QLatin1Char('='), 0, 0);
    // The hyphen forms the program reads: -setup, -adklog.
    if (name.startsWith(QLatin1Char('-')))
        name[0] = QLatin1Char('/');
    for (const KnownSwitch &k : kSwitches) {
        if (name.compare(QLatin1String(k.name), Qt::CaseInsensitive) == 0)
            return &k;
    }
    return nullptr;
}

// "instance", "/instance" or "-instance" and a separator name the instance
// shown in the environment information.
bool isInstanceArgument(const QString &p)
{
    // Position 0 is the bare word and position 1 allows one character before it; whatever follows,
    // such as "=test", is accepted.
    const QString lower = p.toLower();
    return lower.indexOf(QLatin1String("instance")) == 0 || lower.indexOf(QLatin1String("instance")) == 1;
}

} // namespace

bool IsHelpRequest(const QStringList &params)
{
    for (const QString &p : params) {
        // Only "--help" ignores letter case; "-h" must be lower case.
        if (p.compare(QLatin1String("--help"), Qt::CaseInsensitive) == 0 || p == QLatin1String("-h")
            || p == QLatin1String("/?"))
            return true;
    }
    return false;
}

QStringList UnknownSwitches(const QStringList &params)
{
    QStringList unknown;
    for (qsizetype i = 0; i < params.size(); ++i) {
        const QString &p = params.at(i);
        if (!looksLikeSwitch(p))
            continue;
        // These two are absent from kSwitches and would be reported as unknown if they went on to
        // findSwitch.
        if (HasSetupSwitch({p}) || isInstanceArgument(p))
            continue;
        const KnownSwitch *k = findSwitch(p);
        // findSwitch also finds "-import", as "/import", but the hyphen form is accepted for
        // adklog alone, so "-import" is listed as unknown. The null test must come first, as
        // k->name is read after it.
        if (!k || (p.startsWith(QLatin1Char('-')) && QLatin1String(k->name) != QLatin1String("/adklog"))) {
            unknown.append(p);
            continue;
        }
        // In "/ftg" "/home/x" the second parameter is passed over as the value. With '=' the value
        // is already in the same parameter, and a following switch is not swallowed but examined
        // in its own turn.
        if (k->takesValue && !p.contains(QLatin1Char('=')) && i + 1 < params.size()
            && !looksLikeSwitch(params.at(i + 1)))
            ++i;
    }
    return unknown;
}

bool HasCommandToRun(const QStringList &params, QStringList *notUnderstood)
{
    bool found = HasSetupSwitch(params);
    for (const QString &p : params) {
        // Apart from set-up, a command counts only in its slash form; "-export" starts nothing.
        if (!p.startsWith(QLatin1Char('/')) || !looksLikeSwitch(p))
            continue;
        const KnownSwitch *k = findSwitch(p);
        found = found || (k && k->command);
    }
    if (notUnderstood)
        *notUnderstood = UnknownSwitches(params);
    return found;
}

QString UsageText()
{
    // The switches are written out by hand here, so a change to kSwitches has to be repeated in
    // this text.
    return QStringLiteral(
        "Användning: kvarnlink [växlar]\n"
        "\n"
        "  /import                kör importscriptet import/default_import.pas och avslutar\n"
        "  /export                kör exportscriptet export/default_export.pas och avslutar\n"
        "  /runscript <fil>       kör scriptet <fil> och avslutar; en relativ sökväg gäller\n"
        "                         scriptmappen, en absolut sökväg används som den står\n"
        "  /setup, -setup         läser setup.ini i aktuell mapp, sparar inställningarna och avslutar\n"
        "  /nevershutdown         låter huvudfönstret vara öppet efter scriptet\n"
        "  /appinstance <namn>    använder instansen <namn> (även /appinst och /profile);\n"
        "                         utan växeln instansen \"default\"\n"
        "  /workfolder <mapp>     använder <mapp> som instansens mapp\n"
        "  /ftg <mapp>  /register <nr>  /id <nyckel>  /gemfiler <mapp>  /prg <namn>\n"
        "                         företag, register och post från affärssystemets integrationsmeny\n"
        "  /instance=<namn>       namnet som visas i miljöinformationen\n"
        "  /adklog, -adklog       loggar anropen till affärssystemet\n"
        "  --help, -h, /?         visar denna text\n"
        "\n"
        "En körning med en växel skriver sina varningar och fel på stderr och slutar med en rad på stdout.\n"
        "SIGTERM, SIGINT, Avbryt och SCRIPT_TIMEOUT_SECONDS i [general] avbryter en körning.\n"
        "\n"
        "Slutkoder:\n"
        "  0  körningen gick till slut utan fel\n"
        "  1  körningen kunde inte starta eller slutföras: okänd växel, inställningarna kunde\n"
        "     inte läsas, scriptet finns inte, kompilerade inte eller slutade med ett ohanterat\n"
        "     fel, setup misslyckades, instansen var upptagen, eller körningen avbröts\n"
        "  2  körningen gick till slut men rapporterade fel, till exempel en fil arkiverad som felaktig\n");
}
