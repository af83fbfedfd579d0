# Over five weeks of samples on a simulated clock, with sleeps, restarts, clock changes and process
# churn, through the real engine and save path into a real history file kept in the build folder.
set -euo pipefail
"$JOULEMARKS_BUILD/bench/SoakBench" "$JOULEMARKS_BUILD/bench/soak-history"
