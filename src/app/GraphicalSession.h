#pragma once

namespace jm {

// Held while the application object connects to the display. Qt ends a program that finds no
// display with an abort and a hint about reinstalling; while a guard is held, that end becomes one
// sentence on standard error saying what the window needs and how to get a reading without one,
// and exit status 1. Qt's own platform messages of that moment are kept back and passed on only
// when the display was reached.
class GraphicalSessionGuard {
public:
    GraphicalSessionGuard();
    ~GraphicalSessionGuard();
    GraphicalSessionGuard(const GraphicalSessionGuard&) = delete;
    GraphicalSessionGuard& operator=(const GraphicalSessionGuard&) = delete;
};

// The sentence printed when no graphical session can be reached.
extern const char* const noGraphicalSessionSentence;

} // namespace jm
