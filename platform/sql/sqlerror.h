#pragma once
// An error reported by the database or the database layer, with the
// database's own message.
#include "platform/win/exception.h"

#include <QSqlError>
#include <QString>

namespace sql {

class ESqlError : public Exception {
public:
    using Exception::Exception;
};

// The text of a Qt SQL error: the database's message and the driver's. A
// failure the driver found itself (SQLite's own code then still says "not
// an error", as for a text of more than one statement) is the driver's
// message alone.
inline QString errorText(const QSqlError &error)
{
    const QString database = error.databaseText().trimmed();
    const QString driver = error.driverText().trimmed();
    if (database.isEmpty() || database.compare(QLatin1String("not an error"), Qt::CaseInsensitive) == 0)
        return driver.isEmpty() ? error.text() : driver;
    if (driver.isEmpty())
        return database;
    return database + QLatin1Char(' ') + driver;
}

} // namespace sql
