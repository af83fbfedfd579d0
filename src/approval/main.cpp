// JoulemarksApproval: run by an administrator through pkexec, it approves the user who asked for
// enhanced detail ("grant") or takes the approval away ("revoke"). The telemetry helper serves
// approved users only. Exit status 0 when done, 1 when the record could not be changed, 64 for a
// wrong command line and 78 when it refuses to run (not root through pkexec, not inside its
// protected bundle, or no such user).

#include "approval/ApprovalProgram.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return jm::approval::runApproval(arguments);
}
