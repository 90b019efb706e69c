#include "cli/DiagnoseCommand.h"

#include "app/InstanceGuard.h"
#include "app/LanguageCatalogue.h"
#include "app/diagnosis/MachineDiagnosis.h"
#include "cli/CliTexts.h"
#include "cli/DriveChoice.h"
#include "cli/ExitCodes.h"
#include "cli/Terminal.h"

namespace rle::cli {
namespace {

using diagnosis::Finding;
using diagnosis::Severity;

// Sentences hold texts from drives and the system (models, paths, process names): shown safely.
std::string Say(const Sentence& sentence) { return sentence.id.empty() ? std::string() : SayInCatalogue(sentence); }

const char* SeverityLabelId(Severity severity) {
  switch (severity) {
    case Severity::Ok: return "ID_DIAG_SEV_OK";
    case Severity::Info: return "ID_DIAG_SEV_INFO";
    case Severity::Warning: return "ID_DIAG_SEV_WARNING";
    case Severity::Problem: return "ID_DIAG_SEV_PROBLEM";
  }
  return "ID_DIAG_SEV_INFO";
}

// Says nothing to anyone: the guard's findings are the diagnosis's own.
class SilentPrompter final : public Prompter {
 public:
  PromptAnswer Confirm(std::string_view) override { return PromptAnswer::Cancel; }
  void Inform(std::string_view) override {}
};

}  // namespace

int DiagnosisExitCode(diagnosis::Verdict verdict) {
  switch (verdict) {
    case diagnosis::Verdict::DriveWorks: return kExitSuccess;
    case diagnosis::Verdict::Busy: return kExitBusy;
    case diagnosis::Verdict::Permission: return kExitPermission;
    case diagnosis::Verdict::DriveFailure: return kExitDriveFailure;
    case diagnosis::Verdict::NoDrive: return kExitNoDrive;
  }
  return kExitError;
}

JsonDocument DiagnosisJson(const diagnosis::Diagnosis& result) {
  JsonDocument findings = JsonDocument::array();
  for (const Finding& f : result.findings) {
    JsonDocument fix = JsonDocument::array();
    for (const Sentence& line : f.fix) fix.push_back(Say(line));
    JsonDocument facts = JsonDocument::object();
    for (const auto& [key, value] : f.facts) facts[key] = value;
    findings.push_back({{"check", f.check},
                        {"outcome", f.outcome},
                        {"severity", std::string(diagnosis::SeverityWord(f.severity))},
                        {"drive", f.drive.empty() ? JsonDocument(nullptr) : JsonDocument(f.drive)},
                        {"checked", Say(f.checked)},
                        {"found", Say(f.found)},
                        {"why", f.why.id.empty() ? JsonDocument(nullptr) : JsonDocument(Say(f.why))},
                        {"fix", std::move(fix)},
                        {"facts", std::move(facts)}});
  }
  return {{"verdict", std::string(diagnosis::VerdictWord(result.verdict))},
          {"summary", Say(result.summary)},
          {"findings", std::move(findings)}};
}

void PrintDiagnosis(std::ostream& out, const diagnosis::Diagnosis& result) {
  const std::string why = GetCatalogueText("ID_DIAG_LABEL_WHY");
  const std::string fix = GetCatalogueText("ID_DIAG_LABEL_FIX");
  for (const Finding& f : result.findings) {
    out << "[" << GetCatalogueText(SeverityLabelId(f.severity)) << "] " << Shown(Say(f.checked)) << '\n';
    out << "    " << Shown(Say(f.found)) << '\n';
    if (!f.why.id.empty()) out << "    " << why << ' ' << Shown(Say(f.why)) << '\n';
    for (std::size_t i = 0; i < f.fix.size(); ++i)
      out << "    " << (i == 0 ? fix : std::string(fix.size(), ' ')) << ' ' << Shown(Say(f.fix[i])) << '\n';
  }
  out << Shown(Say(result.summary)) << '\n';
}

int RunDiagnoseCommand(CommandEnv& env, CliContext& context, NamedLockSpace& space) {
  DriveChoice choice(env, context);
  const bool onMachine = env.options.virtualDrive.empty() && !context.systemEnvironment;
  diagnosis::DiagnosisProbes probes;
  if (onMachine) {
#if defined(__linux__) || defined(_WIN32)
    probes = diagnosis::MachineProbes(space, CurrentDeviceEnvironment());
#endif
  } else {
    probes.runningTools = [&space] {
      return diagnosis::FindRunningTools(space, [&space](std::string_view name) {
        return diagnosis::LockHolders(space, name);
      });
    };
  }
  // Found before this process holds its own mark, which it would otherwise find.
  const std::vector<diagnosis::RunningTool> tools = probes.runningTools();
  probes.runningTools = [tools] { return tools; };

  ConcurrentToolsResult held;
  int detectFailure = kExitSuccess;
  if (tools.empty()) {
    SilentPrompter silent;
    held = CheckConcurrentTools(silent, space);
    if (held.mustTerminate) {
      // Another tool began at this instant, or this tool's lock file cannot be used: either way no
      // drive is touched without the mark.
      std::vector<diagnosis::RunningTool> now = diagnosis::FindRunningTools(space, nullptr);
      if (now.empty()) now.push_back({std::string(kToolLockName), "ID_ERR_MULTI1", {}, space.HoldProblem()});
      probes.runningTools = [now] { return now; };
    } else {
      probes.detect = [&]() -> Detection* {
        detectFailure = choice.Detect();
        return detectFailure == kExitSuccess ? &choice.DetectedDrives() : nullptr;
      };
    }
    // The drives the choice detected, on its platform (the virtual bus or the machine's).
    probes.vendorRead = [&choice](const DriveInfo& drive) {
      return diagnosis::ReadThroughBridge(choice.Platform(), drive);
    };
    probes.beforeDriveReads = [&choice] { choice.ArmFaults(); };
  }
  const diagnosis::Diagnosis result = diagnosis::Diagnose(probes);
  if (detectFailure != kExitSuccess) return detectFailure;  // its reason has been said
  if (env.options.json)
    PrintJson(env.out, DiagnosisJson(result));
  else
    PrintDiagnosis(env.out, result);
  return DiagnosisExitCode(result.verdict);
}

}  // namespace rle::cli
