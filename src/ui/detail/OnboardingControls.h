#pragma once

#include "ui/common/Theme.h"

#include <QAccessible>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <string>

class QScrollArea;

namespace jm {
class TextLabel;
}

namespace jm {

// The building blocks of the welcome view and the two explanatory sheets, so that their buttons,
// dividers, scrolling areas and keys look and behave alike.

// The role a screen reader gives `widget`, in place of the one its class has: a title marked as a
// heading, a painted row read as one static text. Set it before anything names the widget or asks
// for its element: Qt keeps the first element it made for a widget.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// A title that a screen reader announces as a heading, in `style` and `weight`.
TextLabel* headingLabel(const QString& text, TextStyle style, Weight weight);

// Names a control for outside tools: its object name. Qt's bridge to the accessibility bus shows no
// object name, so a control whose text gives it no hint of its own carries the identifier as its
// accessible description as well; one with a hint keeps the hint.
void setAccessibilityIdentifier(QWidget* widget, const QString& identifier, bool exposesAsDescription);

// A push button of a sheet's footer in the large control size; never the dialog's automatic
// default, since the sheet binds Return itself.
QPushButton* sheetButton(const QString& title, ButtonStyle style);
// The destructive form: the title in the theme's red, kept as the appearance changes.
void makeDestructive(QPushButton* button);

// What a vertically scrolling area holds: its height is what its wrapped texts need at the area's
// width, never the taller minimum that each text would need at its narrowest, so the bar shows only
// when the content really is taller than the area.
class ScrollContent : public QWidget {
public:
    explicit ScrollContent(QWidget* parent = nullptr)
        : QWidget(parent)
    { }
    QSize minimumSizeHint() const override { return {0, 0}; }
};

// A vertically scrolling area for `content`, transparent over the view behind it, with the bar
// shown only when the content is taller than the area.
QScrollArea* verticalScrollArea(ScrollContent* content);

// Runs `action` when `key` is pressed anywhere in the window that holds `owner`.
void bindKey(QWidget* owner, int key, std::function<void()> action);

// Clicks `button` for a bound key only when a user could click it: shown and enabled.
void clickIfAvailable(QPushButton* button);

} // namespace jm
