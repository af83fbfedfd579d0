#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>

#include <optional>

class QApplication;
class QWidget;

class QPainter;

namespace jm {

// The one place where the window's type scale, colours and materials are chosen. Views name a
// style or a colour; they never pick a point size or an RGB value of their own, so light and dark,
// standard and increased contrast all come from here.

// The type scale, in logical pixels, on the desktop's own sans-serif family.
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption,
    caption2
};
enum class Weight { regular, medium, semibold, bold };

// The style's font; `weight` overrides the style's own (the headline is semibold).
QFont themeFont(TextStyle style, std::optional<Weight> weight = std::nullopt);
// A font of an exact size, for the few figures the views set in a size of their own.
QFont systemFont(int pixelSize, Weight weight = Weight::regular);

// Figures that change under the eye (a share, a count, a duration) keep their width only when every
// digit takes one advance. Qt cannot ask a font for its tabular figures, so the theme measures the
// desktop's family once and, where its digits differ, sets figures in the desktop's fixed-pitch
// family instead. Every text of figures takes its font from here.
bool digitsShareOneAdvance(const QFont& font);
// The family for figures beside a desktop set in `desktop`: itself when its digits line up at every
// size and weight of the scale, else the desktop's fixed-pitch family.
QFont figureFamilyFor(const QFont& desktop);
QFont figureFont(TextStyle style, std::optional<Weight> weight = std::nullopt);
QFont systemFigureFont(int pixelSize, Weight weight = Weight::regular);

enum class ThemeColour {
    label, // primary text
    secondaryLabel, // text that explains rather than states
    tertiaryLabel,
    accent, // data, selection, the application's own controls
    separator, // hairlines and grid lines
    controlBackground, // the face of a control or a chosen chip
    textBackground, // the window's content
    windowBackground,
    regularMaterial, // a panel set apart from the content
    thinMaterial, // a lighter panel
    quaternaryFill, // the wash behind a plot
    orange,
    green,
    blue,
    red,
    prominentFace, // a prominent button, under its white title
};

// The colour in the current appearance, at `opacity`.
QColor themeColour(ThemeColour colour, qreal opacity = 1);

// The ring that shows which element has the keyboard, in the accent colour, inside `rect`.
void drawFocusRing(const QRect& rect, QPainter* painter, qreal radius);

// The appearance the window follows: dark or light, and whether the user asked for increased
// contrast. Changing it installs a new palette, which every widget hears as a palette change, so a
// view that reads its colours while painting follows without further wiring.
class Theme : public QObject {
    Q_OBJECT

public:
    static Theme& instance();

    // Installs the style and the palette on the application; called once, before any window.
    void install(QApplication& application);

    bool isDark() const { return dark_; }
    bool increasedContrast() const { return increasedContrast_; }
    void setDark(bool dark);
    void setIncreasedContrast(bool increased);

    QPalette palette() const;

signals:
    void changed();

private:
    Theme() = default;
    void apply();

    bool dark_ = false;
    bool increasedContrast_ = false;
    bool installed_ = false;
};

// How a push button is drawn (the style reads this from the button):
// - plain: no face at all, only its content, as a link-like control;
// - glass: a soft rounded face on the material, accent-tinted while `tinted`;
// - prominent: the accent face with light text, for the one action a sheet is for.
enum class ButtonStyle { standard, plain, glass, prominent };
void setButtonStyle(QWidget* button, ButtonStyle style);
ButtonStyle buttonStyleOf(const QWidget* button);
void setButtonTinted(QWidget* button, bool tinted);

} // namespace jm
