// A trace for a bug report: every serial number cut to its last four characters, by the fields that
// hold one (drive records, device ids, the identify data of the drive and its controller) and, as a
// backstop, wherever a recorded serial's bytes occur in other data.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "device/CdbForms.h"
#include "device/FrameTable.h"
#include "device/IoRequests.h"
#include "support/InputBounds.h"
#include "support/Utf.h"
#include "trace/Exchange.h"
#include "trace/TraceLog.h"

namespace rle::trace {

namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kKept = 4;
constexpr std::uint8_t kIdentityCode = frame::kReadIdentity.code;
constexpr std::uint8_t kAtaIdentify = cdb::kAtaIdentify;
constexpr std::uint8_t kChunkValid = frame::kChunkValid;
constexpr std::uint8_t kChunkLast = frame::kChunkLast;
constexpr std::uint8_t kChunkMore = frame::kChunkMore;

// Where a serial number lies in a reply.
struct Field {
  std::size_t at;
  std::size_t width;
  bool swapped;  // ATA strings hold each pair of characters swapped
};
constexpr Field kIdentitySerial{24, 16, false};  // the vendor identity reply
constexpr Field kAtaSerial{20, 20, true};        // IDENTIFY DEVICE words 10..19
constexpr Field kNvmeSerial{4, 20, false};       // NVMe identify controller, SN

// Hex data with its masked bytes, changed in place and written back.
struct HexData {
  Bytes bytes;
  std::vector<bool> masked;
  bool Load(const json& holder, const char* key) {
    return holder.is_object() && holder.contains(key) && holder[key].is_string() &&
           ParseHex(holder[key].get<std::string>(), bytes, &masked);
  }
  void Mask(std::size_t i) {
    if (i < masked.size()) masked[i] = true;
  }
  void Store(json& holder, const char* key) const { holder[key] = MaskedHex(bytes, masked); }
};

bool IsPadding(std::uint8_t b) { return b == ' ' || b == 0; }

// Masks the field at `base` + its offset. All of it but the last four characters of its text, when
// the text is shorter than the field (then it is the whole serial); a full field may hold a serial
// cut short, whose last characters the drive record shows anyway, so nothing of it is kept.
void MaskField(HexData& data, std::size_t base, const Field& field) {
  const std::size_t start = base + field.at;
  if (start >= data.bytes.size()) return;
  const std::size_t width = std::min(field.width, data.bytes.size() - start);
  // Position i of the text in reading order lies at byte `at(i)` of the data.
  const auto at = [&](std::size_t i) { return start + (field.swapped ? (i ^ 1u) : i); };
  std::size_t first = 0;
  std::size_t end = width;
  if (width == field.width) {
    while (first < end && IsPadding(data.bytes[at(first)]) && !data.masked[at(first)]) ++first;
    while (end > first && IsPadding(data.bytes[at(end - 1)]) && !data.masked[at(end - 1)]) --end;
  }
  const bool whole = width == field.width && end - first < field.width;
  const std::size_t keepFrom = whole && end - first > kKept ? end - kKept : whole ? first : width;
  for (std::size_t i = 0; i < width; ++i)
    if (i < keepFrom || i >= end) data.Mask(at(i));
}

void MaskReplyField(json& line, const char* key, std::size_t base, const Field& field) {
  if (!line.contains("reply")) return;
  json& reply = line["reply"];
  HexData data;
  if (!data.Load(reply, key)) return;
  MaskField(data, base, field);
  data.Store(reply, key);
}

// A vendor reply under way on one drive path: which command's, and how far it has come.
struct VendorReply {
  bool identity = false;
  std::size_t offset = 0;
};

Bytes HexField(const json& holder, const char* key) {
  HexData data;
  data.Load(holder, key);
  return data.bytes;
}

// The serial fields of one device-control line, by the request it answers.
void MaskSerialFields(json& line, std::map<std::string, VendorReply>& vendor) {
  if (!line.contains("request") || !line["request"].is_object()) return;
  const json& request = line["request"];
  const std::string form = request.value("form", "");
  const std::string path = line.value("path", "");
  if (form == kFormScsi) {
    const Bytes cdb = HexField(request, "cdb");
    if (cdb.empty()) return;
    VendorReply& reply = vendor[path];
    if (cdb[0] == 0xE3) {  // a vendor frame: a new command, or the next chunk of the one under way
      const Bytes sent = HexField(request, "data");
      if (sent.empty() || sent[0] != frame::kContinue.code) reply = {!sent.empty() && sent[0] == kIdentityCode, 0};
    } else if (cdb[0] == 0xE2 && cdb.size() > 4 && cdb[4] == 0xB8) {  // a chunk of the reply
      json& answer = line["reply"];
      HexData chunk;
      if (!chunk.Load(answer, "data") || chunk.bytes.empty()) return;
      if (reply.identity) {
        // Byte 0 of a chunk is its flag; the reply's own bytes follow.
        if (reply.offset <= kIdentitySerial.at) {
          MaskField(chunk, 1, {kIdentitySerial.at - reply.offset, kIdentitySerial.width, false});
        } else {  // the field began in an earlier chunk: what is left of it cannot be judged
          for (std::size_t i = reply.offset; i < kIdentitySerial.at + kIdentitySerial.width; ++i)
            chunk.Mask(1 + i - reply.offset);
        }
        chunk.Store(answer, "data");
      }
      reply.offset += chunk.bytes.size() - 1;
      if ((chunk.bytes[0] & kChunkValid) == 0 || (chunk.bytes[0] & (kChunkLast | kChunkMore)) == kChunkLast) reply = {};
    } else if ((cdb[0] == 0x85 && cdb.size() > 14 && cdb[14] == kAtaIdentify) ||
               (cdb[0] == 0xA1 && cdb.size() > 9 && cdb[9] == kAtaIdentify)) {
      MaskReplyField(line, "data", 0, kAtaSerial);
    } else if (cdb[0] == 0xE6 && cdb.size() > 3 && cdb[1] == 0x06 && cdb[3] == 0x01) {  // a bridge's identify
      MaskReplyField(line, "data", 0, kNvmeSerial);
    }
  } else if (form == kFormAta) {
    const Bytes taskFile = HexField(request, "taskfile");
    if (taskFile.size() > 6 && taskFile[6] == kAtaIdentify) MaskReplyField(line, "data", 0, kAtaSerial);
  } else if (form == kFormNvmeMiniport || form == kFormNvmeProtocol) {
    // Identify (opcode 6) with CNS 1 (command dword 10) reads the controller's data.
    const Bytes command = HexField(request, "command");
    if (request.value("opcode", -1) == 6 && command.size() > 40 && command[40] == 1)
      MaskReplyField(line, "data", 0, kNvmeSerial);
  } else if (form == kFormProperty) {
    const Bytes query = HexField(request, "query");
    if (query.size() < sizeof(io::StoragePropertyQuery)) return;
    const auto asked = io::Load<io::StoragePropertyQuery>(query.data());
    if (asked.Specific.DataType != io::kNvmeDataTypeIdentify || asked.Specific.ProtocolDataRequestValue != 1) return;
    const Bytes out = HexField(line["reply"], "out");
    if (out.size() < sizeof(io::StorageProtocolDataDescriptor)) return;
    const auto answer = io::Load<io::StorageProtocolDataDescriptor>(out.data());
    MaskReplyField(line, "out", io::kPropertySpecificOffset + std::size_t{answer.Specific.ProtocolDataOffset},
                   kNvmeSerial);
  }
}

// Every occurrence of `serial` in the data, and of its ATA form (characters swapped in pairs), masked
// but for its last four characters.
void MaskSerialBytes(HexData& data, const std::string& serial) {
  std::string swapped = serial.size() % 2 == 0 ? serial : serial + " ";
  for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  const std::size_t hidden = serial.size() - kKept;
  for (const bool pairs : {false, true}) {
    const std::string& text = pairs ? swapped : serial;
    const Bytes form(text.begin(), text.end());
    for (auto it = std::search(data.bytes.begin(), data.bytes.end(), form.begin(), form.end()); it != data.bytes.end();
         it = std::search(it + 1, data.bytes.end(), form.begin(), form.end())) {
      const auto from = static_cast<std::size_t>(it - data.bytes.begin());
      for (std::size_t i = 0; i < form.size(); ++i)
        if ((pairs ? i ^ 1u : i) < hidden) data.Mask(from + i);
    }
  }
}

void MaskSerialsInData(json& node, const std::vector<std::string>& serials) {
  if (node.is_object()) {
    for (auto& [key, value] : node.items()) {
      HexData data;
      if (value.is_string() && data.Load(node, key.c_str())) {
        for (const std::string& serial : serials) MaskSerialBytes(data, serial);
        data.Store(node, key.c_str());
      } else {
        MaskSerialsInData(value, serials);
      }
    }
  } else if (node.is_array()) {
    for (auto& item : node) MaskSerialsInData(item, serials);
  }
}

bool SameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Device ids hold the serial in a case of their own ("USBSTOR\DISK&VEN_...\A1B2C3D4&0"); what is
// kept is the id's own last four characters of it.
void CutSerialsInTexts(json& node, const std::vector<std::string>& serials) {
  if (node.is_string()) {
    std::string text = node.get<std::string>();
    for (const std::string& serial : serials) {
      for (auto at = std::search(text.begin(), text.end(), serial.begin(), serial.end(), SameLetter);
           at != text.end();) {
        const auto from = static_cast<std::size_t>(at - text.begin());
        const std::string cut = Utf16ToUtf8(ShortenSerial(Utf8ToUtf16(text.substr(from, serial.size()))));
        text.replace(from, serial.size(), cut);
        at = std::search(text.begin() + static_cast<std::ptrdiff_t>(from + cut.size()), text.end(), serial.begin(),
                         serial.end(), SameLetter);
      }
    }
    node = text;
  } else if (node.is_object()) {
    for (auto& [key, value] : node.items()) {
      if (key == "request" || key == "reply") continue;  // hex, masked above
      if (key == "serial" && value.is_string())
        value = Utf16ToUtf8(ShortenSerial(Utf8ToUtf16(value.get<std::string>())));
      else
        CutSerialsInTexts(value, serials);
    }
  } else if (node.is_array()) {
    for (auto& item : node) CutSerialsInTexts(item, serials);
  }
}

// The trace's lines that are JSON objects within the bounds of a trace line.
std::vector<json> TraceLines(std::string_view text) {
  std::vector<json> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() > kMaxTraceLineBytes || NestsDeeperThan(line)) continue;
    json parsed = json::parse(line, nullptr, false);
    if (parsed.is_object()) lines.push_back(std::move(parsed));
  }
  return lines;
}

}  // namespace

