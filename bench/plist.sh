# Refusing hostile property lists against reading honest ones of the same size.
set -euo pipefail
"$JOULEMARKS_BUILD/bench/PropertyListBench"
