#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

class QAbstractButton;
class QAction;

#include <string>
#include <string_view>

#include "ui/common/Theme.h"

namespace jm {

// The views name their symbols by the names the product's texts use ("clock", "bolt.fill",
// "questionmark.circle"); each name maps once, here, to a drawing of the icon set compiled into the
// program. A name without a drawing is a programming error caught by the tests, and draws nothing.
bool hasSymbol(std::string_view name);

// `name` drawn `points` logical pixels square in `colour`, sharp at `devicePixelRatio`. Drawings
// are cached by all four.
QPixmap symbolPixmap(std::string_view name, const QColor& colour, int points, qreal devicePixelRatio);
// The same as an icon for a button, in the colour given, with a dimmed form for disabled.
QIcon symbolIcon(std::string_view name, const QColor& colour, int points = 16);

// Gives a button or a menu action the symbol as its icon, drawn in the theme colour and drawn
// again whenever the appearance changes, for as long as the control lives. Setting another symbol
// replaces the first.
void setSymbolIcon(QAbstractButton* button, std::string name, ThemeColour colour, int points = 16);
void setSymbolIcon(QAction* action, std::string name, ThemeColour colour, int points = 16);

// A symbol shown on its own, tinted with a theme colour read when it paints, so it follows the
// appearance. It is decoration: hidden from screen readers unless given a name.
class SymbolView : public QWidget {
public:
    SymbolView(std::string name, ThemeColour colour, int points, QWidget* parent = nullptr);

    void setSymbol(std::string name);
    void setColour(ThemeColour colour);
    // The frame the symbol is centred in; by default its own size.
    void setFrame(int width, int height);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    ThemeColour colour_;
    int points_;
    QSize frame_;
};

} // namespace jm