std::string ShortenSerialsInTrace(std::string_view traceText) {
  std::vector<json> lines = TraceLines(traceText);
  std::vector<std::string> serials;
  for (const json& line : lines) {
    if (!line.contains("drives") || !line["drives"].is_array()) continue;
    for (const json& record : line["drives"]) {
      if (!record.is_object() || !record.contains("serial") || !record["serial"].is_string()) continue;
      std::string serial = record["serial"].get<std::string>();
      while (!serial.empty() && (serial.back() == ' ' || serial.back() == '\0')) serial.pop_back();
      while (!serial.empty() && serial.front() == ' ') serial.erase(serial.begin());
      // One cut already ("…A1B2", a report's trace read again) has nothing more to hide.
      if (serial.size() > kKept && !serial.starts_with("\u2026")) serials.push_back(serial);
    }
  }
  // Longer serials first, so that one serial inside another is not cut twice.
  std::sort(serials.begin(), serials.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  serials.erase(std::unique(serials.begin(), serials.end()), serials.end());

  std::map<std::string, VendorReply> vendor;
  std::string text;
  for (json& line : lines) {
    // A line whose fields are of the wrong kinds cannot be masked field by field: it is left out
    // rather than passed on whole.
    try {
      if (line.value("type", "") == "control") {
        MaskSerialFields(line, vendor);
        if (line.contains("reply")) MaskSerialsInData(line["reply"], serials);
        if (line.contains("request")) MaskSerialsInData(line["request"], serials);
      }
      CutSerialsInTexts(line, serials);
      text += line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    } catch (const json::exception&) {
      continue;
    }
  }
  return text;
}

}  // namespace rle::trace
