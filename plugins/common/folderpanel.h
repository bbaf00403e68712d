#pragma once
// The settings panel of the folder modules: a heading, a group with one
// folder edit bound to a text field of the settings record, and a browse
// button. A user's edit puts the record into edit state and stores the text.
#include <QString>
#include <QWidget>
#include <functional>

class QLineEdit;
class QPushButton;
class QLabel;
class QGroupBox;
class TClientDataSet;

class TFolderPanel : public QWidget {
    Q_OBJECT
public:
    TFolderPanel(const QString &heading, const QString &group, const QString &label, QWidget *parent = nullptr);

    // A panel filling owner (the plug-in's form), bound to the field.
    static TFolderPanel *Embed(QWidget *owner, const QString &heading, const QString &group, const QString &label,
                               TClientDataSet *settings, const QString &fieldName);

    // Binds the edit to the field (by name) of the settings record.
    void Bind(TClientDataSet *settings, const QString &fieldName);
    // Shows the field's current value.
    void Refresh();
    // The text the edit shows.
    QString Folder() const;
    // Stores a folder chosen by the user: record into edit, field set, posted.
    void StoreFolder(const QString &folder);
    // The folder picker ("Välj mapp"), opened at the edit's folder; a chosen
    // folder is stored. Never raises.
    void BrowseFolder();

    QLineEdit *Edit = nullptr;
    QPushButton *BrowseButton = nullptr;
    QLabel *Heading = nullptr;
    QGroupBox *Group = nullptr;

    // Runs when the browse button is pressed ("Bl&äddra").
    std::function<void()> OnBrowse;

private:
    void edited(const QString &text);

    TClientDataSet *m_settings = nullptr;
    QString m_fieldName;
};
