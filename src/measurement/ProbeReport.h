#pragma once

#include "measurement/Records.h"

#include <ostream>
#include <string>
#include <vector>

namespace jm {

// The exact element test every command-line option goes through: no prefixes, no appended values.
bool containsArgument(const std::vector<std::string>& arguments, const std::string& option);

// With "--probe-tsv" among the arguments, prints one reading of the machine as tab-separated text
// and ends the process with status 0, also when its output is gone before the report is whole;
// otherwise returns at once.
void runProbeReport(const std::vector<std::string>& arguments);

// The report of a given reading, as the probe prints it.
void writeProbeReport(std::ostream& out, const std::vector<ProcessCumulative>& processes,
    std::int64_t listedCount, const BatterySnapshot& battery, const char* sandboxIdentifier);

} // namespace jm
