#!/bin/sh
# The installer as a user meets it, under Wine in a prefix of its own: silent install per machine,
# the installed programs run, silent uninstall, and nothing left behind.
# Usage: installer_check.sh WINE WINESERVER SETUP.EXE PREFIX WORK_FOLDER
set -u
wine=$1 wineserver=$2 setup=$3 work=$5
export WINEPREFIX="$4"
fail() { echo "installer check: $*"; "$wineserver" -k 2>/dev/null; exit 1; }
# A fresh prefix each time: a machine that never saw the program, and nothing of a failed run left.
"$wineserver" -k 2>/dev/null
rm -rf "$WINEPREFIX"
"$wine" wineboot --init >/dev/null 2>&1 || fail "wineboot failed"
folder="$WINEPREFIX/drive_c/Program Files/RegisterLE"
link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/RegisterLE.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\RegisterLE'
[ ! -e "$folder" ] || fail "an earlier install is still there"

"$wine" "$setup" /S || fail "the installer ended with $?"
"$wineserver" -w
for f in RegisterLE.exe cli/registerle.exe cli/setting.ini Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll libgcc_s_seh-1.dll \
         libwinpthread-1.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll setting.ini \
         licenses/qt6-base.txt licenses/LGPL-3.txt Uninstall.exe; do
  [ -f "$folder/$f" ] || fail "$f was not installed"
done
[ -f "$link" ] || fail "no Start-menu shortcut"
"$wine" reg query "$key" /v UninstallString >/dev/null 2>&1 || fail "no uninstall entry"

version=$("$wine" "$folder/RegisterLE.exe" --version) || fail "RegisterLE.exe --version ended with $?"
echo "$version"
echo "$version" | grep -q '^RegisterLE [0-9]' || fail "RegisterLE.exe --version said \"$version\""
rm -rf "$work" && mkdir -p "$work"
status=$(cd "$work" && "$wine" "$folder/cli/registerle.exe" --virtual-drive demo.json status 2>&1) ||
  fail "registerle.exe status ended with $?: $status"
echo "$status" | grep -q "QV-DKL" || fail "registerle.exe status said: $status"

# The uninstaller copies itself away and runs from there: wait for every process of the prefix.
"$wine" "$folder/Uninstall.exe" /S || fail "the uninstaller ended with $?"
"$wineserver" -w
[ ! -e "$folder" ] || fail "left behind: $(cd "$folder" && find . | head -5)"
[ ! -e "$link" ] || fail "the Start-menu shortcut was left behind"
if "$wine" reg query "$key" >/dev/null 2>&1; then fail "the uninstall entry was left behind"; fi
"$wineserver" -k 2>/dev/null
echo "installed, ran and removed"
