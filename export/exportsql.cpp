// Named SQL queries of the settings exported as XML, and the tries of the
// settings pages. The statements are the user's configuration; values that
// come from lists or the ERP are only ever bound as parameters.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progresssink.h"
#include "export/exportfiles.h"
#include "export/exportspool.h"
#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoconnection.h"
#include "platform/sql/adoquery.h"
#include "platform/win/exception.h"

#include <QElapsedTimer>
#include <QScopeGuard>

namespace {

struct Disconnect {
    TMainDM &main;
    ~Disconnect() { main.disconnectODBC(); }
};

// Makes the definition of that name current in CDSExportSQLPrefs and
// returns its statement.
QString locateDefinition(TMainDM &main, const QString &name)
{
    TClientDataSet &prefs = *main.CDSExportSQLPrefs;
    if (name.isEmpty() || !prefs.Locate(QStringLiteral("SQL_QUERY_NAME"), name))
        throw Exception(QStringLiteral("Saknar definition för %1").arg(name));
    return prefs.FieldByName(QStringLiteral("SQL_QUERY"))->AsString();
}

// A new file, never over one that is there (TExportFiles), holding the
// document with the spooled rows in their places; the name written.
QString saveDocument(TExportDocument &doc, const QString &fileName, TExportSpool &spool,
                     const QList<TExportSpool::Part> &parts)
{
    TExportFiles files;
    return files.write(
        fileName, [&](QIODevice &file) { return spool.writeTo(file, doc.Document(), parts); }, true);
}

// A try of a statement: opened and counted inside a transaction that is
// always rolled back, so whatever the statement does changes nothing.
void openAndTime(const TDMExport &ex, sql::TADOQuery &query, int &reccount, int &ms)
{
    sql::TADOConnection &db = *ex.Main()->adminODBC;
    if (!db.InTransaction())
        db.BeginTrans();
    const auto undo = qScopeGuard([&query, &db] {
        query.Close();
        // The connection closes after the try; a failed rollback is undone
        // by that too, so it is only logged.
        try {
            if (db.InTransaction())
                db.RollbackTrans();
        } catch (const std::exception &e) {
            AppLogger()->LogWarn(QStringLiteral("Provkörningen kunde inte ångras: ") + messageOf(e));
        }
    });
    QElapsedTimer timer;
    timer.start();
    ex.readingOnly([&] { query.Open(); });
    ms = int(timer.elapsed());
    reccount = query.RecordCount();
}

} // namespace

void TDMExport::readingOnly(const std::function<void()> &body) const
{
    sql::TADOConnection &db = *Main()->adminODBC;
    const bool was = db.ReadOnly();
    db.SetReadOnly(true);
    const auto restore = qScopeGuard([&db, was] {
        try {
            db.SetReadOnly(was);
        } catch (const std::exception &e) {
            AppLogger()->LogWarn(QStringLiteral("Läsläget kunde inte avslutas: ") + messageOf(e));
        }
    });
    try {
        body();
    } catch (const std::exception &e) {
        if (!db.RefusedWrite())
            throw;
        throw Exception(
            QStringLiteral("SQL-frågan skulle ändra i företaget och kördes inte; en export får bara läsa (%1)")
                .arg(messageOf(e)));
    }
}

TExportSpool::Part TDMExport::CreateNodesForQuery(xml::XmlDocument &document, const QString &queryName,
                                                  sql::TADOQuery &query, TExportSpool *spool)
{
    xml::XmlNode rows = document.createElement(QStringLiteral("rows"));
    xml::XmlNode metadata = document.createElement(QStringLiteral("metadata"));
    metadata.addChild(QStringLiteral("queryname")).setText(queryName);
    xml::XmlNode numresult = metadata.addChild(QStringLiteral("numresult"));
    NodeCustom.appendChild(metadata);
    NodeCustom.appendChild(rows);
    // With a spool each row is written as it is read and dropped (the
    // root, "custom" and "rows" above it: depth 3), so a result of any size
    // passes through in little memory; the count is known at its end.
    TExportSpool::Part part{rows, spool ? spool->size() : 0, 0};
    int count = 0;
    // With a spool the first row is made as elements (which checks the
    // column names) and written out; the others are written from their
    // texts without an element per row, in the same bytes.
    const bool direct = spool && document.writesTextElements();
    QList<QByteArray> names;
    QStringList texts;
    for (query.First(); !query.Eof(); query.Next()) {
        const int columns = query.FieldCount();
        if (direct && count > 0) {
            for (int i = 0; i < columns; ++i) {
                const sql::TADOField field = query.Fields(i);
                texts[i] = field.IsNull() ? QString() : field.AsString().trimmed();
            }
            spool->appendTextElement(document, QByteArrayLiteral("row"), names, texts, 3);
            ++count;
            continue;
        }
        xml::XmlNode row = rows.addChild(QStringLiteral("row"));
        for (int i = 0; i < columns; ++i) {
            const sql::TADOField field = query.Fields(i);
            row.addChild(field.FieldName).setText(field.IsNull() ? QString() : field.AsString().trimmed());
            if (count == 0) {
                names << field.FieldName.toUtf8();
                texts << QString();
            }
        }
        ++count;
        if (spool) {
            spool->append(document, row, 3);
            rows.removeChild(row);
        }
    }
    numresult.setText(QString::number(count));
    part.to = spool ? spool->size() : 0;
    return part;
}

