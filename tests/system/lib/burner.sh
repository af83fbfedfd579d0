# A busy application with a desktop entry of its own, for the desktop tests to find ranked first.
# Source it, then call
#
#   start_burner TEST_CLIENT
#
# on a private desktop (see desktop). It writes the entry, found by its window's class, and its
# icon, a magenta square no placeholder or theme icon has, to $XDG_DATA_HOME; starts the program,
# which shows a window and keeps two children busy; and exports JOULEMARKS_BURNER_WINDOW (the
# window's id), JOULEMARKS_BURNER_HELPER and JOULEMARKS_BURNER_COMMAND (the children's ids). The
# program's own id is left in `burner`. Returns 1, saying why, when the program did not start.

start_burner() {
  local client=$1 icon=$XDG_DATA_HOME/pixmaps/burner.png window helper command
  mkdir -p "$XDG_DATA_HOME/applications" "$XDG_DATA_HOME/pixmaps"
  /usr/bin/python3 - "$icon" <<'PYTHON'
import struct, sys, zlib
size = 64
rows = b"".join(b"\0" + b"\xff\x00\xff" * size for _ in range(size))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
with open(sys.argv[1], "wb") as file:
    file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PYTHON
  cat >"$XDG_DATA_HOME/applications/org.joulemarks.Burner.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Burner
Icon=$icon
StartupWMClass=JoulemarksBurner
Exec=$client burner JoulemarksBurner --busy
ENTRY
  coproc BURNER { exec "$client" burner JoulemarksBurner --busy; }
  burner=$BURNER_PID
  read -r -t 20 -u "${BURNER[0]}" window || { echo "the busy program showed no window" >&2; return 1; }
  read -r -t 20 -u "${BURNER[0]}" helper command || { echo "the busy program started no children" >&2; return 1; }
  export JOULEMARKS_BURNER_WINDOW=$window JOULEMARKS_BURNER_HELPER=$helper JOULEMARKS_BURNER_COMMAND=$command
}
