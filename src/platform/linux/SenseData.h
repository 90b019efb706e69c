#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace rle::linuxdev {

// The parts of SCSI sense data that a log line needs, from either format.
struct SenseSummary {
  enum class Format { None, Fixed, Descriptor, Unknown };
  Format format = Format::None;
  bool deferred = false;  // response codes 71h and 73h
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
};

SenseSummary ParseSense(std::span<const std::uint8_t> sense);
std::string DescribeSense(const SenseSummary& sense);

}  // namespace rle::linuxdev
