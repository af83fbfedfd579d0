#include "app/QuietIdle.h"

#include <QApplication>
#include <QThreadPool>

namespace jm {

void keepIdleWindowQuiet()
{
    // A blinking caret wakes the program twice a second for as long as a field has the keyboard;
    // a steady one shows the same place and lets an idle window sleep between samples.
    QApplication::setCursorFlashTime(0);
    // Qt's raster engine shares a blended fill of 96 scan lines or more (a gradient, a translucent
    // colour, a long line) among the threads of the shared pool, so every redraw after a sample
    // starts pooled threads, and each would wake 30 s after its last fill only to end. Kept, they
    // sleep until the next redraw gives them work, and the frame still has them; the application
    // object joins them when it goes.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
}

} // namespace jm
