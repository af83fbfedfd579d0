# Shared by the scripts: the project root, package installation and the release build.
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
    echo "Installing: ${wanted[*]}" >&2
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${wanted[@]}" >/dev/null
  fi
}

# build_preset NAME [TARGETS...]
build_preset() {
  local preset=$1
  shift
  cmake --preset "$preset" -S "$root" >/dev/null
  cmake --build "$root/build/$preset" -j "$jobs" ${1:+--target "$@"}
}
