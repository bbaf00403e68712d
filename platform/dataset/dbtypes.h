#pragma once
// Shared types of the in-memory table and its data links.
#include <QFlags>
#include <QtGlobal>

// Field data types. Strings and memos hold text; small integer, integer,
// word and 64-bit integer hold whole numbers; float and currency hold
// doubles (currency rounded to four decimals); date, time, date-time and
// time stamp hold a TDateTime.
enum TFieldType {
    ftUnknown,
    ftString,
    ftWideString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftLargeint,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftDate,
    ftTime,
    ftDateTime,
    ftTimeStamp,
    ftMemo,
    ftWideMemo,
};

enum TDataSetState {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsFilter, // while the filter predicate looks at a candidate row
};

enum TLocateOption {
    loCaseInsensitive = 0x1,
    loPartialKey = 0x2,
};
Q_DECLARE_FLAGS(TLocateOptions, TLocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLocateOptions)

enum TIndexOption {
    ixPrimary = 0x1,
    ixUnique = 0x2,
    ixDescending = 0x4,
    ixCaseInsensitive = 0x8,
};
Q_DECLARE_FLAGS(TIndexOptions, TIndexOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TIndexOptions)

// What a post-error handler decides: raise the error, end the post silently
// (EAbort; the record stays in edit), or try the post again.
enum TDataAction {
    daFail,
    daAbort,
    daRetry,
};

// Notifications from a dataset to its data sources and their links.
enum TDataEvent {
    deFieldChange,   // info: the field
    deRecordChange,  // info: the field, or none for the whole record
    deDataSetChange, // rows, order or filter changed
    deDataSetScroll, // the current record moved
    deLayoutChange,  // fields changed
    deUpdateRecord,  // links write pending control values into the fields
    deUpdateState,   // state changed (open, close, edit, insert, browse)
    deCheckBrowseMode,
    deFocusControl, // info: the field
};

// A position that survives index, filter and range changes: the row's slot
// and the stamp it was given when it was stored.
struct TBookmark {
    quint32 row = 0;
    quint64 stamp = 0;
    bool isNull() const { return stamp == 0; }
    bool operator==(const TBookmark &) const = default;
};
