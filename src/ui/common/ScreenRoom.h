#pragma once

#include <QSize>

class QDialog;
class QWidget;

namespace jm {

// The room a top-level window has on the screen it is on: the screen's free area less the window's
// frame, in the device-independent pixels its widgets are laid out in. Larger text makes those
// pixels larger, so the room shrinks as the text grows.
QSize roomOnScreen(const QWidget* window);

// Keeps `dialog` within the screen it opens on, however large its content wants to be: its
// content must scroll where the room runs short.
void keepWithinScreen(QDialog* dialog);

} // namespace jm
