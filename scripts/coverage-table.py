#!/usr/bin/env python3
"""Prints the coverage table of scripts/coverage from an `llvm-cov export -summary-only` file."""
import json
import sys
from collections import defaultdict

# The parsers of outside input, each with the files that hold it.
PARSERS = [
    ("sense data", ["src/platform/linux/SenseData.cpp"]),
    ("helper requests and replies", ["src/platform/linux/HelperProtocol.cpp"]),
    ("state file", ["src/virtualdrive/StateFile.cpp"]),
    ("setting.ini", ["src/app/SettingIni.cpp", "src/app/IniSection.cpp"]),
    ("language CSV", ["src/app/LanguageCatalogue.cpp"]),
    ("key tables and records", ["src/protocol/records/KeyTables.cpp", "src/protocol/records/KeyRecords.cpp"]),
    ("vendor replies", ["src/protocol/VendorCommands.cpp", "src/protocol/VendorCommand.cpp"]),
    ("direct replies", ["src/protocol/DirectCommands.cpp"]),
    ("LZSS", ["src/codec/LzssDecoder.cpp", "src/codec/BlockCodec.cpp"]),
    ("security log", ["src/protocol/log/SecurityLog.cpp", "src/protocol/SecurityLogReader.cpp"]),
    ("udev records", ["src/platform/linux/UdevRecord.cpp", "src/platform/linux/UdevRecordText.cpp"]),
    ("mount table", ["src/platform/linux/MountTable.cpp"]),
    ("WMI rows", ["src/platform/windows/WmiRows.cpp"]),
]
LINE_GOAL, BRANCH_GOAL, TOTAL_GOAL = 95.0, 85.0, 90.0


def pct(covered, count):
    return 100.0 * covered / count if count else 100.0


def main():
    summary = json.load(open(sys.argv[1]))
    root = sys.argv[2] if len(sys.argv) > 2 else ""
    files = {}
    for entry in summary["data"][0]["files"]:
        name = entry["filename"]
        if name.startswith(root):
            name = name[len(root):]
        if not name.startswith("src/"):
            continue
        s = entry["summary"]
        files[name] = (s["lines"]["covered"], s["lines"]["count"], s["branches"]["covered"], s["branches"]["count"])

    def folder(name):
        parts = name.split("/")[1:-1]
        if parts and parts[0] in ("platform", "gui") and len(parts) > 1:
            return "/".join(parts[:2])
        if parts[:2] == ["app", "flows"]:
            return "app/flows"
        return parts[0] if parts else "."

    groups = defaultdict(lambda: [0, 0, 0, 0])
    total = [0, 0, 0, 0]
    for name, counts in files.items():
        for i, value in enumerate(counts):
            groups[folder(name)][i] += value
            total[i] += value

    print(f"{'folder (src/)':28} {'lines':>17} {'branches':>17}")
    for key in sorted(groups):
        lc, ln, bc, bn = groups[key]
        print(f"{key:28} {lc:6}/{ln:<6} {pct(lc, ln):5.1f}% {bc:6}/{bn:<6} {pct(bc, bn):5.1f}%")
    lc, ln, bc, bn = total
    print(f"{'all of src/':28} {lc:6}/{ln:<6} {pct(lc, ln):5.1f}% {bc:6}/{bn:<6} {pct(bc, bn):5.1f}%"
          f"   goal {TOTAL_GOAL:.0f}% of lines: {'met' if pct(lc, ln) >= TOTAL_GOAL else 'NOT met'}")
    print()
    print(f"{'parser of outside input':28} {'lines':>17} {'branches':>17}  goal {LINE_GOAL:.0f}%/{BRANCH_GOAL:.0f}%")
    for label, names in PARSERS:
        counts = [0, 0, 0, 0]
        present = [n for n in names if n in files]
        for n in present:
            for i, value in enumerate(files[n]):
                counts[i] += value
        if not present:
            print(f"{label:28} (not built here)")
            continue
        lc, ln, bc, bn = counts
        met = pct(lc, ln) >= LINE_GOAL and pct(bc, bn) >= BRANCH_GOAL
        print(f"{label:28} {lc:6}/{ln:<6} {pct(lc, ln):5.1f}% {bc:6}/{bn:<6} {pct(bc, bn):5.1f}%  "
              f"{'met' if met else 'NOT met'}")
    print()
    print("Files below 80% of lines (what is left, largest gap first):")
    gaps = sorted(((ln - lc, n, lc, ln) for n, (lc, ln, _, _) in files.items() if pct(lc, ln) < 80.0), reverse=True)
    for missing, name, lc, ln in gaps:
        print(f"  {name:60} {pct(lc, ln):5.1f}%  {missing} lines not run")


if __name__ == "__main__":
    main()
