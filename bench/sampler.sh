# One sampler run against ps aux, with 1 000 sleeping processes.
set -euo pipefail
"$JOULEMARKS_BUILD/bench/SamplerBench" "$JOULEMARKS_BUILD/Joulemarks.app/Contents/Library/HelperTools/JoulemarksSampler"
