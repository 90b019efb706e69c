#!/bin/sh
# RegisterLE.exe under Wine in a virtual X server, with Qt's windows platform, on a fresh virtual demo
# drive: selects the drive and closes. A prefix of its own: a Wine server that the headless tests
# began has a desktop without a display, and a windowed program joining it may never end.
# Usage: wine_smoke.sh XVFB_RUN WINE WINESERVER PROGRAM DRIVE_FILE PREFIX
xvfb=$1 wine=$2 wineserver=$3 program=$4 drive=$5
export WINEPREFIX="$6"
rm -f "$drive"
exec "$xvfb" -a sh -c '
  "$0" wineboot --init >/dev/null 2>&1
  "$0" "$1" --virtual-drive "Z:$2" --smoke
  status=$?
  "$3" -k 2>/dev/null
  exit $status' "$wine" "$program" "$drive" "$wineserver"
