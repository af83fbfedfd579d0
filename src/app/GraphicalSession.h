#pragma once

namespace jm {

// Held while the application object connects to the display. Qt ends a program that finds no
// display with an abort and a hint about reinstalling; while a guard is held, that end becomes one
// sentence on standard error and exit status 1. With no display set, the sentence says what the
// window needs and how to get a reading without one; with WAYLAND_DISPLAY or DISPLAY set, it names
// each display and why it failed: Qt's plugin for it is not installed, or it refused the
// connection. Qt's own platform messages of that moment are kept back and passed on only when the
// display was reached.
class GraphicalSessionGuard {
public:
    GraphicalSessionGuard();
    ~GraphicalSessionGuard();
    GraphicalSessionGuard(const GraphicalSessionGuard&) = delete;
    GraphicalSessionGuard& operator=(const GraphicalSessionGuard&) = delete;
};

// The sentence printed when no display is set at all.
extern const char* const noGraphicalSessionSentence;

} // namespace jm
