#!/usr/bin/env bash
# Builds (or reuses) the guest and boots it once; see build-guest.sh and run-guest.py.
# Usage: boot.sh GUEST_DIR GUEST_PROGRAM RESULTS_DIR ISCSI_TARGET HELPER
set -uo pipefail
here=$(dirname "$0")
guest=$1 program=$2 results=$3 target=$4 helper=$5
rm -rf "$results"
mkdir -p "$results"
SECONDS=0
bash "$here/build-guest.sh" "$guest" "$program" "$helper" 2> >(tee "$results/build.log" >&2)
status=$?
if [ $status -eq 77 ]; then
  grep -m1 'kernel tier skipped' "$results/build.log" > "$results/skipped"
  cat "$results/skipped"
  exit 77
elif [ $status -ne 0 ]; then
  echo "kernel tier: building the guest failed"
  exit 1
fi
echo "guest ready in ${SECONDS} s"
exec python3 "$here/run-guest.py" --guest "$guest" --results "$results" --target "$target"
