// Projects of the loaded file into the ERP's project register: resolve the
// customer through the customer key table, find the project by its code,
// write it through the constants table and give the saved code back.
#include "app/maindm.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "import/dmimport.h"
#include "platform/win/exception.h"

using namespace importframe;

namespace {

const QString kWord = QStringLiteral("projekt");
const QString kCodeElement = QStringLiteral("PROJECT_CODE_OF_PROJECT");
const QString kCustomerElement = QStringLiteral("PROJECT_CUSTOMER_NUMBER");

// The customer attribute: files spell it customerKey or customerkey; the
// first spelling wins when an element carries both.
QString customerAttribute(const xml::XmlNode &node)
{
    if (node.hasAttribute(QStringLiteral("customerKey")))
        return QStringLiteral("customerKey");
    return QStringLiteral("customerkey");
}

// The trimmed key attribute, else the code element's text, else empty.
QString projectCode(const xml::XmlNode &node)
{
    const QString key = TrimmedAttribute(node, QStringLiteral("key"));
    if (!key.isEmpty())
        return key;
    const xml::XmlNode c = node.firstChildElement(kCodeElement);
    return c.isNull() ? QString() : c.text().trimmed();
}

} // namespace

bool TDMImport::ImportProjects()
{
    TMainDM *m = Main();
    TAdkDataSet &ds = *m->ADKProjekt;
    TClientDataSet *prefs = m->CDSImportProjectPrefs;
    TProgressSink &progress = *Progress();

    TImportRun run;
    run.section = QStringLiteral("projects");
    run.title = QStringLiteral("Importerar %1.").arg(kWord);
    run.image = 11;
    run.emptySectionText = QStringLiteral("Inga %1 att importera,").arg(kWord);
    run.cancelOnError = {&ds};

    return RunImport(progress, XMLDocument1, run, [&](const xml::XmlNode &node, int i) {
        if (!node.isElement() || node.nodeName() != QLatin1String("atProjekt"))
            return;
        progress.addEventItem(kWord.toUpper() + QStringLiteral(" - #") + QString::number(i + 1), false);
        const QString code = projectCode(node);

        const QString attribute = customerAttribute(node);
        const QString customer = TrimmedAttribute(node, attribute);
        if (!customer.isEmpty())
            ResolveCustomerReference(*ValidCustomerKyes, node, attribute, kCustomerElement,
                                     QStringLiteral("Nyckeln %1 fanns ej i systemet").arg(customer));

        // A code the ERP holds in another letter case is the same project:
        // it is edited, never added a second time.
        bool found = false;
        if (!code.isEmpty()) {
            TFinder f;
            f.dataset = &ds;
            f.sortOrder = asProjektkod;
            f.restoreSortOrder = asProjektkod;
            const TFindResult r = Find(f, code);
            found = r.found && r.number.compare(code, Qt::CaseInsensitive) == 0;
        }
        const int onExist = settingInt(prefs, "ON_PROJECT_EXISTS", Missing::Throw{});
        const int onDoesNotExist = settingInt(prefs, "ON_PROJECT_DOES_NOT_EXIST", Missing::Throw{});
        if (DecideExistence(found, onExist, onDoesNotExist, QStringLiteral("%1 existerar redan: %2.").arg(kWord, code),
                            QStringLiteral("%1: %2 existerar inte ").arg(kWord, code))
            == TExistDecision::Skip)
            return;

        RequireKnownElements(ConstRows(QStringLiteral("atProjekt")), node, {}, progress,
                             kWord.toUpper() + QStringLiteral(" - #") + QString::number(i + 1));
        if (found)
            ds.Edit();
        else
            ds.Append();
        const xml::XmlNode codeNode = node.firstChildElement(kCodeElement);
        if (codeNode.isNull() || codeNode.text().isEmpty())
            SetChildText(node, kCodeElement, code);
        TMapOptions options;
        options.rule = [&](int index, const xml::XmlNode &child, const QString &) {
            // An edited project keeps the code the ERP knows it by.
            if (found && index == 0)
                return true;
            RequireFits(ds, index, child.text(), 1, child.nodeName());
            return false;
        };
        MapNode(QStringLiteral("atProjekt"), node, ds, options);
        ds.Post();
        ds.RefreshAdkRow();
        const QString saved = ds.FieldByAdkIndex(0)->AsString();
        progress.reportError(QStringLiteral("Skapade/Uppdaterade %1: ").arg(kWord) + saved, level::Record);
        AddVismaKeyAttribute(saved, node);
    });
}
