#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records/LeField.h"

namespace rle {

// One entry of the drive's security log.
struct SecurityLogRecord {
  std::uint8_t Code;  // bits 7..1: event code; bit 0 is not part of it
  LeI64 Time;         // seconds since 1970 UTC; 0 or less: no event in this record
  std::uint8_t Unused[7];
};
static_assert(sizeof(SecurityLogRecord) == 16 && alignof(SecurityLogRecord) == 1);
static_assert(offsetof(SecurityLogRecord, Time) == 1 && offsetof(SecurityLogRecord, Unused) == 9);

inline constexpr std::size_t kSecurityLogRecordSize = sizeof(SecurityLogRecord);
// The log image never exceeds 5120 records.
inline constexpr std::size_t kSecurityLogImageCapacity = 81920;

inline constexpr std::array<std::string_view, 19> kSecurityLogEventNames = {
    "LOG_EVENT_POR",
    "LOG_EVENT_SET_RTC",
    "LOG_EVENT_NFC_DETECT",
    "LOG_EVENT_NFC_REGISTER",
    "LOG_EVENT_NFC_REMOVE",
    "LOG_EVENT_NFC_UNLOCK",
    "LOG_EVENT_ENABLE_LOCK",
    "LOG_EVENT_DISABLE_SECURITY",
    "LOG_EVENT_USER_PW_INPUT",
    "LOG_EVENT_USER_UNLOCK",
    "LOG_EVENT_USER_REGISTER",
    "LOG_EVENT_USER_REMOVE",
    "LOG_EVENT_USB_PW_INPUT",
    "LOG_EVENT_USB_UNLOCK",
    "LOG_EVENT_WIFI_AP_DETECT",
    "LOG_EVENT_WIFI_AP_REGISTER",
    "LOG_EVENT_WIFI_AP_REMOVE",
    "LOG_EVENT_WIFI_AP_UNLOCK",
    "LOG_EVENT_SECURE_ERASE",
};

inline constexpr unsigned SecurityLogEventCode(std::uint8_t codeByte) { return codeByte >> 1; }

// The event's name; a code without one reads "LOG_EVENT_UNKNOWN(<code>)".
std::string SecurityLogEventText(unsigned code);

// A decompressed log image holds whole records and at least one.
constexpr bool IsValidSecurityLogLength(std::size_t length) {
  return length != 0 && length % kSecurityLogRecordSize == 0;
}

// One line "yyyy/mm/dd hh:nn:ss : NAME" per record with an event, in record order, times in
// the computer's local time zone. An image of invalid length gives no lines.
std::vector<std::string> DecodeSecurityLog(const std::uint8_t* image, std::size_t length);

}  // namespace rle
