# The application detail's and the battery views' short-range reads on a generated month against a
# generated day: the cost must follow the range, not the length of the history.
set -euo pipefail
"$JOULEMARKS_BUILD/bench/EvidenceBench" "$JOULEMARKS_BUILD/bench/evidence-histories"
