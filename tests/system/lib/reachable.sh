# Sourced by whole-program tests that start the build's programs as another user. A clone may lie
# below a folder that only its owner may enter (a home, 0700 on Debian); then the program, with
# the whole bundle it belongs to (it finds its helpers and its Info.plist beside itself), is copied
# into the test's scratch folder, which every user can reach.

# reachable_program PROGRAM SCRATCH USER: prints PROGRAM, or the path of its copy in SCRATCH when
# USER cannot run it where it is.
reachable_program() {
  local program=$1 scratch=$2 user=$3
  if setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --clear-groups test -x "$program"; then
    echo "$program"
    return
  fi
  local bundle=${program%%.app/*}.app
  if [[ $program == *.app/* && -d $bundle ]]; then
    cp -a "$bundle" "$scratch/" && echo "$scratch/${bundle##*/}${program#"$bundle"}"
  else
    cp -a "$program" "$scratch/" && echo "$scratch/${program##*/}"
  fi
}

# reachable_copy PATH SCRATCH USER: prints PATH, a file or a folder, or the path of its copy in
# SCRATCH when USER cannot read it where it is (scripts and modules of the source tree).
reachable_copy() {
  local path=$1 scratch=$2 user=$3 test=-r
  [[ -d $path ]] && test=-x
  if setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --clear-groups test $test "$path"; then
    echo "$path"
    return
  fi
  local copy
  copy=$(mktemp -d "$scratch/reachable-XXXXXX") && chmod 755 "$copy" && cp -a "$path" "$copy/" &&
    echo "$copy/${path##*/}"
}
