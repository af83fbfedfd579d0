#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace jm::helper {

// One run of the sampler, bounded in time and output. The fixed values of the run:
struct SamplerRun {
    // Exactly these, in this order: one sample of one second with every sampler the application
    // reads, and, for a request of a known user, "--requester-uid" and that user's id, so that the
    // sampler reads and keeps that user's processes first.
    static std::vector<std::string> arguments(std::optional<uid_t> requester = std::nullopt);
    // The whole environment of the sampler; nothing is inherited from the helper.
    static const std::vector<std::string>& environment();

    // From the start to the first complete document, on the monotonic clock.
    static constexpr std::chrono::seconds captureDeadline {8};
    // The longest wait between two looks at the reader while nothing wakes the capture.
    static constexpr std::chrono::milliseconds pollInterval {50};
    // After the terminate request, after the kill, and for the reader after the sampler ended.
    static constexpr std::chrono::seconds grace {1};
};

// Runs the sampler at `executable` once, with the arguments and environment above, "/" as its
// working folder, the null device as standard input and standard error, no other descriptor, the
// default handling of every signal, and a process group of its own. Returns its first document
// (see BoundedPipeReader) or none on any failure: it could not start; it gave no dictionary within
// the deadline; the document was empty, too large or no property-list dictionary; the output could
// not be read; or it ended by itself with a status other than 0 before its document was complete.
//
// A sampler that is still running once the document is complete, or at the deadline, is sent the
// terminate request and, after the grace, killed; its process group goes with it, so nothing it
// started keeps the pipe open. Whatever happens, no process, thread or descriptor of the run is
// left behind, and the run takes at most the deadline plus one poll plus three graces.
std::optional<std::string> capturePowermetricsSample(
    const std::string& executable, std::optional<uid_t> requester = std::nullopt);

} // namespace jm::helper
