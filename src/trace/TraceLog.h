#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/DriveInfo.h"

// Drive traces: every exchange with a drive as one JSON line (docs/trace.md), secrets masked.
namespace rle::trace {

inline constexpr int kFormat = 1;
inline constexpr std::string_view kKind = "registerle-trace";

// Bytes as lower-case hex; a masked byte is written "**" so the text keeps the length.
std::string Hex(std::span<const std::uint8_t> bytes);
std::string MaskedHex(std::span<const std::uint8_t> bytes, const std::vector<bool>& masked);
// Reads either form back; `masked` (may be null) gets which bytes were "**". False on bad text.
bool ParseHex(std::string_view text, std::vector<std::uint8_t>& bytes, std::vector<bool>* masked = nullptr);

// The drive record as a trace (and the report) writes it, and back.
nlohmann::json DriveRecordJson(const DriveInfo& record);
bool DriveRecordFromJson(const nlohmann::json& json, DriveInfo& record);

// A serial number cut to its last 4 characters behind an ellipsis ("…A1B2"); short ones stay.
std::u16string ShortenSerial(std::u16string_view serial);
// The record's serial number shortened in place, in a JSON record as written by DriveRecordJson too.
void ShortenSerial(DriveInfo& record);
void ShortenSerials(nlohmann::json& line);
// Trace text (JSON lines) for a bug report, every serial number cut as above: by field in the drive
// records, the device ids (whatever their case) and the serial fields of the drive's identify data
// (the vendor identity reply, ATA IDENTIFY DEVICE, NVMe identify controller), which are masked but
// for the last 4 characters, and whole when the field is full and so may hold a serial cut short;
// and wherever a recorded serial's bytes occur in other data (also with its bytes swapped in pairs).
// Masked bytes keep the data's length. Lines that are no JSON object within a trace line's bounds
// are left out.
std::string ShortenSerialsInTrace(std::string_view traceText);

// Why trace text is not read: a line longer than kMaxTraceLineBytes or one nested deeper than
// kMaxJsonNesting, as "has a line ..." / "nests deeper than 64 levels at line 3"; empty when neither.
std::string TraceTextProblem(std::string_view traceText);

// Where the trace lines go: the optional file (written as it goes, so a crash keeps what came
// before) and the last lines of the process in memory for a bug report. Thread-safe.
class TraceLog {
 public:
  explicit TraceLog(std::size_t keep = 400);
  ~TraceLog();
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Starts writing to a new file, readable by its owner alone; an existing file is never replaced.
  // The header line comes first. False with the reason in `error`.
  bool AttachFile(const std::filesystem::path& path, std::string& error);
  // Closes the file; false when a line could not be written to it.
  bool DetachFile();
  bool FileFailed() const;

  // Numbers the line ("step"), writes it to the file and keeps it in memory.
  void Append(nlohmann::json line);

  // The header and the last kept lines, one JSON text each, oldest first.
  std::vector<std::string> Recent() const;
  std::string RecentText() const;  // the same, one line each

  static nlohmann::json Header();

 private:
  mutable std::mutex mutex_;
  std::size_t keep_;
  std::uint64_t step_ = 0;
  std::deque<std::string> recent_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

// The process's own log, which the front ends feed and a bug report reads.
std::shared_ptr<TraceLog> ProcessTraceLog();

}  // namespace rle::trace
