#pragma once

namespace jm {

// Sets Qt's own machinery so that an idle window, shown or hidden, wakes no thread between two
// samples. The windowed start calls it once its application object exists, before the first
// window is drawn.
void keepIdleWindowQuiet();

} // namespace jm
