// Arbitrary bytes as SCSI sense data in either format. What the parser takes from them must survive
// the drive's own sense builders (the virtual drive answers with them) and the log line the
// summary is written as.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "device/SenseData.h"
#include "virtualdrive/ScsiAnswers.h"

namespace {

using rle::SenseData;

SenseData ParseOutcome(const rle::stack::ScsiOutcome& outcome) {
  if (outcome.senseLength > outcome.sense.size()) __builtin_trap();
  return rle::ParseSense(std::span(outcome.sense.data(), outcome.senseLength));
}

bool Same(const SenseData& a, const SenseData& b) {
  return a.format == b.format && a.deferred == b.deferred && a.key == b.key && a.asc == b.asc && a.ascq == b.ascq;
}

// The log line names format, key, ASC and ASCQ; read back, it must give the summary again.
void CheckDescription(const SenseData& sense) {
  const std::string text = rle::DescribeSense(sense);
  if (sense.format == SenseData::Format::None) {
    if (text != "no sense") __builtin_trap();
    return;
  }
  if (sense.format == SenseData::Format::Unknown) {
    if (text != "unknown sense format") __builtin_trap();
    return;
  }
  const char* rest = text.c_str();
  const bool deferred = std::strncmp(rest, "deferred ", 9) == 0;
  if (deferred) rest += 9;
  char format[16] = {};
  unsigned key = 0, asc = 0, ascq = 0;
  int end = 0;
  if (std::sscanf(rest, "%15s sense, key %X, ASC %X, ASCQ %X%n", format, &key, &asc, &ascq, &end) != 4 ||
      rest[end] != '\0')
    __builtin_trap();
  SenseData back;
  back.format = std::strcmp(format, "fixed") == 0        ? SenseData::Format::Fixed
                : std::strcmp(format, "descriptor") == 0 ? SenseData::Format::Descriptor
                                                         : SenseData::Format::Unknown;
  back.deferred = deferred;
  back.key = static_cast<std::uint8_t>(key);
  back.asc = static_cast<std::uint8_t>(asc);
  back.ascq = static_cast<std::uint8_t>(ascq);
  if (key > 0x0F || asc > 0xFF || ascq > 0xFF || !Same(back, sense)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> exact(data, data + size);  // exact-size copy: overreads are caught
  const auto summary = rle::ParseSense(exact);
  CheckDescription(summary);
  if (summary.key > 0x0F) __builtin_trap();  // a 4-bit field

  // Whatever key, ASC and ASCQ were read, the drive's fixed-format builder carries them unchanged.
  if (summary.format == SenseData::Format::Fixed || summary.format == SenseData::Format::Descriptor) {
    SenseData expected = summary;
    expected.format = SenseData::Format::Fixed;
    expected.deferred = false;
    const auto rebuilt = ParseOutcome(rle::vdrive::CheckCondition(summary.key, summary.asc, summary.ascq));
    if (!Same(rebuilt, expected)) __builtin_trap();
    CheckDescription(rebuilt);
  }

  // The ATA registers answer is descriptor sense "recovered error, ATA pass-through information available".
  if (size >= 2) {
    const auto registers = ParseOutcome(rle::vdrive::AtaRegistersReturned(data[0], data[1], 0));
    SenseData expected;
    expected.format = SenseData::Format::Descriptor;
    expected.key = rle::vdrive::kSenseRecovered;
    expected.asc = 0x00;
    expected.ascq = 0x1D;
    if (!Same(registers, expected)) __builtin_trap();
  }
  return 0;
}
