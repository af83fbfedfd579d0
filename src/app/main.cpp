#include "app/CommandLine.h"
#include "app/JoulemarksApp.h"
#include "measurement/ProbeReport.h"
#include "platform/session/HistoryAccess.h"

#include <cstdio>
#include <string>
#include <vector>

// Every start goes through here. The command-line modes run on the raw arguments, before any Qt
// object exists, so they need no display and never take the history lock; only a windowed start
// secures the history, and a second windowed copy raises the first and ends.
int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv, argv + argc);
    jm::runProbeReport(arguments); // ends the process when asked for the probe
    if (auto status = jm::runVerificationMode(arguments, jm::builtInVerificationRuns(), stdout))
        return *status;
    if (!jm::platform::acquireHistoryAccess())
        return 0; // another copy holds the history and has been asked to come to the front
    jm::runWindowedApplication(argc, argv);
    return 0;
}
