/*
 * Records device traffic as numbered JSON lines and converts the pieces those lines are made of:
 * hex data, drive records and shortened serials. Append is the one way in: under the mutex it
 * numbers a line, writes it to the attached file if there is one, and keeps it among the recent
 * lines in memory. File trouble sets a flag and does not stop the recording in memory. Recent puts
 * a fresh header before the kept lines, so its output has the same shape as a trace file. The hex
 * and drive record functions come in pairs, one writing what the other reads, and must be changed
 * together.
 */
#include "trace/TraceLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "support/AtomicFile.h"
#include "support/Hex.h"
#include "support/InputBounds.h"
#include "support/Utf.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rle::trace {

namespace {
template <std::size_t N>
std::string Text(const WideText<N>& text) {
  return Utf16ToUtf8(text.View());
}
template <std::size_t N>
std::string Text(const NarrowText<N>& text) {
  // Narrow text is copied byte for byte, with no conversion, and DriveRecordFromJson assigns it
  // back the same way.
  return std::string(text.View());
}
}  // namespace

std::string Hex(std::span<const std::uint8_t> bytes) { return MaskedHex(bytes, {}); }

// `masked` may be shorter than `bytes`, and bytes past its end are written plainly; Hex relies on
// this by passing an empty mask. Bytes 41 42 43 with only the second masked give "41**43".
std::string MaskedHex(std::span<const std::uint8_t> bytes, const std::vector<bool>& masked) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i < masked.size() && masked[i])
      text += "**";
    else
      AppendHex(text, bytes[i]);
  }
  return text;
}

// Reads what MaskedHex writes: "41**" gives the bytes 0x41 and 0x2A with the mask false, true. An
// odd length is refused before the outputs are touched, but a bad digit leaves them partly filled,
// so they mean something only after true. Empty text is valid and gives no bytes.
bool ParseHex(std::string_view text, std::vector<std::uint8_t>& bytes, std::vector<bool>* masked) {
  if (text.size() % 2 != 0) return false;
  bytes.assign(text.size() / 2, 0);
  if (masked) masked->assign(bytes.size(), false);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char a = text[2 * i];
    const char b = text[2 * i + 1];
    if (a == '*' && b == '*') {
      // The placeholder is the character's own value, 0x2A. Only the mask tells it from a real
      // 0x2A, so a caller that passes no mask cannot see the difference.
      bytes[i] = '*';
      if (masked) (*masked)[i] = true;
      continue;
    }
    const int high = HexDigitValue(a);
    const int low = HexDigitValue(b);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

// The key names, and the order supported, enabled, locked in the two security arrays, are what
// DriveRecordFromJson looks up. Those arrays come out as JSON arrays because the library makes an
// object only of lists whose elements are all pairs starting with a string.
nlohmann::json DriveRecordJson(const DriveInfo& r) {
  return {{"path", Text(r.Path)},
          {"busType", r.BusType},
          {"model", Text(r.Model)},
          {"serial", Text(r.SerialNumber)},
          {"diskNumber", r.DiskNumber},
          {"letters", Text(r.DriveLetters)},
          {"pnpDeviceId", Text(r.PnpDeviceId)},
          {"interfaceType", Text(r.InterfaceType)},
          {"parentDeviceId", Text(r.ParentDeviceId)},
          {"removable", r.Removable},
          {"nvmeMiniportWorks", r.NvmeMiniportWorks},
          {"bridgeKind", r.BridgeKind},
          {"deviceProtocol", r.DeviceProtocol},
          {"ataMasterPasswordId", r.AtaMasterPasswordId},
          {"ataSecurity", {r.AtaSecuritySupported, r.AtaSecurityEnabled, r.AtaSecurityLocked}},
          {"spMasterPasswordId", r.SpMasterPasswordId},
          {"spSecurity", {r.SpSecuritySupported, r.SpSecurityEnabled, r.SpSecurityLocked}},
          {"vendor", Text(r.Vendor)},
          {"product", Text(r.Product)},
          {"revision", Text(r.Revision)},
          {"usbVendorId", r.UsbVendorId},
          {"usbProductId", r.UsbProductId},
          {"interfaceKind", r.InterfaceKind}};
}

namespace {
// A whole number that fits T. A fraction, 1e300 or a number out of range is no record of ours (a
// plain get<T> would cast it, which is undefined for a float out of range).
template <typename T>
T Whole(const nlohmann::json& value) {
  // Tested first because is_number_integer also holds for unsigned values, and a number above the
  // signed 64-bit range would not survive the other branch. For a 16-bit field 70000 throws, as
  // does -1, while -1 is fine for a signed field such as diskNumber.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (std::in_range<T>(n)) return static_cast<T>(n);
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (std::in_range<T>(n)) return static_cast<T>(n);
  }
  throw std::out_of_range("not a whole number in range");
}
}  // namespace

