# An approved user's enhanced captures while another user, who is not approved, loads the machine:
# 200 000 empty control groups below their own service manager, 16 000 sleeping processes, 250
# descriptor tables of 3 990 entries each beside a busy TCP connection, and last 128 capture calls
# kept in flight on one connection. Each capture must arrive within 2.5 times its time without the load and
# within 6 seconds, and stopping the helper under the calls must take at most 5 seconds.
#
# Then other callers' traffic, each shape held for 44 seconds with an administrator's stop of the
# helper half-way: 32 connections that call and never read, 128 connections with 128 calls in
# flight each, signals that forge the bus daemon's notice of every connection's departure, and a
# second approved user who calls back to back (on one connection or eight) or sends calls without
# reading. Every capture of the approved user must be a sample, within 2.5 times its time alone and
# at most 5 seconds; the helper may start at most 3 times in a shape (counted from the journal: a
# helper that leaves while it is still called is started again at once), never hit the service
# manager's start limit, and stop within 5 seconds.
#
#   helper-load.sh [machine | callers]    both parts unless one is named
#
# Runs on a booted copy of this machine with the package installed; skipped where no copy can be
# booted.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [[ ${1-} != --inside ]]; then
  parts=${1:-machine callers}
  [[ $parts == machine || $parts == callers || $parts == "machine callers" ]] ||
    { echo "usage: helper-load.sh [machine | callers]" >&2; exit 2; }
  [[ $(id -u) == 0 ]] || { echo "skipped: the helper load bench needs root to boot a copy of the machine"; exit 0; }
  command -v systemd-nspawn >/dev/null || { echo "skipped: the helper load bench needs systemd-nspawn"; exit 0; }
  client=$JOULEMARKS_BUILD/tests/system/enhanced/enhanced_system_client
  flood=$JOULEMARKS_BUILD/tests/helper/helper_bus_flood
  for tool in "$client" "$flood"; do
    [[ -x $tool ]] || { echo "helper load bench: $tool is not built" >&2; exit 1; }
  done
  work=$JOULEMARKS_BUILD/bench/helper-load
  mkdir -p "$work"
  rm -f "$work"/joulemarks_*.deb
  deb=$("$here/../packaging/make-deb" "$JOULEMARKS_BUILD/Joulemarks.app" "$work")
  cd "$work"
  BOOTED_SECONDS=1500 exec "$here/../tests/system/lib/booted" bash "$here/helper-load.sh" --inside "$deb" "$client" "$flood" "$parts"
fi

deb=$2 client=$3 flood=$4 parts=$5
ulimit -n 8192 # for the descriptor tables of the load
app=/opt/Joulemarks.app
unit=joulemarks-telemetry.service
dpkg -i "$deb" >/dev/null 2>&1 || { echo "helper load bench: the package did not install" >&2; exit 1; }
install -m 755 "$client" $app/Contents/Linux/JoulemarksTestClient
# In the bundle it stands in for the second approved user's application as well.
install -m 755 "$flood" $app/Contents/Linux/JoulemarksLoadClient
flood=$app/Contents/Linux/JoulemarksLoadClient
useradd -m victim
useradd -m loader
useradd -m second
for user in victim second; do
  PKEXEC_UID=$(id -u $user) $app/Contents/Library/HelperTools/JoulemarksApproval grant
done
as() { # as USER COMMAND...
  local user=$1
  shift
  setpriv --reuid="$user" --regid="$user" --init-groups env -i HOME="/home/$user" PATH=/usr/bin:/bin "$@"
}
as victim $app/Contents/Linux/JoulemarksTestClient register >/dev/null
as second $app/Contents/Linux/JoulemarksTestClient register >/dev/null
# A quiet process of the approved user's own, which every capture must still report.
as victim sleep infinity &
quiet=$!
status=0
rm -f failures

