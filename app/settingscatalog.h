#pragma once
// Every settings table of the main data module, declared once as data: its
// name, its INI section or table file, and its fields in field order with
// type, size, default and whether the value is a password. Table creation,
// defaults, loading, saving and the protection of passwords all follow it.
#include "platform/dataset/dbtypes.h"

#include <QString>
#include <vector>

class TClientDataSet;

class TSettingsCatalog {
public:
    struct Field {
        const char *name;
        TFieldType type;
        int size = 0;                       // characters of a string; 0 otherwise
        const char *defaultValue = nullptr; // nullptr: starts empty, zero or false
        bool secret = false;                // stored in the protected form
    };

    struct Table {
        const char *name;               // the table's name in MainDM
        const char *section = nullptr;  // INI section of a one-record table
        const char *fileName = nullptr; // ';'-delimited file of a multi-row table
        bool header = false;            // the file starts with a line of field names
        const char *indexName = nullptr;
        const char *indexFields = nullptr; // ';'-separated
        bool indexUnique = false;
        std::vector<Field> fields{};

        bool hasSecrets() const;
        const Field *field(const QString &fieldName) const; // ignoring case
    };

    // The one-record tables stored in INI sections, in the order the settings
    // store lists them (general settings first, running numbers last).
    static const std::vector<Table> &SectionTables();
    // The multi-row tables stored in ';'-delimited files of the data folder:
    // named SQL queries, rules, rule items, customer price-list data.
    static const std::vector<Table> &FileTables();
    // The constants table (file "ooi.table", no header).
    static const Table &ConstantsTable();

    // Any table above by name (ignoring case); nullptr when unknown.
    static const Table *Find(const QString &tableName);

    // Gives a closed table the catalogue's persistent fields and index and
    // opens it empty.
    static void CreateTable(TClientDataSet &dataSet, const Table &table);
    // Assigns the defaults of the catalogue to the current record (which is
    // being edited or inserted).
    static void AssignDefaults(TClientDataSet &dataSet, const Table &table);
};
