/*
 * Controls how widgets are presented to screen readers and how some buttons answer Return. The
 * marking functions store a dynamic property on the widget and install one factory; when Qt first
 * needs the widget's accessible interface, the factory reads those properties and picks the class
 * to build. Qt keeps that interface, so a mark has to be set before anything asks for it.
 * Announcements take another path, through a tiny notification widget in each window, and two
 * application-wide event filters report visibility and press focused buttons. Menus open through
 * the event queue, so the caller gets its answer first.
 */
#include "ui/common/AccessibleControls.h"

#include "platform/accessibility/ReaderStates.h"
#include "ui/common/ReadOnlyAccessibleText.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace jm {
namespace {

// The marks live on the widget itself, so they go when it goes and no table of widgets has to be
// kept. The role is stored as an int, the others as a bool.
constexpr const char* roleProperty = "joulemarksAccessibleRole";
constexpr const char* choiceProperty = "joulemarksReadsAsChoice";
constexpr const char* menuProperty = "joulemarksReadsAsMenuButton";
constexpr const char* textProperty = "joulemarksReadsAsText";
constexpr const char* disclosureProperty = "joulemarksReadsAsDisclosure";

// Opens a button's menu on a later turn: the menu runs its own loop until it closes, and a screen
// reader's call must have its answer before then.
void openMenuLater(QToolButton* button)
{
    // The button is the call's context, so a button that goes first takes the call with it.
    QMetaObject::invokeMethod(
        button,
        [button] {
            // Checked again because the button may have been disabled or hidden while the call
            // waited in the queue.
            if (button->isEnabled() && button->isVisible())
                button->showMenu();
        },
        Qt::QueuedConnection);
}

// A checkable button whose "Press" clicks it as the mouse does, in place of Qt's "Toggle", which
// flips its state without the click's consequences.
class PressedButtonAccessible : public QAccessibleWidget {
public:
    PressedButtonAccessible(QAbstractButton* button, QAccessible::Role role)
        : QAccessibleWidget(button, role)
    { }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        // A disabled button offers no press, matching doAction, which ignores one. The base's own
        // actions follow in either case.
        if (button()->isEnabled())
            names << pressAction();
        return names << QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        if (name == pressAction()) {
            // click() runs the connected slots before it returns. A press on a disabled button
            // ends here and is not passed to the base.
            if (button()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

protected:
    // The cast holds because the constructor takes nothing but a QAbstractButton.
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A choice button as Qt's own element reads it (name, checked state), but pressed, not toggled.
class ChoiceAccessible : public PressedButtonAccessible {
public:
    explicit ChoiceAccessible(QAbstractButton* button)
        : PressedButtonAccessible(button, QAccessible::RadioButton)
    { }

    QString text(QAccessible::Text kind) const override
    {
        QString text = PressedButtonAccessible::text(kind);
        // An accessible name set on the widget wins; otherwise the caption is read without its
        // mnemonic mark, so "&Day" becomes "Day". text() returns a copy, so the button keeps its
        // shortcut.
        if (kind == QAccessible::Name && text.isEmpty())
            text = button()->text().remove(QLatin1Char('&'));
        return text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = PressedButtonAccessible::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }

    QStringList keyBindingsForAction(const QString& name) const override
    {
        // The button's shortcut is reported for the press only; without a shortcut the base
        // answers.
        if (name == pressAction() && !button()->shortcut().isEmpty())
            return {button()->shortcut().toString()};
        return PressedButtonAccessible::keyBindingsForAction(name);
    }
};

// A disclosure's header: a button, expanded while its content shows; pressed, it toggles.
class DisclosureAccessible : public PressedButtonAccessible {
public:
    explicit DisclosureAccessible(QAbstractButton* header)
        : PressedButtonAccessible(header, QAccessible::Button)
    { }

    QAccessible::State state() const override
    {
        QAccessible::State state = PressedButtonAccessible::state();
        // The header is a checkable button underneath, but its checked state is told as expanded
        // or collapsed instead. Exactly one of those two is set.
        state.checkable = false;
        state.checked = false;
        state.expandable = true;
        state.expanded = button()->isChecked();
        state.collapsed = !button()->isChecked();
        return state;
    }
};

// A painted text: a static text whose text is its name, without a caret or a selection.
class PaintedTextAccessible : public QAccessibleWidget, public ReadOnlyAccessibleText {
public:
    explicit PaintedTextAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::StaticText)
    { }

    // The cast to the text interface has to come before the pointer turns into void*: with two
    // base classes that part of the object may lie at another address than `this`, and Qt casts
    // the result straight back.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    using QAccessibleWidget::text;
    using ReadOnlyAccessibleText::text;
    // The text comes from the accessible name and not from what is painted, so a widget marked
    // with readAsText must keep its name up to date.
    QString shownText() const override { return widget()->accessibleName(); }
    QRect shownRect() const override { return rect(); }
};

// A menu button read by name, opened by either of its actions.
class MenuButtonAccessible : public QAccessibleWidget {
public:
    explicit MenuButtonAccessible(QToolButton* button)
        : QAccessibleWidget(button, QAccessible::ButtonMenu)
    { }

    QString text(QAccessible::Text kind) const override
    {
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty())
            text = button()->text().remove(QLatin1Char('&'));
        return text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.hasPopup = true;
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (button()->isEnabled())
            names << pressAction() << showMenuAction();
        return names << QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        // Both actions end in the same queued opening, and both do nothing while the button is
        // disabled.
        if (name == pressAction() || name == showMenuAction()) {
            if (button()->isEnabled())
                openMenuLater(button());
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString& name) const override
    {
        // An empty list keeps the base from naming a key for the two actions handled here.
        if (name == pressAction() || name == showMenuAction())
            return {};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
};

// Presses the focused button of one window when Return or Enter reaches it unused.
class ReturnPresses : public QObject {
public:
    // The window owns the filter, so it is destroyed with the window and window_ does not outlast
    // it.
    explicit ReturnPresses(QWidget* window)
        : QObject(window)
        , window_(window)
    { }

protected:
    // The filter sits on the application and sees key events for every window before their
    // receivers do. Returning false passes the event on; returning true ends it here.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // Enter on the number pad arrives with the keypad modifier, so that one is masked out;
        // Ctrl+Return is left alone. Ignoring auto-repeat makes a held key press once.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat())
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        // Other windows' buttons are passed over, since each window that wants this behavior
        // installs its own filter.
        if (button == nullptr || button->window() != window_ || !button->hasFocus() || !button->isEnabled())
            return false;
        // A dialog's push buttons answer Return as its default button; they are left to it.
        if (auto* push = qobject_cast<QPushButton*>(button);
            push && (push->autoDefault() || push->isDefault()))
            return false;
        // Only a button whose click does nothing but open its menu goes to the menu. Other tool
        // buttons, even with a menu attached, get the ordinary click, shown briefly as held down.
        auto* tool = qobject_cast<QToolButton*>(button);
        if (tool && tool->menu() && tool->popupMode() == QToolButton::InstantPopup)
            openMenuLater(tool);
        else
            button->animateClick();
        return true;
    }

private:
    QWidget* window_;
};

// Reports each widget's visibility as it shows or hides. Qt sends its own "showing" alongside.
class VisibilityReports : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType())
            platform::reportReaderState(watched, QStringLiteral("visible"), type == QEvent::Show);
        // The filter only watches, so each event still reaches its widget.
        return false;
    }
};

