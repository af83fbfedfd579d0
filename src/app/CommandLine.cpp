#include "app/CommandLine.h"

#include "measurement/ProbeReport.h"

namespace jm {

LaunchMode launchMode(const std::vector<std::string>& arguments)
{
    if (containsArgument(arguments, probeOption))
        return LaunchMode::probe;
    if (containsArgument(arguments, coreVerificationOption))
        return LaunchMode::coreVerification;
    if (containsArgument(arguments, helperSecurityOption) || containsArgument(arguments, helperRefreshOption))
        return LaunchMode::helperVerification;
    return LaunchMode::windowed;
}

bool isVerificationLaunch(const std::vector<std::string>& arguments)
{
    return containsArgument(arguments, coreVerificationOption)
        || containsArgument(arguments, helperSecurityOption)
        || containsArgument(arguments, helperRefreshOption);
}

namespace {

// The line is the run's result: a pass whose line never reached its reader is no pass.
int finish(const VerificationOutcome& outcome, std::FILE* out)
{
    bool written = std::fputs(outcome.line.c_str(), out) >= 0 && std::fputc('\n', out) != EOF;
    written = std::fflush(out) == 0 && written;
    return outcome.passed && written ? 0 : 1;
}

} // namespace

std::optional<int> runVerificationMode(
    const std::vector<std::string>& arguments, const VerificationRuns& runs, std::FILE* out)
{
    switch (launchMode(arguments)) {
    case LaunchMode::coreVerification:
        return finish(runs.core(), out);
    case LaunchMode::helperVerification: {
        // Either helper option starts the same run; only the refresh option adds its first step.
        auto outcome = runs.helperSecurity(containsArgument(arguments, helperRefreshOption));
        if (runs.keepHelperReport)
            runs.keepHelperReport(outcome.line);
        return finish(outcome, out);
    }
    case LaunchMode::probe:
    case LaunchMode::windowed:
        break;
    }
    return std::nullopt;
}

} // namespace jm