now() { date +%s%N; }
# One capture as the approved user: prints its seconds and outcome; the output stays in capture.out.
capture() {
  local start
  start=$(now)
  as victim $app/Contents/Linux/JoulemarksTestClient capture >capture.out 2>&1 || true
  local took=$(( ($(now) - start) / 1000000 ))
  local outcome
  outcome=$(head -n 1 capture.out)
  outcome=${outcome%% records=*}
  local mine
  mine=$(grep "^task $quiet " capture.out || true)
  echo "$took ${outcome// /_} ${mine:+quiet-task-received=$(sed -n 's/.* received=\([^ ]*\) .*/\1/p' <<<"$mine")}"
}
# The median of three captures' milliseconds, each line printed as it comes.
three_captures() { # three_captures LABEL
  local times=() line
  for run in 1 2 3; do
    line=$(capture)
    echo "  $1, capture $run: ${line}" >&2
    times+=("${line%% *}")
    [[ $line == *snapshot* ]] || echo failed >>failures
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
check() { # check FIGURE VALUE LIMIT UNIT
  local verdict=ok
  awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }' || { verdict=MISSED; status=1; }
  printf '%-60s %8s %s   limit %8s  %s\n' "$1" "$2" "$4" "$3" "$verdict"
}
report_load() { # report_load LOAD MEDIAN_MS
  check "capture with / without $1" "$(ratio "$2" "$unloaded")" 2.5 x
  check "capture with $1" "$(awk -v m="$2" 'BEGIN { printf "%.2f", m / 1000 }')" 6.0 s
}

capture >/dev/null # starts the helper
unloaded=$(three_captures "no load")
echo "capture without load: $unloaded ms (median of 3)"

machine_loads() {
# Empty control groups below the user's own service manager.
loginctl enable-linger loader
for _ in $(seq 100); do systemctl is-active -q "user@$(id -u loader).service" && break; sleep 0.1; done
group=$(systemctl show -P ControlGroup "user@$(id -u loader).service")
hierarchy=$(findmnt -nt cgroup2 -o TARGET | head -n 1)
as loader python3 -c 'import os, sys
base = sys.argv[1] + "/load"
os.mkdir(base)
for i in range(200000):
    os.mkdir(base + "/" + str(i))' "$hierarchy$group"
report_load "200000 empty control groups" "$(three_captures "control groups")"
as loader python3 -c 'import os, sys
base = sys.argv[1] + "/load"
for i in range(200000):
    os.rmdir(base + "/" + str(i))
os.rmdir(base)' "$hierarchy$group"

# Sleeping processes of the other user, outside their session so that no task limit stops them.
as loader bash -c 'for _ in $(seq 16000); do sleep infinity & done; echo started' >/dev/null
sleep 1
report_load "16000 sleeping processes" "$(three_captures "sleeping processes")"
pkill -KILL -u loader -x sleep || true

# Many ordinary descriptor tables, and traffic whose owner must be found among them.
as loader python3 -c 'import os, signal, socket, time
for _ in range(250):
    if os.fork() == 0:
        held = [os.open("/dev/null", os.O_RDONLY) for _ in range(3990)]
        signal.pause()
server = socket.socket(); server.bind(("127.0.0.1", 0)); server.listen(1)
client = socket.create_connection(server.getsockname()); peer, _ = server.accept()
print("ready", flush=True)
while True:
    client.send(b"x" * 64); peer.recv(64); time.sleep(0.001)' >tables.out &
tables=$!
for _ in $(seq 300); do grep -q ready tables.out 2>/dev/null && break; sleep 0.1; done
report_load "250 x 3990 descriptors and a busy socket" "$(three_captures "descriptor tables")"
kill "$tables" || true
pkill -KILL -u loader || true

# Calls the helper refuses, kept in flight: the captures, then stopping the helper under them.
as loader "$flood" unix:path=/run/dbus/system_bus_socket 128 >/dev/null &
flood_pid=$!
sleep 2
report_load "128 refused calls in flight" "$(three_captures "refused calls")"
systemctl start $unit
sleep 0.5
start=$(now)
timeout 60 systemctl stop $unit || true
check "systemctl stop with 128 refused calls in flight" \
  "$(awk -v s="$(( $(now) - start ))" 'BEGIN { printf "%.2f", s / 1e9 }')" 5.0 s
kill "$flood_pid" || true
wait "$flood_pid" 2>/dev/null || true

}

