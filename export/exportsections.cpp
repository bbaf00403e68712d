// The export document's skeleton: the root "vendrixport" and its sections.
#include "export/dmexport.h"

namespace {

xml::XmlNode newRoot(xml::XmlDocument &document)
{
    xml::XmlNode root = document.createElement(QStringLiteral("vendrixport"));
    document.setDocumentElement(root);
    return root;
}

} // namespace

const QStringList &TDMExport::SectionNames()
{
    static const QStringList names = {
        QStringLiteral("companydata"), QStringLiteral("articles"),         QStringLiteral("customers"),
        QStringLiteral("suppliers"),   QStringLiteral("orders"),           QStringLiteral("bests"),
        QStringLiteral("invoices"),    QStringLiteral("supplierinvoices"), QStringLiteral("pricelists"),
        QStringLiteral("parcels"),     QStringLiteral("purchaseprices"),   QStringLiteral("offers"),
        QStringLiteral("accounts"),    QStringLiteral("profitcentres"),    QStringLiteral("projects"),
        QStringLiteral("contacts"),
    };
    return names;
}

void TDMExport::createDefaultNodes(xml::XmlDocument &document)
{
    xml::XmlNode root = newRoot(document);
    clearSectionNodes();
    xml::XmlNode *refs[] = {&NodeFTGInfo,    &NodeArticles,       &NodeCustomers,      &NodeSuppliers,
                            &NodeOrders,     &NodeBest,           &NodeInvoices,       &NodeSupplierInvoices,
                            &NodePriceLists, &NodeParcelArticles, &NodePurchasePrices, &NodeOffers,
                            &NodeAccounting, &NodeProfitCentres,  &NodeProjects,       &NodeContacts};
    const QStringList &names = SectionNames();
    for (int i = 0; i < names.size(); ++i) {
        *refs[i] = document.createElement(names.at(i));
        root.appendChild(*refs[i]);
    }
}

void TDMExport::createCustomXmlDocument(xml::XmlDocument &document)
{
    xml::XmlNode root = newRoot(document);
    clearSectionNodes();
    NodeCustom = document.createElement(QStringLiteral("custom"));
    root.appendChild(NodeCustom);
}

void TDMExport::clearSectionNodes()
{
    for (xml::XmlNode *n : {&NodeCustomers, &NodeArticles, &NodeSuppliers, &NodeOrders, &NodeInvoices,
                            &NodeSupplierInvoices, &NodeCustom, &NodeFTGInfo, &NodePriceLists})
        *n = xml::XmlNode();
}
