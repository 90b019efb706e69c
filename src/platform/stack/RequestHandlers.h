#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "device/IoRequests.h"
#include "platform/stack/CommandTarget.h"

// The per-request halves of the storage stack model. Each works on the call's system buffer (the
// input copied in, as large as the larger of input and output) and sets `returned`, the number of
// bytes the call hands back.
namespace rle::stack::detail {

struct Request {
  std::span<std::uint8_t> bytes;
  std::uint32_t inLength = 0;
  std::uint32_t outLength = 0;
  std::uint32_t returned = 0;

  // True when [offset, offset + length) lies inside the first `limit` bytes.
  static bool Inside(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
    return offset <= limit && length <= limit - offset;
  }
};

ResultCode ScsiPassThrough(CommandTarget& target, Request& request);
ResultCode ScsiGetAddress(CommandTarget& target, Request& request);
ResultCode GetDeviceNumber(CommandTarget& target, Request& request);
ResultCode AtaPassThrough(CommandTarget& target, Request& request);
// The SAT ATA PASS-THROUGH (16) CDB that carries an ATA pass-through request's task file.
std::array<std::uint8_t, 16> SatCdb(const io::AtaPassThroughEx& header, DataDirection direction);
ResultCode NvmeMiniport(CommandTarget& target, Request& request);
ResultCode NvmeProtocolCommand(CommandTarget& target, Request& request);
ResultCode NvmeQueryProperty(CommandTarget& target, Request& request);

}  // namespace rle::stack::detail
