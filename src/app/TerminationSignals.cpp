/*
 * Carries signals from a handler into the event loop: the handler writes the signal's number as
 * one byte, the notifier sees the pipe become readable, and `drain` emits one
 * `terminationRequested` per byte read. The handler finds the pipe through a file-wide variable.
 */
#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace jm {

namespace {

constexpr std::array<int, 3> handledSignals {SIGTERM, SIGINT, SIGHUP};

// The handler's only link to the program; written before the handlers are installed.
volatile sig_atomic_t signalPipe = -1;

void noteSignal(int signalNumber)
{
    // The handler may interrupt code that has yet to look at its own errno, which `write` can
    // change.
    int savedErrno = errno;
    auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request; dropping this one loses nothing.
    [[maybe_unused]] auto written = ::write(signalPipe, &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    int ends[2];
    // Non-blocking, so that the handler never waits on a full pipe and `drain` stops at an empty
    // one.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd_ = UniqueFd(ends[0]);
    writeEnd_ = UniqueFd(ends[1]);
    signalPipe = writeEnd_.get();
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::drain);
    struct sigaction action { };
    action.sa_handler = noteSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // This body runs before the members are destroyed, so the default actions are back before the
    // pipe closes.
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
    signalPipe = -1;
}

void TerminationSignals::drain()
{
    unsigned char bytes[16];
    ssize_t count;
    while ((count = ::read(readEnd_.get(), bytes, sizeof bytes)) > 0) {
        for (ssize_t index = 0; index < count; ++index)
            emit terminationRequested(bytes[index]);
    }
}

} // namespace jm
