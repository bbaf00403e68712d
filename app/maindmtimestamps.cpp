// The timestamp store of the scripts.
#include "app/maindm.h"

#include "app/timestamphelper.h"
#include "foundation/exceptiontext.h"
#include "foundation/fileutil.h"
#include "foundation/winutil.h"

namespace {
const QString kTimestampFile = QStringLiteral("timestamps.xml");
} // namespace

QString TMainDM::getTimestampFile() const
{
    return IncludeTrailingPathDelimiter(GetPrefsFolder(kTimestampFile)) + kTimestampFile;
}

double TMainDM::GetTimestampByName(const QString &tname, double defValue)
{
    // A store that cannot be read is an error: the default then makes an
    // incremental export start from the beginning, which must not pass
    // unseen. The next save keeps the damaged file aside and writes it anew.
    const QString file = getTimestampFile();
    try {
        const double value = TTimestampHelper::GetLastTimeStamp(file, tname, defValue);
        if (TTimestampListener *listener = TimestampListener())
            listener->timestampRead(tname, value, TTimestampHelper::GetExported(file, tname));
        return value;
    } catch (const std::exception &e) {
        Progress()->reportError(QStringLiteral("Misslyckades att läsa timestamp:") + messageOf(e), level::Error);
        if (TTimestampListener *listener = TimestampListener())
            listener->timestampRead(tname, defValue, {});
        return defValue;
    }
}

void TMainDM::SaveTimestampByName(const QString &tname, double value)
{
    if (value == 0)
        return;
    try {
        TExportedDocuments exported;
        if (TTimestampListener *listener = TimestampListener())
            exported = listener->timestampSaved(tname, value);
        TTimestampHelper::SaveTimeStamp(getTimestampFile(), tname, value, exported);
    } catch (const std::exception &e) {
        // Not kept, the time makes the next run export again what this one
        // exported: an error the operator must see.
        Progress()->reportError(QStringLiteral("Misslyckades att spara timestamp:") + messageOf(e), level::Error);
    }
}
