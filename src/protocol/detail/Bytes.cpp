/*
 * Zeroes a buffer through a volatile pointer so the writes are not optimised away; null is
 * ignored.
 */
#include "protocol/detail/Bytes.h"

namespace rle::detail {

void WipeSecret(void* data, std::size_t size) {
  if (data == nullptr) return;
  volatile auto* p = static_cast<volatile std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace rle::detail
