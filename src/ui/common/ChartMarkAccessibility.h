#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QRectF>
#include <QString>

#include <vector>

class QWidget;

namespace jm {

class PlotFrame;

// The description a chart gives a screen reader: its value (the inspected mark, or what it holds)
// and then its hint. Qt's bridge to the accessibility bus carries no text value, and a screen reader
// speaks the description after the name.
QString chartDescription(const QString& value, const QString& hint);

// Tells a running screen reader that a chart's value, and so its description, changed, so that it
// reads the new one when it comes to the chart. It goes as a change of description: the bridge
// passes a value change on only for an element with a number value, which a chart has not. Not
// while the chart has the keyboard: the bridge sends the element in place of the text, which a
// reader on that element tries to speak and stalls on; there the inspected mark takes the focus,
// which is spoken.
void announceChartValue(QWidget* chart, const QString& value);

// A chart whose recorded marks (bars, readings) a screen reader can visit one at a time, each with
// a name, a value and its place on screen.
class AccessibleMarks {
public:
    virtual ~AccessibleMarks() = default;
    virtual int markCount() const = 0;
    virtual QString markName(int index) const = 0;
    virtual QString markValue(int index) const = 0;
    // In the chart's own coordinates.
    virtual QRectF markRect(int index) const = 0;
    virtual bool markIsInspected(int index) const = 0;
    // Whether a mark reads selected; by default the inspected one is.
    virtual bool markIsSelected(int index) const { return markIsInspected(index); }
};

// The accessibility interfaces of one chart's children: its marks, then the labels of its axes as
// texts ("50%", read with the axis's name as description). They are made when a screen reader first
// asks for one and kept, one per position, until the chart goes. An interface stands for whatever is
// at its position now; one past the current children is invalid but still answers. Dropping
// interfaces while the chart lives would leave a screen reader holding paths that no longer answer
// at all, which stalls it until its calls time out.
class MarkInterfaces {
public:
    // `chart` is the plot that is also `marks`; both outlive this object.
    MarkInterfaces(PlotFrame* chart, const AccessibleMarks* marks);
    ~MarkInterfaces();
    MarkInterfaces(const MarkInterfaces&) = delete;
    MarkInterfaces& operator=(const MarkInterfaces&) = delete;

    int count() const;
    QAccessibleInterface* child(int index);
    int indexOf(const QAccessibleInterface* child) const;
    // The child drawn at a point of the screen, marks before labels.
    QAccessibleInterface* childAt(const QPoint& global);

private:
    void reset();

    PlotFrame* chart_;
    const AccessibleMarks* marks_;
    std::vector<QAccessible::Id> ids_;
};

// A chart as a screen reader finds it: one chart element whose children are its marks and its axis
// labels. Each chart adds its own texts and actions.
class ChartAccessible : public QAccessibleWidget {
public:
    ChartAccessible(PlotFrame* chart, MarkInterfaces& children);

    int childCount() const override { return children_.count(); }
    QAccessibleInterface* child(int index) const override { return children_.child(index); }
    int indexOfChild(const QAccessibleInterface* child) const override { return children_.indexOf(child); }
    QAccessibleInterface* childAt(int x, int y) const override { return children_.childAt({x, y}); }

private:
    MarkInterfaces& children_;
};

} // namespace jm
