#pragma once
// The catalogue operations of the ERP table datasets: table ids, field
// counts, sort ids, valid sort orders and their key fields, and the rules
// that say whether a table or field can be used with the connected edition,
// library version, program settings and activated modules.
//
// "Own table" is the dataset's table: a table argument of atIngen means it,
// and sort orders whose key field differs between tables are resolved on it.
#include "erp/adktypes.h"

#include <QString>
#include <QStringList>

namespace AdkCatalog {

// The table's ADK id; atIngen means the own table; atIngen itself gives -1.
// Raises Exception for a value beyond the enumeration.
int GetAdkTableIndex(int table, TAdkTable ownTable);
// Last field index; -1 for a value beyond the enumeration.
int GetAdkFieldCount(int table);
// ADK sort id (passed to AdkSetSortOrder); -1 outside the enumeration.
int GetAdkSortOrderId(int sortOrder);
// The sort order when the table accepts it, else the table's default;
// asIngen for a table beyond the enumeration.
TAdkSortOrder GetValidSortOrder(int table, int sortOrder);
// Key field of the valid sort order. Raises Exception when the key
// field depends on the table and the own table does not accept the order.
int GetSortOrderKeyField(int table, int sortOrder, TAdkTable ownTable);
// False for a field outside the table; some fields only exist with
// particular program settings.
bool GetAdkFieldOkToUse(int table, int field, TAdkProgramSettings settings);
// From library version 5.1 on, tables of switched-off modules are disabled,
// with a message naming the table.
bool IsTableDisabled(const QString &adkVersion, TAdminActivatedModules modules, int table, QString &message);
// The edition rule and the product version each table needs.
bool AdkTableAvailable(TAdkProgram program, int table, const QString &productVersion);

// Swedish caption of a table ("" for atIngen and values beyond).
QString AdkTableCaption(int table);
// Field captions by ADK field index (last field index + 1 entries) for the
// tables that have them; empty for the others, which show the field names.
QStringList AdkFieldCaptions(int table);
// Swedish name of a module.
QString AdminModuleName(TAdminActiveModule module);

} // namespace AdkCatalog
