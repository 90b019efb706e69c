/*
 * Turns a decompressed security log image into text lines, walking it record by record and
 * skipping those without an event.
 */
#include "protocol/log/SecurityLog.h"

#include <cstring>

#include "protocol/log/LocalTimeText.h"

namespace rle {

std::string SecurityLogEventText(unsigned code) {
  if (code < kSecurityLogEventNames.size()) return std::string(kSecurityLogEventNames[code]);
  return "LOG_EVENT_UNKNOWN(" + std::to_string(code) + ")";
}

std::vector<std::string> DecodeSecurityLog(const std::uint8_t* image, std::size_t length) {
  std::vector<std::string> lines;
  // Checked up front, so each memcpy in the loop has a full 16 bytes to read.
  if (image == nullptr || !IsValidSecurityLogLength(length)) return lines;
  for (std::size_t offset = 0; offset < length; offset += kSecurityLogRecordSize) {
    SecurityLogRecord record;
    std::memcpy(&record, image + offset, sizeof record);
    std::int64_t time = record.Time;
    if (time <= 0) continue;
    // Bit 0 is shifted out: bytes 0x06 and 0x07 both give event 3, LOG_EVENT_NFC_REGISTER.
    lines.push_back(FormatLocalTime(time) + " : " + SecurityLogEventText(SecurityLogEventCode(record.Code)));
  }
  return lines;
}

}  // namespace rle
