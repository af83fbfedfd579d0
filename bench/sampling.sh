# One capture and one probe report against top and ps, with 1 000 and 4 000 sleeping processes.
set -euo pipefail
"$JOULEMARKS_BUILD/bench/SamplingBench" "$JOULEMARKS_BUILD/Joulemarks.app/Contents/Linux/Joulemarks"
