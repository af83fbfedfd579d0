#pragma once

#include "measurement/DashboardRecords.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/detail/EvidenceCell.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace jm {

// The texts of an application's diagnosis, from the values the main window passes. Pure: each is
// rebuilt from its inputs at every redraw, in the user's locale, and none fails. Missing or
// untrustworthy numbers never read as zero: CPU totals of earlier calculation versions read
// "Unavailable", running and foreground time without coverage "Not recorded", and enhanced values
// that are not positive "—".

extern const QString earlierVersionsSentence;

// A running or foreground duration within its coverage: "Unavailable" when the coverage is not
// finite or negative, "Not recorded" when it is zero, "Unavailable" when the duration is not finite,
// negative or longer than the coverage; else the compact duration. A duration up to 0.000001 s over
// its coverage comes from rounding in the history and shows as the coverage itself.
QString presenceLabel(double seconds, double coverage);
// What a screen reader hears for the same duration.
QString spokenPresence(double seconds, double coverage);

struct LeadingEvidence {
    QString title;
    std::string symbol;
    // The title as a screen reader hears it, where it differs: a duration in words.
    QString spokenTitle = {};
};
LeadingEvidence leadingEvidence(const AppSummary& app);
QString leadingEvidenceExplanation(const AppSummary& app);

QString shareExplanation(const AppSummary& app);
QString confidenceText(const AppSummary& app);
QString recordedWorkExplanation(const AppSummary& app);
std::vector<EvidenceCell::Content> recordedWorkCells(const AppSummary& app);

// `duration` writes each duration: compactly for the eye, in words for a screen reader.
QString timeExplanation(
    const AppSummary& app, double windowSeconds, std::string (*duration)(double) = compactDuration);
std::vector<EvidenceCell::Content> timeCells(const AppSummary& app);
// "Running and foreground time: 10m observed in this window", only while the coverage is above zero,
// finite and shorter than the window; "Running time: …" alone, or with ", foreground time: …", when
// the foreground time was observed for less of it (also in a window covered whole).
std::optional<QString> coverageCaption(
    const AppSummary& app, double windowSeconds, std::string (*duration)(double) = compactDuration);

// "This window includes attribution models v6, v7. …"; shown only when the CPU time is verified
// and the row mixes two or more versions.
bool showsModelVersionNote(const AppSummary& app);
QString modelVersionExplanation(const AppSummary& app);

// The enhanced cells when the row has enhanced records (none otherwise), then the two standard
// ones that always show.
std::vector<EvidenceCell::Content> enhancedMeasurementCells(const AppSummary& app);
std::vector<EvidenceCell::Content> standardMeasurementCells(const AppSummary& app);

struct LiveStateText {
    QString text;
    std::string symbol;
};
LiveStateText liveStateText(AppLiveState state);

// The sleep-prevention line of the current reading at `uptime`.
QString sleepCheckText(const std::optional<AppCurrentEvidence>& evidence, double uptime);

} // namespace jm
