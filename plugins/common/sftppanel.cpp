/*
 * Builds the connection panel and ties its controls to one row of the settings dataset. Text edits
 * are kept in m_edits under their field names, which lets Refresh fill them in a loop and Edit
 * find them by name; the protocol list and the check box are handled separately. User changes go
 * through store, which does nothing while Refresh is filling the controls. The protocol choice
 * also decides whether the fingerprint row is visible.
 */
#include "plugins/common/sftppanel.h"

#include "platform/dataset/clientdataset.h"
#include "plugins/common/paneltext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TSftpPanel::TSftpPanel(const Captions &captions, TClientDataSet *settings, QWidget *parent)
    : QWidget(parent),
      m_settings(settings)
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(NewHeading(captions.heading, this));
    auto *group = new QGroupBox(captions.group, this);
    auto *form = new QFormLayout(group);

    Protocol = new QComboBox(group);
    // The position in this list is the number stored in PROTOCOL, and DBPickCombo1Change tests for
    // 2, so the order must not change.
    Protocol->addItems({QStringLiteral("SFTP"), QStringLiteral("SCP"), QStringLiteral("FTP")});
    form->addRow(QStringLiteral("Protokoll (Ej SCP)"), Protocol);
    addEdit(form, QStringLiteral("Värdnamn / Server / Hostname"), QStringLiteral("HOSTNAME"));
    addEdit(form, QStringLiteral("Användare"), QStringLiteral("USERNAME"));
    addEdit(form, QStringLiteral("Lösenord"), QStringLiteral("PASSWORD"))->setEchoMode(QLineEdit::Password);
    addEdit(form, QStringLiteral("Port:"), QStringLiteral("PORT"));
    {
        // Built by hand rather than with addEdit because the edit shares its row with a button. It
        // still goes into m_edits, so Refresh and Edit treat it like the others.
        auto *row = new QHBoxLayout();
        auto *edit = new QLineEdit(group);
        m_edits[QStringLiteral("KEY_FILE")] = edit;
        connect(edit, &QLineEdit::textEdited, this, [this](const QString &t) { store(QStringLiteral("KEY_FILE"), t); });
        // No click handler is connected here. Code that puts a path into the edit with setText
        // must also store it, as textEdited does not fire then.
        KeyFileButton = new QPushButton(QStringLiteral("..."), group);
        row->addWidget(edit, 1);
        row->addWidget(KeyFileButton);
        form->addRow(QStringLiteral("Privat nyckel (fil)"), row);
    }
    addEdit(form, captions.folder, QStringLiteral("FOLDER"));
    QLineEdit *fp = addEdit(form, QStringLiteral("Fingerprint"), QStringLiteral("FINGER_PRINT"));
    // The form made this label itself; it is kept so that it can be hidden together with its edit.
    FingerprintLabel = qobject_cast<QLabel *>(form->labelForField(fp));
    // Without this caption flag RemoveFiles stays null and the REMOVEFILES field is never touched.
    if (captions.removeFiles) {
        RemoveFiles = new QCheckBox(QStringLiteral("Ta bort filer."), group);
        form->addRow(RemoveFiles);
        connect(RemoveFiles, &QCheckBox::toggled, this, [this](bool on) {
            store(QStringLiteral("REMOVEFILES"), on ? QStringLiteral("1") : QStringLiteral("0"));
        });
    }
    layout->addWidget(group);
    auto *appGroup = new QGroupBox(QStringLiteral("Inställningar för applikationen."), this);
    layout->addWidget(appGroup);
    layout->addStretch(1);

    // Fires for changes made by Refresh too: store ignores those, while the fingerprint row still
    // follows the new index.
    connect(Protocol, &QComboBox::currentIndexChanged, this, [this](int index) {
        store(QStringLiteral("PROTOCOL"), QString::number(index));
        DBPickCombo1Change();
    });
    // HideFingerprintForFtp is still false in this first call. Whoever sets it afterwards must
    // call Refresh or DBPickCombo1Change for it to show.
    Refresh();
}

TSftpPanel *TSftpPanel::Embed(QWidget *owner, const Captions &captions, TClientDataSet *settings)
{
    // The layout is installed on owner, which must not have one already. The panel becomes a child
    // of owner and is deleted with it.
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new TSftpPanel(captions, settings, owner);
    layout->addWidget(panel);
    return panel;
}

QLineEdit *TSftpPanel::addEdit(QFormLayout *form, const QString &caption, const QString &field)
{
    auto *edit = new QLineEdit(form->parentWidget());
    m_edits[field] = edit;
    form->addRow(caption, edit);
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString &t) { store(field, t); });
    return edit;
}

// Gives null for a field without an edit here, such as PROTOCOL, so callers test the result.
QLineEdit *TSftpPanel::Edit(const QString &field) const
{
    const auto it = m_edits.find(field);
    return it == m_edits.end() ? nullptr : it->second;
}

void TSftpPanel::store(const QString &field, const QString &value)
{
    if (m_refreshing || !m_settings || !m_settings->Active() || m_settings->IsEmpty())
        return;
    if (m_settings->State() == dsBrowse)
        m_settings->Edit();
    TField *f = m_settings->FieldByName(field);
    // For a whole-number field such as PORT, "22" stores 22, an empty text clears the field, and
    // "22a" leaves the 22 in place.
    if (f->DataType() == ftInteger) {
        bool ok = false;
        const int v = value.toInt(&ok);
        if (ok)
            f->SetAsInteger(v);
        else if (value.isEmpty())
            f->Clear();
    } else {
        f->SetAsString(value);
    }
}

void TSftpPanel::Refresh()
{
    m_refreshing = true;
    const bool have = m_settings && m_settings->Active() && !m_settings->IsEmpty();
    // Without a row the edits are emptied, so no values of an earlier record stay on show.
    for (auto &[field, edit] : m_edits)
        edit->setText(have ? m_settings->FieldByName(field)->AsString() : QString());
    // A stored number outside the list is shown as the nearest choice, 7 as FTP and -1 as SFTP.
    // The field itself keeps its number, since store is off here.
    Protocol->setCurrentIndex(have ? std::clamp(m_settings->FieldByName(QStringLiteral("PROTOCOL"))->AsInteger(), 0, 2)
                                   : 0);
    if (RemoveFiles)
        RemoveFiles->setChecked(have && m_settings->FieldByName(QStringLiteral("REMOVEFILES"))->AsInteger() == 1);
    m_refreshing = false;
    // Called directly as well, because the combo box sends no signal when its index stays the
    // same.
    DBPickCombo1Change();
}

void TSftpPanel::DBPickCombo1Change()
{
    const bool show = !(HideFingerprintForFtp && Protocol->currentIndex() == 2);
    if (QLineEdit *e = Edit(QStringLiteral("FINGER_PRINT")))
        e->setVisible(show);
    if (FingerprintLabel)
        FingerprintLabel->setVisible(show);
}
