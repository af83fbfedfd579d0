#pragma once

#include <QString>

class QObject;

namespace jm::platform {

// Tells screen readers that one of an element's states changed, for the states Qt's own bridge
// never reports. A reader keeps every element's states from the events it is sent, so a state
// nobody reports stays as the reader first read it: an element read while hidden stays "not
// visible" after it shows, and a disclosure read collapsed stays collapsed.
//
// The event goes out on the program's own accessibility connection, so readers take it as coming
// from the element itself. Does nothing while no reader listens or the object has no element.
void reportReaderState(QObject* object, const QString& state, bool on);

} // namespace jm::platform
