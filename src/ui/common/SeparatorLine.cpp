/*
 * Fills a fixed one-pixel height with the theme's separator colour, and registers an accessibility
 * factory when the first line is constructed.
 */
#include "ui/common/SeparatorLine.h"

#include "ui/common/Theme.h"

#include <QAccessibleWidget>
#include <QPainter>

namespace jm {
namespace {

QAccessibleInterface* separatorAccessible(const QString& key, QObject* object)
{
    // Qt asks the installed factories by class name; a null answer leaves other classes to the
    // other factories.
    if (key != QLatin1String(SeparatorLine::staticMetaObject.className()))
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Separator);
}

} // namespace

SeparatorLine::SeparatorLine(QWidget* parent)
    : QWidget(parent)
{
    // The static's initialiser runs once, so many lines still share one factory.
    static const bool installed = [] {
        QAccessible::installFactory(separatorAccessible);
        return true;
    }();
    (void)installed;
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SeparatorLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), themeColour(ThemeColour::separator));
}

} // namespace jm
