// The timestamp store of the scripts.
#include "app/maindm.h"

#include "app/progressform.h"
#include "app/timestamphelper.h"
#include "foundation/exceptiontext.h"
#include "foundation/fileutil.h"
#include "foundation/winutil.h"

namespace {
const QString kTimestampFile = QStringLiteral("timestamps.xml");
}

QString TMainDM::getTimestampFile() const
{
    return IncludeTrailingPathDelimiter(GetPrefsFolder(kTimestampFile)) + kTimestampFile;
}

double TMainDM::GetTimestampByName(const QString &tname, double defValue)
{
    return TTimestampHelper::GetLastTimeStamp(getTimestampFile(), tname, defValue);
}

void TMainDM::SaveTimestampByName(const QString &tname, double value)
{
    if (value == 0)
        return;
    try {
        TTimestampHelper::SaveTimeStamp(getTimestampFile(), tname, value);
    } catch (const std::exception &e) {
        if (ProgressForm)
            ProgressForm->reportError(QStringLiteral("Misslyckades att spara timestamp:") + messageOf(e), 3);
    }
}
