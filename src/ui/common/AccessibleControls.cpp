#include "ui/common/AccessibleControls.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace jm {
namespace {

constexpr const char* roleProperty = "joulemarksAccessibleRole";
constexpr const char* choiceProperty = "joulemarksReadsAsChoice";

// A choice button as Qt's own element reads it (name, checked state), but pressed, not toggled.
class ChoiceAccessible : public QAccessibleWidget {
public:
    explicit ChoiceAccessible(QAbstractButton* button)
        : QAccessibleWidget(button, QAccessible::Button)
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
        state.checkable = true;
        state.checked = button()->isChecked();
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (button()->isEnabled())
            names << pressAction();
        return names << QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        if (name == pressAction()) {
            if (button()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString& name) const override
    {
        if (name == pressAction() && !button()->shortcut().isEmpty())
            return {button()->shortcut().toString()};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* controlsFactory(const QString&, QObject* object)
{
    if (!object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (widget->property(choiceProperty).toBool())
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            return new ChoiceAccessible(button);
    QVariant role = widget->property(roleProperty);
    if (role.isValid())
        return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
    return nullptr;
}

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

void markAsHeading(QWidget* widget)
{
    setAccessibleRole(widget, QAccessible::Heading);
}

void readAsChoice(QAbstractButton* button)
{
    installFactory();
    button->setProperty(choiceProperty, true);
}

ChoiceButton::ChoiceButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent)
{
    readAsChoice(this);
    setCheckable(true);
}

} // namespace jm
