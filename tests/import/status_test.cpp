// The status marks of orders and offers against a simulated company.
#include "importfixture.h"
#include "platform/win/exception.h"

namespace {

// Each test works on the first order and the first offer in the register and reads the marks back
// from the ERP tables after a call. To prove that a call writes nothing, a test arms a failing
// update first: if the call did post, its exception text would show up in raised().
class StatusMarks : public importtest::ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would run on a fixture that is not ready.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(dm->AdkOrder->AdkNavFirst(false));
        order = dm->AdkOrder->FieldByAdkIndex(0)->AsString();
        ASSERT_TRUE(dm->AdkOffert->AdkNavFirst(false));
        offer = dm->AdkOffert->FieldByAdkIndex(0)->AsString();
    }
    // The marks of the order as the ERP holds them: "not done printed voided delivered picklist".
    QString marks(const QString &no)
    {
        QString out;
        // The list order fixes the digit order: "01000" means that only field 6 is True, "00010"
        // only field 10. Text other than "True", an empty one included, counts as 0.
        for (int f : {5, 6, 7, 10, 11})
            out +=
                erpText(*dm->AdkOrder, asOrderNr, no, f) == QLatin1String("True") ? QLatin1Char('1') : QLatin1Char('0');
        return out;
    }
    // The next write to the table fails, so a test sees whether one was made.
    void failNextWrite(const char *table)
    {
        // For atOrder the value becomes "atOrder,update,-1".
        erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("FailNext"),
                             QString::fromLatin1(table) + QStringLiteral(",update,-1"));
    }
    void disarm() { erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("FailNext"), QString()); }
    // Returns the message of an Exception thrown by fn, or an empty string when nothing is thrown.
    // Other exception types pass through and fail the test.
    QString raised(const std::function<void()> &fn)
    {
        try {
            fn();
        } catch (const Exception &e) {
            return e.message();
        }
        return QString();
    }
    // Numbers taken from field 0 of the first records. SetUp fills them anew for each test, as
    // gtest builds a new fixture object every time.
    QString order, offer;
};

TEST_F(StatusMarks, OrderMarks)
{
    EXPECT_EQ(marks(order), QStringLiteral("00000"));
    imp->SetOrderPrinted(order);
    EXPECT_EQ(marks(order), QStringLiteral("01000"));
    // Already printed: nothing is posted.
    failNextWrite("atOrder");
    EXPECT_EQ(raised([&] { imp->SetOrderPrinted(order); }), QString());
    // Must come before ClearOrderPrinted, which has to write to the same table.
    disarm();
    imp->ClearOrderPrinted(order);
    EXPECT_EQ(marks(order), QStringLiteral("00000"));

    set(dm->CDSImportOrderPrefs, "ON_IMPORT_SET_PRINTED", false);
    // With the printed preference off, only the delivered digit changes: 00000 becomes 00010.
    imp->SetOrderDeliveredByOption(order);
    EXPECT_EQ(marks(order), QStringLiteral("00010"));
    // Delivered: neither printed nor not done are set.
    failNextWrite("atOrder");
    EXPECT_EQ(raised([&] { imp->SetOrderPrinted(order); }), QString());
    EXPECT_EQ(raised([&] { imp->SetOrderNotDone(order); }), QString());
    disarm();
    EXPECT_EQ(marks(order), QStringLiteral("00010"));
    imp->SetOrderFlag7(order);
    EXPECT_EQ(marks(order), QStringLiteral("00110"));

    set(dm->CDSImportOrderPrefs, "ON_IMPORT_SET_PICKLIST", 0);
    EXPECT_EQ(raised([&] { imp->SetOrderPicklistPrinted(QStringLiteral("999999")); }), QString()); // not even looked up
    set(dm->CDSImportOrderPrefs, "ON_IMPORT_SET_PICKLIST", 1);
    imp->SetOrderPicklistPrinted(order);
    EXPECT_EQ(marks(order), QStringLiteral("00111"));

    // A second order: printed with delivered by the option, not done alone.
    ASSERT_TRUE(dm->AdkOrder->AdkNavNext(false));
    const QString second = dm->AdkOrder->FieldByAdkIndex(0)->AsString();
    imp->SetOrderNotDone(second);
    EXPECT_EQ(marks(second), QStringLiteral("10000"));
    set(dm->CDSImportOrderPrefs, "ON_IMPORT_SET_PRINTED", true);
    // With the preference on, one call adds both printed and delivered and keeps not done: 10000
    // becomes 11010.
    imp->SetOrderDeliveredByOption(second);
    EXPECT_EQ(marks(second), QStringLiteral("11010"));
    EXPECT_EQ(marks(order), QStringLiteral("00111")); // the other order is untouched
}

TEST_F(StatusMarks, FailuresCancelAndCarryTheirTexts)
{
    const QString none = QStringLiteral("999999");
    const QString orderNotFound = QStringLiteral("Kunde inte hitta order 999999");
    EXPECT_EQ(raised([&] { imp->SetOrderPrinted(none); }), orderNotFound);
    EXPECT_EQ(raised([&] { imp->SetOrderNotDone(none); }), orderNotFound);
    EXPECT_EQ(raised([&] { imp->ClearOrderPrinted(none); }), orderNotFound);
    EXPECT_EQ(raised([&] { imp->SetOrderDelivered(none); }), orderNotFound);
    EXPECT_EQ(raised([&] { imp->SetOfferPrinted(none); }), QStringLiteral("Kunde inte hitta offert 999999"));
    EXPECT_EQ(raised([&] { imp->ClearOfferPrinted(none); }), QStringLiteral("Kunde inte hitta offert 999999"));

    // The calls capture by reference and run later, in the loop. The prefix is the fixed start of
    // the expected message; where it is empty, the size check alone demands that some error was
    // raised.
    struct Case {
        const char *name;
        std::function<void()> call;
        QString prefix;
    } cases[] = {
        {"clear printed", [&] { imp->ClearOrderPrinted(order); },
         QStringLiteral("Misslyckades med att ta bort utskriven ") + order + QLatin1Char(' ')},
        {"delivered", [&] { imp->SetOrderDelivered(order); }, QStringLiteral("Misslyckades sätta order levererad")},
        {"by option", [&] { imp->SetOrderDeliveredByOption(order); },
         QStringLiteral("Misslyckades sätta order levererad")},
        {"voided", [&] { imp->SetOrderFlag7(order); }, QStringLiteral("Misslyckades sätta order makulerad")},
        {"printed", [&] { imp->SetOrderPrinted(order); }, QString()},
    };
    // The cases can share one order because each failed write must leave its marks at 00000, which
    // is also the next case's starting point.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        failNextWrite("atOrder");
        const QString text = raised(c.call);
        EXPECT_TRUE(text.startsWith(c.prefix)) << text.toStdString();
        EXPECT_GT(text.size(), c.prefix.size()); // the ERP's message follows
        // Back in browse state means the started edit was cancelled, so it cannot leak into the
        // next case.
        EXPECT_EQ(dm->AdkOrder->State(), dsBrowse);
        disarm();
        EXPECT_EQ(marks(order), QStringLiteral("00000"));
    }
    // The loop leaves the failure disarmed, so these writes go through. Field 6 of the offer turns
    // True, then False again.
    imp->SetOfferPrinted(offer);
    EXPECT_EQ(erpText(*dm->AdkOffert, asOffertNr, offer, 6), QStringLiteral("True"));
    imp->ClearOfferPrinted(offer);
    EXPECT_EQ(erpText(*dm->AdkOffert, asOffertNr, offer, 6), QStringLiteral("False"));
}

} // namespace
