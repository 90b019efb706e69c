#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace rle {

// UTF-8 <-> UTF-16. Invalid input never fails: bad sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Bytes of the UTF-8 sequence starting at utf8[i] (i < size): its length when a lead byte is
// followed by enough continuation bytes, else 1, so a malformed byte counts as one character.
std::size_t Utf8SequenceLength(std::string_view utf8, std::size_t i);

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool IsValidUtf8(std::string_view utf8);

// Length of the well-formed UTF-8 character at utf8[i], 0 when the bytes there are not one.
std::size_t ValidUtf8CharLength(std::string_view utf8, std::size_t i);

// Outside text (drive texts, names given on a command line) made safe for a terminal: control
// characters, DEL, C1 controls and bytes that are not UTF-8 are shown as \xNN (a backslash as
// \\), so no escape sequence reaches the terminal. Line breaks and tabs stay when `lines` is set.
std::string EscapeForTerminal(std::string_view text, bool lines = false);

}  // namespace rle
