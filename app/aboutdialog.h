#pragma once
// The about box: the program's title and version, the maker's web and
// e-mail links, the licence agreement when it is installed, and the way to
// the system-information dialog. Alt held while typing T, E, A, M shows the
// credits.
#include <QDialog>
#include <functional>

class QAction;
class QLabel;
class QPushButton;

class TAboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit TAboutDialog(QWidget *owner = nullptr);
    ~TAboutDialog() override;

    static QString WebAddress();
    static QString EMailAddress();
    // The licence-agreement text beside the program.
    static QString LicenseFile();
    static QString CreditsText();

    void wwwLClick(QLabel *link);
    void ShowEnvInfoExecute();
    void ViewLicenseAgreementExecute();
    // Key preview: letters typed with Alt held; true when the key was one.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void FormKeyUp(int key);
    QString TypedLetters() const { return m_typed; }

    // Opens a link target or file (replaceable for tests).
    std::function<void(const QString &target, int show)> OpenTarget;
    // Shows the credits (replaceable for tests).
    std::function<void(const QString &text)> ShowCredits;

    QLabel *AppL = nullptr;
    QLabel *VerL = nullptr;
    QLabel *wwwL = nullptr;
    QLabel *EMailL = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Image3 = nullptr;
    QPushButton *CloseBtn = nullptr;
    QPushButton *EnvInfoBtn = nullptr;
    QPushButton *LicAgreementBtn = nullptr;
    QAction *ShowEnvInfo = nullptr;
    QAction *ViewLicenseAgreement = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    QString m_typed;
};

// Shows the about box modally.
void ShowAboutDialog(QWidget *owner = nullptr);
