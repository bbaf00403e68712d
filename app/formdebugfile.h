#pragma once
// The developer's XML check form: loads the XML file named in its edit and
// walks the purchase prices of the file, showing the article key of the
// 518th price node (or "klar" when the file holds fewer).
#include "platform/xml/xmldocument.h"

#include <QWidget>
#include <functional>

class QLineEdit;
class QPushButton;

class TFormDebugFile : public QWidget {
    Q_OBJECT
public:
    explicit TFormDebugFile(QWidget *owner = nullptr);

    // The node looked for, counted from 1 among the non-comment children.
    static constexpr int CheckedNode = 518;

    // Runs the check; the loader's error is raised for a file that cannot
    // be loaded.
    void Button1Click();

    // Shows the result (replaceable for tests).
    std::function<void(const QString &text)> ShowResult;

    QPushButton *Button1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    xml::XmlDocument XMLDocument1;
};
