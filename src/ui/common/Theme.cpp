/*
 * Turns the appearance flags held by `Theme` into colours, fonts, a palette and a widget style
 * built on Qt's Fusion. `Theme::install` sets the style first and then the palette; a later change
 * of a flag goes through `Theme::apply`, which replaces the palette and emits `changed`. Drawing
 * code asks `themeColour` at the moment it paints, and that reads a colour table rebuilt once the
 * flags differ from those it was made for. A button's look travels as dynamic properties, written
 * by the setters at the end and read back by the style while it draws. Fonts for figures take a
 * path of their own, through a family whose digits are measured on first use.
 */
#include "ui/common/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

namespace jm {
namespace {

constexpr const char* buttonStyleProperty = "joulemarksButtonStyle";
constexpr const char* buttonTintProperty = "joulemarksButtonTinted";

// `coloursFor` fills this by position and the members all have one type, so two swapped entries
// would compile and merely show wrong colours. A new member needs its value at the same place in
// both lists.
struct Colours {
    QColor label, secondaryLabel, tertiaryLabel, accent, separator, controlBackground, textBackground,
        windowBackground, regularMaterial, thinMaterial, quaternaryFill, orange, green, blue, red;
    // The face of a prominent button, under its white title.
    QColor prominentFace;
};

// The desktop's system colours of both appearances. Materials are drawn opaque: a translucent
// panel over a plain background looks the same and costs no compositing. Text colours keep a
// contrast of at least 4.5:1 on every background they are drawn on, a selected row's tint included;
// the dark accent is too light for a white title, so prominent buttons have a deeper face of their
// own.
Colours coloursFor(bool dark, bool increasedContrast)
{
    // Increased contrast changes two entries in each list, the secondary label and the separator:
    // darker in the light appearance, lighter in the dark one.
    if (!dark) {
        return {
            QColor(0x1d, 0x1d, 0x1f),
            increasedContrast ? QColor(0x4a, 0x4a, 0x4e) : QColor(0x5f, 0x5f, 0x64),
            QColor(0xa1, 0xa1, 0xa6),
            QColor(0x00, 0x5f, 0xcc),
            increasedContrast ? QColor(0xa8, 0xa8, 0xad) : QColor(0xdc, 0xdc, 0xe0),
            QColor(0xff, 0xff, 0xff),
            QColor(0xff, 0xff, 0xff),
            QColor(0xec, 0xec, 0xee),
            QColor(0xf3, 0xf3, 0xf5),
            QColor(0xf8, 0xf8, 0xfa),
            QColor(0x78, 0x78, 0x80),
            QColor(0xc9, 0x6b, 0x00),
            QColor(0x1e, 0x8e, 0x3e),
            QColor(0x00, 0x5f, 0xcc),
            QColor(0xd7, 0x26, 0x1e),
            QColor(0x00, 0x5f, 0xcc),
        };
    }
    return {
        QColor(0xf2, 0xf2, 0xf4),
        increasedContrast ? QColor(0xc7, 0xc7, 0xcc) : QColor(0xa4, 0xa4, 0xab),
        QColor(0x6c, 0x6c, 0x72),
        QColor(0x3d, 0x9b, 0xff),
        increasedContrast ? QColor(0x6a, 0x6a, 0x70) : QColor(0x3a, 0x3a, 0x3e),
        QColor(0x2c, 0x2c, 0x2f),
        QColor(0x1c, 0x1c, 0x1e),
        QColor(0x26, 0x26, 0x29),
        QColor(0x26, 0x26, 0x29),
        QColor(0x23, 0x23, 0x26),
        QColor(0x8e, 0x8e, 0x96),
        QColor(0xff, 0xa3, 0x2e),
        QColor(0x3d, 0xd6, 0x68),
        QColor(0x3d, 0x9b, 0xff),
        QColor(0xff, 0x5c, 0x52),
        QColor(0x1a, 0x6f, 0xd1),
    };
}

const Colours& currentColours()
{
    // The table is shared by all callers and not locked, so it belongs to the GUI thread. The
    // reference returned shows new values after a later call rebuilds the table; a caller that
    // must keep a colour copies it, as `themeColour` does.
    static Colours colours;
    static bool dark = false, contrast = false, made = false;
    const Theme& theme = Theme::instance();
    // `made` forces the first build, since the flags start out equal to those of a light theme
    // with standard contrast and a comparison alone would leave the table empty.
    if (!made || dark != theme.isDark() || contrast != theme.increasedContrast()) {
        dark = theme.isDark();
        contrast = theme.increasedContrast();
        colours = coloursFor(dark, contrast);
        made = true;
    }
    return colours;
}

int pixelSizeOf(TextStyle style)
{
    // Headline and body share 13 pixels; the headline stands apart by its weight, which
    // `themeFont` and `figureFont` choose. A style given a size not yet listed here must also join
    // the list in `familyHasEvenDigits`.
    switch (style) {
    case TextStyle::largeTitle:
        return 26;
    case TextStyle::title:
        return 22;
    case TextStyle::title2:
        return 18;
    case TextStyle::title3:
        return 16;
    case TextStyle::headline:
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
    case TextStyle::subheadline:
        return 12;
    case TextStyle::footnote:
    case TextStyle::caption:
        return 11;
    case TextStyle::caption2:
        return 10;
    }
    return 13;
}

QFont::Weight qtWeight(Weight weight)
{
    switch (weight) {
    case Weight::regular:
        return QFont::Normal;
    case Weight::medium:
        return QFont::Medium;
    case Weight::semibold:
        return QFont::DemiBold;
    case Weight::bold:
        return QFont::Bold;
    }
    return QFont::Normal;
}

QPainterPath roundedPath(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The window's controls drawn to match the rest of it: rounded faces, an accent focus ring that a
// keyboard user can see, and the three button styles the views ask for. Everything else is the
// base style's.
class JoulemarksStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the base style. Fusion is built into Qt Widgets and draws from
    // the palette, so the controls not handled here still take the theme's colours.
    JoulemarksStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    { }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override
    {
        switch (element) {
        case PE_FrameFocusRect:
            drawFocusRing(option->rect, painter, 6);
            return;
        case PE_PanelButtonCommand:
        case PE_PanelButtonTool:
            drawButtonFace(option, painter, widget);
            return;
        case PE_PanelLineEdit:
            drawFieldFace(option, painter, widget);
            return;
        // The field's edge and ring are painted together with its panel, so a frame of its own is
        // left out rather than drawn over them.
        case PE_FrameLineEdit:
            return;
        default:
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override
    {
        if (element == CE_PushButtonLabel && buttonStyleOf(widget) == ButtonStyle::prominent) {
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                // The option is const, so a copy carries the change. The white goes into every
                // colour group, the disabled one included: a disabled prominent button fades its
                // face, not its title.
                QStyleOptionButton light = *button;
                light.palette.setColor(QPalette::ButtonText, Qt::white);
                QProxyStyle::drawControl(element, &light, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    // A button that opens its menu at once reads as one through its own symbol and to a screen
    // reader as a menu button; the base style's small corner arrow would only crowd its label.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
        const QWidget* widget) const override
    {
        if (control == CC_ToolButton) {
            if (const auto* button = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
                // A button split into an action and a menu part has `MenuButtonPopup` set and
                // keeps its arrow, because that arrow is a target of its own.
                if ((button->features & QStyleOptionToolButton::HasMenu)
                    && !(button->features & QStyleOptionToolButton::MenuButtonPopup)) {
                    QStyleOptionToolButton plain = *button;
                    plain.features &= ~QStyleOptionToolButton::HasMenu;
                    QProxyStyle::drawComplexControl(control, &plain, painter, widget);
                    return;
                }
            }
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
        QStyleHintReturn* returned) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 500;
        // The keyboard reaches a menu's disabled items too, so that a screen reader reads them (as
        // unavailable) rather than the menu seeming to lack them; choosing one does nothing.
        if (hint == SH_Menu_AllowActiveAndDisabled)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }

private:
    static void drawButtonFace(const QStyleOption* option, QPainter* painter, const QWidget* widget)
    {
        ButtonStyle style = buttonStyleOf(widget);
        // Qt sets `State_KeyboardFocusChange` once focus has been moved with the keyboard, so
        // clicking a button in a window used only by mouse brings up no ring.
        bool keyboardFocus = option->state & State_HasFocus && option->state & State_KeyboardFocusChange;
        // A plain button has no face to paint, but it still needs the ring, or a keyboard user
        // could not see where they are.
        if (style == ButtonStyle::plain) {
            if (keyboardFocus)
                drawFocusRing(option->rect, painter, 8);
            return;
        }
        bool enabled = option->state & State_Enabled;
        // A checked button carries `State_On`, so it keeps the pressed look until it is switched
        // off.
        bool pressed = option->state & (State_Sunken | State_On);
        bool hovered = enabled && (option->state & State_MouseOver);
        bool tinted = widget && widget->property(buttonTintProperty).toBool();
        // An antialiased line one pixel wide is sharp only when centred on a pixel. For a
        // rectangle from 0 to 100 the edge runs at 0.5 and 99.5, covering exactly the first and
        // last pixel instead of blurring over two.
        QRectF face = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        // Half the height gives glass fully round ends: a button 30 pixels high has a face of 29
        // and a radius of 14.5.
        qreal radius = style == ButtonStyle::glass ? face.height() / 2 : 7;

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill;
        QColor edge = themeColour(ThemeColour::separator);
        // The order decides: prominent wins over a tint, and a tint wins over the ordinary fill of
        // glass and standard buttons. A tinted glass button still keeps its round ends, as the
        // radius was taken from the style above.
        if (style == ButtonStyle::prominent) {
            fill = themeColour(ThemeColour::prominentFace, enabled ? 1 : 0.4);
            if (pressed)
                fill = fill.darker(115);
            edge = fill;
        } else if (tinted) {
            // The tint is translucent, so what lies behind the button shows through. Pressed is
            // tested before hovered, because a button held down under the pointer is both.
            fill = themeColour(ThemeColour::accent, pressed ? 0.28 : hovered ? 0.22 : 0.16);
            edge = themeColour(ThemeColour::accent, 0.45);
        } else {
            fill = themeColour(
                style == ButtonStyle::glass ? ThemeColour::regularMaterial : ThemeColour::controlBackground);
            // `darker(110)` divides the brightness by 1.1, so pressing shows more strongly than
            // hovering with its 104.
            if (pressed)
                fill = fill.darker(110);
            else if (hovered)
                fill = fill.darker(104);
        }
        painter->setPen(QPen(edge, 1));
        painter->setBrush(fill);
        painter->drawPath(roundedPath(face, radius));
        // On a face of the accent colour an accent ring alone would not show, so a ring in the
        // face's own label colour runs just inside it.
        if (keyboardFocus && style == ButtonStyle::prominent) {
            painter->setPen(QPen(QColor(Qt::white), 1.5));
            painter->setBrush(Qt::NoBrush);
            // On a very low glass face the inner radius would turn negative: a face 4 pixels high
            // has a radius of 2, and 2 - 2.5 is raised to 0.
            painter->drawPath(roundedPath(face.adjusted(2.5, 2.5, -2.5, -2.5), std::max(0.0, radius - 2.5)));
        }
        painter->restore();
        if (keyboardFocus)
            drawFocusRing(option->rect, painter, radius + 1);
    }

    static void drawFieldFace(const QStyleOption* option, QPainter* painter, const QWidget* widget)
    {
        Q_UNUSED(widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QRectF face = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->setPen(QPen(themeColour(ThemeColour::separator), 1));
        painter->setBrush(themeColour(ThemeColour::controlBackground));
        painter->drawPath(roundedPath(face, 6));
        painter->restore();
        // Unlike a button, a field shows its ring however it got the focus, by a click too, since
        // typing goes there.
        if (option->state & State_HasFocus)
            drawFocusRing(option->rect, painter, 7);
    }
};

} // namespace

// The line is 2 pixels wide and its path lies 1 pixel inside `rect`, so its outer side meets the
// edge exactly: from an edge at 0 it covers 0 to 2. Drawn on the edge itself, half of it would
// fall outside and be clipped by the widget. The painter is given back as it came, so callers can
// go on drawing.
void drawFocusRing(const QRect& rect, QPainter* painter, qreal radius)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(themeColour(ThemeColour::accent, 0.85), 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(roundedPath(QRectF(rect).adjusted(1, 1, -1, -1), radius));
    painter->restore();
}

QFont themeFont(TextStyle style, std::optional<Weight> weight)
{
    // A weight passed in wins, even `regular` for a headline; the style's own weight counts only
    // when none is given.
    Weight chosen = weight.value_or(style == TextStyle::headline ? Weight::semibold : Weight::regular);
    return systemFont(pixelSizeOf(style), chosen);
}

QFont systemFont(int pixelSize, Weight weight)
{
    // Family and other traits come from the application's font at the time of the call. Setting a
    // pixel size replaces any point size, and `TextLabel::fitFont` relies on that, as it shrinks
    // only fonts that report a pixel size.
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(qtWeight(weight));
    return font;
}

// Each digit is compared with "0" exactly, without tolerance: even a fraction of a pixel would
// make a changing figure shift. The last test turns down a font that gives its digits no width at
// all.
bool digitsShareOneAdvance(const QFont& font)
{
    QFontMetricsF metrics(font);
    qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) != zero)
            return false;
    return zero > 0;
}

namespace {

// Whether `family` keeps its digits to one advance at every size and weight the scale uses: hinting
// can round one digit differently from the rest at a single size.
bool familyHasEvenDigits(const QFont& family)
{
    // Headline, subheadline and footnote are left out because they share their sizes with body,
    // callout and caption. Eight sizes in three weights make up to 24 fonts to measure, and the
    // first uneven one ends the search.
    const TextStyle styles[] = {TextStyle::largeTitle, TextStyle::title, TextStyle::title2, TextStyle::title3,
        TextStyle::body, TextStyle::callout, TextStyle::caption, TextStyle::caption2};
    for (TextStyle style : styles)
        for (Weight weight : {Weight::regular, Weight::medium, Weight::semibold}) {
            QFont font = family;
            font.setPixelSize(pixelSizeOf(style));
            font.setWeight(qtWeight(weight));
            if (!digitsShareOneAdvance(font))
                return false;
        }
    return true;
}

// The family figures are set in, chosen once, on first use.
const QFont& figureFamily()
{
    // The application and its font must be in place before the first figure is set, because the
    // family found then stays for the life of the process.
    static const QFont family = figureFamilyFor(QApplication::font());
    return family;
}

} // namespace

// The fixed-pitch font is returned even when it fails the same test, with a warning in the log, so
// callers always get a font to use. The result still has its source's size and weight;
// `systemFigureFont` sets both.
QFont figureFamilyFor(const QFont& desktop)
{
    if (familyHasEvenDigits(desktop))
        return desktop;
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!familyHasEvenDigits(fixed))
        qWarning("Neither the desktop font nor its fixed font has digits of one width");
    return fixed;
}

QFont systemFigureFont(int pixelSize, Weight weight)
{
    QFont font = figureFamily();
    font.setPixelSize(pixelSize);
    font.setWeight(qtWeight(weight));
    return font;
}

QFont figureFont(TextStyle style, std::optional<Weight> weight)
{
    Weight chosen = weight.value_or(style == TextStyle::headline ? Weight::semibold : Weight::regular);
    return systemFigureFont(pixelSizeOf(style), chosen);
}

QColor themeColour(ThemeColour colour, qreal opacity)
{
    const Colours& colours = currentColours();
    QColor chosen;
    // Each colour needs a case of its own here: without one, `chosen` would stay a
    // default-constructed, invalid QColor.
    switch (colour) {
    case ThemeColour::label:
        chosen = colours.label;
        break;
    case ThemeColour::secondaryLabel:
        chosen = colours.secondaryLabel;
        break;
    case ThemeColour::tertiaryLabel:
        chosen = colours.tertiaryLabel;
        break;
    case ThemeColour::accent:
        chosen = colours.accent;
        break;
    case ThemeColour::separator:
        chosen = colours.separator;
        break;
    case ThemeColour::controlBackground:
        chosen = colours.controlBackground;
        break;
    case ThemeColour::textBackground:
        chosen = colours.textBackground;
        break;
    case ThemeColour::windowBackground:
        chosen = colours.windowBackground;
        break;
    case ThemeColour::regularMaterial:
        chosen = colours.regularMaterial;
        break;
    case ThemeColour::thinMaterial:
        chosen = colours.thinMaterial;
        break;
    case ThemeColour::quaternaryFill:
        chosen = colours.quaternaryFill;
        break;
    case ThemeColour::orange:
        chosen = colours.orange;
        break;
    case ThemeColour::green:
        chosen = colours.green;
        break;
    case ThemeColour::blue:
        chosen = colours.blue;
        break;
    case ThemeColour::red:
        chosen = colours.red;
        break;
    case ThemeColour::prominentFace:
        chosen = colours.prominentFace;
        break;
    }
    // The opacity multiplies the colour's own alpha. The table's colours are opaque, so an opacity
    // of 0.45 gives an alpha of 0.45. `chosen` is a copy, and the shared table keeps its values.
    chosen.setAlphaF(chosen.alphaF() * opacity);
    return chosen;
}

Theme& Theme::instance()
{
    static Theme* theme = new Theme; // lives as long as the process; widgets may ask while exiting
    return *theme;
}

void Theme::install(QApplication& application)
{
    // The application takes ownership of the style. The style goes in before the palette, since
    // setting a style can bring that style's standard palette with it, and `installed_` must be
    // true before `apply`, which otherwise leaves the palette out.
    application.setStyle(new JoulemarksStyle);
    installed_ = true;
    apply();
}

void Theme::setDark(bool dark)
{
    // An unchanged value stops here, because `apply` makes every widget take a new palette and
    // repaint. Before `install`, a change is stored and announced, and the palette follows when
    // `install` runs.
    if (dark == dark_)
        return;
    dark_ = dark;
    apply();
}

void Theme::setIncreasedContrast(bool increased)
{
    if (increased == increasedContrast_)
        return;
    increasedContrast_ = increased;
    apply();
}

QPalette Theme::palette() const
{
    Colours colours = coloursFor(dark_, increasedContrast_);
    QPalette palette;
    // Active and inactive windows look alike. For the disabled state the four text roles drop to
    // an alpha of 0.45, while faces and backgrounds keep their colour.
    auto both = [&palette](QPalette::ColorRole role, const QColor& colour) {
        palette.setColor(QPalette::Active, role, colour);
        palette.setColor(QPalette::Inactive, role, colour);
        QColor disabled = colour;
        if (role == QPalette::WindowText || role == QPalette::Text || role == QPalette::ButtonText
            || role == QPalette::PlaceholderText)
            disabled.setAlphaF(0.45);
        palette.setColor(QPalette::Disabled, role, disabled);
    };
    // Window and Base share the content colour, so a list or text view does not stand out from the
    // window around it. The table's `windowBackground` is not part of the palette; views get it
    // from `themeColour`.
    both(QPalette::Window, colours.textBackground);
    both(QPalette::WindowText, colours.label);
    both(QPalette::Base, colours.textBackground);
    both(QPalette::AlternateBase, colours.regularMaterial);
    both(QPalette::Text, colours.label);
    // `TextLabel` draws its secondary texts in this role, so they follow the appearance, and fade
    // when disabled, without a colour of their own.
    both(QPalette::PlaceholderText, colours.secondaryLabel);
    both(QPalette::Button, colours.controlBackground);
    both(QPalette::ButtonText, colours.label);
    both(QPalette::BrightText, Qt::white);
    both(QPalette::Highlight, colours.accent);
    both(QPalette::HighlightedText, Qt::white);
    both(QPalette::Link, colours.accent);
    both(QPalette::LinkVisited, colours.accent);
    both(QPalette::ToolTipBase, colours.regularMaterial);
    both(QPalette::ToolTipText, colours.label);
    both(QPalette::Mid, colours.separator);
    both(QPalette::Midlight, colours.thinMaterial);
    both(QPalette::Light, colours.controlBackground);
    both(QPalette::Dark, colours.separator.darker(130));
    both(QPalette::Shadow, QColor(0, 0, 0, dark_ ? 160 : 60));
    return palette;
}

void Theme::apply()
{
    // The palette is replaced before the signal goes out, so a slot that starts from its widget's
    // palette, as `TextLabel::applyColour` does, works from the new one.
    if (installed_)
        QApplication::setPalette(palette());
    emit changed();
}

void setButtonStyle(QWidget* button, ButtonStyle style)
{
    // The enum is stored as an int, which `buttonStyleOf` casts back. A dynamic property does not
    // make Qt repaint the widget, hence the `update` at the end.
    button->setProperty(buttonStyleProperty, static_cast<int>(style));
    if (auto* abstract = qobject_cast<QAbstractButton*>(button); abstract && style == ButtonStyle::plain)
        abstract->setCursor(Qt::PointingHandCursor);
    button->update();
}

ButtonStyle buttonStyleOf(const QWidget* button)
{
    // Qt may ask a style to draw without a widget, so null counts as a standard button, as does a
    // button whose style was never set.
    if (!button)
        return ButtonStyle::standard;
    QVariant value = button->property(buttonStyleProperty);
    return value.isValid() ? static_cast<ButtonStyle>(value.toInt()) : ButtonStyle::standard;
}

void setButtonTinted(QWidget* button, bool tinted)
{
    QVariant shown = button->property(buttonTintProperty);
    // Views can call this on every refresh, as a repeated value causes no repaint. An unset
    // property is invalid rather than false, so the first call always goes through.
    if (shown.isValid() && shown.toBool() == tinted)
        return;
    button->setProperty(buttonTintProperty, tinted);
    button->update();
}

} // namespace jm
