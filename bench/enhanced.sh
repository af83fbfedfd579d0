# One enhanced capture, helper and sampler together, against ps aux with 1 000 sleeping processes, on
# a booted copy of this machine with the package installed and the helper started by the bus as it
# is for users. Skipped where no copy can be booted.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [[ ${1-} != --inside ]]; then
  [[ $(id -u) == 0 ]] || { echo "skipped: the enhanced capture bench needs root to boot a copy of the machine"; exit 0; }
  command -v systemd-nspawn >/dev/null || { echo "skipped: the enhanced capture bench needs systemd-nspawn"; exit 0; }
  client=$JOULEMARKS_BUILD/tests/system/enhanced/enhanced_system_client
  [[ -x $client ]] || { echo "enhanced bench: $client is not built" >&2; exit 1; }
  work=$JOULEMARKS_BUILD/bench/enhanced
  mkdir -p "$work"
  rm -f "$work"/joulemarks_*.deb
  deb=$("$here/../packaging/make-deb" "$JOULEMARKS_BUILD/Joulemarks.app" "$work")
  cd "$work"
  exec "$here/../tests/system/lib/booted" bash "$here/enhanced.sh" --inside "$deb" "$client" \
    "$JOULEMARKS_BUILD/bench/EnhancedBench"
fi

deb=$2 client=$3 bench=$4
app=/opt/Joulemarks.app
dpkg -i "$deb" >/dev/null 2>&1 || { echo "enhanced bench: the package did not install" >&2; exit 1; }
install -m 755 "$client" $app/Contents/Linux/JoulemarksTestClient
useradd -m benchuser
PKEXEC_UID=$(id -u benchuser) $app/Contents/Library/HelperTools/JoulemarksApproval grant
as_user="setpriv --reuid=benchuser --regid=benchuser --init-groups env -i HOME=/home/benchuser PATH=/usr/bin:/bin"
$as_user $app/Contents/Linux/JoulemarksTestClient register >/dev/null
"$bench" /sys/fs/cgroup/system.slice/joulemarks-telemetry.service \
  sh -c "$as_user $app/Contents/Linux/JoulemarksTestClient capture | grep -q '^snapshot '"
