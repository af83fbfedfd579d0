# The main window's costs, measured on a private desktop (tests/system/lib/desktop) in one run:
#   - idle wakeups: with a day of history, the context switches of the main thread and of all
#     threads over 45 s that hold no sample (less where samples come more often), from 3 s after
#     one: with the window visible (and the search field focused), and with it hidden (minimised).
#     A visible window redraws after each sample, and what that drawing sets going (Qt's pooled
#     threads expire 30 s after their last work) has to fall inside the stretch;
#   - private dirty memory with a day of history;
#   - the first frame (exec to the first drawing into the mapped window) against a bare Qt Widgets
#     window, and with a month of history against none;
#   - with 500 applications, the main thread's time for applying the snapshot of another analysis
#     window and for one search keystroke, each from the input until the event loop is quiet:
#     inside the sidebar's own process (SidebarBench), inside one process with the whole content on
#     a real history file (ContentBench: the loading state and the snapshot apart, and a quiet
#     refresh), and from outside for the whole window: for the keystroke, the main thread's CPU
#     time over 3 s after the real input event less its CPU time over 3 s before it (an upper
#     bound: it holds whatever else the thread did meanwhile); for another window, the main
#     thread's bursts of work after the real click (ThreadBursts), the answer to the click and the
#     applied snapshot apart.
# The histories come from joulemarks-generate-history; nothing here is kept.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${JOULEMARKS_BUILD:?}
program=$build/Joulemarks.app/Contents/Linux/Joulemarks
generator=$build/bench/joulemarks-generate-history
watcher=$build/bench/WindowBench
bare=$build/bench/window-bench-bare
bursts=$build/bench/ThreadBursts
sidebar=$build/bench/SidebarBench
content=$build/bench/ContentBench

if [[ ${1:-} != --on-desktop ]]; then
  for tool in "$program" "$generator" "$watcher" "$bare" "$bursts" "$sidebar" "$content"; do
    if [[ ! -x $tool ]]; then
      echo "not measured: $tool was not built"
      exit 1
    fi
  done
  status=0
  bash "$here/../tests/system/lib/desktop" bash "${BASH_SOURCE[0]}" --on-desktop || status=$?
  if ((status == 77)); then
    echo "not measured: no private desktop could be had (see above)"
    exit 1
  fi
  exit "$status"
fi

scratch=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
met=0
report() { # FIGURE VALUE LIMIT UNIT
  local verdict=ok
  if ! [[ $2 =~ ^-?[0-9.]+(e[-+]?[0-9]+)?$ ]]; then
    printf '%-52s not measured\n' "$1"
    met=1
    return
  fi
  awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }' || { verdict=MISSED; met=1; }
  printf '%-52s %10.3f %-3s limit %8.3f  %s\n' "$1" "$2" "$4" "$3" "$verdict"
}
fail() { echo "window: $*" >&2; exit 1; }
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}

