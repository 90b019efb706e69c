// Arbitrary bytes as setting.ini: the profile reader and the integer rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/IniSection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const rle::IniSection section = rle::IniSection::Parse(bytes, "Setting");
  for (const char* key : {"Language", "ReadOnly", "Admin", "AutoErase", "ICCard", "UserPW", "AccessPoint",
                          "SSDComment", "DebugButton"}) {
    const auto value = section.Value(key);
    if (value.has_value() != section.Has(key)) std::abort();
    if (value) (void)rle::ParseProfileInteger(*value);
  }
  return 0;
}
