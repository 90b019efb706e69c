/*
 * Assembles the report as one JSON document and hides the serial numbers in two passes. The trace
 * is shortened as text before it is parsed; then the finished document is walked and the disks'
 * serials are replaced in its string values, so text added to the report before that walk is
 * covered too. Writing is a separate step that takes the finished text.
 */
#include "app/diagnosis/SupportReport.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <system_error>

#include "support/AtomicFile.h"
#include "support/Utf.h"
#include "trace/TraceLog.h"

namespace rle::diagnosis {
namespace {

using Json = nlohmann::ordered_json;

// Padding would keep a serial from matching inside other texts: "  AB12345 " becomes "AB12345".
// Trailing NULs go as well, and a serial of nothing but padding becomes empty.
std::string Trimmed(std::string serial) {
  while (!serial.empty() && (serial.back() == ' ' || serial.back() == '\0')) serial.pop_back();
  while (!serial.empty() && serial.front() == ' ') serial.erase(serial.begin());
  return serial;
}

// Device ids carry the serial in any case ("USBSTOR\DISK&VEN_...\A1B2C3D4&0"): matched without case.
void ReplaceIgnoringCase(std::string& text, const std::string& from, const std::string& to) {
  // An empty pattern matches at the start of any text, so the loop below would never end.
  if (from.empty()) return;
  const auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  // The search restarts from the beginning because a replacement can invalidate the iterators.
  // `to` must therefore not contain `from` in any case, or the loop would not end.
  for (auto at = std::search(text.begin(), text.end(), from.begin(), from.end(), same); at != text.end();
       at = std::search(text.begin(), text.end(), from.begin(), from.end(), same)) {
    const auto offset = at - text.begin();
    text.replace(static_cast<std::size_t>(offset), from.size(), to);
  }
}

// Descends through arrays and objects and rewrites string values in place. Object keys, numbers
// and booleans stay as they are.
void ShortenInStrings(Json& node, const std::vector<std::pair<std::string, std::string>>& serials) {
  if (node.is_string()) {
    std::string text = node.get<std::string>();
    for (const auto& [full, shortened] : serials) ReplaceIgnoringCase(text, full, shortened);
    node = text;
  } else if (node.is_structured()) {
    for (auto& item : node) ShortenInStrings(item, serials);
  }
}

Json DiskJson(const DiskReport& disk) {
  Json record = trace::DriveRecordJson(disk.record);
  Json entry = {{"served", disk.rejection == DriveRejection::None}};
  if (disk.rejection != DriveRejection::None) entry["reason"] = std::string(RejectionCode(disk.rejection));
  entry["record"] = std::move(record);
  return entry;
}

}  // namespace

std::string SupportReportText(const ReportParts& parts) {
  // A name before `::` is looked up only among namespaces and types, so this local does not hide
  // the namespace here or further down.
  std::string trace = trace::ShortenSerialsInTrace(parts.trace);
  Json traceLines = Json::array();
  std::size_t start = 0;
  while (start < trace.size()) {
    std::size_t end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size();
    // Parsing without exceptions: a blank or cut-off line is dropped and the rest of the trace is
    // kept. The last line needs no newline.
    Json line = Json::parse(trace.substr(start, end - start), nullptr, false);
    if (!line.is_discarded()) traceLines.push_back(std::move(line));
    start = end + 1;
  }

  Json disks = Json::array();
  for (const DiskReport& disk : parts.disks) disks.push_back(DiskJson(disk));
  Json report = {{"kind", kReportKind},          {"format", kReportFormat},       {"program", parts.program},
                 {"system", parts.system},       {"created", parts.created},      {"disks", std::move(disks)},
                 {"diagnosis", parts.diagnosis}, {"trace", std::move(traceLines)}};

  // Every serial the disks name, longest first so that one inside another is not cut twice.
  std::vector<std::pair<std::string, std::string>> serials;
  for (const DiskReport& disk : parts.disks) {
    const std::string serial = Trimmed(Utf16ToUtf8(disk.record.SerialNumber.View()));
    // The limit counts UTF-8 bytes after trimming: "1234" is left alone, "12345" is shortened.
    if (serial.size() > 4) serials.emplace_back(serial, Utf16ToUtf8(trace::ShortenSerial(Utf8ToUtf16(serial))));
  }
  std::sort(serials.begin(), serials.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  ShortenInStrings(report, serials);
  // dump throws on a string that is not valid UTF-8, so the texts in `parts` must be valid.
  return report.dump(2) + "\n";
}

WriteStatus WriteSupportReport(const std::filesystem::path& path, const std::string& text, bool replace,
                               std::string& error) {
  return WriteFileAtomically(path, text, error, AtomicWriteOptions{.secret = true, .replace = replace});
}

std::string UtcTimestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Both variants fill this local struct instead of the static one that gmtime shares; their
  // arguments come in opposite order.
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &now);
#else
  gmtime_r(&now, &parts);
#endif
  // The text takes 20 characters and its terminator, so 32 is enough for four-digit years.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace rle::diagnosis
