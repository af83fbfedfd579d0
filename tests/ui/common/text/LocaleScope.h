#pragma once

// Runs a test in one ICU locale and puts the previous default back.

#include <unicode/locid.h>

namespace jm::testing {

class LocaleScope {
public:
    explicit LocaleScope(const char* name)
        : previous_(icu::Locale::getDefault())
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    ~LocaleScope()
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(previous_, status);
    }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    icu::Locale previous_;
};

} // namespace jm::testing
