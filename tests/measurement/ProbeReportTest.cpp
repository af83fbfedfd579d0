/*
 * Pins down the tab-separated probe report: which argument starts it, what the rows hold and how
 * text from outside is made printable. The report tests feed fixed readings to a string stream and
 * compare the result with exact text, so they do not depend on the processes or battery of the
 * machine. The rows are views into the report, so the string must stay alive as long as they are
 * used.
 */
#include "measurement/ProbeReport.h"
#include "Fixtures.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <sstream>

namespace jm {
namespace {

std::vector<std::string_view> lines(const std::string& text)
{
    return splitText(text, '\n');
}
std::vector<std::string_view> lines(std::string&& text) = delete; // the views would outlive it

TEST(ProbeReport, OnlyTheExactOptionRunsIt)
{
    EXPECT_TRUE(containsArgument({"Joulemarks", "--probe-tsv"}, "--probe-tsv"));
    EXPECT_FALSE(
        containsArgument({"Joulemarks", "--probe-tsv=1", "--PROBE-TSV", "-probe-tsv"}, "--probe-tsv"));
    ::testing::internal::CaptureStdout();
    // A near miss must leave stdout untouched; even a lone header line would show up in the
    // captured text.
    runProbeReport({"Joulemarks", "--probe-tsv=1"});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(ProbeReport, PrintsOneCleanRowPerProcessByEnergy)
{
    auto idle = testing::process(3, 1, "idle");
    auto tabbed = testing::process(7, 1, "name\twith\rline\nends");
    tabbed.energyNanojoules = 50;
    tabbed.userNanoseconds = 1'500'000'000;
    tabbed.systemNanoseconds = 250'000'000;
    auto equal = testing::process(9, 1, "equal");
    equal.energyNanojoules = 50;
    auto top = testing::process(11, 1, "top");
    // Above the signed 64-bit maximum of about 9.2e18, so sorting and printing must both keep the
    // energy unsigned.
    top.energyNanojoules = 18'000'000'000'000'000'000u;
    top.userNanoseconds = std::numeric_limits<std::uint64_t>::max();
    // Added in 64 bits, the maximum plus 5 would wrap round to 4 ns; the row must show about
    // 18446744073.7 seconds instead.
    top.systemNanoseconds = 5;
    BatterySnapshot battery;
    battery.percent = 0.85;
    battery.powerSource = "Battery\tPower";

    std::ostringstream out;
    // Six listed processes against four readings give two separate counts, and the null identifier
    // prints as missing. The idle process goes in first and must come out last.
    writeProbeReport(out, {idle, tabbed, equal, top}, 6, battery, nullptr);
    const std::string text = out.str();
    auto rows = lines(text);
    ASSERT_EQ(rows.size(), 11u); // six header lines, four rows, the empty text after the last line end
    EXPECT_EQ(rows[0], "META\tsandbox_id\tmissing");
    EXPECT_EQ(rows[1], "META\tprocesses\t6");
    EXPECT_EQ(rows[2], "META\treadable\t4");
    EXPECT_EQ(rows[3], "META\tbattery_percent\t0.85");
    EXPECT_EQ(rows[4], "META\tpower_source\tBattery Power");
    EXPECT_EQ(rows[5], "pid\tname\tenergy_nj\tcpu_seconds\twakeups\tread_bytes\twrite_bytes\tresident_bytes");
    EXPECT_EQ(rows[6], "11\ttop\t18000000000000000000\t18446744073.709553\t0\t0\t0\t0");
    EXPECT_EQ(rows[7], "7\tname with line ends\t50\t1.75\t0\t0\t0\t0");
    EXPECT_EQ(rows[8], "9\tequal\t50\t0.0\t0\t0\t0\t0");
    EXPECT_EQ(rows[9], "3\tidle\t0\t0.0\t0\t0\t0\t0");
    for (std::size_t row = 6; row < 10; ++row)
        EXPECT_EQ(splitText(rows[row], '\t').size(), 8u);
}

// Another user's process name must not reach the reader's terminal as control codes.
TEST(ProbeReport, EscapesEveryOtherControlCharacterAndEveryByteThatIsNotUtf8)
{
    // A control character in valid UTF-8 is shown by its code point, a stray byte by its value.
    // Two literals are split after the 9b escape because a hex escape would otherwise swallow the
    // digits 31 as well. The explicit length 8 keeps the zero byte inside the second name.
    const struct {
        std::string name;
        std::string printed;
    } cases[] = {
        {"\x1b]0;PWNED\a\x1b[2J", "\\x1b]0;PWNED\\x07\\x1b[2J"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
        {"c1\xc2\x9b"
         "31m",
            "c1\\u009b31m"}, // the one-character CSI, as UTF-8
        {"raw\x9b"
         "31m\xff",
            "raw\\x9b31m\\xff"},
        {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"}, // printable UTF-8 stays as it is
    };
    for (const auto& entry : cases) {
        std::ostringstream out;
        writeProbeReport(out, {testing::process(5, 1, entry.name)}, 1, BatterySnapshot {}, nullptr);
        const std::string printed = out.str(); // the rows are views into it
        auto rows = lines(printed);
        ASSERT_EQ(rows.size(), 8u);
        EXPECT_EQ(splitText(rows[6], '\t')[1], entry.printed) << entry.printed;
    }
}

TEST(ProbeReport, AMachineWithoutBatteryOrProcesses)
{
    BatterySnapshot none;
    none.powerSource = std::string(unavailablePowerSource);
    std::ostringstream out;
    writeProbeReport(out, {}, 0, none, "");
    EXPECT_EQ(out.str(),
        "META\tsandbox_id\t\nMETA\tprocesses\t0\nMETA\treadable\t0\nMETA\tbattery_percent\tmissing\n"
        "META\tpower_source\tUnavailable\n"
        "pid\tname\tenergy_nj\tcpu_seconds\twakeups\tread_bytes\twrite_bytes\tresident_bytes\n");
}

} // namespace
} // namespace jm
