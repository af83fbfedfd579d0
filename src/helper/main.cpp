// The telemetry helper: a root service, started by the system bus on demand, that answers the
// application's capture requests with one sampler run at a time. It takes no arguments, reads no
// settings and prints nothing; its exit status is 78 when it refuses to serve and 0 otherwise.

#include "helper/StartupChecks.h"
#include "helper/TelemetryHelper.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The exit status of a helper that refuses to run where it is.
constexpr int refusedToServe = 78;

// Descriptors 0 to 2 must be taken before any pipe is made, or a pipe could land on one of them and
// be handed to the sampler as its standard input or error.
bool ensureStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0)
            continue;
        int opened = ::open("/dev/null", O_RDWR);
        if (opened != fd)
            return false;
    }
    return true;
}

// Before any thread exists, so that only the loop's handler ever sees the signal.
bool blockTermination()
{
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    return ::sigprocmask(SIG_BLOCK, &termination, nullptr) == 0;
}

} // namespace

int main()
{
    if (!ensureStandardDescriptors())
        return refusedToServe;
    auto executable = jm::helper::passStartupChecks();
    if (!executable || !blockTermination())
        return refusedToServe;
    auto helper
        = jm::helper::TelemetryHelper::start(jm::helper::TelemetryHelperSettings::installed(*executable));
    if (!helper)
        return refusedToServe;
    // No destructors: a capture may still be running on its thread when SIGTERM ends the helper,
    // and the helper has nothing to flush.
    std::_Exit(helper->run());
}
