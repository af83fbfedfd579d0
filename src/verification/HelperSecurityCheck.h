#pragma once

#include "measurement/EnhancedRecords.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <stdexcept>
#include <string>

// The check behind --verify-helper-security and --verify-helper-refresh: the installed, already
// approved telemetry helper tried from outside, through the client the application itself uses.
// In one run it proves that the helper answers two captures whose process lifetimes hold, refuses a
// method it does not serve, turns twelve simultaneous requests on one connection into one capture
// and eleven busy replies, and still answers after the client has dropped its connection. The
// refresh mode first registers the helper again when the installed build has changed since it was
// registered. Nothing here ever asks for approval or consent: where they are missing, it fails.
namespace jm::HelperSecurityVerifier {

// A step that did not hold: one complete sentence, printed as it stands.
class HelperVerificationError : public std::runtime_error {
public:
    static HelperVerificationError failed(const std::string& sentence)
    {
        return HelperVerificationError(sentence);
    }

private:
    explicit HelperVerificationError(const std::string& sentence)
        : std::runtime_error(sentence)
    { }
};

// Throws `sentence` when `holds` is false.
inline void require(bool holds, const char* sentence)
{
    if (!holds)
        throw HelperVerificationError::failed(sentence);
}

struct RunResult {
    std::string line;
    bool passed = false;
};

// The whole check: makes the program's Qt core application (the refresh step's main thread), so
// none may exist yet, then runs `runChecks`. Never throws.
RunResult run(bool refresh);

// The steps in order, the first failure ending them: the PASS line with the number of processes in
// the start-time snapshot, how long it took and, in the refresh mode, the refresh's outcome; or
// "FAIL", a tab and `failureDescription` of the failure. Needs a Qt core application; never throws.
RunResult runChecks(bool refresh);

// On the main thread: "current" when the registered build is the installed one, "refreshed" after
// registering the helper again for a new build. Fails outside the installed location, without the
// user's earlier request and a ready helper, or when the installed bundle fails its requirement.
QCoro::Task<std::string> refreshAlreadyApprovedService();

// The capture proved this very process's lifetime, and some real process matches its record.
void verifyClientLifetime(const EnhancedTelemetrySnapshot& capture);

// The helper in the bundle passes its requirement, and a call of a method it does not serve gets
// no answer, only an error or silence, within 2 seconds.
void verifyUnsupportedRequestIsRejected();

// Twelve capture requests sent at once on one connection: exactly one capture and eleven busy
// replies within 12 seconds.
void verifyConcurrentRequestsAreBounded();

// The sentence of a HelperVerificationError; "The helper security check failed." for any other
// error, since those of the client carry no sentence of their own.
std::string failureDescription(const std::exception_ptr& error);

} // namespace jm::HelperSecurityVerifier
