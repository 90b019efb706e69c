// Arbitrary bytes as SCSI sense data in either format.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/linux/SenseData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> exact(data, data + size);  // exact-size copy: overreads are caught
  const auto summary = rle::linuxdev::ParseSense(exact);
  (void)rle::linuxdev::DescribeSense(summary);
  return 0;
}
