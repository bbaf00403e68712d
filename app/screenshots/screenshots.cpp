// Renders the main window at rest and after a sample import run, without a
// display, into mainform.png and progressform.png in the given folder.
#include "app/dmpipes.h"
#include "app/maindm.h"
#include "app/mainform.h"
#include "app/progressform.h"
#include "foundation/winutil.h"
#include "platform/ui/dialogservice.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>

namespace {

bool save(QWidget &w, const QString &file)
{
    QApplication::processEvents();
    if (!w.grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

void sampleRun(TMainForm &form)
{
    form.InitiateImport();
    TProgressForm *p = ProgressForm;
    form.GFXSetFileName(QStringLiteral("order_1001.xml"));
    p->addEventItem(QStringLiteral("Kontrollerar order"), true);
    p->reportError(QStringLiteral("Kund 1020 finns i Visma"), 1);
    p->CloseNestedEventItem();
    p->nextEvent(QStringLiteral("Importerar order"), 5);
    p->addEventItem(QStringLiteral("Importerar order"), true);
    p->setEventCount(2);
    p->addEventItem(QStringLiteral("Order - #1"), false);
    p->reportError(QStringLiteral("VISMA Ordernr [5012]"), 4);
    p->StepIt();
    p->addEventItem(QStringLiteral("Order - #2"), false);
    p->reportError(QStringLiteral("Ordern saknar rader"), 3);
    p->StepIt();
    p->CloseNestedEventItem();
    form.GFXCloseSection();
    form.GFXSetFileName(QStringLiteral("order_1002.xml"));
    p->addEventItem(QStringLiteral("Kontrollerar order"), true);
    p->reportError(QStringLiteral("Artikel 77-B finns inte i Visma"), 2);
    p->CloseNestedEventItem();
    form.GFXCloseSection();
    form.FinalizeImport();
    p->Statustree->expandAll();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    ui::setHeadless(true);
    SetApplicationTitle(QStringLiteral("Kvarnlink"));

    TMainDM mainDM;
    TDMPipes pipes;
    TMainForm form;
    // Sample connections only: no settings files, no ERP.
    form.Services = TMainFormServices{};
    TMainFormServices &s = form.Services;
    s.connectSPCS = s.openADK = s.connectODBC = s.closeADK = s.disconnectODBC = s.disconnectSPCSSRC = [] {};
    s.createScriptList = [](QWidget *owner) -> QWidget * {
        auto *list = new QListWidget(owner);
        list->setWindowTitle(QStringLiteral("Scripts"));
        list->addItems({QStringLiteral("default_export"), QStringLiteral("default_import"), QStringLiteral("default_smart")});
        return list;
    };
    form.FormCreate();
    form.show();
    form.ShowUpdateAvailable();
    bool ok = save(form, QDir(out).filePath(QStringLiteral("mainform.png")));
    form.Timer2Timer();
    sampleRun(form);
    ok = save(form, QDir(out).filePath(QStringLiteral("progressform.png"))) && ok;
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