void TDMExport::ExportSQL(const QString &queryName, const QString &fileName)
{
    sqlExport(queryName, fileName, nullptr, false);
}

void TDMExport::ExportSQLFromList(const QString &queryName, const QString &fileName, const QStringList *items)
{
    sqlExport(queryName, fileName, items, true);
}

void TDMExport::sqlExport(const QString &queryName, const QString &fileName, const QStringList *items, bool fromList)
{
    TNestedEvent section(*Progress(), QStringLiteral("Exporterar sql-fråga %1").arg(queryName));
    if (fromList && (!items || items->isEmpty())) {
        Progress()->reportError(QStringLiteral("Inget utrval, avbryter .. "), level::Info);
        return;
    }
    try {
        const QString statement = locateDefinition(*Main(), queryName);
        TActiveExportDocument active(XMLDocument1);
        Disconnect disconnect{*Main()};
        xml::XmlDocument &document = XMLDocument1.Document();
        createCustomXmlDocument(document);
        sql::TADOQuery query(Main()->adminODBC);
        query.Unidirectional = true;
        query.SetSQL(statement);
        Main()->connectODBC();
        TExportSpool spool;
        QList<TExportSpool::Part> parts;
        auto writeResult = [&] {
            query.Open();
            const auto closer = qScopeGuard([&query] { query.Close(); });
            parts.append(CreateNodesForQuery(document, queryName, query, &spool));
        };
        readingOnly([&] {
            if (!fromList) {
                writeResult();
                return;
            }
            for (const QString &item : *items) {
                if (query.Parameters.Count() == 0)
                    throw Exception(
                        QStringLiteral("Frågan %1 har ingen parameter för urvalets nycklar").arg(queryName));
                query.Parameters[0].Value = item;
                writeResult();
            }
        });
        QString name = fileName;
        try {
            if (name.isEmpty())
                name = generateSQLFileName();
            Progress()->reportError(QStringLiteral("Exporterar: ") + name, level::Info);
            const QString written = saveDocument(XMLDocument1, name, spool, parts);
            if (written != name)
                Progress()->reportError(
                    QStringLiteral("Filen %1 finns redan och ersätts inte; skriver %2").arg(name, written),
                    level::Info);
        } catch (const ESpoolFailed &) {
            throw;
        } catch (const std::exception &e) {
            throw Exception(QStringLiteral("Kunde inte spara fil: [%1] [%2]").arg(name, messageOf(e)));
        }
    } catch (const ESpoolFailed &e) {
        reportSpoolFailure(*Progress(), e);
    } catch (const std::exception &e) {
        Progress()->reportError(messageOf(e), level::Error);
    }
}

void TDMExport::TestSQL(const QString &queryName, int &reccount, int &ms)
{
    const QString statement = locateDefinition(*Main(), queryName);
    Disconnect disconnect{*Main()};
    Main()->connectODBC();
    sql::TADOQuery query(Main()->adminODBC);
    query.SetSQL(statement);
    openAndTime(*this, query, reccount, ms);
}

void TDMExport::TestSQLText(const QString &text, int &reccount, int &ms)
{
    Disconnect disconnect{*Main()};
    Main()->connectODBC();
    sql::TADOQuery query(Main()->adminODBC);
    query.SetSQL(text);
    openAndTime(*this, query, reccount, ms);
}

void TDMExport::GetDocumentsBySQL(QStringList &items, const QString &text)
{
    // A collection inside an export run: the connection an SQL export or a
    // try closed is opened again.
    ensureCompanyConnection();
    sql::TADOQuery query(Main()->adminODBC);
    query.ParamCheck = false;
    query.SetSQL(text);
    query.Parameters.Clear();
    readingOnly([&] { query.Open(); });
    QStringList found;
    for (query.First(); !query.Eof(); query.Next())
        found << query.Fields(0).AsString();
    query.Close();
    items << found;
}
