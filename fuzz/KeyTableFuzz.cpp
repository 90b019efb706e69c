// Arbitrary bytes as the compressed key table images and the access point scan list a drive sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocol/records/KeyTables.h"

namespace {

template <typename Table>
void Decode(const std::vector<std::uint8_t>& bytes) {
  Table table{};
  const bool accepted = rle::DecodeTableImage(bytes, table);
  rle::KeyTally tally;
  for (const auto& record : table) tally.Add(record.Flags);
  // A refused image leaves the table empty.
  if (!accepted && tally.count != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> exact(data, data + size);  // exact-size copy: overreads are caught
  Decode<rle::CardTable>(exact);
  Decode<rle::UserPasswordTable>(exact);
  Decode<rle::AccessPointTable>(exact);
  rle::ApScanList list{};
  (void)rle::DecodeTableImage(exact, list);
  return 0;
}
