#pragma once
// The timestamp store: named points in time that scripts keep between runs,
// one XML file whose document element holds one child per name, its text
// the time as a TDateTime number in the current decimal form.
//
// Beside a time that an incremental export stored, the store keeps the
// documents already exported at or after that time, with the change time
// each had when it was exported (or the change time the export's own marking
// gave it): the next change-time lookup from that time leaves exactly those
// out. They are kept in an element of their own (kExportedElement, one per
// name, attributes name and at), which a reader of the names alone ignores.
#include "platform/win/datetime.h"

#include <QList>
#include <QString>

// The documents exported at or after the time `at` of one stored name.
struct TExportedDocuments {
    struct Document {
        QString key;
        TDateTime changed = 0;
    };
    TDateTime at = 0; // the stored time they belong to; 0: none
    QList<Document> documents;
};

class TTimestampHelper {
public:
    // The element that holds the exported documents of a name; no name of
    // a script's own may take it.
    static const QString kExportedElement;

    // A store with no names: the declaration and an empty document element.
    static void CreateNewFile(const QString &filename);
    // The time stored under title, or defValue when the file or the name is
    // missing. Never raises for those; a file that is there but cannot be
    // read (damaged XML, a text that is no number) raises, so that an
    // incremental export does not silently start from the beginning.
    static TDateTime GetLastTimeStamp(const QString &filename, const QString &title, TDateTime defValue);
    // The documents kept beside title's time (empty when none are kept).
    static TExportedDocuments GetExported(const QString &filename, const QString &title);
    // Stores aValue under title (a valid XML element name) exactly as given,
    // with the documents exported at or after it (replacing those kept
    // before). Raises on failure; the file is replaced in one step, so it is
    // never left half written. A file that cannot be read is first kept
    // aside as filename + ".damaged" and then written anew.
    static void SaveTimeStamp(const QString &filename, const QString &title, TDateTime aValue,
                              const TExportedDocuments &exported = {});
};

// Told of the times scripts read from the store and asked, when a script
// saves one, which exported documents belong beside it. The export module
// listens; without a listener only the times are kept.
class TTimestampListener {
public:
    virtual ~TTimestampListener() = default;
    virtual void timestampRead(const QString &name, TDateTime value, const TExportedDocuments &exported) = 0;
    virtual TExportedDocuments timestampSaved(const QString &name, TDateTime value) = 0;
};
void SetTimestampListener(TTimestampListener *listener);
TTimestampListener *TimestampListener();
