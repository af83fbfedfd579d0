/*
 * Checks how a current energy reading becomes text and how that text lapses once the reading is
 * more than five minutes old. currentEnergyTexts maps evidence, availability and time to strings,
 * ReadingExpiry keeps one wait for the earliest reading still shown, and CurrentEnergyLabel joins
 * them by redrawing itself and telling its owner. Time comes from a TestClock, so the tests step
 * across a deadline without really waiting.
 */
#include "ui/common/CurrentEnergyLabel.h"

#include <QFrame>

#include "model/enhanced/TestClock.h"
#include "ui/common/ExplanationHelp.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace jm {
namespace {

// stampedAt is on the same scale as the clock, in seconds, so a reading's age is the current time
// minus this value.
AppCurrentEvidence reading(double impact, double stampedAt)
{
    AppCurrentEvidence evidence;
    evidence.energyImpact = impact;
    evidence.energyUptime = stampedAt;
    return evidence;
}

// Lets queued events run before the expectations look at the result; the second round picks up
// whatever the first left behind.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

constexpr const char* recent = "This recent reading is shown until it is five minutes old.";
constexpr const char* expired = "The last reading has expired and is no longer shown as current.";
constexpr const char* noReading = "No recent energy reading is available for this app.";
constexpr const char* needsEnhanced = "Current energy readings require enhanced detail to be enabled.";

TEST(CurrentEnergyTexts, ValueAndExplanationFollowAgeAvailabilityAndValidity)
{
    const double now = 10'000;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::optional<AppCurrentEvidence> evidence;
        bool available;
        const char* valueText;
        const char* explanation;
    };
    // With enhanced detail off, even a fresh reading shows a dash. The limit is inclusive, so 300
    // seconds still shows and 301 does not. A stamp after now counts as no reading, not as an
    // expired one. A whole impact drops its decimal: 5, not 5.0.
    const Case cases[] = {
        {"fresh but enhanced detail off", reading(12.34, now - 10), false, "\u2014", needsEnhanced},
        {"299 s old", reading(12.34, now - 299), true, "12.3", recent},
        {"exactly 300 s old", reading(5, now - 300), true, "5", recent},
        {"301 s old", reading(5, now - 301), true, "\u2014", expired},
        {"stamped after now", reading(5, now + 1), true, "\u2014", noReading},
        {"negative impact", reading(-1, now - 1), true, "\u2014", noReading},
        {"impact not a number", reading(nan, now - 1), true, "\u2014", noReading},
        {"no evidence", std::nullopt, true, "\u2014", noReading},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto texts = currentEnergyTexts(c.evidence, c.available, now);
        EXPECT_EQ(texts.valueText, c.valueText);
        EXPECT_EQ(texts.explanation, c.explanation);
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // help begins with the explanation. The leading space in the next check shows that the
        // general sentence follows another one.
        EXPECT_EQ(texts.help.rfind(c.explanation, 0), 0u);
        EXPECT_NE(texts.help.find(" Apple's Energy Impact is a relative score"), std::string::npos);
        EXPECT_EQ(texts.compactText, std::string("Now ") + c.valueText);
        // The accessible label says "Unavailable" where the visible text has a dash.
        EXPECT_EQ(texts.compactAccessibilityLabel,
            std::string("Current Energy Impact: ") + (texts.value ? c.valueText : "Unavailable"));
        EXPECT_EQ(texts.fullText, std::string("Now \u00b7 Energy Impact: ") + c.valueText);
    }
}

