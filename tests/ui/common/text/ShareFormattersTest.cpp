/*
 * Checks the text made from shares, minutes, watts and hourly rates, mostly at the edges where
 * rounding or validity changes the answer. Each table pairs a double with its exact string, and
 * expectTable runs one formatter over the rows. The fixture keeps the tables in en_US, while the
 * German test stands outside it and sets its own locale.
 */
#include "ui/common/ShareFormatters.h"

#include "ui/common/text/LocaleScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace jm {
namespace {

struct Case {
    double input;
    std::string expected;
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// A mismatch does not stop the loop, so one run reports every wrong row, each with its input.
void expectTable(std::string (*format)(double), const std::vector<Case>& cases)
{
    for (const auto& item : cases)
        EXPECT_EQ(format(item.input), item.expected) << "input " << item.input;
}

class ShareFormattersTest : public ::testing::Test {
protected:
    // Built before each test body and destroyed after it, so the earlier default returns even when
    // a test fails. Inside jm, a bare testing means jm::testing, so GoogleTest's own namespace
    // needs its leading colons.
    testing::LocaleScope locale {"en_US"};
};

TEST_F(ShareFormattersTest, ShareClampsToWholePercentsWithoutFalseZerosOrHundreds)
{
    // 5e-324 is the smallest positive double: its negative is already invalid, and it is already
    // more than zero. 0.995 would round to 100%, so it reads ">99%", and 100% is left to exactly
    // 1.
    expectTable(formattedShare,
        {{nan, "Unavailable"}, {infinity, "Unavailable"}, {-infinity, "Unavailable"},
            {-5e-324, "Unavailable"}, {-0.1, "Unavailable"}, {1.01, "Unavailable"}, {0, "0%"}, {-0.0, "0%"},
            {5e-324, "<1%"}, {0.0001, "<1%"}, {0.009999999999999998, "<1%"}, {0.01, "1%"},
            {0.010000000000000002, "1%"}, {0.42, "42%"}, {0.994, "99%"}, {1, "100%"}, {0.995, ">99%"},
            {0.999, ">99%"}, {0.9999999999999999, ">99%"}});
}

TEST_F(ShareFormattersTest, PreciseShareHasOneDigitAndNoUpperLimit)
{
    // 0.0004 is 0.04%, which would round to a false 0.0%, so it gets "<0.1%"; 0.0007 is 0.07% and
    // rounds up to 0.1%.
    expectTable(formattedPreciseShare,
        {{nan, "\u2014"}, {infinity, "\u2014"}, {-0.01, "\u2014"}, {0.0004, "<0.1%"}, {0, "0.0%"},
            {0.0007, "0.1%"}, {0.4237, "42.4%"}, {1.5, "150.0%"}});
}

TEST_F(ShareFormattersTest, MinutesReadAsNarrowHoursAndMinutes)
{
    // The third input is 2^63 seconds given in minutes, one more than a signed 64-bit integer
    // holds.
    expectTable(minutesText,
        {{nan, "Unavailable"}, {-1, "Unavailable"}, {9223372036854775808.0 / 60, "Unavailable"}, {0.5, "<1m"},
            {45, "45m"}, {60, "1h"}, {90, "1h 30m"}, {1500, "25h"}, {0, "0m"},
            // The minutes round half to even, and a carry reads as a whole hour.
            {59.6, "1h"}, {2.5, "2m"}, {3.5, "4m"}});
}

TEST_F(ShareFormattersTest, SpokenMinutesAddBackTheMinutesOfTheLastHourFromOneDayUp)
{
    expectTable(spokenMinutesText,
        {{nan, "Unavailable"}, {-1, "Unavailable"}, {0.5, "less than one minute"}, {0, "zero minutes"},
            {-0.0, "zero minutes"}, {59.6, "1 hour"}, {200, "3 hours, 20 minutes"}, {1500, "1 day, 1 hour"},
            {1530, "1 day, 1 hour, 30 minutes"}, {1440, "1 day"}});
}

TEST_F(ShareFormattersTest, WattsAndRatesHaveExactlyOneDigitRoundedHalfToEven)
{
    // Ties are judged on the shortest decimal form of the double: 7.25 and 7.35 both round to even.
    expectTable(wattsText,
        {{12.345, "12.3 W"}, {0, "0.0 W"}, {7.25, "7.2 W"}, {7.35, "7.4 W"}, {1234.5, "1,234.5 W"}});
    // The input is a fraction per hour, so 0.125 reads as 12.5%.
    expectTable(percentPerHourText, {{0.125, "12.5%/h"}, {0.2, "20.0%/h"}});
}

TEST(ShareFormattersLocaleTest, SeparatorsAndPercentSignFollowTheLocale)
{
    testing::LocaleScope locale {"de_DE"};
    // German puts a no-break space before the percent sign, and it has to stay there behind the
    // "<" prefix and before "/h" as well.
    EXPECT_EQ(formattedShare(0.42), "42\u00a0%");
    EXPECT_EQ(formattedShare(0.001), "<1\u00a0%");
    EXPECT_EQ(formattedPreciseShare(0.4237), "42,4\u00a0%");
    EXPECT_EQ(wattsText(1234.5), "1.234,5 W");
    EXPECT_EQ(percentPerHourText(0.125), "12,5\u00a0%/h");
    EXPECT_EQ(spokenMinutesText(200), "3 Stunden, 20 Minuten");
}

} // namespace
} // namespace jm
