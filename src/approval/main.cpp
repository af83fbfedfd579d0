// JoulemarksApproval: run as root through pkexec, it approves the user who asked for enhanced
// detail ("grant", which polkit leaves to an administrator), lets a user take their own approval
// away ("withdraw"), and lets an administrator take any user's away ("revoke USER"). The
// telemetry helper serves approved users only. Exit status 0 when done, 1 when the record could
// not be changed, 64 for a wrong command line and 78 when it refuses to run (not root, not through
// pkexec where it needs to know the user, not inside its protected bundle, or no such user); revoke
// exits 2 when the user had no approval, and says whose approval it took away otherwise.

#include "approval/ApprovalProgram.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return jm::approval::runApproval(arguments);
}
