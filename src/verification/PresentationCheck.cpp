#include "verification/CoreChecks.h"
#include "verification/PresentationSteps.h"

#include <ctime>

namespace jm::CoreVerifier {

namespace presentation {

Date utcInstant(int year, int month, int day, int hour, int minute, int second)
{
    std::tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return Date::fromUnixSeconds(static_cast<double>(timegm(&fields)));
}

} // namespace presentation

// Every text and chart rule the views rely on, driven with fixed values in memory: formatters first,
// then custom ranges, then the two charts' inspection.
void verifyPresentation()
{
    using namespace presentation;
    verifyDisplayFormatters();
    verifyTypedExactRanges();
    const LocalCalendar berlin = verifyDaylightSavingDrag();
    verifyActivityChartInspection();
    verifyActivityIntervalLabels(berlin);
    verifyBatteryChartInspection();
}

} // namespace jm::CoreVerifier
