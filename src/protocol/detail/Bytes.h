#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/ByteOrder.h"
#include "support/SecureRandom.h"

// Helpers for the wire layouts: little-endian integers (from the support layer) and wiping secrets.
namespace rle::detail {

using bytes::GetLe16;
using bytes::GetLe32;
using bytes::GetLe64;
using bytes::PutLe16;
using bytes::PutLe32;
using bytes::PutLe64;

// Wipes a buffer when the scope ends, on every path.
class WipeOnExit {
 public:
  WipeOnExit(void* data, std::size_t size) : data_(data), size_(size) {}
  ~WipeOnExit() { SecureWipe(data_, size_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  void* data_;
  std::size_t size_;
};

}  // namespace rle::detail
