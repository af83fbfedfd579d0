#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace jm::platform {

// The outcome of a code check; a failure names its reason in one line, for reports and tests.
struct CodeCheck {
    bool passed = false;
    std::string failure;

    explicit operator bool() const { return passed; }
};

// Checks a file on disk against a requirement text (see CodeRequirement). The path is an executable,
// or an ".app" bundle folder, which stands for its main executable: "Contents/Linux/" followed by
// the Info.plist's "CFBundleExecutable". Protection is judged on the path as given, so it must be
// absolute; the Info.plist of a bundle must be protected as well. A symbolic link never passes.
CodeCheck checkStaticCode(const std::string& path, std::string_view requirement);

// Checks a running process against a requirement text: the file it runs, opened through its
// `exe` link, must be the very file at the path the link names (not replaced or deleted since),
// that file must pass as in checkStaticCode, and the process must not be traced. The process is
// held through its /proc folder throughout, so a process id reused meanwhile fails the check.
// `procRoot` is /proc except in tests.
CodeCheck checkRunningCode(pid_t pid, std::string_view requirement, const std::string& procRoot = "/proc");

// Whether a process is being traced (a debugger or tracer attached: "TracerPid" in its status is
// not 0); none when its status cannot be read.
std::optional<bool> isProcessTraced(pid_t pid, const std::string& procRoot = "/proc");

// The same, from the text of a /proc status file.
std::optional<bool> tracedFromStatus(std::string_view statusText);

} // namespace jm::platform
