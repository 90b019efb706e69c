// The host's narrow ("ANSI") encoding; declared in Text.h.
#include "support/Text.h"

#ifdef _WIN32
#include <windows.h>

#include <climits>
#else
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#endif

#include "support/Utf.h"

namespace rle {

#ifdef _WIN32

std::string Utf16ToAnsi(std::u16string_view text) {
  // WideCharToMultiByte takes an int length and fails for a length of 0, so both cases end here
  // with an empty result.
  if (text.empty() || text.size() > INT_MAX) return {};
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  // No explicit default character: the code page's own ('?') is used, and CP_UTF8 forbids one.
  const int needed = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  // The first call measured and the second fills; with an explicit length, no terminator is
  // counted or written.
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, length, out.data(), needed, nullptr, nullptr);
  return out;
}

std::u16string AnsiToUtf16(std::string_view ansi) {
  if (ansi.empty() || ansi.size() > INT_MAX) return {};
  const int length = static_cast<int>(ansi.size());
  // Measures first, as in Utf16ToAnsi; with flags of 0, malformed bytes do not fail the call.
  const int needed = MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, reinterpret_cast<wchar_t*>(out.data()), needed);
  return out;
}

#else

namespace {

// How many bytes to skip at an input position that iconv refused.
using SkipFn = std::size_t (*)(const char* at, std::size_t left);

// Skips the whole character, so a refused two-byte "é" gives one '?' rather than two.
std::size_t SkipUtf8Character(const char* at, std::size_t left) {
  return Utf8SequenceLength(std::string_view(at, left), 0);
}

// The length of a refused character in an arbitrary narrow encoding is not known, so each byte
// counts as one.
std::size_t SkipOneByte(const char*, std::size_t) { return 1; }

// Fallback for when iconv has no converter for the pair: ASCII is kept and the rest becomes '?'.
std::string AsciiOnly(std::string_view in, SkipFn skip) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      out += in[i++];
    } else {
      out += '?';
      i += skip(in.data() + i, in.size() - i);
    }
  }
  return out;
}

// Converts with iconv; every input character it refuses becomes one '?'.
std::string Convert(std::string_view in, const std::string& from, const std::string& to, SkipFn skip) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return AsciiOnly(in, skip);
  // A first guess; the E2BIG branch doubles it when it proves too small.
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());  // iconv's interface is not const-correct
  std::size_t srcLeft = in.size();
  std::size_t used = 0;
  auto step = [&](char** from, std::size_t* fromLeft) {
    for (;;) {
      char* dst = out.data() + used;
      std::size_t dstLeft = out.size() - used;
      const std::size_t rc = iconv(cd, from, fromLeft, &dst, &dstLeft);
      // iconv may write part of its output before it stops, so progress is recorded before the
      // error is looked at.
      used = out.size() - dstLeft;
      if (rc != static_cast<std::size_t>(-1)) return;
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        // iconv has moved the input pointer past what it converted, so the retry carries on from
        // there.
        continue;
      }
      if (!from || *fromLeft == 0) return;  // nothing left to skip past
      // EILSEQ (not representable or malformed) or EINVAL (cut off at the end).
      if (out.size() - used < 1) out.resize(out.size() * 2);
      out[used++] = '?';
      // The cap keeps a character cut off at the end from running past the input. `skip` must
      // return at least 1, or the loop would meet the same bytes again.
      const std::size_t n = std::min(skip(*from, *fromLeft), *fromLeft);
      *from += n;
      *fromLeft -= n;
    }
  };
  step(&src, &srcLeft);
  step(nullptr, nullptr);  // flush the shift state of stateful encodings
  iconv_close(cd);
  out.resize(used);
  return out;
}

std::string LocaleEncoding() {
  // A separate locale object leaves the process-wide locale as it is.
  locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  const char* codeset = user ? nl_langinfo_l(CODESET, user) : nl_langinfo(CODESET);
  // Copied before freelocale, since the name may belong to the locale object.
  std::string name = codeset && *codeset ? codeset : "ANSI_X3.4-1968";
  if (user) freelocale(user);
  return name;
}

// Lone surrogates cannot be carried by any narrow encoding.
std::u16string WithoutLoneSurrogates(std::u16string_view text) {
  std::u16string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char16_t u = out[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    // A valid pair such as D83D DE00 is stepped over whole; otherwise its low half would be
    // replaced on the next pass.
    if (high && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out[i] = u'?';
    }
  }
  return out;
}

}  // namespace

const std::string& AnsiEncodingName() {
  // Looked up once; later locale changes have no effect.
  static const std::string name = LocaleEncoding();
  return name;
}

std::string Utf8ToNarrow(std::string_view utf8, const std::string& encoding) {
  return Convert(utf8, "UTF-8", encoding, SkipUtf8Character);
}

std::string NarrowToUtf8(std::string_view narrow, const std::string& encoding) {
  return Convert(narrow, encoding, "UTF-8", SkipOneByte);
}

std::string Utf16ToAnsi(std::u16string_view text) {
  // Surrogates are handled first, while each is still a single unit; the text then goes through
  // UTF-8 because Convert works on bytes.
  return Utf8ToNarrow(Utf16ToUtf8(WithoutLoneSurrogates(text)), AnsiEncodingName());
}

std::u16string AnsiToUtf16(std::string_view ansi) { return Utf8ToUtf16(NarrowToUtf8(ansi, AnsiEncodingName())); }

#endif

}  // namespace rle
