#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/Sentence.h"

// What "why is my drive not listed?" found: a list of findings, each naming what was checked, what
// was found, why it matters and the fix, as catalogue sentences so that every front end says them in
// the user's language. Nothing here prints.
namespace rle::diagnosis {

enum class Severity {
  Ok,       // the check passed
  Info,     // a fact worth knowing (a disk that is not ours, the bridge form)
  Warning,  // the drive works, but something limits it (locked, clock invalid, autosuspend)
  Problem,  // this keeps the drive from being served or used
};
// "ok", "info", "warning", "problem".
std::string_view SeverityWord(Severity severity);
// The catalogue id of its label for people ("[Problem]", "[問題]").
std::string_view SeverityLabelId(Severity severity);

struct Finding {
  std::string check;    // stable id of the check: "disk", "node-access", "vendor-read", ...
  std::string outcome;  // stable id of what it found: "ok", "bridge-refuses-vendor-commands", ...
  Severity severity = Severity::Info;
  std::string drive;                         // the device path concerned; empty for a check of the whole system
  Sentence checked;                          // what was checked
  Sentence found;                            // what was found
  Sentence why;                              // why it matters; empty id when it needs no word
  std::vector<Sentence> fix;                 // the exact fix, a line each (commands to copy are lines of their own)
  std::map<std::string, std::string> facts;  // machine fields for JSON ("group": "registerle", ...)
};

// A finding of the check `check` on one drive, "checked" saying `checkedId` with the drive's path.
Finding DriveFinding(std::string check, std::string checkedId, const std::string& drive);

// The overall answer, from which the command line takes its exit code.
enum class Verdict {
  DriveWorks,    // a served drive answered its identity read
  Busy,          // another instance or a sibling tool runs: drives were not probed
  Permission,    // a drive that looks like ours cannot be used for lack of rights
  DriveFailure,  // a served drive did not answer
  NoDrive,       // no supported drive was found
};
// "drive-works", "busy", "permission", "drive-failure", "no-drive".
std::string_view VerdictWord(Verdict verdict);

struct Diagnosis {
  std::vector<Finding> findings;
  Verdict verdict = Verdict::NoDrive;
  // Disks that look like ours (served or not). A lack of rights is the verdict only when one of
  // them is there to be reached: a missing group alone does not hide a drive that is not plugged in.
  std::size_t disksLikeOurs = 0;
  // The sentence that sums the verdict up ("A supported drive works.", ...).
  Sentence summary;

  bool HasProblem() const;
  // Sets verdict and summary from the findings (the most serious cause wins).
  void Conclude();
};

}  // namespace rle::diagnosis
