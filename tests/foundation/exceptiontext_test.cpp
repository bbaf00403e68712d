#include "foundation/exceptiontext.h"

#include "erp/adkexception.h"
#include "platform/win/exception.h"

#include <gtest/gtest.h>
#include <stdexcept>

TEST(ExceptionText, OwnExceptionsGiveTheirMessageOthersTheirUtf8Text)
{
    // Our message survives whole, even past a NUL that ends what().
    const QString withNul = QString::fromUtf8("före\0efter", 11);
    EXPECT_EQ(messageOf(Exception(withNul)), withNul);
    EXPECT_EQ(messageOf(EAdkException(QStringLiteral("Fel i AdkOpen: ä"))), QStringLiteral("Fel i AdkOpen: ä"));
    EXPECT_EQ(messageOf(std::runtime_error("Sökvägen är felaktig")), QStringLiteral("Sökvägen är felaktig"));
    EXPECT_EQ(messageOf(std::bad_alloc()), QString::fromUtf8(std::bad_alloc().what()));
}
