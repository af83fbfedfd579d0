/*
 * Checks how a CPU trend becomes shown text, an arrow, a colour and a spoken form. A table drives
 * trendPresentation through the steady band, the capped range and the cases without a usable
 * trend, and a second test passes the same two inputs through TrendLabel to see what a screen
 * reader gets.
 */
#include "ui/common/TrendLabel.h"

#include <gtest/gtest.h>

#include <limits>

namespace jm {
namespace {

// Both edges of the steady band belong to it: 0.05 and -0.05 are steady, while 0.051 gets an arrow
// though it still rounds to 5%. At 3 and at 4.5 the text stops at ≥300%, but the spoken value
// keeps counting, so 4.5 is spoken as 450%. NaN reads like a missing trend.
TEST(TrendPresentation, TextSymbolAndSpokenFormAcrossTheSteadyBand)
{
    struct Case {
        std::optional<double> trend;
        bool verified;
        const char* text;
        std::optional<std::string> symbol;
        ThemeColour symbolColour;
        const char* label;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {0.05, true, "CPU steady", "arrow.right", ThemeColour::secondaryLabel, "CPU activity is steady",
            "5%"},
        {-0.05, true, "CPU steady", "arrow.right", ThemeColour::secondaryLabel, "CPU activity is steady",
            "5%"},
        {0.051, true, "CPU +5%", "arrow.up.right", ThemeColour::orange, "CPU activity increased", "5%"},
        {-0.3, true, "CPU \u221230%", "arrow.down.right", ThemeColour::green, "CPU activity decreased",
            "30%"},
        {3, true, "CPU +\u2265300%", "arrow.up.right", ThemeColour::orange, "CPU activity increased", "300%"},
        {4.5, true, "CPU +\u2265300%", "arrow.up.right", ThemeColour::orange, "CPU activity increased",
            "450%"},
        {std::nullopt, true, "\u2014", std::nullopt, ThemeColour::secondaryLabel, "\u2014", std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), true, "\u2014", std::nullopt, ThemeColour::secondaryLabel,
            "\u2014", std::nullopt},
        {0.4, false, "CPU trend \u2014", std::nullopt, ThemeColour::secondaryLabel,
            "CPU activity trend unavailable for earlier readings", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto shown = trendPresentation(c.trend, c.verified);
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.symbol, c.symbol);
        EXPECT_EQ(shown.symbolColour, c.symbolColour);
        EXPECT_EQ(shown.accessibilityLabel, c.label);
        EXPECT_EQ(shown.accessibilityValue, c.value);
        EXPECT_FALSE(shown.help.empty());
    }
    EXPECT_EQ(trendPresentation(std::nullopt, true).help,
        "Not enough comparable CPU activity in the first half of this window.");
}

TEST(TrendLabel, WidgetSpeaksLabelAndValue)
{
    TrendLabel label;
    label.setTrend(-0.3, true);
    EXPECT_EQ(label.accessibleName().toStdString(), "CPU activity decreased, 30%");
    EXPECT_GT(label.sizeHint().width(), 0);
    // Without a spoken value the name is the label alone, with no comma left over and nothing kept
    // from the first trend.
    label.setTrend(0.2, false);
    EXPECT_EQ(label.accessibleName().toStdString(), "CPU activity trend unavailable for earlier readings");
}

} // namespace
} // namespace jm
