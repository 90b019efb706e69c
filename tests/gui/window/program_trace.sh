#!/bin/sh
# The window with --trace: the file is new and private and holds the drive listing and the exchanges
# of the first selection; an existing file is never replaced.
set -eu
program=$1
folder=$2
rm -rf "$folder"
mkdir -p "$folder"
chmod 700 "$folder"
run() {
  QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$folder" xvfb-run -a "$program" --virtual-drive "$folder/drive.json" \
    --trace "$folder/trace.jsonl" --smoke
}
run > "$folder/out" 2> "$folder/err"
grep -q "selected: " "$folder/out"
head -n 1 "$folder/trace.jsonl" | grep -q '^{"format":1,"kind":"registerle-trace"'
grep -q '"type":"drives"' "$folder/trace.jsonl"
grep -q '"type":"control"' "$folder/trace.jsonl"
[ "$(stat -c %a "$folder/trace.jsonl")" = 600 ]

cp "$folder/trace.jsonl" "$folder/kept.jsonl"
if run > "$folder/out" 2> "$folder/err"; then
  echo "a second run replaced the trace" >&2
  exit 1
fi
grep -q "cannot be written" "$folder/err"
cmp -s "$folder/trace.jsonl" "$folder/kept.jsonl"
echo "trace ok"
