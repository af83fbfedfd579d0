#include "ui/common/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace jm {
namespace {

double luminance(const QColor& colour)
{
    auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF())
        + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    double lighter = std::max(luminance(a), luminance(b));
    double darker = std::min(luminance(a), luminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

// A translucent tint laid over an opaque background, as a selected row or a tinted button draws it.
QColor over(const QColor& tint, const QColor& background)
{
    double alpha = tint.alphaF();
    return QColor::fromRgbF(float(tint.redF() * alpha + background.redF() * (1 - alpha)),
        float(tint.greenF() * alpha + background.greenF() * (1 - alpha)),
        float(tint.blueF() * alpha + background.blueF() * (1 - alpha)));
}

// Every text colour reads at 4.5:1 or more on every surface it is drawn on, a selected row's accent
// tint included, and a prominent button's white title on its face, in both appearances.
TEST(ThemeContrast, TextAndButtonsReachFourAndAHalfToOneInBothAppearances)
{
    const ThemeColour texts[] = {ThemeColour::label, ThemeColour::secondaryLabel, ThemeColour::accent};
    const ThemeColour surfaces[] = {ThemeColour::windowBackground, ThemeColour::textBackground,
        ThemeColour::controlBackground, ThemeColour::regularMaterial, ThemeColour::thinMaterial};
    for (bool dark : {false, true}) {
        Theme::instance().setDark(dark);
        SCOPED_TRACE(dark ? "dark" : "light");
        EXPECT_GE(contrast(Qt::white, themeColour(ThemeColour::prominentFace)), 4.5);
        for (ThemeColour surface : surfaces) {
            QColor background = themeColour(surface);
            QColor selected = over(themeColour(ThemeColour::accent, 0.12), background);
            for (ThemeColour text : texts) {
                SCOPED_TRACE(::testing::Message() << "text " << int(text) << " on surface " << int(surface));
                EXPECT_GE(contrast(themeColour(text), background), 4.5);
                if (text != ThemeColour::accent) {
                    EXPECT_GE(contrast(themeColour(text), selected), 4.5) << "on a selected row";
                }
            }
        }
    }
    Theme::instance().setDark(false);
}

} // namespace
} // namespace jm
