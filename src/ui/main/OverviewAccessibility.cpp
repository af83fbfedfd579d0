#include "ui/main/OverviewAccessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace jm {
namespace {

constexpr const char* valueProperty = "joulemarksAccessibleValue";
constexpr const char* percentProperty = "joulemarksAccessiblePercent";
constexpr const char* combinedProperty = "joulemarksCombinesChildren";

// Qt's bridge to the accessibility bus carries no text value: a value reaches a screen reader as
// the description, which it speaks after the name, and a percentage also as the number of a value
// element from 0 to 100 (more when the figure exceeds it), which it reads as a percent. A button
// stays a button, pressed as a click presses it.
class FigureAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit FigureAccessible(QWidget* widget)
        : QAccessibleWidget(widget, roleOf(widget))
    { }

    QString text(QAccessible::Text kind) const override
    {
        QString value = widget()->property(valueProperty).toString();
        if (kind == QAccessible::Value || (kind == QAccessible::Description && !value.isEmpty()))
            return value;
        return QAccessibleWidget::text(kind);
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface && percent().isValid())
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return percent(); }
    void setCurrentValue(const QVariant&) override { }
    QVariant maximumValue() const override { return std::max(100.0, percent().toDouble()); }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 1.0; }

    QStringList actionNames() const override
    {
        QStringList names;
        if (button() && button()->isEnabled())
            names << pressAction();
        return names << QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && button()) {
            if (button()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    int childCount() const override { return combines() ? 0 : QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override
    {
        return combines() ? nullptr : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return combines() ? -1 : QAccessibleWidget::indexOfChild(child);
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        return combines() ? nullptr : QAccessibleWidget::childAt(x, y);
    }

private:
    static QAccessible::Role roleOf(QWidget* widget)
    {
        if (qobject_cast<QAbstractButton*>(widget))
            return QAccessible::Button;
        if (widget->property(percentProperty).isValid())
            return QAccessible::ProgressBar;
        return QAccessible::StaticText;
    }
    QAbstractButton* button() const { return qobject_cast<QAbstractButton*>(widget()); }
    QVariant percent() const { return widget()->property(percentProperty); }
    bool combines() const { return widget()->property(combinedProperty).toBool(); }
};

QAccessibleInterface* figureFactory(const QString&, QObject* object)
{
    if (!object->isWidgetType())
        return nullptr;
    if (!object->property(valueProperty).isValid() && !object->property(combinedProperty).isValid()
        && !object->property(percentProperty).isValid())
        return nullptr;
    return new FigureAccessible(static_cast<QWidget*>(object));
}

void installFactory()
{
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(figureFactory);
        installed = true;
    }
}

} // namespace

void setAccessibleValue(QWidget* widget, const QString& value)
{
    installFactory();
    if (widget->property(valueProperty).toString() == value && widget->property(valueProperty).isValid())
        return;
    widget->setProperty(valueProperty, value);
    // The value is read as the description, so that is what changed; a value change would reach
    // no reader, since the bridge passes it on only for an element with a number value. Not while
    // the widget has the keyboard: the bridge sends the element in place of the text, which a
    // reader on it tries to speak and stalls on; the new value is read when the user comes back.
    if (QAccessible::isActive() && !widget->hasFocus()) {
        QAccessibleEvent event(widget, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void setAccessiblePercent(QWidget* widget, std::optional<double> percent, const QString& text)
{
    installFactory();
    QVariant number = percent && std::isfinite(*percent) ? QVariant(*percent) : QVariant(0.0);
    bool changed = widget->property(percentProperty) != number || widget->property(valueProperty) != text;
    widget->setProperty(percentProperty, number);
    widget->setProperty(valueProperty, text);
    // A screen reader speaks every value change of a bar as it comes, wherever the keyboard is, so
    // a figure that a refresh changes tells of it only while the user is on it; it is read when
    // the user comes to it.
    if (changed && widget->hasFocus() && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(widget, number);
        QAccessible::updateAccessibility(&event);
    }
}

void combineAccessibleChildren(QWidget* widget)
{
    installFactory();
    widget->setProperty(combinedProperty, true);
}

} // namespace jm
