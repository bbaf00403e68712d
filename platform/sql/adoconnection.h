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

    // Raises EDatabaseError with the database's message.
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

private:
    QString m_name;
    bool m_inTransaction = false;
};

} // namespace sql
