// Arbitrary text as the virtual drive's state file: a state that loads must save and load again to
// the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "virtualdrive/StateFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  rle::vdrive::DriveState state;
  std::string error;
  if (!rle::vdrive::StateFromJsonText(text, state, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const std::string saved = rle::vdrive::StateToJsonText(state);
  rle::vdrive::DriveState again;
  if (!rle::vdrive::StateFromJsonText(saved, again, error)) std::abort();
  if (rle::vdrive::StateToJsonText(again) != saved) std::abort();
  return 0;
}
