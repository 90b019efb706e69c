#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rle {

// --- Cutting to a byte budget ---

// The longest prefix of `utf8` of at most maxBytes bytes that does not end inside a character.
// Malformed bytes count as one-byte characters, so a broken text is still cut, never overrun.
std::string_view CutUtf8(std::string_view utf8, std::size_t maxBytes);

// The dialogs' rule for edit texts: drop characters from the end (a surrogate pair as one
// character) until the UTF-8 form fits in maxBytes.
std::u16string CutUtf16ToUtf8Bytes(std::u16string_view text, std::size_t maxBytes);

// --- Fixed, zero-padded byte fields of the drive's records ---

// Copies at most field.size() bytes of `bytes` into the field, byte-exact (this may split a
// character), and zeroes the rest. Returns the number of bytes copied.
std::size_t WriteFixedField(std::span<std::uint8_t> field, std::string_view bytes);
std::size_t WriteFixedField(std::span<char> field, std::string_view bytes);

// The field's bytes up to its first zero byte, or all of them when there is none.
std::string ReadFixedField(std::span<const std::uint8_t> field);
std::string ReadFixedField(std::span<const char> field);

// --- The host's narrow ("ANSI") encoding ---
// Windows: the system ANSI code page. Elsewhere: the narrow encoding of the user's locale
// (LC_ALL / LC_CTYPE / LANG), normally UTF-8, in which case text passes through unchanged apart
// from malformed sequences. A character that the encoding cannot carry becomes '?'.

std::string Utf16ToAnsi(std::u16string_view text);
std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);

#ifndef _WIN32
// The encoding name the ANSI conversions use here (for example "UTF-8" or "ANSI_X3.4-1968").
const std::string& AnsiEncodingName();
// The same conversions with a named encoding (an iconv name such as "CP932" or "ISO-8859-1").
std::string Utf8ToNarrow(std::string_view utf8, const std::string& encoding);
std::string NarrowToUtf8(std::string_view narrow, const std::string& encoding);
#endif

}  // namespace rle
