#include "ui/common/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <gtest/gtest.h>

#include <iostream>
#include <optional>

namespace jm {
namespace {

QString advancesOf(const QFont& font)
{
    QFontMetricsF metrics(font);
    QStringList advances;
    for (char digit = '0'; digit <= '9'; ++digit)
        advances << QString::number(metrics.horizontalAdvance(QLatin1Char(digit)));
    return advances.join(QLatin1Char(' '));
}

// Whether the family draws its digits itself rather than through a fallback (a symbol font does not).
bool hasOwnDigits(const QFont& font)
{
    QFontMetricsF metrics(font);
    for (char digit = '0'; digit <= '9'; ++digit)
        if (!metrics.inFontUcs4(uint(digit)))
            return false;
    return true;
}

// Figures line up in every style and weight the views set them in, measured on the fonts this
// machine really has; the desktop's own family is kept whenever its digits already line up.
TEST(ThemeFigures, EveryFigureFontHasDigitsOfOneAdvance)
{
    QFont desktop = themeFont(TextStyle::body);
    bool desktopEven = digitsShareOneAdvance(desktop);
    std::cout << "desktop font " << QFontInfo(desktop).family().toStdString() << ", digits "
              << advancesOf(desktop).toStdString() << (desktopEven ? " (one advance)" : " (uneven)")
              << "\nfigure font " << QFontInfo(figureFont(TextStyle::body)).family().toStdString()
              << ", digits " << advancesOf(figureFont(TextStyle::body)).toStdString() << '\n';
    if (desktopEven) {
        EXPECT_EQ(figureFont(TextStyle::body).family(), desktop.family());
    }
    const TextStyle styles[] = {TextStyle::largeTitle, TextStyle::title3, TextStyle::callout,
        TextStyle::caption, TextStyle::caption2};
    for (TextStyle style : styles)
        for (Weight weight : {Weight::regular, Weight::medium, Weight::semibold}) {
            QFont font = figureFont(style, weight);
            SCOPED_TRACE(advancesOf(font).toStdString());
            EXPECT_TRUE(digitsShareOneAdvance(font));
            EXPECT_EQ(font.pixelSize(), themeFont(style, weight).pixelSize());
            EXPECT_EQ(font.weight(), themeFont(style, weight).weight());
        }
}

// A desktop family whose digits differ gives way to one whose digits line up, at the same size.
TEST(ThemeFigures, UnevenDesktopDigitsGiveWayToEvenOnes)
{
    std::optional<QFont> uneven;
    for (const QString& family : QFontDatabase::families()) {
        QFont font(family);
        font.setPixelSize(13);
        if (QFontInfo(font).family() == family && hasOwnDigits(font) && !digitsShareOneAdvance(font)) {
            uneven = font;
            break;
        }
    }
    if (!uneven)
        GTEST_SKIP() << "no family on this machine has digits of different widths";
    QFont chosen = figureFamilyFor(*uneven);
    std::cout << uneven->family().toStdString() << " digits " << advancesOf(*uneven).toStdString()
              << " give way to " << QFontInfo(chosen).family().toStdString() << '\n';
    EXPECT_NE(QFontInfo(chosen).family(), uneven->family());
    chosen.setPixelSize(13);
    EXPECT_TRUE(digitsShareOneAdvance(chosen)) << advancesOf(chosen).toStdString();
}

} // namespace
} // namespace jm
