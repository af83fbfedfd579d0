#include "ui/common/ChartMarkAccessibility.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace jm {
namespace {

// One mark: its name, and its value, which goes in the description too because the accessibility
// bus carries no text value for a list item; a screen reader speaks it after the name.
class MarkAccessible : public QAccessibleInterface {
public:
    MarkAccessible(QWidget* chart, const AccessibleMarks* marks, int index)
        : chart_(chart)
        , marks_(marks)
        , index_(index)
    { }

    int index() const { return index_; }

    bool isValid() const override { return exists(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return chart_ ? chart_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(chart_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        if (!exists())
            return {};
        if (kind == QAccessible::Name)
            return marks_->markName(index_);
        if (kind == QAccessible::Value || kind == QAccessible::Description)
            return marks_->markValue(index_);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        if (!exists())
            return {};
        QRectF mark = marks_->markRect(index_);
        return QRect(
            chart_->mapToGlobal(mark.topLeft().toPoint()), mark.size().toSize().expandedTo(QSize(1, 1)));
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.selectable = true;
        state.focusable = true;
        if (exists()) {
            state.selected = marks_->markIsSelected(index_);
            state.focused = marks_->markIsInspected(index_) && chart_->hasFocus();
        }
        return state;
    }

private:
    bool exists() const { return chart_ && index_ < marks_->markCount(); }

    QPointer<QWidget> chart_;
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
    return value + (value.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) + hint;
}

void announceChartValue(QWidget* chart, const QString& value)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleValueChangeEvent valueChange(chart, value);
    QAccessible::updateAccessibility(&valueChange);
    QAccessibleEvent descriptionChange(chart, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&descriptionChange);
}

MarkInterfaces::MarkInterfaces(QWidget* chart, const AccessibleMarks* marks)
    : chart_(chart)
    , marks_(marks)
{ }

MarkInterfaces::~MarkInterfaces()
{
    reset();
}

QAccessibleInterface* MarkInterfaces::child(int index)
{
    if (index < 0 || index >= marks_->markCount())
        return nullptr;
    if (std::size_t(index) >= ids_.size())
        ids_.resize(std::size_t(index) + 1, 0);
    auto& id = ids_[std::size_t(index)];
    if (id == 0)
        id = QAccessible::registerAccessibleInterface(new MarkAccessible(chart_, marks_, index));
    return QAccessible::accessibleInterface(id);
}

int MarkInterfaces::indexOf(const QAccessibleInterface* child) const
{
    auto* mark = dynamic_cast<const MarkAccessible*>(child);
    return mark ? mark->index() : -1;
}

void MarkInterfaces::reset()
{
    for (auto id : ids_) {
        if (id != 0)
            QAccessible::deleteAccessibleInterface(id);
    }
    ids_.clear();
}

} // namespace jm
