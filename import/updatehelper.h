#pragma once
// The rows of one invoice that are written once more after the invoice was
// saved: each item holds the row's position in the row dataset and its node
// in the loaded document.
#include "platform/xml/xmlnode.h"

#include <memory>
#include <vector>

class TUpdateHelperItem {
public:
    TUpdateHelperItem(int row, const xml::XmlNode &node) : FRowNr(row), FXmlNode(node) {}
    int RowNr() const { return FRowNr; }
    const xml::XmlNode &XMLNode() const { return FXmlNode; }

private:
    int FRowNr;
    xml::XmlNode FXmlNode; // keeps the document alive while the item lives
};

class TUpdateHelper {
public:
    void Add(int row, const xml::XmlNode &node) { objects.push_back(std::make_unique<TUpdateHelperItem>(row, node)); }
    TUpdateHelperItem *GetItem(int idx) const { return objects.at(static_cast<std::size_t>(idx)).get(); }
    int Count() const { return static_cast<int>(objects.size()); }

private:
    std::vector<std::unique_ptr<TUpdateHelperItem>> objects;
};
