#pragma once

#include <QAccessible>
#include <QRectF>
#include <QString>

#include <vector>

class QWidget;

namespace jm {

// The description a chart gives a screen reader: its value (the inspected mark, or what it holds)
// and then its hint. Qt's bridge to the accessibility bus carries no text value, and a screen reader
// speaks the description after the name.
QString chartDescription(const QString& value, const QString& hint);

// Tells a running screen reader that a chart's value, and so its description, changed.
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

// The accessibility interfaces of one chart's marks, made when a screen reader first asks for one
// and kept, one per position, until the chart goes. An interface stands for whatever mark is at its
// position now; one past the current marks is invalid but still answers. Dropping interfaces while
// the chart lives would leave a screen reader holding paths that no longer answer at all, which
// stalls it until its calls time out.
class MarkInterfaces {
public:
    // `chart` is the widget that is also `marks`; both outlive this object.
    MarkInterfaces(QWidget* chart, const AccessibleMarks* marks);
    ~MarkInterfaces();
    MarkInterfaces(const MarkInterfaces&) = delete;
    MarkInterfaces& operator=(const MarkInterfaces&) = delete;

    QAccessibleInterface* child(int index);
    int indexOf(const QAccessibleInterface* child) const;

private:
    void reset();

    QWidget* chart_;
    const AccessibleMarks* marks_;
    std::vector<QAccessible::Id> ids_;
};

} // namespace jm
