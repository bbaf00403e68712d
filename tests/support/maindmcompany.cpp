/*
 * The company folder reaches the connect calls through the settings record: it is posted to
 * SPCSPathSRC first, as those calls take no path.
 */
#include "maindmcompany.h"

#include "app/maindm.h"
#include "platform/dataset/clientdataset.h"

#include <exception>

namespace kvltest {

void connectCompany(TMainDM &dm, const QString &company)
{
    try {
        dm.loadSettings();
    } catch (const std::exception &) {
        // No constants table: the caller adds the rows it needs.
    }
    TClientDataSet *settings = dm.InstallningarCDS;
    // Settings may hold no record here, as when loadSettings threw; Edit is used only on an
    // existing one.
    if (settings->IsEmpty())
        settings->Append();
    else
        settings->Edit();
    settings->FieldByName(QStringLiteral("SPCSPathSRC"))->SetAsString(company);
    settings->Post();
    dm.connectSPCS();
    dm.openADK();
    dm.connectODBC();
}

void disconnectCompany(TMainDM &dm)
{
    dm.closeADK();
    dm.disconnectODBC();
    dm.disconnectSPCSSRC();
}

} // namespace kvltest
