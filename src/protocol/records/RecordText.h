#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/records/KeyRecords.h"

namespace rle {

// Text of a zero-padded field for display: the bytes up to the first zero, as UTF-8. Byte
// sequences that are not UTF-8 come out as U+FFFD, so callers always get valid UTF-8.
std::string FieldText(std::span<const std::uint8_t> field);

// Stores a UTF-8 comment zero-padded into a record's 120-byte field. A longer text is cut to
// at most 120 bytes, never inside a character (the dialogs keep texts within the limit already).
void StoreComment(std::span<std::uint8_t, kCommentBytes> field, std::string_view utf8);

template <typename R>
std::string CommentText(const R& record) {
  static_assert(kIsKeyRecord<R>);
  return FieldText(record.Comment);
}

inline std::string SsidText(const AccessPointRecord& record) { return FieldText(record.Ssid); }
inline std::string SsidText(const ApScanEntry& entry) { return FieldText(entry.Ssid); }

}  // namespace rle
