#pragma once
#include <string>
#include <string_view>

namespace rle {

// UTF-8 <-> UTF-16. Invalid input never fails: bad sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace rle
