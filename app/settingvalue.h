#pragma once
// A value of a one-record settings table, as the code that acts on a setting
// reads it: 0 or false when the table is not open, has no such field, or the
// field is empty.
class TClientDataSet;

int intSetting(TClientDataSet *table, const char *name);
bool boolSetting(TClientDataSet *table, const char *name);
