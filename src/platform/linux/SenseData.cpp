/*
 * Reads key, ASC and ASCQ from raw SCSI sense bytes and words them for a log line. The response
 * code selects the layout the bytes are read by. Bytes past the end of the data read as 0, so
 * short data still gives a summary.
 */
#include "platform/linux/SenseData.h"

#include <cstdio>

namespace rle::linuxdev {

SenseSummary ParseSense(std::span<const std::uint8_t> sense) {
  SenseSummary out;
  if (sense.empty()) return out;
  // The top bit is the valid flag and not part of the code: F0h reads as 70h.
  const std::uint8_t code = sense[0] & 0x7F;
  auto at = [&](std::size_t i) -> std::uint8_t { return i < sense.size() ? sense[i] : 0; };
  switch (code) {
    case 0x70:
    case 0x71:
      out.format = SenseSummary::Format::Fixed;
      out.deferred = code == 0x71;
      out.key = at(2) & 0x0F;
      // ASC and ASCQ exist only when the additional length reaches them.
      if (sense.size() > 13 && at(7) >= 6) {
        // Byte 7 counts the bytes that follow it, so a value of 6 reaches byte 13, the ASCQ.
        out.asc = at(12);
        out.ascq = at(13);
      }
      break;
    case 0x72:
    case 0x73:
      out.format = SenseSummary::Format::Descriptor;
      out.deferred = code == 0x73;
      out.key = at(1) & 0x0F;
      out.asc = at(2);
      out.ascq = at(3);
      break;
    default: out.format = SenseSummary::Format::Unknown; break;
  }
  return out;
}

std::string DescribeSense(const SenseSummary& sense) {
  const char* format = "none";
  switch (sense.format) {
    case SenseSummary::Format::None: return "no sense";
    case SenseSummary::Format::Fixed: format = "fixed"; break;
    case SenseSummary::Format::Descriptor: format = "descriptor"; break;
    case SenseSummary::Format::Unknown: return "unknown sense format";
  }
  char text[96];
  std::snprintf(text, sizeof text, "%s%s sense, key %X, ASC %02X, ASCQ %02X", sense.deferred ? "deferred " : "", format,
                sense.key, sense.asc, sense.ascq);
  return text;
}

}  // namespace rle::linuxdev
