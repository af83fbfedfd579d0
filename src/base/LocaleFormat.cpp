#include "base/LocaleFormat.h"

#include <unicode/dtptngen.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numberformatter.h>
#include <unicode/numfmt.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace jm {
namespace {

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string result;
    text.toUTF8String(result);
    return result;
}

// ICU's formats are slow to make (each reads the locale's data, about 30 to 60 us) and cheap to
// use, and a table or a chart formats hundreds of figures a frame. So each format is kept per
// thread, under the locale and the settings it was made for: a change of the user's locale simply
// asks for another one, and shows at the next redraw as before.
std::string formatKey(const std::string& settings)
{
    return std::string(icu::Locale::getDefault().getName()) + "|" + settings;
}

template <typename Make>
const icu::number::LocalizedNumberFormatter& keptNumberFormatter(const std::string& settings, Make make)
{
    thread_local std::map<std::string, icu::number::LocalizedNumberFormatter> kept;
    std::string key = formatKey(settings);
    auto found = kept.find(key);
    if (found == kept.end())
        found = kept.emplace(key, make(icu::number::NumberFormatter::withLocale(icu::Locale::getDefault())))
                    .first;
    return found->second;
}

// A measure format of the current locale; none when ICU cannot make one.
icu::MeasureFormat* keptMeasureFormat(UMeasureFormatWidth width)
{
    thread_local std::map<std::string, std::unique_ptr<icu::MeasureFormat>> kept;
    std::string key = formatKey(std::to_string(static_cast<int>(width)));
    auto found = kept.find(key);
    if (found == kept.end()) {
        UErrorCode status = U_ZERO_ERROR;
        auto format = std::make_unique<icu::MeasureFormat>(icu::Locale::getDefault(), width, status);
        if (U_FAILURE(status))
            return nullptr;
        found = kept.emplace(key, std::move(format)).first;
    }
    return found->second.get();
}

// The measures in words of the given width; none where ICU could not word them, also when
// making a measure failed before.
std::optional<std::string> measuresText(
    const std::vector<icu::Measure>& measures, UMeasureFormatWidth width, UErrorCode& status)
{
    icu::MeasureFormat* format = keptMeasureFormat(width);
    if (!format)
        return std::nullopt;
    icu::UnicodeString text;
    icu::FieldPosition position;
    format->formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), text, position, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return toUtf8(text);
}

icu::MeasureUnit* createDurationUnit(DurationUnit unit, UErrorCode& status)
{
    switch (unit) {
    case DurationUnit::day:
        return icu::MeasureUnit::createDay(status);
    case DurationUnit::hour:
        return icu::MeasureUnit::createHour(status);
    case DurationUnit::minute:
        return icu::MeasureUnit::createMinute(status);
    case DurationUnit::second:
        break;
    }
    return icu::MeasureUnit::createSecond(status);
}

// The same amounts without the locale's words, should ICU fail: still a reading, never a blank.
std::string plainDurationAmounts(const std::vector<DurationAmount>& amounts)
{
    static constexpr std::array<const char*, 4> letters {"d", "h", "m", "s"};
    std::string text;
    for (const auto& amount : amounts) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(amount.value) + letters[static_cast<std::size_t>(amount.unit)];
    }
    return text;
}

// The locale data names no abbreviation for the exabyte, so ICU composes one from the prefix and
// the unit ("18.45 Ebyte") where every smaller unit reads "kB" to "PB". The petabyte's text with the
// prefix letter of its symbol changed reads as the other units do ("18.45 EB"), in the locale's own
// number and symbol order; a locale whose petabyte symbol does not begin with that letter keeps
// ICU's composed name.
std::optional<std::string> shortExabyteText(double value, int minimumFraction, int maximumFraction)
{
    UErrorCode status = U_ZERO_ERROR;
    std::string settings = "unit|petabyte-as-exabyte|" + std::to_string(minimumFraction) + "|"
        + std::to_string(maximumFraction);
    const auto& formatter = keptNumberFormatter(settings, [&](auto start) {
        return start.unit(icu::MeasureUnit::getPetabyte())
            .unitWidth(UNUM_UNIT_WIDTH_SHORT)
            .precision(icu::number::Precision::minMaxFraction(minimumFraction, maximumFraction));
    });
    auto formatted = formatter.formatDouble(value, status);
    icu::UnicodeString text = formatted.toString(status);
    icu::ConstrainedFieldPosition unit;
    unit.constrainField(UFIELD_CATEGORY_NUMBER, UNUM_MEASURE_UNIT_FIELD);
    if (U_FAILURE(status) || !formatted.nextPosition(unit, status) || U_FAILURE(status))
        return std::nullopt;
    if (unit.getLimit() <= unit.getStart() || text.charAt(unit.getStart()) != u'P')
        return std::nullopt;
    text.setCharAt(unit.getStart(), u'E');
    return toUtf8(text);
}

