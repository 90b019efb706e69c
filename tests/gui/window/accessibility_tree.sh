#!/usr/bin/env bash
# Runs accessibility_tree.py against the real program in a private session bus under a virtual X
# server. Exits 77 (skipped) when the screen-reader stack is not installed.
# Usage: accessibility_tree.sh REGISTERLE WORKDIR
set -euo pipefail
here="${0%/*}"
for tool in xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher; do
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
trap 'rm -rf "$runtime"' EXIT
# The buses chat on stderr about fd limits and activations; only the test's own lines matter.
XDG_RUNTIME_DIR="$runtime" xvfb-run -a dbus-run-session -- /usr/bin/python3 "$here/accessibility_tree.py" "$1" "$2" \
  2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry daemon' -e propagateSizeHints >&2)
