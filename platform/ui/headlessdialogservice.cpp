/*
 * Answers dialog requests without opening anything: the answer is settled first, then written to
 * the log together with the request, then returned.
 */
#include "platform/ui/headlessdialogservice.h"

#include <QStringList>

namespace ui {

// A request titled "Fel" with the text "Disk full" and one OK button gives "Dialogruta utan
// fönster (Fel): Disk full [OK] - svar: OK". If no button yields the answer, the part after
// "svar:" stays blank.
QString HeadlessDialogService::describe(const MessageDialogRequest &request, ModalResult answer)
{
    QStringList captions;
    QString answerCaption;
    for (const DialogButton &b : request.buttons) {
        const QString c = plainCaption(b.caption.isEmpty() ? toolkitCaption(b.button) : b.caption);
        captions << c;
        // The first button with this result names the answer, even if a later one shares it.
        if (resultOf(b.button) == answer && answerCaption.isEmpty())
            answerCaption = c;
    }
    QString line = QStringLiteral("Dialogruta utan fönster");
    if (!request.title.isEmpty())
        line += QStringLiteral(" (%1)").arg(request.title);
    line += QStringLiteral(": %1").arg(request.text);
    if (!captions.isEmpty())
        line += QStringLiteral(" [%1] - svar: %2").arg(captions.join(QStringLiteral(", ")), answerCaption);
    return line;
}

ModalResult HeadlessDialogService::showMessage(const MessageDialogRequest &request)
{
    const ModalResult answer = defaultAnswer(request);
    logDialogLine(request.type, describe(request, answer));
    return answer;
}

QString HeadlessDialogService::browseForFolder(const QString &title, const QString &initialFolder, bool allowNewFolder)
{
    Q_UNUSED(allowNewFolder);
    logDialogLine(
        MsgDlgType::Information,
        QStringLiteral("Mappväljare utan fönster (%1), startmapp [%2] - ingen mapp vald").arg(title, initialFolder));
    return QString();
}

} // namespace ui
