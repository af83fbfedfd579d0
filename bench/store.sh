# The history on a generated heavy month: the month's dashboard snapshot against stepping through its
# application rows, the 15-minute snapshot, a save and the open against a one-day history, and the
# heap in use during the month's snapshot. The generated files are kept in the build folder.
set -euo pipefail
"$JOULEMARKS_BUILD/bench/StoreBench" "$JOULEMARKS_BUILD/bench/store-histories"
