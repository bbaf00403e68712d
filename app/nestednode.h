#pragma once
// A section of the progress tree. nest tells where sections opened while this
// one is current go: below it (true) or beside it (false).
#include <QStandardItem>

class TNestedNode : public QStandardItem {
public:
    explicit TNestedNode(const QString &text, bool nested) : QStandardItem(text), nest(nested) {}

    // Distinguishes sections from report lines in the tree.
    static constexpr int SectionType = QStandardItem::UserType + 1;
    int type() const override { return SectionType; }

    bool nest;
};
