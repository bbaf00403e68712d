#pragma once
// An ADO-like database connection over Qt SQL. The connection string is
// kept in the OLE DB form Kvarnlink builds and mapped at connect time
// (see connectionstring.h).
#include <QObject>
#include <QSqlDatabase>
#include <QString>

namespace sql {

class TADOConnection : public QObject {
    Q_OBJECT
public:
    explicit TADOConnection(QObject *owner = nullptr);
    ~TADOConnection() override;

    QString ConnectionString;
    bool LoginPrompt = false;

    // Raises ESqlError with the database's message.
    void Open();
    void Close();
    bool Connected() const;

    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    bool InTransaction() const { return m_inTransaction; }

    // Runs a statement without result rows; the number of rows affected.
    int Execute(const QString &statement);

    // The open Qt database (invalid when closed).
    QSqlDatabase database() const;

    // While read-only (also across a reopen), a statement that would change
    // data, the schema or the attached databases is refused when it is
    // prepared (SQLite), and RefusedWrite() says so until read-only ends.
    // Other databases run the statements inside a transaction that is
    // rolled back when read-only ends.
    void SetReadOnly(bool readOnly);
    bool ReadOnly() const { return m_readOnly; }
    bool RefusedWrite() const { return m_refusedWrite; }

private:
    void applyReadOnly();
    static int authorize(void *self, int action, const char *, const char *, const char *, const char *);

    QString m_name;
    bool m_inTransaction = false;
    bool m_readOnly = false;
    bool m_refusedWrite = false;
    bool m_sqlite = false;
};

} // namespace sql
