/*
 * A small form whose button loads an XML file and looks for one numbered child of its
 * "purchaseprices" element. The outcome goes through the ShowResult callback, and load errors
 * leave Button1Click as exceptions that the button's handler turns into an error message.
 */
#include "app/formdebugfile.h"

#include "foundation/exceptiontext.h"
#include "platform/ui/messagedlgsv.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFormDebugFile::TFormDebugFile(QWidget *owner) : QWidget(owner)
{
    setObjectName(QStringLiteral("FormDebugFile"));
    setWindowTitle(QStringLiteral("FormDebugFile"));
    ShowResult = [](const QString &text) { MessageDlgSv(text, ui::MsgDlgType::Information, ui::MsgDlgBtn::OK); };
    auto *layout = new QVBoxLayout(this);
    Edit1 = new QLineEdit(QDir::homePath() + QStringLiteral("/inkopspriser.xml"), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Button1 = new QPushButton(QStringLiteral("Button1"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    layout->addWidget(Edit1);
    layout->addWidget(Button1);
    layout->addStretch(1);
    // Caught here because an exception must not pass through Qt's event loop; a direct caller of
    // Button1Click gets it instead.
    connect(Button1, &QPushButton::clicked, this, [this] {
        try {
            Button1Click();
        } catch (const std::exception &e) {
            MessageDlgSv(messageOf(e), ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
        }
    });
    resize(420, 120);
}

void TFormDebugFile::Button1Click()
{
    XMLDocument1.load(Edit1->text());
    const xml::XmlNode root = XMLDocument1.documentElement();
    // Without a root element the check ends silently: ShowResult is not called.
    if (root.isNull()) {
        XMLDocument1.clear();
        return;
    }
    int count = 0;
    const xml::XmlNode prices = root.firstChildElement(QStringLiteral("purchaseprices"));
    // A file without purchase prices has nothing to count.
    for (int i = 0; !prices.isNull() && i < prices.childCount(); ++i) {
        const xml::XmlNode node = prices.child(i);
        if (node.isComment())
            continue;
        // Comments were skipped above, so count can lag behind i: with two comments ahead of it,
        // the 518th node is child 519.
        if (++count == CheckedNode) {
            // Non-element nodes such as text count too, but have no attributes and give an empty
            // key.
            const QString key = node.isElement() ? node.attribute(QStringLiteral("articlekey")) : QString();
            XMLDocument1.clear();
            if (ShowResult)
                ShowResult(key);
            return;
        }
    }
    // Reached when fewer than CheckedNode nodes were counted, 517 for example, or none.
    XMLDocument1.clear();
    if (ShowResult)
        ShowResult(QStringLiteral("klar"));
}