bus=unix:path=/run/dbus/system_bus_socket
seconds() { awk -v n="$1" 'BEGIN { printf "%.2f", n / 1e9 }'; }
# The helper's starts since a moment, and the times the service manager refused to start it.
starts_since() { journalctl -q -u $unit --since "@$1" -o cat | grep -c '^Started ' || true; }
limit_hits_since() { journalctl -q -u $unit --since "@$1" -o cat | grep -c 'start-limit-hit' || true; }
# The administrator's stop, timed into stop.out.
timed_stop() {
  local start
  start=$(now)
  timeout 60 systemctl stop $unit || true
  seconds $(( $(now) - start )) >stop.out
}
# The approved user's captures for 44 seconds, each by a new process and so a new connection, with
# the stop half-way: "MS OUTCOME" lines. A capture that is running when the helper is stopped is
# lost by design, so the stop never falls on one. The captures keep the helper running by
# themselves, except for 10 seconds after the stop: a helper that left while the other traffic
# went on would be started again and again then.
captures_with_stop() {
  local begun
  begun=$(date +%s)
  local half=$(( begun + 22 )) end=$(( begun + 44 )) stopped=
  while (( $(date +%s) < end )); do
    local line
    line=$(capture)
    echo "${line%% *} ${line#* }" | cut -d' ' -f1,2
    if [[ -z $stopped ]] && (( $(date +%s) >= half )); then
      timed_stop
      stopped=yes
      sleep 10
    fi
    sleep 1
  done
}
# The same on one connection kept open, a capture every 7 seconds, so that a helper that believed
# a departure of it would leave between two captures; the stop comes between the fourth and the
# fifth capture. The helper starts at most twice: before the first capture, if it was not running,
# and for the one after the stop.
captures_on_one_connection_with_stop() {
  as victim $app/Contents/Linux/JoulemarksTestClient series 7 7 | sed 's/ error / error_/' &
  local captures=$!
  sleep 25
  timed_stop
  wait "$captures" || true
}
callers_shape() { # callers_shape LABEL one-connection|connections USER LOAD...
  local label=$1 mode=$2 user=$3
  shift 3
  local since
  since=$(date +%s)
  as "$user" "$@" >/dev/null 2>&1 &
  local load=$!
  sleep 2
  rm -f stop.out
  if [[ $mode == one-connection ]]; then
    captures_on_one_connection_with_stop >shape.out
  else
    captures_with_stop >shape.out
  fi
  # The load runs below a shell function, so it goes by its user: the copy's own.
  pkill -KILL -u "$user" || true
  wait "$load" 2>/dev/null || true
  journalctl --sync 2>/dev/null || true
  sed "s/^/  $label: /" shape.out >&2
  local total samples slowest
  total=$(wc -l <shape.out)
  samples=$(grep -c ' snapshot' shape.out || true)
  slowest=$(sort -n shape.out | tail -n 1 | cut -d' ' -f1)
  check "$label: captures that were no sample (of $total)" $(( total - samples )) 0 ""
  (( total > 0 )) || { echo "  $label: no capture ran" >&2; status=1; return; }
  check "$label: slowest capture / alone" "$(ratio "$slowest" "$unloaded")" 2.5 x
  check "$label: slowest capture" "$(awk -v m="$slowest" 'BEGIN { printf "%.2f", m / 1000 }')" 5.0 s
  check "$label: helper starts" "$(starts_since "$since")" 3 ""
  check "$label: start limit hit" "$(limit_hits_since "$since")" 0 ""
  check "$label: systemctl stop" "$(cat stop.out 2>/dev/null || echo none)" 5.0 s
}

callers() {
  callers_shape "32 connections never reading" connections loader "$flood" $bus 1 32 deaf
  callers_shape "128 x 128 calls in flight" connections loader "$flood" $bus 128 128
  callers_shape "forged departures" one-connection loader "$flood" $bus forge
  callers_shape "second user back to back" connections second "$flood" $bus 1
  callers_shape "second user back to back on 8 connections" connections second "$flood" $bus 1 8
  callers_shape "second user never reading" connections second "$flood" $bus 1 1 deaf
}

[[ $parts == *machine* ]] && machine_loads
[[ $parts == *callers* ]] && callers

if [[ -s failures ]]; then
  echo "$(wc -l <failures) captures failed"
  status=1
fi
kill "$quiet" 2>/dev/null || true
exit "$status"
