#pragma once

#include <optional>

class QString;
class QWidget;

namespace jm {

// Two things a screen reader needs of the overview's plain widgets that Qt does not give them.
// Both take effect only when called before anything (such as naming the widget while a screen
// reader runs) builds the reader's view of the widget, so widgets call them first.

// A value read after the name, such as a button's confidence and driver. Changing it tells a
// running reader. A button keeps the button role and its press.
void setAccessibleValue(QWidget* widget, const QString& value);

// A percentage read after the name: the text (such as "60%") as the value, and the number, with
// none counting as 0, for a value element from 0 to 100, such as the allocation bar's.
void setAccessiblePercent(QWidget* widget, std::optional<double> percent, const QString& text);

// One element read by its own name (its children's labels joined by the caller), whose children
// are not visited one by one.
void combineAccessibleChildren(QWidget* widget);

} // namespace jm