std::string formatWithUnit(double value, const char* unitIdentifier, UNumberUnitWidth width,
    int minimumFraction, int maximumFraction)
{
    if (std::string_view(unitIdentifier) == "exabyte" && width == UNUM_UNIT_WIDTH_SHORT)
        if (auto text = shortExabyteText(value, minimumFraction, maximumFraction))
            return *text;
    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureUnit unit = icu::MeasureUnit::forIdentifier(unitIdentifier, status);
    if (U_FAILURE(status))
        return formatDecimal(value, minimumFraction, maximumFraction) + " " + unitIdentifier;
    std::string settings = std::string("unit|") + unitIdentifier + "|"
        + std::to_string(static_cast<int>(width)) + "|" + std::to_string(minimumFraction) + "|"
        + std::to_string(maximumFraction);
    const auto& formatter = keptNumberFormatter(settings, [&](auto start) {
        return start.unit(unit).unitWidth(width).precision(
            icu::number::Precision::minMaxFraction(minimumFraction, maximumFraction));
    });
    auto text = formatter.formatDouble(value, status).toString(status);
    if (U_FAILURE(status))
        return formatDecimal(value, minimumFraction, maximumFraction) + " " + unitIdentifier;
    return toUtf8(text);
}

// Building a pattern from a skeleton reads the locale's whole date data, so the pattern is kept per
// locale and skeleton; a change of locale simply asks for another entry.
std::optional<icu::UnicodeString> patternForSkeleton(const icu::Locale& locale, std::string_view skeleton)
{
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, icu::UnicodeString> patterns;
    std::pair<std::string, std::string> key {locale.getName(), std::string(skeleton)};
    std::lock_guard lock(mutex);
    if (auto found = patterns.find(key); found != patterns.end())
        return found->second;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator)
        return std::nullopt;
    auto skeletonText
        = icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), int32_t(skeleton.size())));
    icu::UnicodeString pattern = generator->getBestPattern(skeletonText, status);
    if (U_FAILURE(status) || pattern.isEmpty())
        return std::nullopt;
    return patterns.emplace(std::move(key), pattern).first->second;
}

// A date format costs far more to build than to use, and a chart writes hundreds of dates per
// redraw; each thread keeps the ones it used, by locale and pattern, so a change of locale simply
// builds another. The caller sets the zone before each use.
icu::SimpleDateFormat* dateFormatFor(const icu::Locale& locale, const icu::UnicodeString& pattern)
{
    thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<icu::SimpleDateFormat>>
        formats;
    std::string patternText;
    pattern.toUTF8String(patternText);
    std::pair<std::string, std::string> key {locale.getName(), std::move(patternText)};
    if (auto found = formats.find(key); found != formats.end())
        return found->second.get();
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status))
        return nullptr;
    return formats.emplace(std::move(key), std::move(format)).first->second.get();
}

} // namespace

std::string formatAbbreviatedDuration(double seconds, int maximumUnits)
{
    return formatAbbreviatedDuration(seconds, maximumUnits, UnitWidth::narrow);
}

std::string formatAbbreviatedDuration(double seconds, int maximumUnits, UnitWidth width)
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
        measures.emplace_back(
            icu::Formattable(static_cast<int64_t>(0)), icu::MeasureUnit::createSecond(status), status);

    auto text = measuresText(
        measures, width == UnitWidth::narrow ? UMEASFMT_WIDTH_NARROW : UMEASFMT_WIDTH_WIDE, status);
    return text ? *text : std::to_string(total) + "s";
}

std::string formatDecimal(double value, int minimumFractionDigits, int maximumFractionDigits)
{
    UErrorCode status = U_ZERO_ERROR;
    std::string settings
        = "decimal|" + std::to_string(minimumFractionDigits) + "|" + std::to_string(maximumFractionDigits);
    const auto& formatter = keptNumberFormatter(settings, [&](auto start) {
        return start
            .precision(icu::number::Precision::minMaxFraction(minimumFractionDigits, maximumFractionDigits))
            .roundingMode(UNUM_ROUND_HALFEVEN);
    });
    auto text = formatter.formatDouble(value, status).toString(status);
    if (U_FAILURE(status))
        return std::to_string(value);
    return toUtf8(text);
}

} // namespace jm

