#pragma once
// A prepared SQLite statement, finalised when it goes, with bindings and
// column reads in Qt's types.
#include <QByteArray>
#include <QString>
#include <sqlite3.h>

namespace ledger {

class Statement {
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_st, nullptr) != SQLITE_OK)
            m_st = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_st); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    bool ok() const { return m_st != nullptr; }
    Statement &bind(int i, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(m_st, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &bind(int i, int value)
    {
        sqlite3_bind_int(m_st, i, value);
        return *this;
    }
    Statement &bind(int i, qint64 value)
    {
        sqlite3_bind_int64(m_st, i, value);
        return *this;
    }
    int step() { return m_st ? sqlite3_step(m_st) : SQLITE_ERROR; }
    void reset()
    {
        sqlite3_reset(m_st);
        sqlite3_clear_bindings(m_st);
    }
    QString text(int column) const
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_st, column)),
                                 sqlite3_column_bytes(m_st, column));
    }
    int integer(int column) const { return sqlite3_column_int(m_st, column); }
    qint64 integer64(int column) const { return sqlite3_column_int64(m_st, column); }

private:
    sqlite3_stmt *m_st = nullptr;
};

} // namespace ledger
