/*
 * Checks the parsing of raw SCSI sense bytes into format, key, ASC and ASCQ, and the search for a
 * descriptor inside them. A table covers both formats with current and deferred errors, along with
 * empty, cut-off and unknown input. The remaining tests cover the limit on stored bytes and the
 * bounds that a descriptor must respect.
 */
#include <gtest/gtest.h>

#include <vector>

#include "device/SenseData.h"

namespace rle {
namespace {

using Format = SenseData::Format;

TEST(SenseData, BothFormatsGiveKeyAscAndAscq) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    Format format;
    bool deferred;
    std::uint8_t key, asc, ascq;
  };
  // Fixed format has the key in byte 2 and ASC and ASCQ in bytes 12 and 13; descriptor format has
  // them in bytes 1, 2 and 3. Codes 0x71 and 0x73 mark deferred errors. Input too short to hold a
  // field yields 0 for it, as with the three bytes 70 00 0B, which give only key 0x0B.
  const Case cases[] = {
      {"nothing", {}, Format::None, false, 0, 0, 0},
      {"fixed", {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x01}, Format::Fixed, false, 5, 0x20, 0x01},
      {"fixed, valid bit", {0xF0, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0}, Format::Fixed, false, 6, 0x29, 0},
      {"fixed, deferred", {0x71, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0}, Format::Fixed, true, 3, 0x11, 0},
      // The additional length does not reach ASC: only the key counts.
      {"fixed, short", {0x70, 0, 0x02, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0x3A, 0x01}, Format::Fixed, false, 2, 0, 0},
      {"fixed, cut off", {0x70, 0, 0x0B}, Format::Fixed, false, 0x0B, 0, 0},
      {"descriptor", {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0}, Format::Descriptor, false, 5, 0x24, 0},
      {"descriptor, deferred", {0x73, 0x01, 0x00, 0x1D}, Format::Descriptor, true, 1, 0, 0x1D},
      {"other code", {0x7F, 0x05, 0x20}, Format::Unknown, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const SenseData s = ParseSense(c.bytes);
    EXPECT_EQ(s.format, c.format) << c.name;
    EXPECT_EQ(s.deferred, c.deferred) << c.name;
    EXPECT_EQ(s.key, c.key) << c.name;
    EXPECT_EQ(s.asc, c.asc) << c.name;
    EXPECT_EQ(s.ascq, c.ascq) << c.name;
    EXPECT_EQ(s.length, c.bytes.size()) << c.name;
    EXPECT_EQ(s.Present(), c.format == Format::Fixed || c.format == Format::Descriptor) << c.name;
  }
  EXPECT_EQ(DescribeSense(ParseSense(cases[1].bytes)), "fixed sense, key 5, ASC 20, ASCQ 01");
  EXPECT_STREQ(SenseKeyName(5), "ILLEGAL REQUEST");
}

TEST(SenseData, MoreThanRoomForIsCutAtTheCapacity) {
  // The input must be longer than kCapacity, or nothing would be cut.
  std::vector<std::uint8_t> bytes(40, 0xAA);
  bytes[0] = 0x70;
  const SenseData s = ParseSense(bytes);
  EXPECT_EQ(s.length, SenseData::kCapacity);
  EXPECT_EQ(s.bytes[SenseData::kCapacity - 1], 0xAA);
}

// Descriptor-format sense with a sense key specific descriptor (02h) before the ATA return descriptor (09h).
std::vector<std::uint8_t> WithAtaReturn(std::uint8_t additionalLength) {
  // The second byte of each descriptor counts the bytes after it, so the two take 2 + 6 = 8 and 2
  // + 12 = 14 bytes. An additional length of 8 + 14 = 22 therefore covers both exactly.
  std::vector<std::uint8_t> s = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, additionalLength};
  const std::vector<std::uint8_t> specific = {0x02, 0x06, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> ata = {0x09, 0x0C, 0x00, 0x04, 0x00, 0x07, 0, 0x08, 0, 0x09, 0, 0x0A, 0xE0, 0x51};
  s.insert(s.end(), specific.begin(), specific.end());
  s.insert(s.end(), ata.begin(), ata.end());
  return s;
}

TEST(SenseData, DescriptorsAreFoundOnlyWholeAndInsideTheAdditionalLength) {
  const SenseData whole = ParseSense(WithAtaReturn(22));
  // Finding type 0x09 means stepping over the 8-byte descriptor in front of it by its own length.
  const auto d = whole.Descriptor(0x09, 14);
  ASSERT_EQ(d.size(), 14u);
  EXPECT_EQ(d[3], 0x04);
  EXPECT_EQ(d[13], 0x51);
  EXPECT_TRUE(whole.Descriptor(0x05, 2).empty()) << "no such descriptor";

  // With 21 the last byte of the descriptor lies outside the declared length, so it is not
  // returned, even though all its bytes are present.
  EXPECT_TRUE(ParseSense(WithAtaReturn(21)).Descriptor(0x09, 14).empty()) << "additional length stops short";
  std::vector<std::uint8_t> cut = WithAtaReturn(22);
  // The opposite case: the declared length is right, but the final byte is gone.
  cut.resize(cut.size() - 1);
  EXPECT_TRUE(ParseSense(cut).Descriptor(0x09, 14).empty()) << "bytes stop short";
  std::vector<std::uint8_t> fixed = WithAtaReturn(22);
  fixed[0] = 0x70;
  EXPECT_TRUE(ParseSense(fixed).Descriptor(0x09, 14).empty()) << "fixed sense has no descriptors";
}

}  // namespace
}  // namespace rle
