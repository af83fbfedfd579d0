#pragma once

#include "base/UniqueFd.h"

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace jm {

// Turns SIGTERM (sent by the service manager when the login ends, and by `kill`), SIGINT and SIGHUP
// into a Qt signal on the main thread, so that the program can finish what it is writing before it
// ends instead of dying halfway through. The handler only writes a byte to a pipe; everything else
// happens in the event loop. One per process.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    // Sent once per arriving signal.
    void terminationRequested(int signalNumber);

private:
    void drain();

    UniqueFd readEnd_;
    UniqueFd writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace jm
