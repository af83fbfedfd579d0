#pragma once

#include <string>

namespace jm {

// Short texts of one number for cards, rows, help texts and accessibility labels. Each call formats
// with the user's locale as it is at that moment (formats are kept only under the locale they were
// made for, so a change of locale shows at the next redraw). None fails: invalid input gives a
// fixed text, never a zero.

// A share from 0 to 1 as a whole percent: "42%". Above 0 and below 0.01 reads "<1%"; from 0.995 up
// to, not including, 1 reads ">99%" (only exactly 1 reads "100%"); negative zero reads as zero. Not
// finite, negative or above 1: "Unavailable".
std::string formattedShare(double share);

// A share as a percent with exactly one fraction digit: "42.4%", no upper limit ("150.0%"). Above 0
// and below 0.0005 reads "<0.1%". Not finite or negative: "—".
std::string formattedPreciseShare(double share);

// Minutes as narrow hours and minutes: "45m", "1h 30m", "25h" (no day unit, at most two units, zero
// units hidden, the last unit rounded half to even). Above 0 and below 1 reads "<1m"; zero reads
// "0m". Not finite, negative, or so large that its seconds overflow a signed 64-bit count:
// "Unavailable".
std::string minutesText(double minutes);

// The same duration in words, for accessibility labels: "3 hours, 20 minutes", "1 day, 1 hour, 30
// minutes". Above 0 and below 1 reads "less than one minute"; zero reads "zero minutes"; where
// minutesText is "Unavailable", so is this.
std::string spokenMinutesText(double minutes);

// A power with exactly one fraction digit and " W": "12.3 W", ties to even ("7.2 W" for 7.25).
// Callers pass only a present value.
std::string wattsText(double watts);

// A fraction per hour as a percent with exactly one fraction digit and "/h": 0.125 reads "12.5%/h".
// Callers pass only a present value.
std::string percentPerHourText(double fractionPerHour);

} // namespace jm
