/*
 * Writes a dashboard snapshot as one CSV document: the header, a row for each application in
 * snapshot order, then a row for the unallocated remainder. Free text passes through csvField for
 * quoting, while numbers and flags go in bare and unavailable values are left empty. The range
 * columns are formatted once and repeated in every row. Both row builders produce 37 fields by
 * position, so a column added to one must be added to the other and to the header.
 */
#include "store/CsvExport.h"

#include "base/Text.h"
#include "store/ExportReport.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace jm {
namespace {

constexpr std::string_view measurementNotice
    = "Attributed shares estimate app-related impact, not measured battery percentage or watt-hours. The "
      "unallocated remainder includes system work that cannot be assigned reliably.";
constexpr std::string_view applicationSource = "Retained source-tagged Apple process evidence";
constexpr std::string_view unallocatedName = "Unallocated system impact";

// Tab, carriage return and line feed are in this list and are also trimmable, which is why
// needsFormulaGuard tests the first character before it skips anything.
bool startsFormula(char32_t character)
{
    switch (character) {
    case U'=':
    case U'+':
    case U'-':
    case U'@':
    case U'\t':
    case U'\r':
    case U'\n':
        return true;
    default:
        return false;
    }
}

// White space, line and paragraph separators, and control and format characters: what a
// spreadsheet may skip before it looks for a formula.
bool isTrimmable(UChar32 character)
{
    switch (u_charType(character)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
        return true;
    default:
        return false;
    }
}

// The first character of the text once leading trimmable characters are skipped; none when nothing
// is left. The text must be valid UTF-8.
std::optional<UChar32> firstUntrimmedCharacter(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 character = 0;
        // Moves the offset past one whole character. Malformed bytes would give a negative value
        // here, so csvField repairs the text first.
        U8_NEXT(bytes, offset, length, character);
        if (!isTrimmable(character))
            return character;
    }
    return std::nullopt;
}

bool needsFormulaGuard(std::string_view text)
{
    if (text.empty())
        return false;
    // This catches a leading tab, as in a tab followed by Total, where the scan below would skip
    // the tab and find only the harmless T. The cast keeps bytes above 127 positive, so they match
    // none of the listed characters.
    if (startsFormula(static_cast<unsigned char>(text.front())))
        return true;
    // This catches a formula behind leading blanks, such as two spaces followed by =1+1.
    auto first = firstUntrimmedCharacter(text);
    return first && startsFormula(static_cast<char32_t>(*first));
}

// The argument's type picks the formatter. A plain int converts equally well to all three
// overloads and would not compile, so int values go to formatInteger directly.
std::string decimal(double value)
{
    return formatShortestDouble(value);
}

std::string decimal(std::uint64_t value)
{
    return formatUnsigned(value);
}

std::string decimal(std::int64_t value)
{
    return formatInteger(value);
}

// Semicolons keep the list inside one column: versions 3 and 4 become 3;4, and an empty list gives
// empty text.
std::string joinedVersions(const std::vector<int>& versions)
{
    std::string joined;
    for (std::size_t index = 0; index < versions.size(); ++index) {
        if (index > 0)
            joined += ';';
        joined += formatInteger(versions[index]);
    }
    return joined;
}

// Adds only the commas, so each field must already be quoted or be plain text that needs no
// quotes.
std::string joinedFields(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t index = 0; index < fields.size(); ++index) {
        if (index > 0)
            line += ',';
        line += fields[index];
    }
    return line;
}

// The order here fixes columns 29 to 33 of both kinds of row. The dates arrive already quoted and
// must not go through csvField again.
std::vector<std::string> windowFields(const CsvWindowColumns& window)
{
    return {
        window.rangeStart, window.rangeEnd, window.latestSample, window.observedSeconds, window.timeCoverage};
}

std::string remainderRow(const DashboardSnapshot& snapshot, const CsvWindowColumns& window,
    const std::vector<int>& historicalVersions)
{
    std::vector<std::string> fields {
        csvField(unallocatedName), csvField(""), decimal(snapshot.unallocatedShare)};
    // Columns 4 to 26 describe an application; the remainder has none of them.
    fields.insert(fields.end(), 23, std::string());
    // The row kind is column 27, where application rows say application; the three fields and 23
    // blanks before it must add up to 26.
    fields.push_back(csvField("unallocated_system"));
    fields.push_back(csvField(""));
    for (auto& field : windowFields(window))
        fields.push_back(std::move(field));
    // Holds the place of the confidence score, which the remainder does not have.
    fields.push_back(std::string());
    // Uses the versions handed in for the whole report, while application rows list their own.
    fields.push_back(csvField(joinedVersions(historicalVersions)));
    fields.push_back(csvField(unallocatedName));
    fields.push_back(csvField(measurementNotice));
    return joinedFields(fields);
}

