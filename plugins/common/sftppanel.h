#pragma once
// The settings panel of the SFTP modules: the connection edits, the
// protocol pick list and (fetch only) the remove-files check box, each bound
// to its field of the settings record. A user's edit puts the record into
// edit state and stores the value.
#include <QString>
#include <QWidget>
#include <functional>
#include <map>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TClientDataSet;

class TSftpPanel : public QWidget {
    Q_OBJECT
public:
    struct Captions {
        QString heading;
        QString group;
        QString folder;
        bool removeFiles = false;
    };
    TSftpPanel(const Captions &captions, TClientDataSet *settings, QWidget *parent = nullptr);

    // Fills owner (the plug-in's form) with a panel.
    static TSftpPanel *Embed(QWidget *owner, const Captions &captions, TClientDataSet *settings);

    // Shows the record's current values.
    void Refresh();
    // The protocol choice: FTP (2) hides the fingerprint when asked to.
    void DBPickCombo1Change();

    QLineEdit *Edit(const QString &field) const;
    QComboBox *Protocol = nullptr;
    QCheckBox *RemoveFiles = nullptr;
    QPushButton *KeyFileButton = nullptr;
    QLabel *FingerprintLabel = nullptr;
    // True in the fetch module: FTP hides the fingerprint.
    bool HideFingerprintForFtp = false;

private:
    void store(const QString &field, const QString &value);
    QLineEdit *addEdit(class QFormLayout *form, const QString &caption, const QString &field);

    TClientDataSet *m_settings;
    std::map<QString, QLineEdit *> m_edits;
    bool m_refreshing = false;
};
