// JoulemarksApproval: run as root, through pkexec or sudo, it approves a user for enhanced detail
// ("grant", for the user who asked through pkexec, or "grant USER", for the user an administrator
// names; either is an administrator's decision), lets a user take their own approval away
// ("withdraw", through pkexec), and lets an administrator take any user's away ("revoke USER").
// The telemetry helper serves approved users only. Exit status 0 when done, 1 when the record
// could not be changed, 64 for a wrong command line and 78 when it refuses to run (not root, no
// user named outside pkexec, not inside its protected bundle, or no such user); revoke exits 2
// when the user had no approval. The named forms say whose approval they gave or took away.

#include "approval/ApprovalProgram.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return jm::approval::runApproval(arguments);
}
