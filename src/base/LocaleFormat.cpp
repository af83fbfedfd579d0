#include "base/LocaleFormat.h"

#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numfmt.h>

#include <cmath>
#include <memory>
#include <vector>

namespace jm {
namespace {

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace

std::string formatAbbreviatedDuration(double seconds, int maximumUnits)
{
    double whole = std::isfinite(seconds) && seconds > 0 ? std::floor(seconds) : 0;
    auto total = static_cast<long long>(std::fmin(whole, 9.0e15));
    long long values[3] = {total / 3600, (total / 60) % 60, total % 60};

    UErrorCode status = U_ZERO_ERROR;
    std::vector<icu::Measure> measures;
    for (int index = 0; index < 3 && static_cast<int>(measures.size()) < maximumUnits; ++index) {
        if (values[index] == 0)
            continue;
        icu::MeasureUnit* unit = index == 0 ? icu::MeasureUnit::createHour(status)
            : index == 1                    ? icu::MeasureUnit::createMinute(status)
                                            : icu::MeasureUnit::createSecond(status);
        measures.emplace_back(icu::Formattable(static_cast<int64_t>(values[index])), unit, status);
    }
    if (measures.empty())
        measures.emplace_back(icu::Formattable(static_cast<int64_t>(0)), icu::MeasureUnit::createSecond(status), status);

    icu::MeasureFormat format(icu::Locale::getDefault(), UMEASFMT_WIDTH_NARROW, status);
    icu::UnicodeString text;
    icu::FieldPosition position;
    format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), text, position, status);
    if (U_FAILURE(status))
        return std::to_string(total) + "s";
    return toUtf8(text);
}

std::string formatDecimal(double value, int minimumFractionDigits, int maximumFractionDigits)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !format)
        return std::to_string(value);
    format->setMinimumFractionDigits(minimumFractionDigits);
    format->setMaximumFractionDigits(maximumFractionDigits);
    icu::UnicodeString text;
    format->format(value, text);
    return toUtf8(text);
}

} // namespace jm
