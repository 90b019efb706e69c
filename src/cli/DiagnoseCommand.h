#pragma once
#include <ostream>

#include "app/NamedLock.h"
#include "app/diagnosis/Diagnosis.h"
#include "cli/Cli.h"
#include "cli/Command.h"
#include "cli/Reports.h"

namespace rle::cli {

// `registerle diagnose`: why no drive is listed, with the fix. Looks for other tools in `space` first,
// then holds this tool's mark while it probes the drives (of --virtual-drive, or the machine's).
int RunDiagnoseCommand(CommandEnv& env, CliContext& context, NamedLockSpace& space);

// `registerle report FILE`: the diagnosis, the disks, the versions and the last trace in one file for
// a bug report (serial numbers shortened, no secret).
int RunReportCommand(CommandEnv& env, CliContext& context, NamedLockSpace& space);

// The exit code of a verdict: 0 when a served drive works (docs/cli.md).
int DiagnosisExitCode(diagnosis::Verdict verdict);

JsonDocument DiagnosisJson(const diagnosis::Diagnosis& result);
void PrintDiagnosis(std::ostream& out, const diagnosis::Diagnosis& result);

}  // namespace rle::cli
