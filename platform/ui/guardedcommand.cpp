/*
 * Runs a callable and turns whatever it throws into false, showing a message for everything but
 * EAbort.
 */
#include "platform/ui/guardedcommand.h"

#include "platform/ui/messagedlgsv.h"
#include "platform/win/eabort.h"
#include "platform/win/exceptionmessage.h"

#include <exception>

bool RunGuarded(const std::function<void()> &command)
{
    QString message;
    try {
        command();
        return true;
    } catch (const EAbort &) {
        return false;
    } catch (const std::exception &e) {
        message = messageOf(e);
    } catch (...) {
        message = QStringLiteral("Ett okänt fel uppstod");
    }
    // The dialog opens outside the handlers above, so that an exception it throws meets a catch of
    // its own.
    try {
        MessageDlgSv(message, ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
    } catch (...) {
        // Nothing is left that could report it; the command has failed.
    }
    return false;
}
