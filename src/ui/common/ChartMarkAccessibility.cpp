/*
 * Gives a chart's marks and axis labels a place in Qt's accessibility tree, though they are no
 * widgets of their own. Child indexes run through the marks first and then the labels.
 * MarkInterfaces and its children work out that split from the current markCount(), so a child
 * stores just its position and looks up texts, place and state when asked. MarkInterfaces
 * registers a child with Qt on first request, keeps the id and deletes the registered children
 * when it is destroyed; ChartAccessible forwards its child queries there.
 */
#include "ui/common/ChartMarkAccessibility.h"

#include "ui/common/PlotFrame.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace jm {
namespace {

// One child of a chart: a mark, whose value goes in the description too because the accessibility
// bus carries no text value for a list item (a screen reader speaks it after the name), or an axis
// label, a text named by what it reads and described by its axis.
class ChartChildAccessible : public QAccessibleInterface {
public:
    ChartChildAccessible(PlotFrame* chart, const AccessibleMarks* marks, int index)
        : chart_(chart)
        , marks_(marks)
        , index_(index)
    { }

    int index() const { return index_; }

    // The chart is tested first because marks_ is a plain pointer to the same object: once the
    // QPointer is null, marks_ must not be followed. The other methods that read marks_ keep to
    // this order too.
    bool isValid() const override { return chart_ && (isMark() || label()); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return chart_ ? chart_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(static_cast<QWidget*>(chart_.data()));
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        if (!chart_)
            return {};
        if (isMark()) {
            if (kind == QAccessible::Name)
                return marks_->markName(index_);
            if (kind == QAccessible::Value || kind == QAccessible::Description)
                return marks_->markValue(index_);
            return {};
        }
        auto shown = label();
        if (!shown)
            return {};
        if (kind == QAccessible::Name)
            return shown->text;
        if (kind == QAccessible::Description && !shown->title.isEmpty())
            return shown->title + QStringLiteral(" axis");
        return {};
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        if (!chart_)
            return {};
        QRectF area;
        if (isMark())
            area = marks_->markRect(index_);
        else if (auto shown = label())
            area = shown->rect;
        else
            return {};
        // The area moves from chart to screen coordinates. A flat mark still gets a pixel each
        // way: 6 by 0 is reported as 6 by 1.
        return QRect(
            chart_->mapToGlobal(area.topLeft().toPoint()), area.size().toSize().expandedTo(QSize(1, 1)));
    }
    QAccessible::Role role() const override
    {
        return !chart_ || isMark() ? QAccessible::ListItem : QAccessible::StaticText;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!chart_)
            return state;
        if (!isMark()) {
            state.readOnly = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.selected = marks_->markIsSelected(index_);
        // The keyboard focus belongs to the chart widget, so the inspected mark reports it on the
        // chart's behalf and loses it when the chart does.
        state.focused = marks_->markIsInspected(index_) && chart_->hasFocus();
        return state;
    }

private:
    bool isMark() const { return index_ < marks_->markCount(); }
    std::optional<PlotFrame::AxisLabel> label() const
    {
        auto labels = chart_->axisLabels();
        // With 5 marks and 3 labels, index 6 is label 1, while index 8 gives 3, which is past the
        // end and yields none. An index below markCount() would wrap to a huge unsigned number and
        // fail the same test.
        std::size_t at = std::size_t(index_ - marks_->markCount());
        return at < labels.size() ? std::optional(labels[at]) : std::nullopt;
    }

    QPointer<PlotFrame> chart_;
    const AccessibleMarks* marks_;
    int index_;
};

} // namespace

QString chartDescription(const QString& value, const QString& hint)
{
    if (value.isEmpty())
        return hint;
    if (hint.isEmpty())
        return value;
    // "50%" and "Use the arrows" join as "50%. Use the arrows"; a value that already ends in a
    // full stop gets just the space.
    return value + (value.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) + hint;
}

void announceChartValue(QWidget* chart, const QString&)
{
    if (!QAccessible::isActive() || chart->hasFocus())
        return;
    QAccessibleEvent descriptionChange(chart, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&descriptionChange);
}

MarkInterfaces::MarkInterfaces(PlotFrame* chart, const AccessibleMarks* marks)
    : chart_(chart)
    , marks_(marks)
{ }

MarkInterfaces::~MarkInterfaces()
{
    reset();
}

int MarkInterfaces::count() const
{
    return marks_->markCount() + int(chart_->axisLabels().size());
}

QAccessibleInterface* MarkInterfaces::child(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    // Asking first for child 4 grows the list to five ids and leaves 0 to 3 at zero, which means
    // not made yet. The list does not shrink when the chart loses marks, so a position that comes
    // back answers with the interface it had.
    if (std::size_t(index) >= ids_.size())
        ids_.resize(std::size_t(index) + 1, 0);
    auto& id = ids_[std::size_t(index)];
    if (id == 0)
        id = QAccessible::registerAccessibleInterface(new ChartChildAccessible(chart_, marks_, index));
    return QAccessible::accessibleInterface(id);
}

int MarkInterfaces::indexOf(const QAccessibleInterface* child) const
{
    // An interface of another class gives -1. The index is the one fixed when the child was made,
    // so it can lie past the present count().
    auto* one = dynamic_cast<const ChartChildAccessible*>(child);
    return one ? one->index() : -1;
}

QAccessibleInterface* MarkInterfaces::childAt(const QPoint& global)
{
    QPointF local = chart_->mapFromGlobal(global);
    for (int index = 0; index < marks_->markCount(); ++index) {
        // Where marks overlap, the one with the lowest index answers.
        if (marks_->markRect(index).contains(local))
            return child(index);
    }
    auto labels = chart_->axisLabels();
    for (std::size_t at = 0; at < labels.size(); ++at) {
        if (labels[at].rect.contains(local))
            return child(marks_->markCount() + int(at));
    }
    return nullptr;
}

void MarkInterfaces::reset()
{
    for (auto id : ids_) {
        // Qt owns a registered interface and destroys it here; left in the registry, it would
        // outlast the marks it points to.
        if (id != 0)
            QAccessible::deleteAccessibleInterface(id);
    }
    ids_.clear();
}

ChartAccessible::ChartAccessible(PlotFrame* chart, MarkInterfaces& children)
    : QAccessibleWidget(chart, QAccessible::Chart)
    , children_(children)
{ }

} // namespace jm
