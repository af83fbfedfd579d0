#pragma once

#include <QAccessible>
#include <QRectF>
#include <QString>

#include <vector>

class QWidget;

namespace jm {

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
};

// The accessibility interfaces of one chart's marks, made when a screen reader first asks for one
// and dropped when the number of marks changes or the chart goes. The chart's own accessible
// interface answers its children from here.
class MarkInterfaces {
public:
    // `chart` is the widget that is also `marks`; both outlive this object.
    MarkInterfaces(QWidget* chart, const AccessibleMarks* marks);
    ~MarkInterfaces();
    MarkInterfaces(const MarkInterfaces&) = delete;
    MarkInterfaces& operator=(const MarkInterfaces&) = delete;

    QAccessibleInterface* child(int index);
    int indexOf(const QAccessibleInterface* child) const;
    // Forgets every interface made so far; call when the marks change in number.
    void reset();

private:
    QWidget* chart_;
    const AccessibleMarks* marks_;
    std::vector<QAccessible::Id> ids_;
};

} // namespace jm