// The columns are fixed, so a foreground time that covers only part of the presence observation
// says so in the row's notice, with both figures.
std::string partialForegroundNotice(const AppSummary& app)
{
    double foreground = app.foregroundObservationSeconds();
    // Written as negations so that a NaN on either side also gives no notice. With 1200 of 3600
    // seconds the notice appears; with 3600 of 3600 it does not.
    if (!(foreground > 0) || !(foreground < app.presenceCoverageSeconds))
        return {};
    // The leading space separates this sentence from the notice it is appended to.
    return " Foreground use covers " + decimal(foreground) + " of the " + decimal(app.presenceCoverageSeconds)
        + " presence observation seconds: for the rest, the desktop did not tell other programs which "
          "window had focus.";
}

} // namespace

std::string csvField(std::string_view text)
{
    // Repair comes first because the formula check needs valid UTF-8. The text =SUM("a") ends up
    // as "'=SUM(""a"")", and empty text as a pair of quotes.
    std::string repaired = repairUtf8(text);
    std::string field = "\"";
    if (needsFormulaGuard(repaired))
        field += '\'';
    field += replaceAll(std::move(repaired), "\"", "\"\"");
    field += '"';
    return field;
}

CsvWindowColumns csvWindowColumns(const DashboardSnapshot& snapshot, double coverage)
{
    auto dateField = [](const std::optional<Date>& date) {
        // A missing date and one that exportDateText cannot format both give a quoted empty field.
        auto formatted = date ? exportDateText(*date) : std::nullopt;
        return csvField(formatted ? *formatted : std::string());
    };
    return {
        dateField(snapshot.rangeStart),
        dateField(snapshot.rangeEnd),
        dateField(snapshot.latestSampleAt),
        decimal(snapshot.observedSeconds),
        decimal(coverage),
    };
}

std::string exportApplicationCSVRows(const AppSummary& app, const CsvWindowColumns& window,
    std::string_view notice, std::string_view unavailableCPUText)
{
    // Decides two things that must agree: whether the CPU time column is filled, and whether the
    // row's notice explains why it is blank.
    bool verified = app.hasVerifiedCPUTime();
    // The position in this list is the column number: these are columns 1 to 28. An absent
    // foreground time is left blank, so it can be told apart from a measured zero.
    std::vector<std::string> fields {
        csvField(app.name),
        csvField(app.bundleIdentifier.value_or(std::string())),
        decimal(app.attributedShare),
        csvField(displayName(app.confidenceLevel())),
        csvField(rawValue(app.dominantDriver)),
        decimal(app.energyNanojoules),
        verified ? decimal(app.cpuSeconds) : std::string(),
        decimal(app.wakeups),
        decimal(app.bytesRead),
        decimal(app.bytesWritten),
        decimal(app.runningSeconds),
        app.observedForegroundSeconds() ? decimal(app.foregroundSeconds) : std::string(),
        decimal(app.presenceCoverageSeconds),
        decimal(app.activeSeconds),
        decimal(app.processCount),
        app.preventsSleep ? "true" : "false",
        decimal(app.enhancedEnergyImpact),
        decimal(app.enhancedCPUSeconds),
        decimal(app.gpuSeconds),
        decimal(app.networkBytesReceived),
        decimal(app.networkBytesSent),
        decimal(app.qosBackgroundNanoseconds),
        decimal(app.qosUtilityNanoseconds),
        decimal(app.qosUserInitiatedNanoseconds),
        decimal(app.qosUserInteractiveNanoseconds),
        decimal(app.enhancedProcessCount),
        csvField("application"),
        csvField(app.key),
    };
    for (auto& field : windowFields(window))
        fields.push_back(std::move(field));
    std::string rowNotice(notice);
    if (!verified) {
        rowNotice += ' ';
        rowNotice += unavailableCPUText;
    }
    // Comes after the CPU text, so a row with both limits carries both sentences; the result is
    // empty when foreground use is fully covered or absent.
    rowNotice += partialForegroundNotice(app);
    fields.push_back(decimal(app.confidenceScore));
    fields.push_back(csvField(joinedVersions(exportedModelVersions(app))));
    fields.push_back(csvField(applicationSource));
    fields.push_back(csvField(rowNotice));
    return joinedFields(fields);
}

std::string exportReportCSV(
    const DashboardSnapshot& snapshot, const std::vector<int>& historicalVersions, double coverage)
{
    CsvWindowColumns window = csvWindowColumns(snapshot, coverage);
    std::string document(csvExportHeader);
    document += '\n';
    for (const auto& app : snapshot.apps) {
        document += exportApplicationCSVRows(app, window, measurementNotice, exporttext::unavailableCPUTime);
        document += '\n';
    }
    // Written even when the snapshot has no applications, so the document has at least a header
    // and this row.
    document += remainderRow(snapshot, window, historicalVersions);
    document += '\n';
    return document;
}

} // namespace jm