// Every key is required, since `at` throws for a missing one: reading a new field this way makes
// records written without it unreadable. Unknown keys are ignored. On failure the record is reset,
// so the caller does not get a half-filled one.
bool DriveRecordFromJson(const nlohmann::json& j, DriveInfo& r) {
  r = DriveInfo{};
  try {
    r.Path.Assign(Utf8ToUtf16(j.at("path").get<std::string>()));
    r.BusType = Whole<std::uint16_t>(j.at("busType"));
    r.Model.Assign(Utf8ToUtf16(j.at("model").get<std::string>()));
    r.SerialNumber.Assign(Utf8ToUtf16(j.at("serial").get<std::string>()));
    r.DiskNumber = Whole<std::int32_t>(j.at("diskNumber"));
    r.DriveLetters.Assign(Utf8ToUtf16(j.at("letters").get<std::string>()));
    r.PnpDeviceId.Assign(Utf8ToUtf16(j.at("pnpDeviceId").get<std::string>()));
    r.InterfaceType.Assign(Utf8ToUtf16(j.at("interfaceType").get<std::string>()));
    r.ParentDeviceId.Assign(Utf8ToUtf16(j.at("parentDeviceId").get<std::string>()));
    r.Removable = j.at("removable").get<bool>();
    r.NvmeMiniportWorks = j.at("nvmeMiniportWorks").get<bool>();
    r.BridgeKind = Whole<std::uint32_t>(j.at("bridgeKind"));
    r.DeviceProtocol = Whole<std::uint32_t>(j.at("deviceProtocol"));
    r.AtaMasterPasswordId = Whole<std::uint16_t>(j.at("ataMasterPasswordId"));
    const auto& ata = j.at("ataSecurity");
    r.AtaSecuritySupported = ata.at(0).get<bool>();
    r.AtaSecurityEnabled = ata.at(1).get<bool>();
    r.AtaSecurityLocked = ata.at(2).get<bool>();
    r.SpMasterPasswordId = Whole<std::uint16_t>(j.at("spMasterPasswordId"));
    const auto& sp = j.at("spSecurity");
    r.SpSecuritySupported = sp.at(0).get<bool>();
    r.SpSecurityEnabled = sp.at(1).get<bool>();
    r.SpSecurityLocked = sp.at(2).get<bool>();
    r.Vendor.Assign(j.at("vendor").get<std::string>());
    r.Product.Assign(j.at("product").get<std::string>());
    r.Revision.Assign(j.at("revision").get<std::string>());
    r.UsbVendorId = Whole<std::uint16_t>(j.at("usbVendorId"));
    r.UsbProductId = Whole<std::uint16_t>(j.at("usbProductId"));
    r.InterfaceKind = Whole<std::uint32_t>(j.at("interfaceKind"));
    return true;
  } catch (const std::exception&) {  // a JSON type error or a number out of range
    r = DriveInfo{};
    return false;
  }
}

std::u16string ShortenSerial(std::u16string_view serial) {
  constexpr std::size_t kKept = 4;
  // Trailing blanks (ATA serials are space-padded) are no part of what identifies the drive.
  while (!serial.empty() && serial.back() == u' ') serial.remove_suffix(1);
  // Short serials come back whole, without their trailing blanks. "AB123456  " becomes "…3456",
  // and cutting that again gives the same text, so a repeated call does no harm.
  if (serial.size() <= kKept) return std::u16string(serial);
  return u"\u2026" + std::u16string(serial.substr(serial.size() - kKept));
}

void ShortenSerial(DriveInfo& record) { record.SerialNumber.Assign(ShortenSerial(record.SerialNumber.View())); }

