/*
 * Connects panel controls to fields of one dataset row in both directions. Each Bind call adds a
 * signal handler that sends the user's change through store, and a function in m_shows that
 * Refresh runs to show the field. Refresh raises m_refreshing meanwhile, so that showing a value
 * is not taken for an edit.
 */
#include "plugins/common/settingsbinder.h"

#include "foundation/exceptiontext.h"
#include "platform/dataset/clientdataset.h"
#include "platform/ui/dbcontrols.h"
#include "plugins/common/visualpluginbase.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>

TSettingsBinder::TSettingsBinder(TClientDataSet *settings, QObject *parent) : QObject(parent), m_settings(settings) {}

bool TSettingsBinder::editable()
{
    return !m_refreshing && m_settings && m_settings->Active() && !m_settings->IsEmpty();
}

// Changes are dropped silently when there is no row or a refresh is running. The first change
// after a post opens the edit state; later ones join the same pending edit. An exception ends here
// in the log, since this runs inside Qt signal handlers.
void TSettingsBinder::store(const QString &fieldName, const std::function<void(TField *)> &assign)
{
    if (!editable())
        return;
    try {
        if (m_settings->State() == dsBrowse)
            m_settings->Edit();
        assign(m_settings->FieldByName(fieldName));
    } catch (...) {
        // A text the field cannot take is not stored; the edit keeps it.
        TVisualPluginBase::LogFor(
            this,
            QStringLiteral("Värdet för %1 sparades inte: %2").arg(fieldName, messageOf(std::current_exception())));
    }
}

void TSettingsBinder::BindEdit(QLineEdit *edit, const QString &fieldName)
{
    // textEdited fires for typing but not for setText, so code that sets the text must store the
    // value itself.
    connect(edit, &QLineEdit::textEdited, this, [this, fieldName](const QString &text) {
        store(fieldName, [&text](TField *field) {
            if (text.isEmpty())
                field->Clear();
            else
                field->SetAsString(text);
        });
    });
    // The function keeps a bare pointer to the control, so the control must be alive at every
    // later Refresh.
    m_shows.push_back([this, edit, fieldName] { edit->setText(m_settings->FieldByName(fieldName)->AsString()); });
}

QLineEdit *TSettingsBinder::AddEdit(QWidget *parent, QFormLayout *form, const QString &caption,
                                    const QString &fieldName)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(fieldName);
    form->addRow(caption, edit);
    BindEdit(edit, fieldName);
    return edit;
}

void TSettingsBinder::BindCheck(QCheckBox *check, const QString &fieldName)
{
    // Unlike textEdited, toggled also fires on setChecked; the m_refreshing test in store keeps
    // Refresh from writing the value back.
    connect(check, &QCheckBox::toggled, this,
            [this, fieldName](bool on) { store(fieldName, [on](TField *field) { field->SetAsBoolean(on); }); });
    m_shows.push_back([this, check, fieldName] { check->setChecked(m_settings->FieldByName(fieldName)->AsBoolean()); });
}

void TSettingsBinder::BindRadio(QButtonGroup *group, const QString &fieldName)
{
    // A change from button 0 to button 2 signals twice, off for 0 and on for 2. Only the second is
    // stored, so the field gets 2 once.
    connect(group, &QButtonGroup::idToggled, this, [this, fieldName](int id, bool on) {
        if (!on)
            return;
        store(fieldName, [id](TField *field) { field->SetAsInteger(id); });
        // Held back during a refresh, because Refresh calls it once itself when all controls are
        // shown.
        if (!m_refreshing && OnRadioChanged)
            OnRadioChanged();
    });
    m_shows.push_back([this, group, fieldName] {
        // No valid choice: nothing checked.
        const TField *field = m_settings->FieldByName(fieldName);
        checkOnlyButton(group, field->IsNull() ? -1 : field->AsInteger());
    });
}

void TSettingsBinder::Refresh()
{
    if (!m_settings || !m_settings->Active() || m_settings->IsEmpty())
        return;
    m_refreshing = true;
    try {
        // The first function that throws ends the loop, and the controls bound after it keep what
        // they showed.
        for (const auto &show : m_shows)
            show();
    } catch (...) {
        TVisualPluginBase::LogFor(
            this, QStringLiteral("Inställningarna kunde inte visas: ") + messageOf(std::current_exception()));
    }
    // Cleared after the catch, so a failed refresh does not leave the panel deaf to edits.
    m_refreshing = false;
    if (OnRadioChanged)
        OnRadioChanged();
}
