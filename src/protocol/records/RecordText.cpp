#include "protocol/records/RecordText.h"

#include <algorithm>
#include <cstring>

#include "support/Utf.h"

namespace rle {

std::string FieldText(std::span<const std::uint8_t> field) {
  auto zero = std::find(field.begin(), field.end(), std::uint8_t{0});
  std::string_view raw(reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(zero - field.begin()));
  // Round trip through UTF-16 replaces anything malformed.
  return Utf16ToUtf8(Utf8ToUtf16(raw));
}

std::size_t StoreField(std::span<std::uint8_t> field, std::string_view bytes) noexcept {
  std::size_t n = std::min(bytes.size(), field.size());
  if (!field.empty()) std::memset(field.data(), 0, field.size());
  if (n != 0) std::memcpy(field.data(), bytes.data(), n);
  return n;
}

}  // namespace rle
