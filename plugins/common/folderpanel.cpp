/*
 * Ties one line edit to one text field of a dataset that the panel points to but does not own, so
 * the dataset must outlive it. Typing goes through edited() and leaves the record unposted; a
 * picked folder goes from BrowseFolder to StoreFolder, which posts it and refreshes the edit.
 */
#include "plugins/common/folderpanel.h"

#include "foundation/browseforfolder.h"
#include "foundation/exceptiontext.h"
#include "platform/dataset/clientdataset.h"
#include "plugins/common/paneltext.h"
#include "plugins/common/visualpluginbase.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFolderPanel::TFolderPanel(const QString &heading, const QString &group, const QString &label, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    Heading = NewHeading(heading, this, 1.3);
    layout->addWidget(Heading);

    Group = new QGroupBox(group, this);
    auto *g = new QVBoxLayout(Group);
    auto *caption = new QLabel(label, Group);
    g->addWidget(caption);
    auto *row = new QHBoxLayout();
    Edit = new QLineEdit(Group);
    caption->setBuddy(Edit);
    BrowseButton = new QPushButton(QStringLiteral("Bl&äddra"), Group);
    row->addWidget(Edit, 1);
    row->addWidget(BrowseButton);
    g->addLayout(row);
    layout->addWidget(Group);
    layout->addStretch(1);

    // textEdited fires for the user's typing but not for setText, so Refresh cannot put the record
    // into edit state.
    connect(Edit, &QLineEdit::textEdited, this, &TFolderPanel::edited);
    // OnBrowse is looked up at the click, so it may be assigned after construction; while it is
    // empty the button does nothing.
    connect(BrowseButton, &QPushButton::clicked, this, [this] {
        if (OnBrowse)
            OnBrowse();
    });
}

TFolderPanel *TFolderPanel::Embed(QWidget *owner, const QString &heading, const QString &group, const QString &label,
                                  TClientDataSet *settings, const QString &fieldName)
{
    // owner must not have a layout yet, since Qt will not install a second one.
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new TFolderPanel(heading, group, label, owner);
    layout->addWidget(panel);
    panel->Bind(settings, fieldName);
    return panel;
}

void TFolderPanel::Bind(TClientDataSet *settings, const QString &fieldName)
{
    m_settings = settings;
    m_fieldName = fieldName;
    Refresh();
}

void TFolderPanel::Refresh()
{
    if (!m_settings || !m_settings->Active() || m_settings->IsEmpty()) {
        Edit->clear();
        return;
    }
    Edit->setText(m_settings->FieldByName(m_fieldName)->AsString());
}

QString TFolderPanel::Folder() const { return Edit->text(); }

void TFolderPanel::edited(const QString &text)
{
    if (!m_settings || !m_settings->Active())
        return;
    // A record already being edited or inserted keeps its state and its other unposted changes.
    if (m_settings->State() == dsBrowse)
        m_settings->Edit();
    m_settings->FieldByName(m_fieldName)->SetAsString(text);
}

void TFolderPanel::BrowseFolder()
{
    try {
        // An empty result stores nothing, so the picker cannot clear the field.
        const QString chosen = BrowseForFolder(QStringLiteral("Välj mapp"), Folder(), true);
        if (!chosen.isEmpty())
            StoreFolder(chosen);
    } catch (...) {
        TVisualPluginBase::LogFor(this,
                                  QStringLiteral("Mappen kunde inte väljas: ") + messageOf(std::current_exception()));
    }
}

void TFolderPanel::StoreFolder(const QString &folder)
{
    if (!m_settings || !m_settings->Active())
        return;
    // edited() writes the field but not the widget; the Refresh after Post brings the new path
    // into the edit.
    edited(folder);
    m_settings->Post();
    Refresh();
}
