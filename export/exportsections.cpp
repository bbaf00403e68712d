// The export document's skeleton: the root "vendrixport" and its sections.
#include "export/dmexport.h"

#include <array>

namespace {

// Both skeletons, the default and the custom one, start from this root.
xml::XmlNode newRoot(xml::XmlDocument &document)
{
    xml::XmlNode root = document.createElement(QStringLiteral("vendrixport"));
    document.setDocumentElement(root);
    return root;
}

} // namespace

// Pairs by position with sectionRefs: index 4 is "orders" here and NodeOrders there. It is also
// the order of the sections in the document. A new section needs the same place in both lists and
// a larger array size.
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

std::array<xml::XmlNode *, 16> TDMExport::sectionRefs()
{
    return {&NodeFTGInfo,    &NodeArticles,       &NodeCustomers,      &NodeSuppliers,
            &NodeOrders,     &NodeBest,           &NodeInvoices,       &NodeSupplierInvoices,
            &NodePriceLists, &NodeParcelArticles, &NodePurchasePrices, &NodeOffers,
            &NodeAccounting, &NodeProfitCentres,  &NodeProjects,       &NodeContacts};
}

void TDMExport::createDefaultNodes(xml::XmlDocument &document)
{
    xml::XmlNode root = newRoot(document);
    // Also drops NodeCustom, which the loop below does not set; left over from a custom document,
    // it would make emptyDefaultNodes refuse this one.
    clearSectionNodes();
    const std::array<xml::XmlNode *, 16> refs = sectionRefs();
    const QStringList &names = SectionNames();
    for (int i = 0; i < names.size(); ++i) {
        *refs[i] = document.createElement(names.at(i));
        root.appendChild(*refs[i]);
    }
}

// Empties the sections of an existing skeleton so that it can be used again. All checks come
// before the first removal, so a false leaves the document as it was.
bool TDMExport::emptyDefaultNodes(xml::XmlDocument &document)
{
    const xml::XmlNode root = document.documentElement();
    if (!root || root.attributeCount() != 0 || NodeCustom)
        return false;
    const std::array<xml::XmlNode *, 16> refs = sectionRefs();
    xml::XmlNode child = root.firstChild();
    for (const xml::XmlNode *ref : refs) {
        if (!child || !(child == *ref) || child.attributeCount() != 0)
            return false;
        child = child.nextSibling();
    }
    // A child left after the sixteenth section means that the root holds something more than the
    // skeleton.
    if (child)
        return false;
    for (xml::XmlNode *ref : refs)
        while (const xml::XmlNode c = ref->firstChild())
            ref->removeChild(c);
    return true;
}

// Builds a root with "custom" as its single child and creates none of the sections.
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
