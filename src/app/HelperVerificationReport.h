#pragma once

#include "platform/session/PrivateFolder.h"

#include <string>

namespace jm {

// The file that keeps the helper security check's result line.
inline constexpr const char* helperVerificationReportName = "Joulemarks-helper-security-verification.txt";

// Replaces the report in `folder` with `line` as UTF-8, atomically: a reader finds the old report or
// the new one. The report lives only in the user's private temporary folder, so nobody else can
// plant a file or a link under its name beforehand. False when it could not be written.
bool writeHelperVerificationReport(const platform::PrivateFolder& folder, const std::string& line);

// The same in this user's private temporary folder (created when missing).
bool writeHelperVerificationReport(const std::string& line);

} // namespace jm
