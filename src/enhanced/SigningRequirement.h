#pragma once

#include <string>
#include <string_view>

namespace jm {

// The requirement text that pins a program to a release build of this product signed by our team:
// `identifier "ID"` followed by the anchor, certificate, team and no-debugging clauses, joined by
// single spaces, with no trailing space. The identifier is inserted as given, without escaping; the
// product passes only its own two fixed identifiers. The team is the build's team identifier.
std::string makeSigningRequirement(std::string_view identifier);

// The application's requirement (identifier "com.velm.joulemarks") and the telemetry helper's
// ("JoulemarksTelemetryHelper"). Each is built once, on first use from any thread, and then shared.
const std::string& appSigningRequirement();
const std::string& helperSigningRequirement();

} // namespace jm
