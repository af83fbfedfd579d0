#pragma once

#include <QRect>

#include <string>

class QPainter;

namespace jm {

// The selection look shared by the sidebar's rows: an accent wash and outline in a rounded
// rectangle of radius 12, stronger under increased contrast; nothing while not selected.
void paintSidebarRowSelection(QPainter& painter, const QRectF& rect, bool selected, bool increasedContrast);
// The keyboard-focus ring of a sidebar row, drawn inside its selection outline.
void paintSidebarRowFocus(QPainter& painter, const QRectF& rect);

// The sidebar row of the whole machine, drawn by the list: a gauge tile, "System Energy" with the
// power at the right, "Whole Mac · Battery 87%", and a line saying what the power covers, which
// wraps rather than widen the column. The sidebar supplies every text.
struct SystemEnergyRow {
    std::string battery;
    std::string power;
    std::string powerScope;
    bool isSelected = false;

    // The fixed sentence a screen reader says for the row.
    std::string accessibilityText() const;

    int heightForWidth(int width) const;
    void paint(QPainter& painter, const QRect& rect, bool increasedContrast) const;

    bool operator==(const SystemEnergyRow&) const = default;
};

} // namespace jm
