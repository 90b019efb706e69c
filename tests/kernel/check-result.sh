#!/usr/bin/env bash
# The outcome of one guest test from the last boot: 0 passed, 1 failed or not run, 77 tier skipped.
# Usage: check-result.sh RESULTS_DIR Suite.Name
results=$1 name=$2
if [ -f "$results/skipped" ]; then cat "$results/skipped"; exit 77; fi
file=$results/$name.txt
if [ ! -f "$file" ]; then
  echo "$name: the guest did not run it; see $results/console.log"
  exit 1
fi
cat "$file"
[ "$(head -n 1 "$file")" = OK ]
