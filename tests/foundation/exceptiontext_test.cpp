#include "foundation/exceptiontext.h"

#include "erp/adkexception.h"
#include "platform/dataset/dataseterrors.h"
#include "platform/script/scripterror.h"
#include "platform/sql/sqlerror.h"
#include "platform/win/exception.h"
#include "platform/xml/xmlerror.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

TEST(ExceptionText, OwnExceptionsGiveTheirMessageOthersTheirUtf8Text)
{
    // Our message survives whole, even past a NUL that ends what().
    const QString withNul = QString::fromUtf8("före\0efter", 11);
    EXPECT_EQ(messageOf(Exception(withNul)), withNul);
    EXPECT_EQ(messageOf(EAdkException(QStringLiteral("Fel i AdkOpen: ä"))), QStringLiteral("Fel i AdkOpen: ä"));
    EXPECT_EQ(messageOf(std::runtime_error("Sökvägen är felaktig")), QStringLiteral("Sökvägen är felaktig"));
    EXPECT_EQ(messageOf(std::bad_alloc()), QString::fromUtf8(std::bad_alloc().what()));
}

// Every kind of exception of the system is an Exception: one handler takes
// any of them with its whole message, and the message of whatever a
// handler caught, even a thrown value that is no exception, is one call.
TEST(ExceptionText, EveryKindHasOneRootAndAnyCaughtExceptionHasAMessage)
{
    const QString text = QString::fromUtf8("fel\0ä", 6);
    const std::vector<std::function<void()>> raisers = {
        [&] { throw sql::ESqlError(text); }, [&] { throw xml::XmlError(text); },
        [&] { throw EAdkException(text); },  [&] { throw script::EScriptError(text, QStringLiteral("EConvertError")); },
        [&] { throw EDatabaseError(text); },
    };
    for (const auto &raise : raisers) {
        try {
            raise();
            ADD_FAILURE() << "nothing raised";
        } catch (const Exception &e) {
            EXPECT_EQ(e.message(), text);
            EXPECT_EQ(messageOf(std::current_exception()), text);
        }
    }
    try {
        throw std::runtime_error("Sökvägen är felaktig");
    } catch (...) {
        EXPECT_EQ(messageOf(std::current_exception()), QStringLiteral("Sökvägen är felaktig"));
    }
    try {
        throw 42;
    } catch (...) {
        EXPECT_EQ(messageOf(std::current_exception()), QStringLiteral("Okänt fel"));
    }
    EXPECT_EQ(messageOf(std::exception_ptr()), QStringLiteral("Okänt fel"));
}
