#include "ui/main/OverviewAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace jm {
namespace {

constexpr const char* valueProperty = "joulemarksAccessibleValue";
constexpr const char* combinedProperty = "joulemarksCombinesChildren";

class FigureAccessible : public QAccessibleWidget {
public:
    explicit FigureAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::StaticText)
    { }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return widget()->property(valueProperty).toString();
        return QAccessibleWidget::text(kind);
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
    bool combines() const { return widget()->property(combinedProperty).toBool(); }
};

QAccessibleInterface* figureFactory(const QString&, QObject* object)
{
    if (!object->isWidgetType())
        return nullptr;
    if (!object->property(valueProperty).isValid() && !object->property(combinedProperty).isValid())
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
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(widget, value);
        QAccessible::updateAccessibility(&event);
    }
}

void setAccessibleNameIfChanged(QWidget* widget, const QString& name)
{
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

void combineAccessibleChildren(QWidget* widget)
{
    installFactory();
    widget->setProperty(combinedProperty, true);
}

} // namespace jm