TEST(ReadingExpiry, FiresOnceForTheEarliestShownReading)
{
    auto clock = std::make_shared<testing::TestClock>(1000);
    int fired = 0;
    // The callback holds fired by reference, so fired is declared first and outlives the expiry.
    ReadingExpiry expiry(clock, [&] { ++fired; });

    AppCurrentEvidence older = reading(4, 1000 - 299); // expires at 1001
    AppCurrentEvidence newer = reading(9, 1000 - 100); // expires at 1200
    AppCurrentEvidence stale = reading(9, 1000 - 400); // not shown: no timer for it
    // The earliest expiry is listed second, so taking the first entry would fail. The stale
    // reading ran out at 900 and must not win as the smallest time.
    expiry.watch({&newer, &older, &stale}, true);
    ASSERT_TRUE(expiry.deadline());
    // Stamped at 701, plus 300 seconds, plus 0.01. The reading is still valid at exactly 300
    // seconds, so the wait has to end just after that moment.
    EXPECT_DOUBLE_EQ(*expiry.deadline(), 1001.01);
    // Watching the same readings again keeps the one sleep.
    expiry.watch({&older, &newer}, true);
    EXPECT_EQ(clock->sleeperCount(), 1u);

    // The older reading is now exactly 300 seconds old and still shown, so nothing may fire yet.
    clock->advanceTo(1001.0, settle);
    EXPECT_EQ(fired, 0);
    clock->advanceTo(1001.02, settle);
    EXPECT_EQ(fired, 1);
    // Firing does not arm the next wait by itself; the owner has to call watch again.
    EXPECT_FALSE(expiry.isArmed());

    // The owner redraws and watches what it still shows: the next expiry.
    expiry.watch({&older, &newer}, true);
    ASSERT_TRUE(expiry.deadline());
    EXPECT_DOUBLE_EQ(*expiry.deadline(), 1200.01);
    clock->advanceTo(1300, settle);
    EXPECT_EQ(fired, 2);
    // At 1300 both readings have expired, so watching them leaves nothing to wait for.
    expiry.watch({&older, &newer}, true);
    EXPECT_FALSE(expiry.isArmed());
    EXPECT_EQ(clock->sleeperCount(), 0u);
}

TEST(ReadingExpiry, NothingWaitsWithoutEnhancedDetailAndStoppingCancels)
{
    auto clock = std::make_shared<testing::TestClock>(1000);
    int fired = 0;
    ReadingExpiry expiry(clock, [&] { ++fired; });
    AppCurrentEvidence fresh = reading(4, 990);
    expiry.watch({&fresh}, false);
    EXPECT_FALSE(expiry.isArmed());
    EXPECT_EQ(clock->sleeperCount(), 0u);

    expiry.watch({&fresh}, true);
    EXPECT_TRUE(expiry.isArmed());
    // An empty list cancels the wait armed just above.
    expiry.watch(std::vector<const AppCurrentEvidence*> {}, true);
    settle();
    EXPECT_FALSE(expiry.isArmed());
    // The reading would have expired shortly after 1290, so going to 2000 proves that the
    // cancelled wait stays silent.
    clock->advanceTo(2000, settle);
    EXPECT_EQ(fired, 0);
}

TEST(CurrentEnergyLabel, RedrawsAtExpiryAndTellsItsOwner)
{
    auto clock = std::make_shared<testing::TestClock>(5000);
    CurrentEnergyLabel label(CurrentEnergyLabel::Form::compact, clock);
    int told = 0;
    label.setOnExpiry([&] { ++told; });
    // Stamped at 4701, the reading is valid up to 5001, so the step to 5002 below crosses its
    // deadline once.
    label.setReading(reading(12.34, 5000 - 299), true);
    EXPECT_EQ(label.texts().compactText, "Now 12.3");
    EXPECT_EQ(label.accessibleName().toStdString(), "Current Energy Impact: 12.3");

    clock->advanceTo(5002, settle);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(label.texts().compactText, "Now \u2014");
    EXPECT_EQ(label.texts().explanation, expired);
    EXPECT_EQ(label.accessibleName().toStdString(), "Current Energy Impact: Unavailable");
    // The label's only reading has expired, so the redraw must not arm another wait.
    EXPECT_FALSE(label.expiry().isArmed());
}

TEST(CurrentEnergyLabel, FullFormExplainsThroughItsHelpButton)
{
    auto clock = std::make_shared<testing::TestClock>(5000);
    CurrentEnergyLabel label(CurrentEnergyLabel::Form::full, clock);
    label.setReading(reading(7, 4990), true);
    ASSERT_NE(label.help(), nullptr);
    EXPECT_EQ(label.help()->title().toStdString(), "Current Energy Impact");
    EXPECT_EQ(label.help()->message().toStdString(), label.texts().help);
    // The full form's accessible name leaves out the value, unlike the compact form, which speaks
    // it.
    EXPECT_EQ(label.accessibleName().toStdString(), "Current Energy Impact");
    EXPECT_EQ(label.texts().fullText, "Now \u00b7 Energy Impact: 7");
    // This reading is good until 5290, so its wait is still open here; it is dealt with while the
    // label and the clock both exist.
    clock->releaseAll();
    settle();
}

} // namespace
} // namespace jm
