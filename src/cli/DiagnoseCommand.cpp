/*
 * Runs the diagnosis and shows it as text or JSON, or packs it into a report file with the disks
 * and a trace. Both commands go through the local Diagnose, which fills a set of probes step by
 * step and hands them to diagnosis::Diagnose. Order matters there: other tools are looked for
 * before this process takes its own mark, and the drives are detected only once that mark is held.
 * The report command settles the target file and the recorded trace before it sets up the drives.
 */
#include "cli/DiagnoseCommand.h"

#include "app/InstanceGuard.h"
#include "app/LanguageCatalogue.h"
#include "app/diagnosis/DiagnosisDocument.h"
#include "app/diagnosis/MachineDiagnosis.h"
#include "app/diagnosis/SupportReport.h"
#include "cli/DriveChoice.h"
#include "cli/ExitCodes.h"
#include "cli/Terminal.h"
#include "platform/SystemVersion.h"
#include "support/AtomicFile.h"
#include "support/InputBounds.h"
#include "trace/TraceLog.h"

namespace rle::cli {
namespace {

using diagnosis::Finding;

// Sentences hold texts from drives and the system (models, paths, process names): shown safely.
std::string Say(const Sentence& sentence) { return sentence.id.empty() ? std::string() : SayInCatalogue(sentence); }

// Says nothing to anyone: the guard's findings are the diagnosis's own.
class SilentPrompter final : public Prompter {
 public:
  // Cancel means that no question put through this prompter is ever agreed to.
  PromptAnswer Confirm(std::string_view) override { return PromptAnswer::Cancel; }
  void Inform(std::string_view) override {}
};

}  // namespace

// A verdict without a case here ends as kExitError, not as success.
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

JsonDocument DiagnosisJson(const diagnosis::Diagnosis& result) { return diagnosis::DiagnosisDocument(result); }

void PrintDiagnosis(std::ostream& out, const diagnosis::Diagnosis& result) {
  const std::string why = GetCatalogueText("ID_DIAG_LABEL_WHY");
  const std::string fix = GetCatalogueText("ID_DIAG_LABEL_FIX");
  for (const Finding& f : result.findings) {
    out << "[" << GetCatalogueText(diagnosis::SeverityLabelId(f.severity)) << "] " << Shown(Say(f.checked)) << '\n';
    out << "    " << Shown(Say(f.found)) << '\n';
    if (!f.why.id.empty()) out << "    " << why << ' ' << Shown(Say(f.why)) << '\n';
    // The label stands before the first step only; later steps get as many spaces as the label has
    // bytes. With a four-byte label, each step's text starts after nine.
    for (std::size_t i = 0; i < f.fix.size(); ++i)
      out << "    " << (i == 0 ? fix : std::string(fix.size(), ' ')) << ' ' << Shown(Say(f.fix[i])) << '\n';
  }
  out << Shown(Say(result.summary)) << '\n';
}

namespace {

// The diagnosis over `choice`'s drives: other tools first, then the drives while this process holds
// its own mark. Non-zero when the drives could not be detected (the reason has been said).
int Diagnose(CommandEnv& env, CliContext& context, NamedLockSpace& space, DriveChoice& choice,
             diagnosis::Diagnosis& result) {
  // With a virtual drive or an environment supplied by the context, the machine's probes stay
  // unset and only the tools in `space` are looked for.
  const bool onMachine = env.options.virtualDrive.empty() && !context.systemEnvironment;
  diagnosis::DiagnosisProbes probes;
  if (onMachine) {
#if defined(__linux__) || defined(_WIN32)
    probes = diagnosis::MachineProbes(space, CurrentDeviceEnvironment());
#endif
  } else {
    probes.runningTools = [&space] {
      return diagnosis::FindRunningTools(
          space, [&space](std::string_view name) { return diagnosis::LockHolders(space, name); });
    };
  }
  // Found before this process holds its own mark, which it would otherwise find.
  const std::vector<diagnosis::RunningTool> tools = probes.runningTools();
  // The probe now returns this fixed list, because diagnosis::Diagnose runs while the mark is held
  // and a fresh look would find this process.
  probes.runningTools = [tools] { return tools; };

  // Declared outside the block so that what CheckConcurrentTools hands back lives until the
  // diagnosis below has run.
  ConcurrentToolsResult held;
  int detectFailure = kExitSuccess;
  if (tools.empty()) {
    SilentPrompter silent;
    held = CheckConcurrentTools(silent, space);
    if (held.mustTerminate) {
      // Another tool began at this instant, or this tool's lock file cannot be used: either way no
      // drive is touched without the mark.
      std::vector<diagnosis::RunningTool> now = diagnosis::FindRunningTools(space, nullptr);
      // If the second look finds nobody, an entry for this tool's own lock carries the hold
      // problem, so the list is never empty and the diagnosis has something to explain.
      if (now.empty()) now.push_back({std::string(kToolLockName), "ID_ERR_MULTI1", {}, space.HoldProblem()});
      probes.runningTools = [now] { return now; };
    } else {
      // Detection waits until the diagnosis asks for it. A failure gives the diagnosis a null
      // pointer, while the exit code travels out through detectFailure, which is therefore read
      // only after diagnosis::Diagnose returns.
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
  result = diagnosis::Diagnose(probes);
  return detectFailure;
}

// The trace a report holds: the one the user recorded (--with-trace), else this process's own.
bool ReportTrace(CommandEnv& env, std::string& trace) {
  // This is just what the process has traced so far; RunReportCommand fetches the text again after
  // the diagnosis.
  if (env.options.reportTrace.empty()) {
    trace = trace::ProcessTraceLog()->RecentText();
    return true;
  }
  // An empty `error` after these branches means the text is usable. Each reason has to read on
  // after "it": one that begins with "is " is kept, and another, say "access denied", becomes
  // "cannot be read (access denied)".
  std::string error;
  const ReadFileStatus status = ReadRegularFile(env.options.reportTrace, kMaxTraceFileBytes, trace, error);
  if (status == ReadFileStatus::Read)
    error = trace::TraceTextProblem(trace);
  else if (status == ReadFileStatus::Missing)
    error = "does not exist";
  else if (!error.starts_with("is "))
    error = "cannot be read (" + error + ")";
  if (!error.empty()) {
    trace.clear();
    env.err << SayInCatalogue(
                   Sentence{"ID_CLI_REPORT_TRACE_UNUSABLE", {Shown(env.options.reportTrace), "it " + Shown(error)}})
            << '\n';
    return false;
  }
  // Parsing without exceptions turns a first line that is not JSON into a discarded value, which
  // is no object and so is refused like a wrong kind. Without a newline the whole text is taken as
  // the header.
  const auto header = nlohmann::json::parse(trace.substr(0, trace.find('\n')), nullptr, false);
  if (!header.is_object() || header.value("kind", "") != trace::kKind) {
    env.err << SayInCatalogue(
                   Sentence{"ID_CLI_REPORT_TRACE_UNUSABLE", {Shown(env.options.reportTrace), "it is no drive trace"}})
            << '\n';
    return false;
  }
  return true;
}

}  // namespace

int RunDiagnoseCommand(CommandEnv& env, CliContext& context, NamedLockSpace& space) {
  DriveChoice choice(env, context);
  diagnosis::Diagnosis result;
  // Only a failed detection ends here, with nothing on `out`; every verdict, good or bad, is
  // printed in full below.
  if (const int failed = Diagnose(env, context, space, choice, result)) return failed;
  if (env.options.json)
    PrintJson(env.out, DiagnosisJson(result));
  else
    PrintDiagnosis(env.out, result);
  return DiagnosisExitCode(result.verdict);
}

int RunReportCommand(CommandEnv& env, CliContext& context, NamedLockSpace& space) {
  bool replace = false;
  // The file question and the trace check come first, so that a refusal costs no diagnosis.
  if (const int refused = MayWriteFile(env, env.options.reportFile, replace)) return refused;
  diagnosis::ReportParts parts;
  if (!ReportTrace(env, parts.trace)) return kExitUsage;
  DriveChoice choice(env, context);
  diagnosis::Diagnosis result;
  if (const int failed = Diagnose(env, context, space, choice, result)) return failed;
  // Taken again because the trace has grown by the diagnosis's own exchanges; a trace given with
  // --with-trace stays as it was read.
  if (env.options.reportTrace.empty()) parts.trace = trace::ProcessTraceLog()->RecentText();
  parts.program = "registerle 0.1.0";
  parts.system = SystemVersionText();
  parts.created = diagnosis::UtcTimestamp();
  // Empty when detection did not run, as when another tool was found.
  parts.disks = choice.Detected().disks;
  parts.diagnosis = DiagnosisJson(result);
  std::string error;
  const WriteStatus written =
      diagnosis::WriteSupportReport(env.options.reportFile, diagnosis::SupportReportText(parts), replace, error);
  // `replace` is still false when no file was there at the start, so one that appeared during the
  // diagnosis comes back as Exists and is kept.
  if (written == WriteStatus::Exists || written == WriteStatus::Refused)
    return FileNotWritten(env, env.options.reportFile, written);
  if (written != WriteStatus::Written) {
    env.err << SayInCatalogue(Sentence{"ID_REPORT_NOT_SAVED", {Shown(env.options.reportFile), Shown(error)}}) << '\n';
    return kExitError;
  }
  env.out << SayInCatalogue(Sentence{"ID_REPORT_SAVED", {Shown(env.options.reportFile)}}) << '\n';
  // A saved report is a success whatever its verdict says; DiagnosisExitCode is not used here.
  return kExitSuccess;
}

}  // namespace rle::cli
