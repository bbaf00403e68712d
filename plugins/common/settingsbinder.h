#pragma once
// Binds the controls of a settings panel to fields of the settings record:
// Refresh shows the record, and a user's edit puts the record into edit
// state and stores the value in its field (posted by SaveSettings, dropped
// by CancelSettings).
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QFormLayout;
class QWidget;
class QLineEdit;
class TClientDataSet;

class TSettingsBinder : public QObject {
    Q_OBJECT
public:
    explicit TSettingsBinder(TClientDataSet *settings, QObject *parent = nullptr);

    // A text field, or a whole-number field (an empty edit clears it).
    void BindEdit(QLineEdit *edit, const QString &fieldName);
    // A new edit (named as its field) in a row of the form, bound to the field.
    QLineEdit *AddEdit(QWidget *parent, QFormLayout *form, const QString &caption, const QString &fieldName);
    void BindCheck(QCheckBox *check, const QString &fieldName);
    // A whole-number field holding the id of the checked button.
    void BindRadio(QButtonGroup *group, const QString &fieldName);

    void Refresh();

    // After the user changed a radio group (and after Refresh).
    std::function<void()> OnRadioChanged;

private:
    bool editable();
    void store(const QString &fieldName, const std::function<void(class TField *)> &assign);

    TClientDataSet *m_settings;
    std::vector<std::function<void()>> m_shows;
    bool m_refreshing = false;
};
