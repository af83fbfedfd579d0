#pragma once

#include <QLayout>

#include <vector>

namespace jm {

// Cells in as many equal columns as fit at their minimum width, filled row by row; each row is as
// tall as its tallest cell. Hidden widgets take no place.
class AdaptiveGridLayout : public QLayout {
public:
    explicit AdaptiveGridLayout(int minimumColumnWidth, int spacing = 12, QWidget* parent = nullptr);
    ~AdaptiveGridLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

    // How many columns a width holds.
    int columnsFor(int width) const;

private:
    int arrange(const QRect& rect, bool apply) const;
    std::vector<QLayoutItem*> visibleItems() const;

    int minimumColumnWidth_;
    int gap_;
    std::vector<QLayoutItem*> items_;
};

} // namespace jm
