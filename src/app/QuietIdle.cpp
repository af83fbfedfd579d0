#include "app/QuietIdle.h"

#include <QApplication>
#include <QThreadPool>

namespace jm {

void keepIdleWindowQuiet()
{
    // A blinking caret wakes the program twice a second for as long as a field has the keyboard;
    // a steady one shows the same place and lets an idle window sleep between samples.
    QApplication::setCursorFlashTime(0);
    // Qt's raster engine shares the larger blended fills of a drawing (the style's scroll bars and
    // tool bar, the charts' lines, a selected row) among the threads of Qt's global pool, so every
    // redraw after a sample starts pooled threads, and each would wake 30 s after its last fill only
    // to end. Kept, they sleep until the next redraw gives them work; the application object joins
    // them when it goes.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
}

} // namespace jm
