/*
 * Holds the fixed words and catalogue ids of the result enums, and draws one verdict from a
 * finished list of findings. Conclude tests the findings in a set order, and the first cause that
 * fits wins. It knows checks by their literal id strings, so an id changed where a finding is made
 * must change here too.
 */
#include "app/diagnosis/Diagnosis.h"

#include <algorithm>
#include <functional>

namespace rle::diagnosis {

std::string_view SeverityWord(Severity severity) {
  switch (severity) {
    case Severity::Ok: return "ok";
    case Severity::Info: return "info";
    case Severity::Warning: return "warning";
    case Severity::Problem: return "problem";
  }
  return "info";
}

std::string_view SeverityLabelId(Severity severity) {
  switch (severity) {
    case Severity::Ok: return "ID_DIAG_SEV_OK";
    case Severity::Info: return "ID_DIAG_SEV_INFO";
    case Severity::Warning: return "ID_DIAG_SEV_WARNING";
    case Severity::Problem: return "ID_DIAG_SEV_PROBLEM";
  }
  return "ID_DIAG_SEV_INFO";
}

// Outcome, found and severity are left to the caller; until set, the severity stays Info, which
// cannot raise a verdict.
Finding DriveFinding(std::string check, std::string checkedId, const std::string& drive) {
  Finding f;
  f.check = std::move(check);
  f.drive = drive;
  f.checked = {std::move(checkedId), {drive}};
  return f;
}

std::string_view VerdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::DriveWorks: return "drive-works";
    case Verdict::Busy: return "busy";
    case Verdict::Permission: return "permission";
    case Verdict::DriveFailure: return "drive-failure";
    case Verdict::NoDrive: return "no-drive";
  }
  return "no-drive";
}

// Independent of the verdict: it can be true under DriveWorks, when one drive answers and another
// has a problem.
bool Diagnosis::HasProblem() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.severity == Severity::Problem; });
}

namespace {
bool Any(const std::vector<Finding>& findings, const std::function<bool(const Finding&)>& test) {
  return std::any_of(findings.begin(), findings.end(), test);
}
// Checks whose problems are a lack of rights rather than a fault of the drive.
bool IsRightsCheck(std::string_view check) {
  // A rights check missing from this list does not lead to Permission: its problem falls through
  // to DriveFailure or NoDrive.
  return check == "node-access" || check == "node-acl" || check == "capability" || check == "group" ||
         check == "helper" || check == "udev-rule" || check == "administrator" || check == "open-access";
}
}  // namespace

void Diagnosis::Conclude() {
  // Builds a predicate for one check; an empty outcome accepts every outcome. The closure keeps
  // views, so pass literals or strings that outlive it.
  const auto problem = [](std::string_view check, std::string_view outcome = {}) {
    return [check, outcome](const Finding& f) {
      return f.severity == Severity::Problem && f.check == check && (outcome.empty() || f.outcome == outcome);
    };
  };
  if (Any(findings, problem("other-tool"))) {
    verdict = Verdict::Busy;
  } else if (Any(findings, [](const Finding& f) { return f.check == "drive-answers" && f.severity == Severity::Ok; })) {
    // One answering drive outweighs problems found on other disks.
    verdict = Verdict::DriveWorks;
  } else if (disksLikeOurs > 0 &&
             (Any(findings,
                  [](const Finding& f) { return f.severity == Severity::Problem && IsRightsCheck(f.check); }) ||
              Any(findings, problem("vendor-read", "kernel-refuses")))) {
    verdict = Verdict::Permission;
  } else if (Any(findings, problem("drive-answers"))) {
    verdict = Verdict::DriveFailure;
  } else {
    verdict = Verdict::NoDrive;
  }
  // Indexed by the verdict's numeric value, so the order must follow the enum: Permission is 2 and
  // picks ID_DIAG_SUMMARY_PERMISSION.
  static constexpr const char* kSummary[] = {"ID_DIAG_SUMMARY_WORKS", "ID_DIAG_SUMMARY_BUSY",
                                             "ID_DIAG_SUMMARY_PERMISSION", "ID_DIAG_SUMMARY_FAILURE",
                                             "ID_DIAG_SUMMARY_NO_DRIVE"};
  summary = {kSummary[static_cast<int>(verdict)], {}};
}

}  // namespace rle::diagnosis
