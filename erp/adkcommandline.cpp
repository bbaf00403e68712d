/*
 * Sorts the lines of a parameter text into typed fields and a list of "name=value" entries.
 * ParseCmdLine gathers the lines under the switch last seen and hands them to applySwitch once the
 * next switch or the end shows that the value is complete. ParamValue later finds an entry of the
 * list through ParamIndexOfName.
 */
#include "erp/adkcommandline.h"

#include <QRegularExpression>

namespace {

bool isSwitch(const QString &line)
{
    return line.startsWith(QLatin1Char('/')) && line.indexOf(QLatin1Char('/'), 1) < 0;
}

// Blanks and control characters removed at both ends.
QString trimmed(const QString &text)
{
    // The 0x20 limit leaves a no-break space (0xA0) in place, which QString::trimmed would remove.
    qsizetype start = 0, end = text.size();
    while (start < end && text.at(start).unicode() <= 0x20)
        ++start;
    while (end > start && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(start, end - start);
}

} // namespace

QString TAdkCommandLine::ParamsText(const QStringList &params)
{
    QString text;
    for (const QString &p : params)
        text += p + QStringLiteral("\r\n");
    return text;
}

void TAdkCommandLine::ParseCmdLine(const QString &aCmdLine)
{
    // The pair CR LF stands first in the pattern so that it splits once; matched as two breaks it
    // would put an empty line into the values.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    const QStringList lines = aCmdLine.split(lineBreak);
    QString current;
    QStringList valueLines;
    bool inSwitch = false;
    auto flush = [&] {
        if (inSwitch)
            applySwitch(current, trimmed(valueLines.join(QStringLiteral("\r\n"))));
    };
    for (const QString &line : lines) {
        if (isSwitch(line)) {
            flush();
            current = line;
            valueLines.clear();
            inSwitch = true;
        } else if (inSwitch) {
            valueLines << line;
        }
    }
    // No further switch follows the last one, so without this call its value would be lost.
    flush();
}

void TAdkCommandLine::applySwitch(const QString &aSwitch, const QString &value)
{
    if (aSwitch.startsWith(QLatin1String("/register"))) {
        bool ok = false;
        // "12" gives 12; an empty or non-numeric value gives -1, which stays distinct from the
        // initial -2.
        const int n = value.toInt(&ok);
        FRegister = ok ? n : -1;
    } else if (aSwitch.startsWith(QLatin1String("/prg"))) {
        FPrg = value;
    } else if (aSwitch.startsWith(QLatin1String("/gemfiler"))) {
        FCommonFiles = value;
    } else if (aSwitch.startsWith(QLatin1String("/ftg"))) {
        FCompanyFolder = value;
    } else if (aSwitch.startsWith(QLatin1String("/id"))) {
        FUniqueID = value;
    } else {
        // The slash stays part of the name: "/x" with the value "a=b" is stored as "/x=a=b" and is
        // found under "/x".
        FParams << aSwitch + QLatin1Char('=') + value;
    }
}

int TAdkCommandLine::ParamIndexOfName(const QString &name) const
{
    for (int i = 0; i < FParams.size(); ++i) {
        const QString &entry = FParams.at(i);
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq >= 0 && entry.left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TAdkCommandLine::ParamValue(const QString &name) const
{
    const int i = ParamIndexOfName(name);
    if (i < 0)
        return {};
    const QString &entry = FParams.at(i);
    // Cutting at the first "=" keeps later ones in the value, so "/x=a=b" yields "a=b".
    return entry.mid(entry.indexOf(QLatin1Char('=')) + 1);
}