// The first mark that fits wins, in the order choice, menu button, text, disclosure, plain role. A
// mark on the wrong kind of widget, such as a choice on a label, falls through to the later tests.
// Returning null leaves the object to Qt's other factories; a returned interface belongs to Qt.
QAccessibleInterface* controlsFactory(const QString&, QObject* object)
{
    if (!object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (widget->property(choiceProperty).toBool())
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            return new ChoiceAccessible(button);
    if (widget->property(menuProperty).toBool())
        if (auto* button = qobject_cast<QToolButton*>(widget))
            return new MenuButtonAccessible(button);
    if (widget->property(textProperty).toBool())
        return new PaintedTextAccessible(widget);
    if (widget->property(disclosureProperty).toBool())
        if (auto* header = qobject_cast<QAbstractButton*>(widget))
            return new DisclosureAccessible(header);
    QVariant role = widget->property(roleProperty);
    // This interface changes the role alone and adds none of the press or menu actions of the
    // classes above.
    if (role.isValid())
        return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
    return nullptr;
}

// Each marking function calls this, so no separate setup step is needed. The flag has no lock:
// like other widget calls, these belong on the GUI thread.
void installFactory()
{
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(controlsFactory);
        installed = true;
    }
}

} // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role)
{
    installFactory();
    widget->setProperty(roleProperty, static_cast<int>(role));
}

