#pragma once
// A prepared SQLite statement, finalised when it goes, with bindings and
// column reads in Qt's types.
#include <QByteArray>
#include <QString>
#include <memory>
#include <sqlite3.h>
#include <utility>
#include <vector>

namespace ledger {

class Statement {
public:
    // flags: SQLITE_PREPARE_PERSISTENT for one that is kept and used again.
    Statement(sqlite3 *db, const char *sql, unsigned flags = 0)
    {
        if (sqlite3_prepare_v3(db, sql, -1, flags, &m_st, nullptr) != SQLITE_OK)
            m_st = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_st); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    bool ok() const { return m_st != nullptr; }
    Statement &bind(int i, const QString &text)
    {
        // The text's UTF-8 is made in the parameter's own buffer, used again
        // by its next bind, and bound without a copy: a statement run for
        // many rows allocates nothing a bind. A statement stepped and not
        // reset refuses the bind: the buffer bound before stays as it is.
        if (!m_st || i < 1 || m_stepped) {
            const QByteArray utf8 = text.toUtf8();
            sqlite3_bind_text(m_st, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            return *this;
        }
        if (m_bytes.size() < std::size_t(i))
            m_bytes.resize(std::size_t(i));
        QByteArray &bytes = m_bytes[std::size_t(i) - 1];
        const qsizetype n = text.size();
        const char16_t *units = QStringView(text).utf16();
        bytes.resize(n);
        char *out = bytes.data();
        qsizetype ascii = 0;
        for (; ascii < n && units[ascii] < 0x80; ++ascii)
            out[ascii] = char(units[ascii]);
        if (ascii < n)
            bytes = text.toUtf8();
        sqlite3_bind_text(m_st, i, bytes.isEmpty() ? "" : bytes.constData(), int(bytes.size()), SQLITE_STATIC);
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
    int step()
    {
        if (!m_st)
            return SQLITE_ERROR;
        m_stepped = true;
        return sqlite3_step(m_st);
    }
    void reset()
    {
        m_stepped = false;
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
    std::vector<QByteArray> m_bytes; // the UTF-8 bound to each text parameter
    bool m_stepped = false;          // since the last reset
};

// The statements of one connection, each prepared once and used again: a
// store that writes a record at a time would otherwise parse its few
// statements for every record. The texts are string literals, known by
// their address. Each use resets its statement when it ends, so that no
// statement holds a read open between uses. clear() before the connection
// closes.
class StatementCache {
public:
    class Use {
    public:
        explicit Use(Statement *st) : m_st(st) {}
        ~Use()
        {
            if (m_st)
                m_st->reset();
        }
        Use(Use &&other) noexcept : m_st(std::exchange(other.m_st, nullptr)) {}
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;
        Use &operator=(Use &&) = delete;
        Statement &operator*() const { return *m_st; }
        Statement *operator->() const { return m_st; }

    private:
        Statement *m_st;
    };

    // The statement of that text on db, prepared at its first use (check
    // ok() as for any statement; one that failed is prepared again next time).
    Use get(sqlite3 *db, const char *sql)
    {
        for (auto &[text, st] : m_items)
            if (text == sql && st->ok())
                return Use(st.get());
        auto st = std::make_unique<Statement>(db, sql, SQLITE_PREPARE_PERSISTENT);
        Statement *raw = st.get();
        if (raw->ok())
            m_items.emplace_back(sql, std::move(st));
        else
            m_failed = std::move(st);
        return Use(raw);
    }
    // Runs a statement without results (BEGIN, COMMIT, ROLLBACK) through the cache.
    int exec(sqlite3 *db, const char *sql)
    {
        Use st = get(db, sql);
        if (!st->ok())
            return sqlite3_errcode(db) != SQLITE_OK ? sqlite3_errcode(db) : SQLITE_ERROR;
        const int rc = st->step();
        return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
    }
    void clear()
    {
        m_items.clear();
        m_failed.reset();
    }

private:
    std::vector<std::pair<const char *, std::unique_ptr<Statement>>> m_items;
    std::unique_ptr<Statement> m_failed; // the last one that did not prepare, for its use
};

} // namespace ledger
