/*
 * Turns raw SCSI sense bytes into key, ASC and ASCQ and puts them into words for the log.
 * ParseSense also keeps a copy of the bytes, which SenseData::Descriptor walks later to find a
 * single descriptor.
 */
#include "device/SenseData.h"

#include <algorithm>
#include <cstdio>

namespace rle {

SenseData ParseSense(std::span<const std::uint8_t> sense) {
  SenseData out;
  out.length = static_cast<std::uint8_t>(std::min(sense.size(), SenseData::kCapacity));
  std::copy_n(sense.begin(), out.length, out.bytes.begin());
  if (sense.empty()) return out;
  // Bit 7 is not part of the response code, so 0xF0 reads as 0x70. An all-zero area has code 0 and
  // ends as Unknown; None is left for empty input.
  const std::uint8_t code = sense[0] & 0x7F;
  auto at = [&](std::size_t i) -> std::uint8_t { return i < sense.size() ? sense[i] : 0; };
  switch (code) {
    case 0x70:
    case 0x71:
      out.format = SenseData::Format::Fixed;
      out.deferred = code == 0x71;
      out.key = at(2) & 0x0F;
      // ASC and ASCQ exist only when the additional length reaches them.
      if (sense.size() > 13 && at(7) >= 6) {
        // Byte 7 counts the bytes after itself, and it takes 6 of them to reach byte 13, where
        // ASCQ lies.
        out.asc = at(12);
        out.ascq = at(13);
      }
      break;
    case 0x72:
    case 0x73:
      out.format = SenseData::Format::Descriptor;
      out.deferred = code == 0x73;
      out.key = at(1) & 0x0F;
      out.asc = at(2);
      out.ascq = at(3);
      break;
    default: out.format = SenseData::Format::Unknown; break;
  }
  return out;
}

std::span<const std::uint8_t> SenseData::Descriptor(std::uint8_t type, std::size_t minimum) const {
  if (format != Format::Descriptor || length < 8) return {};
  // Byte 7 counts what follows the 8-byte header: 14 gives an end of 22, cut down to the bytes
  // that were kept.
  const std::size_t end = std::min<std::size_t>(length, 8u + bytes[7]);
  for (std::size_t at = 8; at + 2 <= end;) {
    // The count leaves out the type and length bytes, so size is at least 2 and the walk moves on
    // even over zeros.
    const std::size_t size = 2u + bytes[at + 1];
    // A match is returned as a view into this object's own bytes, valid only while the object
    // lives.
    if (bytes[at] == type && size >= minimum && at + minimum <= end)
      return std::span<const std::uint8_t>(bytes).subspan(at, minimum);
    at += size;
  }
  return {};
}

std::string DescribeSense(const SenseData& sense) {
  const char* format = "none";
  switch (sense.format) {
    case SenseData::Format::None: return "no sense";
    case SenseData::Format::Fixed: format = "fixed"; break;
    case SenseData::Format::Descriptor: format = "descriptor"; break;
    case SenseData::Format::Unknown: return "unknown sense format";
  }
  char text[96];
  std::snprintf(text, sizeof text, "%s%s sense, key %X, ASC %02X, ASCQ %02X", sense.deferred ? "deferred " : "", format,
                sense.key, sense.asc, sense.ascq);
  return text;
}

const char* SenseKeyName(std::uint8_t key) {
  static constexpr const char* kNames[16] = {"NO SENSE",       "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
                                             "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
                                             "BLANK CHECK",    "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
                                             "EQUAL",          "VOLUME OVERFLOW", "MISCOMPARE",     "COMPLETED"};
  // The mask keeps the index inside the 16 names: 0x15 gives ILLEGAL REQUEST.
  return kNames[key & 0x0F];
}

}  // namespace rle
