/*
 * Builds the about box in code and answers its links, buttons and hidden key sequence. The
 * constructor creates the widgets, lets FormCreate fill in the texts, and last hooks the box into
 * the application's event stream; the destructor unhooks it. The links and the licence action end
 * in OpenTarget and the credits in ShowCredits, so both outside effects go through function
 * objects that are checked for being empty before the call. Letters typed with Alt held collect in
 * m_typed until Alt is released.
 */
#include "app/aboutdialog.h"

#include "app/appicons.h"
#include "app/enviromentinfodialog.h"
#include "foundation/fileutil.h"
#include "platform/win/shellexecute.h"
#include "platform/ui/messagedlgsv.h"
#include "foundation/paramstr.h"
#include "foundation/winutil.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Both strings are escaped because they are placed inside HTML; the unescaped target travels
// separately as a property of the label.
QLabel *linkLabel(const QString &text, const QString &target, QWidget *parent)
{
    auto *label =
        new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), text.toHtmlEscaped()), parent);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // With external opening off, a click only emits linkActivated, which the constructor routes to
    // wwwLClick and so through OpenTarget.
    label->setOpenExternalLinks(false);
    label->setProperty("target", target);
    return label;
}

} // namespace

QString TAboutDialog::WebAddress() { return QStringLiteral("https://www.ostervall.example/kvarnlink"); }

QString TAboutDialog::EMailAddress() { return QStringLiteral("support@ostervall.example"); }

QString TAboutDialog::LicenseFile() { return ProgramFolder() + QStringLiteral("licensavtal.txt"); }

QString TAboutDialog::CreditsText()
{
    return QStringLiteral("Kvarnlink har byggts av Östervalls integrationsteam:\n\n"
                          "utveckling, test, dokumentation och support.\n\n"
                          "Tack till alla kunder som har rapporterat fel och önskemål.");
}

