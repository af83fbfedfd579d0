# The diagnosis's process table with 5,000 rows loaded: the main thread's CPU time for each step
# fits in one frame.
set -euo pipefail
"$JOULEMARKS_BUILD/bench/ProcessTableBench"
