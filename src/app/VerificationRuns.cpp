#include "app/CommandLine.h"
#include "app/HelperVerificationReport.h"

namespace jm {

// The self-verification and the helper security check are not built into this program yet. Until
// they are, each option answers at once with a failing line that says so, rather than opening a
// window or claiming a pass.
VerificationRuns builtInVerificationRuns()
{
    VerificationRuns runs;
    runs.core = [] {
        return VerificationOutcome {
            "FAIL: the self-verification run is not part of this build of Joulemarks.", false};
    };
    runs.helperSecurity = [](bool) {
        return VerificationOutcome {
            "FAIL: the helper security check is not part of this build of Joulemarks.", false};
    };
    runs.keepHelperReport = [](const std::string& line) { writeHelperVerificationReport(line); };
    return runs;
}

} // namespace jm