TAboutDialog::TAboutDialog(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    OpenTarget = [](const QString &target, int show) {
        ShellExecuteAndWait(QStringLiteral("open"), target, QString(), QString(), show);
    };
    ShowCredits = [this](const QString &text) {
        Q_UNUSED(this);
        MessageDlgSv(text, ui::MsgDlgType::Information, ui::MsgDlgBtn::OK);
    };

    auto *layout = new QHBoxLayout(this);
    Image3 = new QLabel(this);
    Image3->setObjectName(QStringLiteral("Image3"));
    Image3->setPixmap(TAppIcons::logo(96));
    Image3->setAlignment(Qt::AlignTop);
    layout->addWidget(Image3);

    auto *text = new QVBoxLayout;
    AppL = new QLabel(this);
    AppL->setObjectName(QStringLiteral("AppL"));
    QFont big = AppL->font();
    big.setBold(true);
    // Relative to the inherited font, so a 10 point default gives a 16 point title.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    AppL->setFont(big);
    VerL = new QLabel(this);
    VerL->setObjectName(QStringLiteral("VerL"));
    wwwL = linkLabel(WebAddress(), WebAddress(), this);
    wwwL->setObjectName(QStringLiteral("wwwL"));
    EMailL = linkLabel(EMailAddress(), QStringLiteral("mailto:") + EMailAddress(), this);
    EMailL->setObjectName(QStringLiteral("EMailL"));
    Label2 = new QLabel(QStringLiteral("Kvarnlink utvecklas och underhålls av Östervall."), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setWordWrap(true);
    text->addWidget(AppL);
    text->addWidget(VerL);
    text->addSpacing(8);
    text->addWidget(wwwL);
    text->addWidget(EMailL);
    text->addSpacing(8);
    text->addWidget(Label2);
    text->addStretch(1);

    // The handlers hang on the actions, and each button borrows its action's text and triggers it.
    // A button click and a direct trigger of the action therefore run the same code.
    ShowEnvInfo = new QAction(QStringLiteral("&Information"), this);
    connect(ShowEnvInfo, &QAction::triggered, this, &TAboutDialog::ShowEnvInfoExecute);
    ViewLicenseAgreement = new QAction(QStringLiteral("&Licensavtal"), this);
    connect(ViewLicenseAgreement, &QAction::triggered, this, &TAboutDialog::ViewLicenseAgreementExecute);

    auto *buttons = new QHBoxLayout;
    EnvInfoBtn = new QPushButton(ShowEnvInfo->text(), this);
    EnvInfoBtn->setObjectName(QStringLiteral("EnvInfoBtn"));
    connect(EnvInfoBtn, &QPushButton::clicked, ShowEnvInfo, &QAction::trigger);
    LicAgreementBtn = new QPushButton(ViewLicenseAgreement->text(), this);
    LicAgreementBtn->setObjectName(QStringLiteral("LicAgreementBtn"));
    connect(LicAgreementBtn, &QPushButton::clicked, ViewLicenseAgreement, &QAction::trigger);
    CloseBtn = new QPushButton(QStringLiteral("&Stäng"), this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    CloseBtn->setDefault(true);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject); // Esc closes as well
    buttons->addWidget(EnvInfoBtn);
    buttons->addWidget(LicAgreementBtn);
    buttons->addStretch(1);
    buttons->addWidget(CloseBtn);
    text->addLayout(buttons);
    layout->addLayout(text, 1);

    // The URL that the signal carries is ignored; the label itself is passed on, and its "target"
    // property decides what is opened.
    connect(wwwL, &QLabel::linkActivated, this, [this] { wwwLClick(wwwL); });
    connect(EMailL, &QLabel::linkActivated, this, [this] { wwwLClick(EMailL); });

    // Must come after the labels and the licence button exist, since it writes to them without
    // checking.
    FormCreate();
    // The box follows its layout's size hint, so it closes up around a hidden licence button and
    // the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Key preview: the box sees every key before its controls.
    qApp->installEventFilter(this);
}

// Unhooks first, so no later key event is routed through a box that is being torn down.
TAboutDialog::~TAboutDialog() { qApp->removeEventFilter(this); }

void TAboutDialog::FormCreate()
{
    const QString title = ApplicationTitle().isEmpty() ? QCoreApplication::applicationName() : ApplicationTitle();
    setWindowTitle(QStringLiteral("Om %1...").arg(title));
    AppL->setText(title + QLatin1Char(' '));
    VerL->setText(QStringLiteral("Version %1").arg(GetFileVersionString(ProgramFilePath())));
    // Tested once, while the box is being built; a licence file that appears later shows up only
    // in a new box.
    LicAgreementBtn->setVisible(QFileInfo::exists(LicenseFile()));
}

// Opens the target stored on the label; a null label or an empty OpenTarget makes the click do
// nothing.
void TAboutDialog::wwwLClick(QLabel *link)
{
    if (!link || !OpenTarget)
        return;
    // The web page opens maximised, the mail program in a normal window.
    OpenTarget(link->property("target").toString(), link == wwwL ? win::SW_SHOWMAXIMIZED : win::SW_SHOWNORMAL);
}

void TAboutDialog::ShowEnvInfoExecute() { ShowEnvironmentInfo(this); }

void TAboutDialog::ViewLicenseAgreementExecute()
{
    if (OpenTarget)
        OpenTarget(LicenseFile(), win::SW_SHOWNORMAL);
}

// Collects Alt+letter presses and compares the whole collected word, not its ending. T, E, A, M
// shows the credits at the fourth letter, while X, T, E, A, M never matches until Alt is released
// and the word starts afresh. Auto-repeat counts too: holding T down adds several.
bool TAboutDialog::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (!(modifiers & Qt::AltModifier) || key < Qt::Key_A || key > Qt::Key_Z)
        return false;
    // Qt's letter key codes run in order, so Key_T minus Key_A is 19 and 'A' + 19 gives 'T',
    // whatever the Shift state.
    m_typed += QChar(QLatin1Char(char('A' + (key - Qt::Key_A))));
    if (m_typed.compare(QLatin1String("team"), Qt::CaseInsensitive) == 0 && ShowCredits)
        ShowCredits(CreditsText());
    // True makes eventFilter swallow the press. Otherwise a press that the control ignores would
    // travel on to its parent, pass the filter again and be counted twice.
    return true;
}

void TAboutDialog::FormKeyUp(int key)
{
    if (key == Qt::Key_Alt)
        m_typed.clear();
}

// Installed on the application, so it is called for events of every object there; the cheap type
// test comes first.
bool TAboutDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // The cast drops the native window object, which gets the same key before the widget does.
    // isAncestorOf stops at window borders, so keys typed in another window are left alone even if
    // the box owns it.
    if (!widget || (widget != this && !isAncestorOf(widget)))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (event->type() == QEvent::KeyPress)
        return FormKeyDown(key->key(), key->modifiers());
    FormKeyUp(key->key());
    // Releases go on to the control as usual; if one passes the filter again on its way up the
    // parents, clearing m_typed twice does no harm.
    return false;
}

void ShowAboutDialog(QWidget *owner)
{
    TAboutDialog dialog(owner);
    dialog.exec();
}
