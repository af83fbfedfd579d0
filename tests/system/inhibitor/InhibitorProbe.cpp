// Prints the processes that hold a sleep-preventing assertion, one PID a line, or "unreadable" when
// the assertions cannot be read.

#include "measurement/BatteryReadings.h"

#include <algorithm>
#include <iostream>
#include <vector>

int main()
{
    auto processes = jm::readSleepPreventingProcesses();
    if (!processes) {
        std::cout << "unreadable\n";
        return 0;
    }
    std::vector<std::int32_t> sorted(processes->begin(), processes->end());
    std::sort(sorted.begin(), sorted.end());
    for (auto pid : sorted)
        std::cout << pid << '\n';
    return 0;
}
