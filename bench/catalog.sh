# The bundle catalog's share of one capture against top, on the machine as it is and, where an X
# server can be had, on the private desktop with windows to look at.
set -euo pipefail
"$JOULEMARKS_BUILD/bench/BundleCatalogBench"
desktop="$(dirname "${BASH_SOURCE[0]}")/../tests/system/lib/desktop"
status=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
bash "$desktop" "$JOULEMARKS_BUILD/bench/BundleCatalogBench" 2>"$log" || status=$?
if [[ $status -eq 77 ]]; then
  echo "with a display: skipped: $(cat "$log")"
elif [[ $status -ne 0 ]]; then
  cat "$log" >&2
  exit "$status"
fi
