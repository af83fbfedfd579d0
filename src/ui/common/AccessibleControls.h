#pragma once

#include <QAccessible>
#include <QPushButton>

class QAbstractButton;
class QWidget;

namespace jm {

// What a screen reader needs of a few widgets that Qt's own elements do not give it. Each takes
// effect only when called before anything builds the reader's element for the widget (Qt keeps the
// first one it made), so widgets call them in their constructors, before naming themselves.

// The role a screen reader gives `widget`, in place of the one its class has: a title marked as a
// heading, a painted row read as one static text.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// A title read as a heading.
void markAsHeading(QWidget* widget);

// A button that marks which of several choices is shown (a window chip, a scale segment). Qt offers
// a checkable button's "Toggle" as its default action, which flips the mark without choosing
// anything. Such a button instead offers "Press", which clicks it as the mouse does, and reads
// checked exactly while the button is checked, which its owner keeps to the chosen one.
// Qt's own elements win for its own button classes, so a push button that is one of the choices
// is a `ChoiceButton`; a button class of the window's own calls `readAsChoice` in its constructor.
void readAsChoice(QAbstractButton* button);

class ChoiceButton : public QPushButton {
    Q_OBJECT

public:
    explicit ChoiceButton(const QString& title, QWidget* parent = nullptr);
};

} // namespace jm