// Goes by the key "serial" at any depth and changes the line in place. Plain values under other
// keys pass through untouched, because a scalar enters neither branch.
void ShortenSerials(nlohmann::json& line) {
  if (line.is_object()) {
    for (auto& [key, value] : line.items()) {
      if (key == "serial" && value.is_string())
        value = Utf16ToUtf8(ShortenSerial(Utf8ToUtf16(value.get<std::string>())));
      else
        ShortenSerials(value);
    }
  } else if (line.is_array()) {
    for (auto& item : line) ShortenSerials(item);
  }
}

std::string TraceTextProblem(std::string_view traceText) {
  // Length comes before nesting, so a text with both problems is reported for its long line. An
  // empty result means neither was found; whether the lines are JSON is not looked at.
  if (const std::size_t line = FirstLongLine(traceText, kMaxTraceLineBytes)) return LongLineRefusal(line);
  std::size_t number = 1;
  for (std::size_t start = 0; start < traceText.size(); ++number) {
    std::size_t end = traceText.find('\n', start);
    if (end == std::string_view::npos) end = traceText.size();
    if (NestsDeeperThan(traceText.substr(start, end - start)))
      return NestingRefusal() + " at line " + std::to_string(number);
    start = end + 1;
  }
  return {};
}

TraceLog::TraceLog(std::size_t keep) : keep_(keep) {}

TraceLog::~TraceLog() { DetachFile(); }

nlohmann::json TraceLog::Header() { return {{"format", kFormat}, {"kind", kKind}, {"program", "registerle 0.1.0"}}; }

// Steps appended earlier are not written to the file: it starts with the header and goes on with
// the next step number, which need not be 1.
bool TraceLog::AttachFile(const std::filesystem::path& path, std::string& error) {
  std::lock_guard lock(mutex_);
  if (file_ != nullptr) {
    error = "a trace file is already being written";
    return false;
  }
  // Only a new file: never one that exists, never through a link at the name.
  const int fd = CreateNewFile(path, error);
  if (fd < 0) return false;
#ifdef _WIN32
  file_ = _fdopen(fd, "wb");
#else
  file_ = ::fdopen(fd, "wb");
#endif
  if (file_ == nullptr) {
    // Read before the descriptor is closed, since closing may change errno. The descriptor is
    // still ours to close here; after a successful fdopen, fclose does that.
    error = std::error_code(errno, std::generic_category()).message();
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
    return false;
  }
  failed_ = false;
  const std::string header = Header().dump() + "\n";
  // A header that cannot be written still counts as attached; the failure shows in FileFailed and
  // in the result of DetachFile.
  if (std::fwrite(header.data(), 1, header.size(), file_) != header.size() || std::fflush(file_) != 0) failed_ = true;
  return true;
}

bool TraceLog::DetachFile() {
  std::lock_guard lock(mutex_);
  if (file_ == nullptr) return !failed_;
  // Closing can be the first to report a failed write, so its result counts too. The stream is
  // gone even when fclose fails, hence file_ is cleared either way and a second call just repeats
  // the outcome.
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

bool TraceLog::FileFailed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

void TraceLog::Append(nlohmann::json line) {
  std::lock_guard lock(mutex_);
  // Numbering under the lock keeps step numbers, file order and memory order the same when several
  // threads append.
  line["step"] = ++step_;
  // Invalid UTF-8 is replaced by U+FFFD; the default handler would throw and lose the line.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (file_ != nullptr) {
    text += '\n';
    // Flushed line by line, so that what was recorded has left the program's buffer if it ends
    // abruptly.
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) failed_ = true;
    text.pop_back();
  }
  // Added first and trimmed afterwards, so a keep_ of 0 leaves nothing in memory while the file
  // still gets each line.
  recent_.push_back(std::move(text));
  while (recent_.size() > keep_) recent_.pop_front();
}

std::vector<std::string> TraceLog::Recent() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines{Header().dump()};
  lines.insert(lines.end(), recent_.begin(), recent_.end());
  return lines;
}

std::string TraceLog::RecentText() const {
  std::string text;
  // Takes no lock of its own: Recent locks and returns copies.
  for (const std::string& line : Recent()) text += line + "\n";
  return text;
}

std::shared_ptr<TraceLog> ProcessTraceLog() {
  // Created on the first call, which the language makes thread-safe, and shared by all callers, so
  // their steps run in one numbering.
  static const std::shared_ptr<TraceLog> log = std::make_shared<TraceLog>();
  return log;
}

}  // namespace rle::trace
