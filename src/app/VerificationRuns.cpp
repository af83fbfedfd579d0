#include "app/CommandLine.h"
#include "app/HelperVerificationReport.h"
#include "verification/CoreRun.h"

namespace jm {

// The helper security check is not built into this program yet: until it is, its options answer
// at once with a failing line that says so, rather than opening a window or claiming a pass.
VerificationRuns builtInVerificationRuns()
{
    VerificationRuns runs;
    runs.core = [] {
        auto result = CoreVerifier::run();
        return VerificationOutcome {result.line, result.passed};
    };
    runs.helperSecurity = [](bool) {
        return VerificationOutcome {
            "FAIL: the helper security check is not part of this build of Joulemarks.", false};
    };
    runs.keepHelperReport = [](const std::string& line) { writeHelperVerificationReport(line); };
    return runs;
}

} // namespace jm