# A user of its own for each scenario, who has seen the welcome, with the history given.
user() { # NAME
  export HOME=$scratch/$1 XDG_RUNTIME_DIR=$scratch/$1/runtime
  export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME/Joulemarks"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_CONFIG_HOME/Joulemarks"
  database=$XDG_DATA_HOME/Joulemarks/Joulemarks.sqlite
  cat >"$XDG_CONFIG_HOME/Joulemarks/com.velm.joulemarks.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>hasSeenJoulemarksWelcome</key>
	<true/>
</dict>
</plist>
PLIST
}
generate() { "$generator" "$database" "$@" --end-now --battery >/dev/null; }
samples() { /usr/bin/python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM system_samples").fetchone()[0])' "$database"; }
more_samples_than() { (($(samples) > $1)); }
has_window() { [[ -n $(xdotool search --onlyvisible --pid "$1" --name '^Joulemarks$' 2>/dev/null | head -n 1) ]]; }
start() {
  "$program" >>"$scratch/program.log" 2>&1 &
  pid=$!
  started+=("$pid")
  within 60 has_window "$pid" || fail "no window within 60 s"
  window=$(xdotool search --onlyvisible --pid "$pid" --name '^Joulemarks$' | head -n 1)
}
stop() {
  kill -TERM "$pid" 2>/dev/null || true
  within 30 bash -c "! kill -0 $pid 2>/dev/null" || kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
}
# Waits for the sample after the given count, then for its save and refresh to be over.
after_next_sample() { # COUNT
  within 300 more_samples_than "$1" || fail "no sample came within 300 s"
  sleep 3
}
# Each thread's context switches, one "TID COUNT" line each.
thread_switches() {
  local task
  for task in /proc/"$pid"/task/*; do
    awk -v tid="${task##*/}" '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { if (NR) print tid, n }' \
      "$task/status" 2>/dev/null || true
  done
}
# The wakeups between two readings of thread_switches, of one thread or of all: each thread's
# growth; a thread that began in between counts all of its switches, and one that ended counts one
# (the wake that ended it), as what it did before it ended can no longer be read.
wakeups() { # BEFORE AFTER [TID]
  awk -v only="${3:-}" 'FNR == NR { before[$1] = $2; next }
    only == "" || $1 == only { seen[$1] = 1; n += $2 - before[$1] }
    END { for (t in before) if (!(t in seen) && (only == "" || t == only)) n++; print n + 0 }' "$1" "$2"
}
# Which threads began and ended between two readings.
thread_changes() { # BEFORE AFTER
  awk 'FNR == NR { before[$1] = 1; next } { after[$1] = 1; if (!($1 in before)) began++ }
    END { for (t in before) if (!(t in after)) ended++; printf "%d began, %d ended", began, ended }' "$1" "$2"
}
# The whole seconds between the two newest samples.
sample_gap() {
  /usr/bin/python3 -c 'import sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute("SELECT timestamp FROM system_samples ORDER BY timestamp DESC LIMIT 2").fetchall()
print(int(rows[0][0] - rows[1][0]))' "$database"
}
# Measures the wakeups over 45 s that hold no sample, right after a sample, and reports them as
# the given case. Where samples come more often (on battery) the stretch ends 3 s before the next.
idle_wakeups() { # CASE
  local attempt count stretch
  for attempt in 1 2; do
    after_next_sample "$(samples)"
    count=$(samples)
    stretch=$(($(sample_gap) - 6))
    ((stretch <= 45)) || stretch=45
    thread_switches >"$scratch/switches-before"
    sleep "$stretch"
    thread_switches >"$scratch/switches-after"
    (($(samples) == count)) && break
    echo "a sample came during the measurement; measuring again"
  done
  (($(samples) == count)) || fail "every measurement of the $1 window held a sample"
  echo "$1: $stretch s without a sample, $(wc -l <"$scratch/switches-after") threads at the end;" \
    "threads $(thread_changes "$scratch/switches-before" "$scratch/switches-after")"
  report "idle wakeups, $1 window, main thread, $stretch s" \
    "$(wakeups "$scratch/switches-before" "$scratch/switches-after" "$pid")" 0 ""
  report "idle wakeups, $1 window, all threads, $stretch s" \
    "$(wakeups "$scratch/switches-before" "$scratch/switches-after")" 0 ""
}
main_cpu_ns() { awk '{ print $1 }' "/proc/$pid/task/$pid/schedstat"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "idle window and memory, a day of history"
user day
generate --samples 2880
start
within 60 more_samples_than 2880 || fail "the first sample was not saved"
sleep 3
xdotool windowactivate --sync "$window"
xdotool key --clearmodifiers ctrl+f
idle_wakeups visible
dirty=$(awk '/^Private_Dirty/ { print $2 / 1024 }' "/proc/$pid/smaps_rollup")
report "private dirty memory, a day of history" "$dirty" 40 MiB
xdotool windowminimize --sync "$window"
idle_wakeups hidden
stop

echo "first frame: 7 rounds after one to warm up, medians"
user none
user month
generate --samples $((30 * 2880 - 120))
frame() {
  local seconds
  seconds=$("$watcher" first-frame "$@" 2>>"$scratch/program.log" | awk '$1 == "first-frame" { print $2 }')
  [[ -n $seconds ]] || fail "no first frame of $*: $(tail -n 3 "$scratch/program.log")"
  echo "$seconds"
}
for round in 0 1 2 3 4 5 6 7; do
  b=$(frame "$bare")
  user none
  rm -rf "$XDG_DATA_HOME/Joulemarks"
  n=$(frame "$program")
  user month
  m=$(frame "$program")
  if ((round > 0)); then
    echo "$b" >>"$scratch/frames-bare" && echo "$n" >>"$scratch/frames-none" && echo "$m" >>"$scratch/frames-month"
  fi
done
bare_median=$(median <"$scratch/frames-bare") none_median=$(median <"$scratch/frames-none") month_median=$(median <"$scratch/frames-month")
none_spread=$(sort -g "$scratch/frames-none" | awk 'NR == 1 { low = $1 } { high = $1 } END { print high / low }')
printf 'bare %.1f ms, no history %.1f ms, a month %.1f ms; no history ranged over %.2fx\n' \
  "$(awk -v v="$bare_median" 'BEGIN { print v * 1000 }')" "$(awk -v v="$none_median" 'BEGIN { print v * 1000 }')" \
  "$(awk -v v="$month_median" 'BEGIN { print v * 1000 }')" "$none_spread"
report "first frame, no history / bare Qt window" "$(awk -v a="$none_median" -v b="$bare_median" 'BEGIN { print a / b }')" 3 x
report "first frame, a month / no history" "$(awk -v a="$month_median" -v b="$none_median" 'BEGIN { print a / b }')" 1.1 x

echo "500 applications, the sidebar in a process of its own"
"$sidebar" 2>>"$scratch/program.log" || met=1

echo "500 applications, the whole content in a process of its own"
"$content" 2>>"$scratch/program.log" || met=1

echo "500 applications, the whole window: main-thread CPU from the input to a quiet window"
user apps
generate --samples 2880 --apps 500
start
within 60 more_samples_than 2880 || fail "the first sample was not saved"
xdotool windowactivate --sync "$window"
xdotool key --clearmodifiers ctrl+f
after_next_sample "$(samples)"
# The main thread's CPU over 3 s after an input, less its CPU over 3 s before it.
episode_ms() { # COMMAND...
  local count idle_a idle_b a b
  count=$(samples)
  idle_a=$(main_cpu_ns); sleep 3; idle_b=$(main_cpu_ns)
  a=$(main_cpu_ns)
  "$@"
  sleep 3
  b=$(main_cpu_ns)
  (($(samples) == count)) || fail "a sample came during the measurement of $*"
  awk -v a="$a" -v b="$b" -v i="$((idle_b - idle_a))" 'BEGIN { print (b - a - i) / 1e6 }'
}
if "$here/window-chip" "Find an application" >/dev/null; then
  # The first key into a text field also loads the keyboard's compose table, once per program; the
  # figure is for a keystroke after that one.
  xdotool type --delay 0 x && xdotool key --clearmodifiers BackSpace && sleep 1
  report "500 apps, whole window, one search keystroke, CPU" "$(episode_ms xdotool type --delay 0 9)" 16 ms
  xdotool key --clearmodifiers Escape
else
  echo "not measured: the window shows no search field"
  met=1
fi
# Another analysis window, chosen with the pointer where the accessibility tree places its chip,
# three times over (12 hours, 24 hours, 12 hours), each right after a sample. The main thread's
# work comes in bursts: the first is its answer to the click (the chip, the loading state), the
# last applies the snapshot that the store read meanwhile on its own thread, and those between are
# the busy indicator's frames. The figures are the medians of the three.
change_window() { # CHIP_NAME
  local chip count
  chip=$("$here/window-chip" "$1") || return 1
  after_next_sample "$(samples)"
  count=$(samples)
  "$bursts" "$pid" 3 xdotool mousemove --sync $chip click 1 >"$scratch/bursts" || return 1
  (($(samples) == count)) || fail "a sample came during the change to the $1"
  awk '$1 == "burst" { cpu[++n] = $4 } $1 == "total" { total = $2 }
    END { if (n >= 2) print cpu[1], cpu[n], n - 2, total - cpu[1] - cpu[n], total }' "$scratch/bursts"
}
changes=()
for name in "12 hours" "24 hours" "12 hours"; do
  if change=$(change_window "$name analysis window") && [[ -n $change ]]; then
    changes+=("$change")
  else
    echo "not measured: no change to the $name analysis window (no chip, or its snapshot never came)"
    met=1
    break
  fi
done
if ((${#changes[@]} == 3)); then
  field() { printf '%s\n' "${changes[@]}" | awk -v c="$1" '{ print $c }' | median; }
  printf 'another window, medians of 3: %s busy-indicator frames in %.1f ms while the store read; %.1f ms in all\n' \
    "$(field 3)" "$(field 4)" "$(field 5)"
  report "500 apps, whole window, another window: the click" "$(field 1)" 16 ms
  report "500 apps, whole window, another window: its snapshot" "$(field 2)" 16 ms
fi
stop
exit "$met"
