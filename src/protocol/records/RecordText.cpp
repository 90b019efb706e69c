#include "protocol/records/RecordText.h"

#include "support/Text.h"
#include "support/Utf.h"

namespace rle {

std::string FieldText(std::span<const std::uint8_t> field) {
  // Round trip through UTF-16 replaces anything malformed.
  return Utf16ToUtf8(Utf8ToUtf16(ReadFixedField(field)));
}

void StoreComment(std::span<std::uint8_t, kCommentBytes> field, std::string_view utf8) {
  WriteFixedField(field, CutUtf8(utf8, kCommentBytes));
}

}  // namespace rle
