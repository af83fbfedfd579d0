#include "ui/main/SidebarList.h"

#include "ui/common/AppIcon.h"
#include "ui/common/TextLabel.h"
#include "ui/common/Theme.h"
#include "ui/main/SidebarListModel.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace jm {
namespace {

constexpr int systemRow = SidebarListModel::systemRow;

bool increasedContrast()
{
    return Theme::instance().increasedContrast();
}

} // namespace

SidebarDelegate::SidebarDelegate(
    SidebarListModel& model, std::function<int(int)> sectionHeight, QObject* parent)
    : QStyledItemDelegate(parent)
    , model_(model)
    , sectionHeight_(std::move(sectionHeight))
{ }

QRect SidebarDelegate::rowRect(const QRect& item, int row)
{
    return item.adjusted(listPadding, row == systemRow ? listPadding : 0, -listPadding, -rowSpacing);
}

void SidebarDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    int row = index.row();
    QRect rect = rowRect(option.rect, row);
    bool focused = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active);
    if (row == systemRow) {
        SystemEnergyRow system = model_.system();
        painter->save();
        if (!model_.systemEnabled())
            painter->setOpacity(0.5);
        system.paint(*painter, rect, increasedContrast());
        painter->restore();
    } else if (const auto* app = model_.appAt(row)) {
        QIcon icon = app->app.bundlePath ? AppIcon::cachedIcon(*app->app.bundlePath) : QIcon();
        app->paint(*painter, rect, model_.now(), increasedContrast(), icon);
    } else {
        return;
    }
    if (focused)
        paintSidebarRowFocus(*painter, rect);
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    int width = option.rect.width() > 0 ? option.rect.width() : 300;
    if (const auto* view = qobject_cast<const QListView*>(option.widget))
        width = view->viewport()->width();
    int row = index.row();
    if (row == systemRow)
        return {width, listPadding + model_.system().heightForWidth(width - 2 * listPadding) + rowSpacing};
    if (row == SidebarListModel::sectionRow)
        return {width, sectionHeight_(width)};
    int height = appRowHeight() + rowSpacing;
    if (row == model_.rowCount() - 1)
        height += listPadding - rowSpacing;
    return {width, height};
}

bool SidebarDelegate::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const auto* app = model_.appAt(index.row());
    if (!app) {
        QToolTip::hideText();
        return true;
    }
    QRect rect = rowRect(option.rect, index.row());
    std::string help = app->partHelp(app->partAt(rect, event->pos(), model_.now()), model_.now());
    if (help.empty())
        help = app->helpText();
    QToolTip::showText(event->globalPos(), plainToolTip(qs(help)), view, rect);
    return true;
}

int SidebarDelegate::appRowHeight() const
{
    if (!appRowHeight_)
        appRowHeight_ = AppRankingRow::height();
    return *appRowHeight_;
}

void SidebarList::keyPressEvent(QKeyEvent* event)
{
    // Far enough to reach either end of any list.
    const int toTheEnd = std::max(model() ? model()->rowCount() : 0, 1);
    // A page is the rows that fit in the view, less one kept in sight.
    const int page = std::max(viewport()->height() / std::max(sizeHintForRow(0), 1) - 1, 1);
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End: {
        if (event->modifiers() & ~Qt::KeypadModifier)
            break;
        const int key = event->key();
        const bool up = key == Qt::Key_Up || key == Qt::Key_PageUp || key == Qt::Key_Home;
        const int steps = (key == Qt::Key_Up || key == Qt::Key_Down) ? 1
            : (key == Qt::Key_PageUp || key == Qt::Key_PageDown)     ? page
                                                                     : toTheEnd;
        if (onMove)
            onMove(up ? MoveDirection::up : MoveDirection::down, steps);
        event->accept();
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (onActivate && currentIndex().isValid())
            onActivate(currentIndex().row());
        event->accept();
        return;
    case Qt::Key_Escape:
        if (onEscape && onEscape()) {
            event->accept();
            return;
        }
        break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        QListView::keyPressEvent(event);
        return;
    default:
        break;
    }
    // Past the item view on purpose: its own handling would move the current row, which here only
    // the keys above do; what is left scrolls.
    QAbstractScrollArea::keyPressEvent(event); // NOLINT(bugprone-parent-virtual-call): see above
}

void SidebarList::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    relayout();
}

// A screen reader told only that the list has the keyboard reads the list's name; the row that
// has it is told after, so that the row is read too, as it is when the arrows move. Qt tells of
// the list itself once this handler returns, so the row's turn comes on the next pass of the loop.
void SidebarList::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    QMetaObject::invokeMethod(
        this,
        [this] {
            QModelIndex current = currentIndex();
            if (!hasFocus() || !current.isValid() || !QAccessible::isActive())
                return;
            QAccessibleEvent focus(this, QAccessible::Focus);
            focus.setChild(current.row());
            QAccessible::updateAccessibility(&focus);
        },
        Qt::QueuedConnection);
}

} // namespace jm
