#!/usr/bin/env bash
# Runs accessibility_tree.py against the real program in a private session bus under a virtual X
# server. Exits 77 (skipped) when the screen-reader stack is not installed.
# Usage: accessibility_tree.sh REGISTERLE WORKDIR
set -euo pipefail
here="${0%/*}"
for tool in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "accessibility_tree: skipped, $tool missing (scripts/setup-deps installs it)"
    exit 77
  fi
done
if ! /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null; then
  echo "accessibility_tree: skipped, python3-pyatspi missing (scripts/setup-deps installs it)"
  exit 77
fi
mkdir -p "$2"
runtime="$(mktemp -d)"
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT
# The server picks a free display itself and writes its number once it accepts clients: no race
# with other virtual servers on the machine, no waiting. -noreset: by default the server resets when
# its last client leaves, and the short X connections of the accessibility bus launcher and of the
# reader's start could leave it resetting just as the program connects ("could not connect").
mkfifo "$runtime/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$runtime/display" 2>/dev/null &
xvfb_pid=$!
# Blocks until the server writes its number; a server that dies first closes the pipe (end of file).
display=
read -r -t 30 display <"$runtime/display" || true
[ -n "$display" ] || { echo "accessibility_tree: Xvfb gave no display" >&2; exit 1; }
# The buses chat on stderr about fd limits and activations; only the test's own lines matter.
DISPLAY=":$display" XDG_RUNTIME_DIR="$runtime" \
  dbus-run-session -- /usr/bin/python3 "$here/accessibility_tree.py" "$1" "$2" \
  2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry daemon' -e propagateSizeHints -e '^X connection to' -e '^XIO: ' -e 'requests (.* known processed)' >&2)
