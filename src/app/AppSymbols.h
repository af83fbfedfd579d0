#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace jm {

// The few symbols the application shell draws, compiled into the program and tinted with the
// colour they stand in, so they look the same on every desktop whatever its icon theme.
enum class AppSymbol {
    updates, // two arrows in a circle
    privacy, // a shield with a lock
    lock,
    battery,
};

// `symbol` drawn `points` logical pixels square in `colour`, sharp at `devicePixelRatio`.
QPixmap symbolPixmap(AppSymbol symbol, const QColor& colour, int points, qreal devicePixelRatio);

} // namespace jm
