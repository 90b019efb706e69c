/*
 * Decompresses drive images straight into the key tables or the scan list, with the overloads
 * sharing one template body.
 */
#include "protocol/records/KeyTables.h"

#include "codec/BlockCodec.h"

namespace rle {

namespace {
template <typename Table>
bool DecodeInto(std::span<const std::uint8_t> compressed, Table& table) noexcept {
  // The span's length is the table's own size. Nothing here clears the table, so leaving it zero
  // on failure is up to DecodeExactImage.
  return DecodeExactImage(compressed, TableBytes(table));
}
}  // namespace

bool DecodeTableImage(std::span<const std::uint8_t> compressed, CardTable& table) noexcept {
  return DecodeInto(compressed, table);
}
bool DecodeTableImage(std::span<const std::uint8_t> compressed, UserPasswordTable& table) noexcept {
  return DecodeInto(compressed, table);
}
bool DecodeTableImage(std::span<const std::uint8_t> compressed, AccessPointTable& table) noexcept {
  return DecodeInto(compressed, table);
}
bool DecodeTableImage(std::span<const std::uint8_t> compressed, ApScanList& list) noexcept {
  return DecodeInto(compressed, list);
}

}  // namespace rle
