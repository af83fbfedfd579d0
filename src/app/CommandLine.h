#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jm {

// The options that run a mode without a window. An option counts when some argument, the program
// path included, equals it exactly (`containsArgument`); "--verify-core=1" is no option.
inline constexpr const char* probeOption = "--probe-tsv";
inline constexpr const char* coreVerificationOption = "--verify-core";
inline constexpr const char* helperSecurityOption = "--verify-helper-security";
inline constexpr const char* helperRefreshOption = "--verify-helper-refresh";

// What a start of the program does, decided in this order: the probe wins over everything, the core
// verification over the helper check, and only a start with none of them opens the window.
enum class LaunchMode { probe, coreVerification, helperVerification, windowed };
LaunchMode launchMode(const std::vector<std::string>& arguments);

// True when any verification option is present; such a start never shows the main window's
// content.
bool isVerificationLaunch(const std::vector<std::string>& arguments);

// The one result of a verification run: the line it prints and whether it passed.
struct VerificationOutcome {
    std::string line;
    bool passed = false;
};

// The runs behind the verification options. The helper check learns whether its refresh step was
// asked for.
struct VerificationRuns {
    std::function<VerificationOutcome()> core;
    std::function<VerificationOutcome(bool refresh)> helperSecurity;
    // Keeps the helper check's line where the user can read it after the run; a failure is
    // ignored.
    std::function<void(const std::string& line)> keepHelperReport;
};

// The runs this build ships.
VerificationRuns builtInVerificationRuns();

// Runs the verification mode that `arguments` ask for: prints its line and a newline on `out`,
// flushes it and returns the exit status (0 passed, 1 failed or its line could not be written).
// None when the arguments ask for no verification, so the window opens. The probe is not handled
// here: `runProbeReport` comes first and ends the process itself. No Qt application object exists
// before any of this.
std::optional<int> runVerificationMode(
    const std::vector<std::string>& arguments, const VerificationRuns& runs, std::FILE* out);

} // namespace jm