void setAccessibleNameIfChanged(QWidget* widget, const QString& name)
{
    // Setting a name can send readers a change event, so a refresh with the same text is kept
    // quiet.
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

void markAsHeading(QWidget* widget)
{
    setAccessibleRole(widget, QAccessible::Heading);
}

void readAsText(QWidget* widget)
{
    installFactory();
    widget->setProperty(textProperty, true);
}

void readAsNotification(QWidget* widget)
{
    setAccessibleRole(widget, QAccessible::Notification);
}

void announceShown(QWidget* widget)
{
    // A hidden widget must not be announced as shown, and without an active reader there is nobody
    // to tell.
    if (!widget->isVisible() || !QAccessible::isActive())
        return;
    QAccessibleEvent shown(widget, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void announceToReader(QWidget* within, const QString& text)
{
    if (within == nullptr || !QAccessible::isActive())
        return;
    QWidget* window = within->window();
    // One tiny, unpainted notification per window; it only carries what is spoken.
    constexpr const char* announcerName = "joulemarksReaderAnnouncer";
    // Only direct children are searched, so each window finds its own announcer and reuses it.
    auto* announcer = window->findChild<QWidget*>(QLatin1String(announcerName), Qt::FindDirectChildrenOnly);
    if (announcer == nullptr) {
        announcer = new QWidget(window);
        announcer->setObjectName(QLatin1String(announcerName));
        // The role is marked before the widget shows, so that its interface is built as a
        // notification.
        readAsNotification(announcer);
        // The announcer covers one pixel in the window's corner; clicks there go through to what
        // lies below.
        announcer->setAttribute(Qt::WA_TransparentForMouseEvents);
        announcer->setGeometry(0, 0, 1, 1);
        announcer->show();
    }
    // The name comes first because the event that follows makes the reader fetch it. The event is
    // sent even when the text is unchanged, so the same message can be spoken twice in a row.
    announcer->setAccessibleName(text);
    announceShown(announcer);
}

// Call it once, after the application object exists: each further call adds another filter and
// repeats the reports.
void reportVisibilityToReaders()
{
    qApp->installEventFilter(new VisibilityReports(qApp));
}

void readAsChoice(QAbstractButton* button)
{
    installFactory();
    button->setProperty(choiceProperty, true);
}

// Call it once per header, since each call connects again. The header must be checkable, or
// toggled is not emitted and the reader hears no change.
void readAsDisclosure(QAbstractButton* header)
{
    installFactory();
    header->setProperty(disclosureProperty, true);
    // Qt reports no change of these states itself.
    QObject::connect(header, &QAbstractButton::toggled, header, [header](bool expanded) {
        // The two states are opposites, so both are reported to keep a reader from holding on to
        // the old one.
        platform::reportReaderState(header, QStringLiteral("expanded"), expanded);
        platform::reportReaderState(header, QStringLiteral("collapsed"), !expanded);
    });
}

void readAsMenuButton(QToolButton* button)
{
    installFactory();
    button->setProperty(menuProperty, true);
}

// Call it once per menu, as each call adds a handler. The title is read at every opening, so a
// later setTitle is what gets spoken; a menu without a parent widget opens unannounced.
void openAtFirstItem(QMenu* menu, const QString& title)
{
    menu->setTitle(title);
    menu->setWindowTitle(title); // the open menu's accessible name
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        // A reader gives an open menu's items but not its name; it is told the name first.
        announceToReader(menu->parentWidget(), menu->title());
        // Once the menu shows; before that it has no place for its active item.
        QMetaObject::invokeMethod(
            menu,
            [menu] {
                // An item already chosen by the time this runs is kept.
                if (menu->activeAction() != nullptr)
                    return;
                for (QAction* action : menu->actions()) {
                    // In a menu of a separator, a hidden action and "Copy", this picks "Copy"; if
                    // nothing qualifies, no item becomes active.
                    if (!action->isSeparator() && action->isVisible()) {
                        menu->setActiveAction(action);
                        return;
                    }
                }
            },
            Qt::QueuedConnection);
    });
}

// Call it once per window. Two filters on one window would both be consulted for the same key.
void pressOnReturn(QWidget* window)
{
    qApp->installEventFilter(new ReturnPresses(window));
}

ChoiceButton::ChoiceButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent)
{
    // Marked during construction, before a reader can have asked for the button's interface.
    readAsChoice(this);
    setCheckable(true);
}

} // namespace jm
