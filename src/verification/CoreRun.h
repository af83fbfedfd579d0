#pragma once

#include <exception>
#include <string>

namespace jm::CoreVerifier {

struct RunResult {
    std::string line;
    bool passed = false;
};

// The whole core self-verification: every check group in its fixed order, the first failure ending
// it. Makes the program's Qt core application for the run's event loop, so none may exist yet.
// Never throws: every error becomes the FAIL line.
RunResult run();

// "FAIL", a tab and the error's own text with each tab turned into a space.
std::string failLine(const std::exception_ptr& error);

// The text an application name takes in the PASS line: tabs and line ends become spaces, so the
// line keeps its fields; "none" when there is no name.
std::string passLineName(const std::string* name);

} // namespace jm::CoreVerifier
