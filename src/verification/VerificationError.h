#pragma once

#include <stdexcept>
#include <string>

namespace jm::CoreVerifier {

// A broken invariant: one complete English sentence that names it. The runner prints the sentence
// as it stands; errors of the production code that a check lets through keep their own text.
class VerificationError : public std::runtime_error {
public:
    static VerificationError failed(const std::string& sentence) { return VerificationError(sentence); }

private:
    explicit VerificationError(const std::string& sentence)
        : std::runtime_error(sentence)
    { }
};

// The one assertion of every check: throws `sentence` when `holds` is false.
inline void require(bool holds, const char* sentence)
{
    if (!holds)
        throw VerificationError::failed(sentence);
}

[[noreturn]] inline void fail(const std::string& sentence)
{
    throw VerificationError::failed(sentence);
}

// Plain IEEE comparison within a tolerance, so a not-a-number never passes.
inline bool near(double value, double expected, double tolerance = 0.000001)
{
    return value - expected <= tolerance && expected - value <= tolerance;
}

} // namespace jm::CoreVerifier
