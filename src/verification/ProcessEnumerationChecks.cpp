#include "measurement/ProcessCounters.h"
#include "measurement/RunningApplications.h"
#include "platform/processes/KernelProcessList.h"
#include "verification/CoreChecks.h"
#include "verification/VerificationError.h"

#include <unistd.h>
#include <unordered_set>

// The probe's process list against the kernel's own, and which bundle paths count as applications.
namespace jm::CoreVerifier {
namespace {

// At most this many process ids are taken from the kernel's list, as a fixed-size buffer would.
constexpr std::size_t nativeListCapacity = 65536;

} // namespace

void verifyProcessEnumeration()
{
    const auto probed = listProcessIdentifiers();
    const std::unordered_set<std::int32_t> probe(probed.begin(), probed.end());
    const auto native = platform::kernelProcessIds(nativeListCapacity);

    require(probe.contains(::getpid()), "Process enumeration omitted Joulemarks itself.");

    std::size_t shared = 0;
    for (std::int32_t pid : native)
        shared += probe.contains(pid) ? 1 : 0;
    require(!native.empty() && shared >= 9 * native.size() / 10,
        "Process enumeration truncated the native PID list.");

    require(isUserFacingApplicationURL("/Users/example/Desktop/Example.app"),
        "An application outside Applications was hidden.");
    require(!isUserFacingApplicationURL(
                "/System/Library/Frameworks/Example.framework/Services/com.apple.example.xpc"),
        "A system XPC service was presented as an application.");
    require(!isUserFacingApplicationURL(
                "/Library/Developer/CoreSimulator/Volumes/iOS/Runtime.simruntime/Contents/"
                "Resources/RuntimeRoot/Applications/SpringBoard.app"),
        "A simulator system service was presented as a Mac application.");
}

} // namespace jm::CoreVerifier
