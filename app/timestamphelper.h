#pragma once
// The timestamp store: named points in time that scripts keep between runs,
// one XML file whose document element holds one child per name, its text
// the time as a TDateTime number in the current decimal form.
#include "platform/win/datetime.h"

#include <QString>

class TTimestampHelper {
public:
    // A store with no names: the declaration and an empty document element.
    static void CreateNewFile(const QString &filename);
    // The time stored under title, or defValue when the file, the name or a
    // readable number is missing. Never raises.
    static TDateTime GetLastTimeStamp(const QString &filename, const QString &title, TDateTime defValue);
    // Stores aValue under title (a valid XML element name). A name already
    // there with another value gets aValue plus 1.5 seconds. Raises on failure;
    // the file is replaced in one step, so it is never left half written.
    static void SaveTimeStamp(const QString &filename, const QString &title, TDateTime aValue);
};
