#pragma once
// Points the application logger at a fresh file with a "LEVEL|message"
// layout, so a test can read back exactly what was logged.
#include "foundation/log4u.h"
#include "platform/win/ansicodepage.h"
#include "testenv.h"

#include <QStringList>

class LogCapture {
public:
    LogCapture()
    {
        const QString dir = kvltest::makeTempDir(QStringLiteral("log"));
        m_file = dir + QStringLiteral("/log.txt");
        const QString config = dir + QStringLiteral("/log4d.props");
        kvltest::writeFile(config,
                           QStringLiteral("log4d.logger.vendrixport=ALL,Fil1\n"
                                          "log4d.additivity.vendrixport=FALSE\n"
                                          "log4d.appender.Fil1=TLogFileAppender\n"
                                          "log4d.appender.Fil1.fileName=%1\n"
                                          "log4d.appender.Fil1.layout=TLogPatternLayout\n"
                                          "log4d.appender.Fil1.layout.pattern=%p|%m%n\n")
                               .arg(m_file)
                               .toUtf8());
        RecreateAppLogger(config);
    }
    // The lines logged so far.
    QStringList lines() const
    {
        // The log file is written in the ANSI code page.
        QStringList out = win::fromAnsi(kvltest::readFile(m_file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString &l : out)
            if (l.endsWith(QLatin1Char('\r')))
                l.chop(1);
        return out;
    }
    QString text() const { return lines().join(QLatin1Char('\n')); }

private:
    QString m_file;
};
