#include "ui/detail/DividerLines.h"

#include "ui/common/Theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QSpacerItem>
#include <QWidget>

namespace jm {
namespace {

// A spacer that its layout spaces like a widget: a layout adds no spacing beside empty items.
class DividerItem : public QSpacerItem {
public:
    DividerItem()
        : QSpacerItem(0, 1, QSizePolicy::Expanding, QSizePolicy::Fixed)
    { }
    bool isEmpty() const override { return false; }
};

} // namespace

DividerLines::DividerLines(QWidget* owner)
    : QObject(owner)
    , owner_(owner)
{
    owner->installEventFilter(this);
}

void DividerLines::add(QBoxLayout* layout)
{
    Q_ASSERT(layout->parentWidget() == owner_);
    auto* line = new DividerItem;
    layout->addItem(line);
    lines_.push_back(line);
}

bool DividerLines::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == owner_ && event->type() == QEvent::Paint) {
        QPainter painter(owner_);
        QColor colour = themeColour(ThemeColour::separator);
        for (const QSpacerItem* line : lines_) {
            if (!line->geometry().isEmpty())
                painter.fillRect(line->geometry(), colour);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace jm