namespace jm {

std::string formatPercent(double fraction, int fractionDigits)
{
    UErrorCode status = U_ZERO_ERROR;
    const auto& formatter = keptNumberFormatter("percent|" + std::to_string(fractionDigits), [&](auto start) {
        return start.unit(icu::NoUnit::percent())
            .scale(icu::number::Scale::powerOfTen(2))
            .precision(icu::number::Precision::fixedFraction(fractionDigits));
    });
    auto text = formatter.formatDouble(fraction, status).toString(status);
    if (U_FAILURE(status))
        return formatDecimal(fraction * 100, fractionDigits, fractionDigits) + "%";
    return toUtf8(text);
}

std::string formatGroupedInteger(std::int64_t value)
{
    UErrorCode status = U_ZERO_ERROR;
    const auto& formatter = keptNumberFormatter("integer", [](auto start) { return start; });
    auto text = formatter.formatInt(value, status).toString(status);
    if (U_FAILURE(status))
        return std::to_string(value);
    return toUtf8(text);
}

std::string formatDurationAmounts(const std::vector<DurationAmount>& amounts, UnitWidth width)
{
    if (amounts.empty())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    std::vector<icu::Measure> measures;
    measures.reserve(amounts.size());
    for (const auto& amount : amounts)
        measures.emplace_back(
            icu::Formattable(amount.value), createDurationUnit(amount.unit, status), status);
    auto icuWidth = width == UnitWidth::narrow ? UMEASFMT_WIDTH_NARROW : UMEASFMT_WIDTH_WIDE;
    auto text = measuresText(measures, icuWidth, status);
    return text ? *text : plainDurationAmounts(amounts);
}

std::string formatFileByteCount(std::uint64_t bytes)
{
    if (bytes < 1000)
        return formatWithUnit(static_cast<double>(bytes), "byte", UNUM_UNIT_WIDTH_FULL_NAME, 0, 0);
    static constexpr std::array<const char*, 6> units {
        "kilobyte", "megabyte", "gigabyte", "terabyte", "petabyte", "exabyte"};
    static constexpr std::array<int, 6> fractionDigits {0, 1, 2, 2, 2, 2};
    std::size_t index = 0;
    double scale = 1000;
    while (index + 1 < units.size() && static_cast<double>(bytes) >= scale * 1000) {
        scale *= 1000;
        ++index;
    }
    double value = static_cast<double>(bytes) / scale;
    // 999,999 bytes would round to "1000 kB": that reads as the next unit instead.
    double digits = std::pow(10.0, fractionDigits[index]);
    if (index + 1 < units.size() && std::nearbyint(value * digits) >= 1000 * digits) {
        value /= 1000;
        ++index;
    }
    return formatWithUnit(value, units[index], UNUM_UNIT_WIDTH_SHORT, 0, fractionDigits[index]);
}

std::string formatExabytes(double exabytes, int minimumFractionDigits, int maximumFractionDigits)
{
    return formatWithUnit(
        exabytes, "exabyte", UNUM_UNIT_WIDTH_SHORT, minimumFractionDigits, maximumFractionDigits);
}

std::optional<std::string> dateSkeletonPattern(std::string_view skeleton)
{
    auto pattern = patternForSkeleton(icu::Locale::getDefault(), skeleton);
    if (!pattern)
        return std::nullopt;
    return toUtf8(*pattern);
}

std::string dateLocaleName()
{
    return icu::Locale::getDefault().getName();
}

std::optional<std::string> formatDateSkeleton(
    double unixSeconds, std::string_view skeleton, long utcOffsetSeconds)
{
    return formatDateSkeleton(unixSeconds, skeleton, {}, utcOffsetSeconds);
}

std::optional<std::string> formatDateSkeleton(
    double unixSeconds, std::string_view skeleton, std::string_view appendedPattern, long utcOffsetSeconds)
{
    if (!std::isfinite(unixSeconds))
        return std::nullopt;
    icu::Locale locale = icu::Locale::getDefault();
    auto pattern = patternForSkeleton(locale, skeleton);
    if (!pattern)
        return std::nullopt;
    if (!appendedPattern.empty())
        pattern->append(u' ').append(icu::UnicodeString::fromUTF8(
            icu::StringPiece(appendedPattern.data(), int32_t(appendedPattern.size()))));
    icu::SimpleDateFormat* format = dateFormatFor(locale, *pattern);
    if (!format)
        return std::nullopt;
    // A zone of one fixed offset: ICU then only adds it, and never consults its own zone table.
    format->adoptTimeZone(new icu::SimpleTimeZone(static_cast<int32_t>(utcOffsetSeconds * 1000), u"Local"));
    icu::UnicodeString text;
    // Whole milliseconds, truncated: hidden fields stay truncated, and a pattern with fractional
    // seconds can show them.
    format->format(std::floor(unixSeconds * 1000.0), text);
    return toUtf8(text);
}

} // namespace jm
