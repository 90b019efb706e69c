#include "platform/linux/CommandPolicy.h"

#include <gtest/gtest.h>

#include <vector>

namespace rle::linuxdev {
namespace {

using stack::DataDirection;
using Bytes = std::vector<std::uint8_t>;

// A bridge's 64-byte NVMe submission entry with this opcode and CDW10.
Bytes Entry(std::uint8_t opcode, std::uint32_t cdw10, std::size_t at = 0) {
  Bytes data(at + 64);
  data[at] = opcode;
  for (int i = 0; i < 4; ++i) data[at + 40 + i] = static_cast<std::uint8_t>(cdw10 >> (8 * i));
  return data;
}

// Commands that would write media, erase, flash firmware or reach other security protocols, each
// close to one the tool does send.
TEST(CommandPolicy, RefusesWhatTheToolNeverSends) {
  struct Case {
    const char* name;
    Bytes cdb;
    DataDirection direction;
    Bytes data;
  };
  const Bytes form2Setup = {0xA1, 0x80, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0};
  const Bytes form3Entry = {0xEA, 0x5A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64};
  const Bytes form4Entry = {0xE5, 0x40, 0x00, 0xF7, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<Case> cases = {
      {"WRITE (10)", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, DataDirection::Out, Bytes(512)},
      {"FORMAT UNIT", {0x04, 0, 0, 0, 0, 0}, DataDirection::None, {}},
      {"WRITE BUFFER (firmware)", {0x3B, 0x05, 0, 0, 0, 0, 0, 0x02, 0, 0}, DataDirection::Out, Bytes(512)},
      {"ATA SECURITY ERASE UNIT", {0x85, 0x0A, 0x26, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xF4, 0}, DataDirection::Out, Bytes(512)},
      {"ATA DOWNLOAD MICROCODE", {0x85, 0x0A, 0x26, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x92, 0}, DataDirection::Out, Bytes(512)},
      {"ATA WRITE DMA (12)", {0xA1, 0x0A, 0x06, 0, 1, 0, 0, 0, 0, 0xCA, 0, 0}, DataDirection::Out, Bytes(512)},
      {"SECURITY PROTOCOL OUT, TCG", {0xB5, 0x01, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}, DataDirection::Out, Bytes(512)},
      {"SECURITY PROTOCOL IN, TCG", {0xA2, 0x01, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}, DataDirection::In, {}},
      {"vendor frame read the wrong way", {0xE3, 0, 0, 0, 0x38, 0, 1, 0, 0, 0xE1, 0, 0, 0, 2, 0, 0}, DataDirection::In, {}},
      {"other vendor read", {0xE2, 0, 0, 0, 0x10, 0, 1, 0, 0, 0, 0, 0, 4, 0, 0, 0}, DataDirection::In, {}},
      {"direct command without its signature", {0xEE, 0xA4, 0, 0, 0, 1, 2, 0, 16, 0, 0, 0}, DataDirection::In, {}},
      {"form 2 staging FORMAT NVM", form2Setup, DataDirection::Out, Entry(0x80, 0, 8)},
      {"form 2 staging without its entry", form2Setup, DataDirection::Out, Bytes(16)},
      {"form 3 staging FIRMWARE COMMIT", form3Entry, DataDirection::Out, Entry(0x10, 0)},
      {"form 3 staging SECURITY SEND, TCG", form3Entry, DataDirection::Out, Entry(0x81, 0x01000000)},
      {"form 4 staging SANITIZE", form4Entry, DataDirection::Out, Entry(0x84, 0)},
      {"form 3 shortcut for another opcode", {0xE6, 0x80, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, {}},
      {"CDB too short", {0x00, 0, 0}, DataDirection::None, {}},
  };
  for (const Case& c : cases) EXPECT_FALSE(RefuseScsi(c.cdb, c.direction, c.data).empty()) << c.name;

  EXPECT_FALSE(RefuseNvmeAdmin(0x80, 0).empty()) << "FORMAT NVM";
  EXPECT_FALSE(RefuseNvmeAdmin(0x11, 0).empty()) << "FIRMWARE IMAGE DOWNLOAD";
  EXPECT_FALSE(RefuseNvmeAdmin(0x81, 0x02000000).empty()) << "SECURITY SEND, TCG";
}

TEST(CommandPolicy, AllowsTheToolsOwnCommands) {
  EXPECT_EQ(RefuseScsi(Bytes{0xA1, 0x80, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, DataDirection::Out, Entry(0x06, 1, 8)), "");
  EXPECT_EQ(RefuseScsi(Bytes{0xB5, 0xEF, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0}, DataDirection::Out, Bytes(512)), "");
  EXPECT_EQ(RefuseNvmeAdmin(0x82, 0), "");
  EXPECT_EQ(RefuseNvmeAdmin(0x81, 0xEF000100), "");
  // The rest of the tool's set is checked against what the tool really sends (helper_tests).
}

}  // namespace
}  // namespace rle::linuxdev
