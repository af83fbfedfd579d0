#pragma once

#include <QSize>

#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace jm {

// The room a top-level window has on the screen it is on: the screen's free area less the window's
// frame, in the device-independent pixels its widgets are laid out in. Larger text makes those
// pixels larger, so the room shrinks as the text grows.
QSize roomOnScreen(const QWidget* window);

// Keeps `dialog` within the screen it opens on, however large its content wants to be: its
// content must scroll where the room runs short. A dialog of a fixed size keeps `fixedSize` where
// the screen has room for it, and is fixed at the room where not.
void keepWithinScreen(QDialog* dialog, std::optional<QSize> fixedSize = std::nullopt);
// The same for a dialog whose size follows its content: it is fixed at `wantedSize()` bounded by
// the room, asked again each time the dialog shows or moves.
void keepWithinScreen(QDialog* dialog, std::function<QSize()> wantedSize);

// The same for a dialog whose `content` lies in a scroll area: the dialog opens as large as that
// content wants, where the screen has room for it, so that only what the room lacks scrolls.
void keepWithinScreen(QDialog* dialog, const QWidget* content);

} // namespace jm
