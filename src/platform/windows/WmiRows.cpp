/*
 * Turns loosely typed WMI rows into the integers and strings the callers ask for. Both readers
 * look the property up through Find, whose map ignores ASCII case, and then convert between number
 * and decimal text where the stored form differs from the wanted one. Null and missing properties
 * end in false with the target untouched.
 */
#include "platform/windows/WmiRows.h"

namespace rle::windows {

const char16_t* WmiNamespacePath(WmiNamespace ns) {
  return ns == WmiNamespace::Storage ? u"root\\Microsoft\\Windows\\Storage" : u"root\\CIMV2";
}

namespace {

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

// "DeviceID" and "DeviceId" fold to the same text, so neither is less and the map treats them as
// one key. When one name is a prefix of the other, the shorter sorts first.
bool WmiNameLess::operator()(const std::u16string& a, const std::u16string& b) const {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = FoldAscii(a[i]), y = FoldAscii(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

namespace {

const WmiValue* Find(const WmiRow& row, const std::u16string& name) {
  const auto it = row.find(name);
  return it == row.end() ? nullptr : &it->second;
}

// Optional sign, then 1 to 18 decimal digits, and nothing else: never overflows.
bool ParseDecimal(const std::u16string& text, std::int64_t& value) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == u'-';
  if (negative) i = 1;
  // Refuses "" and a lone "-". Eighteen digits stay below 10^18, well inside 64 bits.
  if (i == text.size() || text.size() - i > 18) return false;
  std::int64_t result = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    result = result * 10 + (text[i] - u'0');
  }
  // Written only after the whole text has passed, so "12a" leaves value as it was.
  value = negative ? -result : result;
  return true;
}

}  // namespace

bool ReadInteger(const WmiRow& row, const std::u16string& name, std::int64_t& value) {
  const WmiValue* found = Find(row, name);
  if (found == nullptr) return false;
  if (const auto* number = std::get_if<std::int64_t>(found)) {
    value = *number;
    return true;
  }
  if (const auto* text = std::get_if<std::u16string>(found)) return ParseDecimal(*text, value);
  return false;
}

bool ReadText(const WmiRow& row, const std::u16string& name, std::u16string& value) {
  const WmiValue* found = Find(row, name);
  if (found == nullptr) return false;
  if (const auto* text = std::get_if<std::u16string>(found)) {
    value = *text;
    return true;
  }
  if (const auto* number = std::get_if<std::int64_t>(found)) {
    const std::string digits = std::to_string(*number);
    value.assign(digits.begin(), digits.end());
    return true;
  }
  return false;
}

}  // namespace rle::windows
