#include "measurement/ProbeReport.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv, argv + argc);
    jm::runProbeReport(arguments);
    return 0;
}
