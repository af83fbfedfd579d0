/*
 * Creates and configures the shared headings, buttons, scroll areas and key bindings from which
 * the sheets are put together. The functions keep no state of their own. Connections made here use
 * the affected widget as context, so they end when that widget is destroyed.
 */
#include "ui/detail/OnboardingControls.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/TextLabel.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>

namespace jm {

TextLabel* headingLabel(const QString& text, TextStyle style, Weight weight)
{
    // The role goes on before the text: setting a text already makes the label's element.
    auto* label = new TextLabel({}, style);
    setAccessibleRole(label, QAccessible::Heading);
    label->setTextStyle(style, weight);
    label->setText(text);
    label->setAccessibleName(text);
    return label;
}

void setAccessibilityIdentifier(QWidget* widget, const QString& identifier)
{
    widget->setObjectName(identifier);
}

QPushButton* sheetButton(const QString& title, ButtonStyle style)
{
    auto* button = new QPushButton(title);
    setButtonStyle(button, style);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFont(
        themeFont(TextStyle::body, style == ButtonStyle::prominent ? Weight::semibold : Weight::regular));
    button->setAccessibleName(title);
    button->setFocusPolicy(Qt::StrongFocus);
    // The large control size: a taller face and room on both sides of the title.
    button->setMinimumHeight(32);
    // Measured after setFont(), since a semibold title is usually wider than a regular one. A
    // title 60 pixels wide gives a minimum width of 96.
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(title) + 36);
    return button;
}

void makeDestructive(QPushButton* button)
{
    // Starts from the button's current palette and replaces only the title colour, so other
    // palette changes survive. It runs once now and again on each theme change, because a palette
    // stores the resolved colour.
    auto apply = [button] {
        QPalette palette = button->palette();
        palette.setColor(QPalette::Active, QPalette::ButtonText, themeColour(ThemeColour::red));
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, themeColour(ThemeColour::red));
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, themeColour(ThemeColour::red, 0.45));
        button->setPalette(palette);
    };
    apply();
    QObject::connect(&Theme::instance(), &Theme::changed, button, apply);
}

QScrollArea* verticalScrollArea(ScrollContent* content)
{
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so wrapped texts reflow. This matters because the
    // horizontal bar is switched off and wider content could not be reached.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidget(content);
    // After setting the widget, which would otherwise fill its own background.
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return area;
}

void bindKey(QWidget* owner, int key, std::function<void()> action)
{
    auto* shortcut = new QShortcut(QKeySequence(key), owner);
    shortcut->setContext(Qt::WindowShortcut);
    // Holding the key down triggers the action once instead of repeatedly. Bind a key only once
    // per window: Qt treats two enabled matching shortcuts as ambiguous and does not emit
    // activated for them.
    shortcut->setAutoRepeat(false);
    QObject::connect(shortcut, &QShortcut::activated, owner, std::move(action));
}

void clickIfAvailable(QPushButton* button)
{
    // isVisibleTo() asks whether the button would show if its window did, so a button inside a
    // hidden container is also skipped.
    if (button->isVisibleTo(button->window()) && button->isEnabled())
        button->click();
}

} // namespace jm
