#pragma once
#include <cstdint>
#include <vector>

#include "protocol/KTWSession.h"
#include "protocol/detail/Bytes.h"
#include "protocol/detail/ImageCapacity.h"
#include "protocol/records/KeyTables.h"

namespace rle::detail {

using ImageRead = ResultCode (*)(TDriveClientBase*, DriveHandle*, std::uint8_t*, std::size_t, std::uint32_t&);

// Reads a compressed image and decodes it into `table`; 1 unless it decodes to exactly the table.
template <typename Table>
ResultCode ReadTableImage(TKTWSession& session, DriveHandle* slot, ImageRead read, Table& table) {
  std::vector<std::uint8_t> image(CompressedCapacity(sizeof(Table)));
  WipeOnExit wipe(image.data(), image.size());  // the user password table holds secrets
  std::uint32_t length = 0;
  const ResultCode code = read(&session.Client(), slot, image.data(), image.size(), length);
  if (!session.Succeeded(code)) return code;
  return DecodeTableImage(std::span<const std::uint8_t>(image.data(), length), table) ? code : kResultFailed;
}

}  // namespace rle::detail
