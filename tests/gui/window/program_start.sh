#!/bin/sh
# The window and the command line start alike: a bad --settings or fault plan is refused by both in
# the same words and with exit code 2; the window replays a trace it recorded as the same drive, and
# arms a fault plan on its virtual drive.
set -eu
window=$1
cli=$2
folder=$3
rm -rf "$folder"
mkdir -p "$folder"
chmod 700 "$folder"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$folder"

fail() {
  echo "$*" >&2
  exit 1
}

# Both refuse with exit code 2; the window's line is the command line's after its program name.
same_refusal() {
  set +e
  "$window" "$@" > /dev/null 2> "$folder/window.err"
  window_code=$?
  "$cli" "$@" status > /dev/null 2> "$folder/cli.err"
  cli_code=$?
  set -e
  [ "$window_code" = 2 ] || fail "window: exit code $window_code for $*"
  [ "$cli_code" = 2 ] || fail "command line: exit code $cli_code for $*"
  grep -v '^This plugin does not support' "$folder/window.err" | sed 's/^RegisterLE: //' > "$folder/window.said"
  cmp -s "$folder/window.said" "$folder/cli.err" || fail "different words for $*: $(cat "$folder/window.said") / $(cat "$folder/cli.err")"
  [ -s "$folder/cli.err" ] || fail "nothing said for $*"
}
same_refusal --settings "$folder/missing.ini"
same_refusal --lang JA --settings "$folder/missing.ini"
grep -q '設定ファイルを使えません' "$folder/cli.err" || fail "the Japanese refusal is not Japanese"
same_refusal --virtual-drive "$folder/drive.json" --virtual-faults not-a-fault
same_refusal --virtual-faults remove
same_refusal --virtual-drive ""

selected() {
  timeout 60 "$window" "$@" --smoke 2> "$folder/smoke.err" | sed -n 's/^selected: //p'
}
recorded=$(selected --virtual-drive "$folder/drive.json" --trace "$folder/trace.jsonl")
[ -n "$recorded" ] || fail "the window selected no drive: $(cat "$folder/smoke.err")"
replayed=$(selected --replay "$folder/trace.jsonl")
[ "$replayed" = "$recorded" ] || fail "the replay selected \"$replayed\", the recording \"$recorded\""
if grep -q 'left the trace' "$folder/smoke.err"; then fail "the replay left its trace"; fi

# A drive pulled at its first command: the window is left with no drive to select.
pulled=$(selected --virtual-drive "$folder/drive.json" --virtual-faults remove,at-selection)
[ -z "$pulled" ] || fail "the fault plan was not armed: \"$pulled\" selected"
echo "start ok"
