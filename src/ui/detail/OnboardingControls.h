#pragma once

#include "ui/common/AccessibleControls.h"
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

// A title that a screen reader announces as a heading, in `style` and `weight`.
TextLabel* headingLabel(const QString& text, TextStyle style, Weight weight);

// Names a control for outside tools and tests by its object name. An identifier is never put where
// a screen reader would speak it (the accessible name or description); checks through the
// accessibility bus find the control by its accessible name and role.
void setAccessibilityIdentifier(QWidget* widget, const QString& identifier);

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
