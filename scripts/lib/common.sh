# Shared by the scripts: the project root, package installation, preset builds and test runs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
jobs=${JOULEMARKS_JOBS:-$(nproc)}

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# ensure_packages LIST...: installs the packages of the given lists that are missing.
ensure_packages() {
  local wanted=() package
  for list in "$@"; do
    while read -r package; do
      [[ -z $package || $package == \#* ]] && continue
      dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || wanted+=("$package")
    done <"$root/scripts/$list"
  done
  if ((${#wanted[@]})); then
    if [[ $(id -u) -ne 0 ]] && ! command -v sudo >/dev/null; then
      echo "${0##*/}: packages are missing and installing them needs root (sudo is not installed)." >&2
      echo "Run this as root, or have an administrator run:" >&2
      echo "  apt-get install --no-install-recommends ${wanted[*]}" >&2
      exit 1
    fi
    echo "Installing ${#wanted[@]} packages and what they need (a few minutes on a fresh system): ${wanted[*]}" >&2
    echo "Reading the package lists (apt-get update)..." >&2
    as_root apt-get update -qq
    # One line for each package as it is set up, so that a long install shows its progress.
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${wanted[@]}" |
      sed -un 's/^Setting up \([^ ]*\) .*/  set up \1/p' >&2
  fi
}

# configure PRESET [CMAKE_ARGUMENTS...]
configure() {
  cmake --preset "$1" -S "$root" "${@:2}" >/dev/null
}

# build_targets PRESET [TARGETS...]: everything, or the named targets, of a configured preset.
build_targets() {
  local preset=$1
  shift
  cmake --build "$root/build/$preset" -j "$jobs" ${1:+--target "$@"}
}

# build_preset NAME [TARGETS...]: the preset as it is written.
build_preset() {
  configure "$1"
  build_targets "$@"
}

# build_with_tests [TARGETS...]: the release folder with its tests and benches.
build_with_tests() {
  configure release -DJOULEMARKS_TESTS=ON
  build_targets release "$@"
}

# build_product TARGETS...: programs of the release bundle, for scripts/run and scripts/package.
# A release folder first configured here leaves the tests out, since their packages (GoogleTest,
# Google Benchmark) are installed only by scripts/test and scripts/bench, which add them later.
build_product() {
  local without_tests=()
  [[ -f $root/build/release/CMakeCache.txt ]] || without_tests=(-DJOULEMARKS_TESTS=OFF)
  configure release "${without_tests[@]}"
  build_targets release "$@"
}

# test_programs PRESET [CTEST_ARGUMENTS...]: the build targets that the chosen tests run, one a
# line: every program of the build folder that a test's command names, and everything built into a
# folder that it names (a bundle). Needs the preset configured, not built.
test_programs() {
  local build=$root/build/$1
  shift
  python3 "$root/scripts/lib/test-programs.py" "$build" <(ninja -C "$build" -t targets all) \
    <(ctest --test-dir "$build" -N "$@")
}

# run_tests PRESET [CTEST_ARGUMENTS...]: runs the preset's tests, then lists what was skipped and why.
run_tests() {
  local build=$root/build/$1 status=0
  shift
  local report
  report=$(mktemp "$build/junit-XXXXXX.xml")
  # The whole output of passing tests too, so that every reason for a skip reaches the report.
  # ctest prints a test when it ends; the filter says which run on while it is quiet.
  ctest --test-dir "$build" --output-on-failure --output-junit "$report" --test-output-size-passed 1048576 \
    -j "$jobs" "$@" | python3 "$root/scripts/lib/test-progress.py" || status=$?
  [[ -s $report ]] && python3 "$root/scripts/lib/skipped-tests.py" "$report"
  rm -f "$report"
  return "$status"
}
