/*
 * Fills a `VerificationRuns` with three callbacks that forward to the two verifiers and the report
 * writer. Nothing runs until a callback is called, and each verifier's result is reduced to its
 * line and verdict.
 */
#include "app/CommandLine.h"
#include "app/HelperVerificationReport.h"
#include "verification/CoreRun.h"
#include "verification/HelperSecurityCheck.h"

namespace jm {

VerificationRuns builtInVerificationRuns()
{
    VerificationRuns runs;
    runs.core = [] {
        auto result = CoreVerifier::run();
        return VerificationOutcome {result.line, result.passed};
    };
    runs.helperSecurity = [](bool refresh) {
        auto result = HelperSecurityVerifier::run(refresh);
        return VerificationOutcome {result.line, result.passed};
    };
    runs.keepHelperReport = [](const std::string& line) { writeHelperVerificationReport(line); };
    return runs;
}

} // namespace jm
