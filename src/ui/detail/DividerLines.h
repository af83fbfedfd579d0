#pragma once

#include <QObject>

#include <vector>

class QBoxLayout;
class QSpacerItem;
class QWidget;

namespace jm {

// One-point lines across a column in the separator colour, drawn by the widget whose layout holds
// them. A line is a layout item, not a widget, so that a screen reader meets no nameless object
// for a line that says nothing.
class DividerLines : public QObject {
public:
    // Draws on `owner` before its own painting, which must therefore leave the lines' rows alone.
    explicit DividerLines(QWidget* owner);

    // Adds a line at the end of `layout`, which is the owner's own layout.
    void add(QBoxLayout* layout);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* owner_;
    std::vector<QSpacerItem*> lines_; // owned by their layouts
};

} // namespace jm
