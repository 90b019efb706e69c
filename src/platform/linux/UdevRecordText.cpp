/*
 * Converts a disk snapshot to and from line-based text. The parser skips blank and comment lines
 * and gives the others to ParseLine, which appends devices and partitions and files each value
 * under the latest device. The mountinfo line ends this, because all text after it is kept as it
 * is; the formatter therefore writes it last.
 */
#include "platform/linux/UdevRecordText.h"

#include <cstdio>
#include <sstream>

namespace rle::linuxdev {

namespace {
std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Returns false so that ParseLine can report and give up in one statement; error may be null.
bool Fail(std::string* error, std::size_t line, const std::string& what) {
  if (error) *error = "line " + std::to_string(line) + ": " + what;
  return false;
}

// Fields are split at whitespace, so an empty one could not be read back and is written as "-".
std::string Field(std::string_view value) { return value == "-" ? std::string() : std::string(value); }

bool ParseLine(std::string_view line, std::size_t number, UdevSnapshot& out, std::string* error) {
  std::istringstream words{std::string(line)};
  std::string keyword;
  words >> keyword;
  if (keyword == "device") {
    std::string subsystem, devtype, sysname;
    if (!(words >> subsystem >> devtype >> sysname)) return Fail(error, number, "device needs three fields");
    out.record.chain.push_back(UdevNode{Field(subsystem), Field(devtype), sysname, {}, {}});
    return true;
  }
  if (keyword == "partition") {
    UdevPartition part;
    std::string devnum;
    // A devnum of "8:17" gives major 8 and minor 17; fewer than two numbers is an error.
    if (!(words >> part.sysname >> devnum >> part.number) ||
        std::sscanf(devnum.c_str(), "%u:%u", &part.major, &part.minor) != 2)
      return Fail(error, number, "partition needs <name> <major>:<minor> <number>");
    out.record.partitions.push_back(part);
    return true;
  }
  if (out.record.chain.empty()) return Fail(error, number, "value before any device");
  const bool attribute = line.front() == '@';
  if (attribute) line.remove_prefix(1);
  const auto eq = line.find('=');
  // The first '=' splits the line, so "A=b=c" is key A with value "b=c". An empty key is refused,
  // also after the '@'.
  if (eq == std::string_view::npos || eq == 0) return Fail(error, number, "expected KEY=value");
  auto& map = attribute ? out.record.chain.back().attributes : out.record.chain.back().properties;
  // A repeated key overwrites the earlier value.
  map[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
  return true;
}

// A line break inside a value would start a new line for the parser, so it becomes a space and is
// not restored on reading.
std::string OneLine(const std::string& value) {
  std::string out = value;
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}
}  // namespace

std::optional<UdevSnapshot> ParseUdevSnapshot(std::string_view text, std::string* error) {
  UdevSnapshot out;
  std::size_t number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // A last line without a newline takes all that is left, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    std::string_view line = TrimLeft(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line == "mountinfo") {
      // The text has already moved past this line, so it now starts with the first mount entry.
      out.mountInfo = std::string(text);
      break;
    }
    if (!ParseLine(line, number, out, error)) return std::nullopt;
  }
  // Reached with blank text or comments alone; later code relies on chain[0] being there.
  if (out.record.chain.empty()) {
    Fail(error, number, "no device");
    return std::nullopt;
  }
  return out;
}

std::string FormatUdevSnapshot(const UdevSnapshot& snapshot) {
  std::string out;
  auto orDash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  for (const UdevNode& node : snapshot.record.chain) {
    out += "device " + orDash(node.subsystem) + " " + orDash(node.devtype) + " " + node.sysname + "\n";
    for (const auto& [key, value] : node.properties) out += "  " + key + "=" + OneLine(value) + "\n";
    for (const auto& [key, value] : node.attributes) out += "  @" + key + "=" + OneLine(value) + "\n";
  }
  for (const UdevPartition& part : snapshot.record.partitions) {
    out += "partition " + part.sysname + " " + std::to_string(part.major) + ":" + std::to_string(part.minor) + " " +
           std::to_string(part.number) + "\n";
  }
  out += "mountinfo\n" + snapshot.mountInfo;
  return out;
}

}  // namespace rle::linuxdev
