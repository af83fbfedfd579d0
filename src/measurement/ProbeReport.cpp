#include "measurement/ProbeReport.h"

#include "base/Saturating.h"
#include "base/Text.h"
#include "measurement/BatteryReadings.h"
#include "measurement/ProcessCounters.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace jm {
namespace {

constexpr const char* probeOption = "--probe-tsv";

// Keeps every value in its column and every record on one line, and keeps other users' names
// from steering the reader's terminal: TAB, CR and LF become spaces, every other control
// character is written as an escape (`\x1b`, `\u009b`), and so is each byte that is not UTF-8.
std::string cleaned(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    char escape[8];
    for (std::size_t index = 0; index < text.size();) {
        auto byte = static_cast<unsigned char>(text[index]);
        if (byte == '\t' || byte == '\r' || byte == '\n') {
            out += ' ';
            ++index;
        } else if (byte < 0x20 || byte == 0x7f) {
            static_cast<void>(std::snprintf(escape, sizeof escape, "\\x%02x", byte)); // always fits
            out += escape;
            ++index;
        } else if (byte < 0x80) {
            out += char(byte);
            ++index;
        } else {
            std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
            std::string_view sequence = text.substr(index, length);
            if (sequence.size() != length || !isValidUtf8(sequence)) {
                static_cast<void>(std::snprintf(escape, sizeof escape, "\\x%02x", byte)); // always fits
                out += escape;
                ++index;
                continue;
            }
            auto second = static_cast<unsigned char>(sequence[1]);
            if (byte == 0xc2 && second < 0xa0) { // U+0080 to U+009F, the C1 controls
                static_cast<void>(std::snprintf(escape, sizeof escape, "\\u00%02x", second)); // always fits
                out += escape;
            } else {
                out += sequence;
            }
            index += length;
        }
    }
    return out;
}

void writeRow(std::ostream& out, const ProcessCumulative& process)
{
    std::uint64_t cpuNanoseconds = saturatingAdd(process.userNanoseconds, process.systemNanoseconds);
    out << process.pid << '\t' << cleaned(process.name) << '\t' << process.energyNanojoules << '\t'
        << formatShortestDouble(double(cpuNanoseconds) / 1e9) << '\t' << process.wakeups << '\t'
        << process.bytesRead << '\t' << process.bytesWritten << '\t' << process.residentBytes << '\n';
}

} // namespace

bool containsArgument(const std::vector<std::string>& arguments, const std::string& option)
{
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

void writeProbeReport(std::ostream& out, const std::vector<ProcessCumulative>& processes,
    std::int64_t listedCount, const BatterySnapshot& battery, const char* sandboxIdentifier)
{
    out << "META\tsandbox_id\t" << (sandboxIdentifier ? cleaned(sandboxIdentifier) : "missing") << '\n';
    out << "META\tprocesses\t" << listedCount << '\n';
    out << "META\treadable\t" << processes.size() << '\n';
    out << "META\tbattery_percent\t" << (battery.percent ? formatShortestDouble(*battery.percent) : "missing")
        << '\n';
    out << "META\tpower_source\t" << cleaned(battery.powerSource) << '\n';
    out << "pid\tname\tenergy_nj\tcpu_seconds\twakeups\tread_bytes\twrite_bytes\tresident_bytes\n";

    std::vector<const ProcessCumulative*> order;
    order.reserve(processes.size());
    for (const auto& process : processes)
        order.push_back(&process);
    std::stable_sort(
        order.begin(), order.end(), [](const ProcessCumulative* left, const ProcessCumulative* right) {
            return left->energyNanojoules > right->energyNanojoules;
        });
    for (const auto* process : order)
        writeRow(out, *process);
}

void runProbeReport(const std::vector<std::string>& arguments)
{
    if (!containsArgument(arguments, probeOption))
        return;
    auto reading = readAllProcesses();
    auto battery = readBatterySnapshot();
    std::ostringstream report;
    report.imbue(std::locale::classic()); // machine-readable: no digit grouping, whatever the locale
    writeProbeReport(
        report, reading.processes, reading.listedCount, battery, std::getenv("APP_SANDBOX_CONTAINER_ID"));
    const std::string text = report.str();
    // A reader that has gone (`| head -1`) or a full disk ends the report, not the probe: the
    // write fails with EPIPE instead of killing the process, and the probe still exits 0, so the
    // results of these calls are deliberately not looked at.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    (void)std::fflush(stdout);
    std::exit(0);
}

} // namespace jm
