// Arbitrary text as the language catalogue CSV.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/LanguageCatalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  rle::LanguageCatalogue catalogue;
  rle::LoadLanguageCatalogue(catalogue, text);
  rle::LoadLanguageCatalogue(catalogue, text);  // loading twice changes nothing and must not fail
  return 0;
}
