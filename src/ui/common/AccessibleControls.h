#pragma once

#include <QAccessible>
#include <QPushButton>

class QAbstractButton;
class QMenu;
class QToolButton;
class QWidget;

namespace jm {

// What a screen reader needs of a few widgets that Qt's own elements do not give it. Each takes
// effect only when called before anything builds the reader's element for the widget (Qt keeps the
// first one it made), so widgets call them in their constructors, before naming themselves.

// The role a screen reader gives `widget`, in place of the one its class has: a title marked as a
// heading, a painted row read as one static text.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// Names a widget for a screen reader only when the name differs, so a refresh that changes nothing
// announces nothing.
void setAccessibleNameIfChanged(QWidget* widget, const QString& name);

// A title read as a heading.
void markAsHeading(QWidget* widget);

// A painted text read as a static text that holds its accessible name as its text, so a screen
// reader that reads a window's texts reads it, and its words can be read one by one. The widget
// keeps its accessible name to what it shows.
void readAsText(QWidget* widget);

// A button that marks which of several choices is shown (a window chip, a scale segment). Qt offers
// a checkable button's "Toggle" as its default action, which flips the mark without choosing
// anything. Such a button instead offers "Press", which clicks it as the mouse does, and reads
// checked exactly while the button is checked, which its owner keeps to the chosen one. It is read
// as a radio button, so that a screen reader says whether it is the chosen one, as it does not for
// a push button.
// Qt's own elements win for its own button classes, so a push button that is one of the choices
// is a `ChoiceButton`; a button class of the window's own calls `readAsChoice` in its constructor.
void readAsChoice(QAbstractButton* button);

// The checkable header of a disclosure, read as a button that is expanded or collapsed rather than
// as a check box that is checked; pressing it opens or closes its content, and a screen reader is
// told at once when it does.
void readAsDisclosure(QAbstractButton* header);

// A button whose click opens its popup menu. Qt's own element offers "ShowMenu" but opens nothing
// for a button whose menu pops up at once; this one opens the menu for "Press" and "ShowMenu" both.
void readAsMenuButton(QToolButton* button);

// A popup menu that a screen reader names by `title` and that opens with the keyboard on its first
// item, so that the reader says what opened and where the keyboard is at once, rather than nothing
// until an arrow key is pressed.
void openAtFirstItem(QMenu* menu, const QString& title);

// Return and Enter press the focused button of `window` as Space does, for the buttons that do not
// take Return themselves (a dialog's push buttons do, as its default button).
void pressOnReturn(QWidget* window);

// A view that shows the outcome of what the user did (a saved export, a search without results).
// Read as a notification, which a screen reader speaks as it shows; `announceShown` tells it again
// when the view, already showing, takes a new text.
void readAsNotification(QWidget* widget);
void announceShown(QWidget* widget);

// Has a screen reader speak `text` now, as it speaks a notification, for a change that takes place
// away from the keyboard (the count of a search as it is typed). The eye sees the text where it
// shows already; `within` names the window whose reader is told.
void announceToReader(QWidget* within, const QString& text);

// Tells screen readers that every widget of the program that shows is visible, and that one that
// hides no longer is, as Qt does not: a reader that first met a widget while it was hidden (the
// contents of a closed disclosure, a banner or a table that appears later) would otherwise keep it
// out of its review and navigation for good. Call once, after the application object exists.
void reportVisibilityToReaders();

class ChoiceButton : public QPushButton {
    Q_OBJECT

public:
    explicit ChoiceButton(const QString& title, QWidget* parent = nullptr);
};

} // namespace jm
