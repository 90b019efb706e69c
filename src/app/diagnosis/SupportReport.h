#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/diagnosis/Diagnosis.h"
#include "app/flows/DriveService.h"
#include "support/AtomicFile.h"

// One file a user attaches to a bug report: the program and system versions, every disk and why it
// is or is not served, the diagnosis, and this process's last exchanges with the drives. Serial
// numbers are cut to their last characters wherever they occur, and the trace holds no password.
namespace rle::diagnosis {

inline constexpr int kReportFormat = 1;
inline constexpr std::string_view kReportKind = "registerle-report";

struct ReportParts {
  std::string program;  // "RegisterLE 0.1.0"
  std::string system;   // the operating system in one line
  std::string created;  // when, as the user's clock says (ISO 8601)
  std::vector<DiskReport> disks;
  nlohmann::ordered_json diagnosis;  // the diagnosis as `registerle diagnose --json` gives it
  std::string trace;                 // JSON lines, header first (a TraceLog's RecentText)
};

// The report as one JSON document (ends with a newline). Every serial number of the disks and of the
// trace's drive records is shortened in every text of the document, device ids included.
std::string SupportReportText(const ReportParts& parts);

// Writes the report to a new file, or replaces one when `replace`; readable by its owner alone,
// whether new or replacing. The reason is in `error` when it is not Written.
WriteStatus WriteSupportReport(const std::filesystem::path& path, const std::string& text, bool replace,
                               std::string& error);

// The current UTC time as "2026-12-17T14:03:00Z".
std::string UtcTimestamp();

}  // namespace rle::diagnosis
