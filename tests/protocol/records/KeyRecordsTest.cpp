/*
 * Checks the fixed-layout records for cards, user passwords, access points and scan results, and
 * the tables that hold them. Table images come from vector files, either raw or compressed, and
 * must have exactly the size of their table; otherwise the table ends up all zero. The flags byte
 * of a record decides whether its slot counts as registered, and the tallies and expiry times
 * depend on it. The later tests build records from user input and check the flags, the cutting of
 * text and what stays untouched.
 */
#include "protocol/records/KeyRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "codec/LzssTestSupport.h"
#include "protocol/records/KeyRegistration.h"
#include "protocol/records/KeyTables.h"
#include "protocol/records/RecordText.h"

namespace rle {
namespace {

using test::Bytes;

// Copies the record as it lies in memory, so offsets, byte order and padding are all checked. The
// type must be trivially copyable.
template <typename R>
Bytes RecordBytes(const R& record) {
  Bytes bytes(sizeof(R));
  std::memcpy(bytes.data(), &record, sizeof(R));
  return bytes;
}

// Goes from the highest byte down: EF BE at the offset gives 0xBE first, then 0xBE << 8 | 0xEF =
// 0xBEEF. A width above 8 would push the upper bytes out.
std::uint64_t ReadLe(const Bytes& bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[offset + i];
  return value;
}

Bytes Vector(const char* name) { return test::ReadFileBytes(test::LzssVectorDir() / name); }

TEST(KeyRecordsTest, IntegersLandAtTheirOffsetsLittleEndian) {
  ICCardRecord card{};
  // Each byte has a different value, so swapped or shifted bytes cannot go unnoticed.
  card.RegisteredTime = 0x0102030405060708u;
  card.EffectiveSeconds = 30 * kSecondsPerDay;
  UserPasswordRecord user{};
  user.RegisteredTime = 0x1112131415161718u;
  user.EffectiveSeconds = 7u;
  AccessPointRecord ap{};
  ap.ApSecurity = 0xA1B2C3D4u;
  ap.ApAux = 0xBEEF;
  // Signed and one byte wide: -58 is stored as 256 - 58 = 198, which is 0xC6 in the table below.
  ap.Rssi = -58;
  ap.RegisteredTime = 1756684800u;
  ap.EffectiveSeconds = 0xFFFFFFFFFFFFFFFFu;
  ApScanEntry scan{};
  scan.ApSecurity = 2;
  scan.ApAux = 0x0102;
  scan.Rssi = -1;

  struct Field {
    Bytes bytes;
    std::size_t offset, width;
    std::uint64_t value;
  };
  // Many offsets are no multiple of the width, such as 99 for a 4-byte value, so the layout has no
  // room for alignment padding.
  Field fields[] = {
      {RecordBytes(card), 10, 8, 0x0102030405060708u},
      {RecordBytes(card), 18, 8, 2592000},
      {RecordBytes(user), 34, 8, 0x1112131415161718u},
      {RecordBytes(user), 42, 8, 7},
      {RecordBytes(ap), 99, 4, 0xA1B2C3D4u},
      {RecordBytes(ap), 103, 2, 0xBEEF},
      {RecordBytes(ap), 105, 1, 0xC6},
      {RecordBytes(ap), 106, 8, 1756684800u},
      {RecordBytes(ap), 114, 8, 0xFFFFFFFFFFFFFFFFu},
      {RecordBytes(scan), 99, 4, 2},
      {RecordBytes(scan), 103, 2, 0x0102},
      {RecordBytes(scan), 105, 1, 0xFF},
  };
  for (const auto& f : fields) EXPECT_EQ(ReadLe(f.bytes, f.offset, f.width), f.value) << "offset " << f.offset;
  EXPECT_EQ(ap.ApSecurity.Get(), 0xA1B2C3D4u);
  EXPECT_EQ(static_cast<std::uint64_t>(card.RegisteredTime), 0x0102030405060708u);
}

TEST(KeyRecordsTest, CardTableImageParses) {
  CardTable cards{};
  ASSERT_TRUE(LoadTableImage(Vector("cards_2940.raw"), cards));

  const ICCardRecord& first = cards[0];
  EXPECT_EQ(first.Flags, 0x9C);
  EXPECT_EQ(KeyLevel(first.Flags), kAdminKeyLevel);
  EXPECT_EQ(CardTypeName(first.CardType), "Tessra");
  const std::uint8_t id[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(std::memcmp(first.CardId, id, sizeof id), 0);
  EXPECT_EQ(first.RegisteredTime.Get(), 1756688400u);
  EXPECT_EQ(CommentText(first), "管理者カード");

  // A full field has no zero of its own. The CommentEnd byte after it stays 0 and ends the text.
  EXPECT_EQ(CommentText(cards[5]).size(), kCommentBytes) << "a comment filling its whole field";
  EXPECT_EQ(cards[5].CommentEnd, 0);
  // The expiry is the registration time plus the effective seconds, here 30 days.
  EXPECT_EQ(KeyExpiry(cards[1]), std::optional<std::uint64_t>(1756692000u + 2592000u));
  // The flags of this card, 0x9C, lack the period bit 0x20, so it has no expiry.
  EXPECT_FALSE(KeyExpiry(cards[0]).has_value());

  // Slot 9 has bytes but no registered bit: it is an empty slot.
  EXPECT_FALSE(IsRegistered(cards[9].Flags));
  EXPECT_NE(cards[9].RegisteredTime.Get(), 0u);
  // Five registered cards, two of them with the admin level. The first number includes the admins,
  // and slot 9 is not counted.
  EXPECT_EQ(KeyTally::Of(cards), (KeyTally{5, 2}));
}

TEST(KeyRecordsTest, CompressedTablesDecodeIntoTheirTables) {
  UserPasswordTable users{};
  ASSERT_TRUE(DecodeTableImage(Vector("userpw_3420.hs"), users));
  // Compares the whole table with the raw image, so the decoded bytes must match in every slot,
  // used or not.
  EXPECT_TRUE(Bytes(TableBytes(users).begin(), TableBytes(users).end()) == Vector("userpw_3420.raw"));
  EXPECT_EQ(KeyTally::Of(users), (KeyTally{4, 1}));
  EXPECT_TRUE(IsReadOnly(users[4].Flags));
  EXPECT_EQ(users[4].PasswordEnd, 0) << "a 32-byte password fills its field";
  EXPECT_EQ(CommentText(users[1]), "出張用 2025年9月");

  ApScanList scan{};
  ASSERT_TRUE(DecodeTableImage(Vector("apscan_1220.hs"), scan));
  EXPECT_EQ(SsidText(scan[2]), "会議室AP");
  EXPECT_TRUE(IsRegisteredScanEntry(scan[0]));
  EXPECT_FALSE(IsRegisteredScanEntry(scan[1]));
  EXPECT_TRUE(ApNeedsPassword(scan[0].ApSecurity));
  EXPECT_FALSE(ApNeedsPassword(scan[1].ApSecurity));
  EXPECT_EQ(scan[0].Rssi, -58);
  EXPECT_FALSE(IsEmptyScanEntry(scan[4]));
  EXPECT_TRUE(IsEmptyScanEntry(scan[5]));
}

TEST(KeyRecordsTest, ImagesOfAnyOtherSizeAreRejectedAndLeaveTheTableEmpty) {
  Bytes raw = Vector("cards_2940.raw");
  auto isZero = [](const auto& table) {
    auto bytes = TableBytes(table);
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
  };
  CardTable cards{};
  // Nothing at all, one byte short and one byte over the 2940 of a card table.
  for (std::size_t size : {std::size_t{0}, std::size_t{2939}, std::size_t{2941}}) {
    Bytes image = raw;
    // Cuts the image or, for 2941, adds one byte of 0x80.
    image.resize(size, 0x80);
    // Fills the table again before each bad image, so the zeros below prove that the failed load
    // cleared it and did not just leave it alone.
    ASSERT_TRUE(LoadTableImage(raw, cards));
    EXPECT_FALSE(LoadTableImage(image, cards)) << size;
    EXPECT_TRUE(isZero(cards)) << size;
    EXPECT_EQ(KeyTally::Of(cards), KeyTally{});
  }

  // A stream meant for another table decodes to the wrong size.
  UserPasswordTable users{};
  // A good load first, so that there is something for the failed one to clear.
  ASSERT_TRUE(DecodeTableImage(Vector("userpw_3420.hs"), users));
  EXPECT_FALSE(DecodeTableImage(Vector("cards_2940.hs"), users));
  EXPECT_TRUE(isZero(users));
  AccessPointTable aps{};
  EXPECT_FALSE(DecodeTableImage(Vector("apscan_1220.hs"), aps));
  EXPECT_FALSE(DecodeTableImage(Bytes{}, aps));
  EXPECT_TRUE(isZero(aps));
}

TEST(KeyRecordsTest, FlagsForRegistration) {
  struct Case {
    KeyOptions options;
    std::uint64_t seconds;
    std::uint8_t keyFlags, cardFlags;
  };
  // The cases fix the bits: 0x80 registered, 0x40 auto reset, 0x20 period, 0x1C admin level, 0x02
  // read-only. All options together give 0xFE, and level 8 sets no level bits.
  Case cases[] = {
      {{}, 0, 0x80, 0x80},
      {{.autoErase = true}, 0, 0xA0, 0x80},  // cards drop the period bit without a period
      {{.autoErase = true}, 86400, 0xA0, 0xA0},
      {{.autoReset = true}, 0, 0xC0, 0xC0},
      {{.readOnly = true}, 0, 0x82, 0x82},
      {{.level = kAdminKeyLevel}, 0, 0x9C, 0x9C},
      {{.level = 8}, 0, 0x80, 0x80},
      {{true, true, true, kAdminKeyLevel}, 3 * 86400, 0xFE, 0xFE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildKeyFlags(c.options), c.keyFlags) << int(c.keyFlags);
    // The card flags also need the number of seconds, since the period bit depends on it. Password
    // flags are built from the options alone.
    EXPECT_EQ(BuildCardFlags(c.options, c.seconds), c.cardFlags) << int(c.cardFlags);
    EXPECT_EQ(BuildKeyFlags(c.options) & 1, 0);
  }
}

TEST(KeyRecordsTest, TallyFollowsRegistrationAndDeletion) {
  KeyTally tally;
  tally.Add(0x9C);
  tally.Add(0x80);
  tally.Add(0x1C);  // not registered
  EXPECT_EQ(tally, (KeyTally{2, 1}));
  tally.Remove(0x9C);
  EXPECT_EQ(tally, (KeyTally{1, 0}));
  // One key is left and the admin count is already 0, yet two admin keys are removed after this.
  // Both counts have to stop at zero and not wrap around.
  tally.Remove(0x00);
  tally.Remove(0x9C);
  tally.Remove(0x9C);
  EXPECT_EQ(tally, (KeyTally{0, 0})) << "never below zero";
}

TEST(KeyRecordsTest, CommentFieldsAreCutAndDecoded) {
  ICCardRecord card{};
  // The type and the ID are set before the record is prepared, as they belong to the detected card
  // and not to the user's input.
  card.CardType = 3;
  card.CardId[0] = 0x04;
  // 40 + 20 * 3 + 20 = 120 bytes, which fills the comment field exactly.
  std::string exact(40, 'x');
  for (int i = 0; i < 20; ++i) exact += "鍵";  // three bytes each
  exact += std::string(20, 'y');
  ASSERT_EQ(exact.size(), kCommentBytes);
  PrepareCardRecord(card, exact, 0, {.autoErase = true, .level = kAdminKeyLevel});
  // Auto erase was asked for with 0 seconds, so the card gets 0x9C and not 0xBC.
  EXPECT_EQ(card.Flags, 0x9C);
  EXPECT_EQ(card.CardType, 3) << "detected type stays";
  EXPECT_EQ(card.CardId[0], 0x04);
  EXPECT_EQ(CommentText(card), exact);
  EXPECT_EQ(card.CommentEnd, 0);

  // The same record is prepared again, so values from the call before must be replaced as well.
  PrepareCardRecord(card, exact + "overflow", 86400, {});
  EXPECT_EQ(CommentText(card), exact);
  EXPECT_EQ(card.EffectiveSeconds.Get(), 86400u);

  // A character that would straddle the limit is left out whole.
  std::string straddling = std::string(119, 'a') + "鍵";
  // 119 letters leave one byte free, too few for the three-byte character.
  PrepareCardRecord(card, straddling, 0, {});
  EXPECT_EQ(CommentText(card), std::string(119, 'a'));
  // This byte still held a 'y' from the call before, so the unused rest of the field has to be
  // cleared too.
  EXPECT_EQ(card.Comment[119], 0);

  // Display text stops at the first zero and never passes on broken UTF-8.
  const std::uint8_t raw[] = {'o', 'k', 0xE9, 0x8D, 0, 'h', 'i'};
  // E9 8D is a three-byte character that lacks its last byte. The pair becomes one replacement
  // character, and the text after the zero is dropped.
  EXPECT_EQ(FieldText(raw), "ok\xEF\xBF\xBD");
  // Without a zero the size of the array ends the text.
  const std::uint8_t full[] = {'a', 'b', 'c'};
  EXPECT_EQ(FieldText(full), "abc");
}

TEST(KeyRecordsTest, UserPasswordRecordForRegistration) {
  UserPasswordRecord record{};
  std::string password32 = "ReadOnlyViewer#01234567890123456";
  ASSERT_TRUE(BuildUserPasswordRecord(record, password32, "閲覧専用", 0, {.autoErase = true, .readOnly = true}));
  // 0x80 registered, 0x20 period and 0x02 read-only add up to 0xA2.
  EXPECT_EQ(record.Flags, 0xA2) << "passwords keep the period bit with 0 days";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.Password), 32), password32);
  EXPECT_EQ(record.PasswordEnd, 0);
  EXPECT_EQ(record.EffectiveSeconds.Get(), 0u);
  EXPECT_EQ(record.RegisteredTime.Get(), 0u);
  EXPECT_EQ(CommentText(record), "閲覧専用");

  UserPasswordRecord untouched{};
  // A marker that shows whether a refused password, 33 bytes or empty, has changed the flags.
  untouched.Flags = 0x80;
  EXPECT_FALSE(BuildUserPasswordRecord(untouched, password32 + "7", "", 0, {}));
  EXPECT_FALSE(BuildUserPasswordRecord(untouched, "", "", 0, {}));
  EXPECT_EQ(untouched.Flags, 0x80);

  ClearRecord(record);
  EXPECT_EQ(RecordBytes(record), Bytes(sizeof record, 0));
}

TEST(KeyRecordsTest, AccessPointRecordFromScanEntry) {
  ApScanList scan{};
  ASSERT_TRUE(DecodeTableImage(Vector("apscan_1220.hs"), scan));
  // Works on a copy, so the password does not end up in the scan list.
  ApScanEntry entry = scan[4];
  std::string password(40, 'p');
  // 'L' sits at the last position the record keeps and 'X' at the first one it drops, so a cut
  // that is off by one would show.
  password[31] = 'L';
  password[32] = 'X';
  ASSERT_TRUE(SetScanEntryPassword(entry, password));
  // The limit for a scan entry lies above the 32 bytes of the record: 40 are accepted, 65 are not.
  // The refused password must not replace the earlier one, which the record below still receives.
  EXPECT_FALSE(SetScanEntryPassword(entry, std::string(65, 'q')));

  AccessPointRecord record{};
  // Fills the record with a pattern, so a field the builder forgets to set would not pass for
  // zero.
  std::memset(&record, 0xEE, sizeof record);
  BuildAccessPointRecord(record, entry, "printer", 10 * kSecondsPerDay, {.autoErase = true, .autoReset = true});
  EXPECT_EQ(record.Flags, 0xE0);
  EXPECT_EQ(SsidText(record), "DIRECT-xy-Printer");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.ApPassword), 32), password.substr(0, 32));
  EXPECT_EQ(record.ApSecurity.Get(), 2u);
  EXPECT_EQ(record.ApAux.Get(), 6u);
  EXPECT_EQ(record.Rssi, -49);
  EXPECT_EQ(record.EffectiveSeconds.Get(), 864000u);
  EXPECT_EQ(record.RegisteredTime.Get(), 0u);
  EXPECT_EQ(CommentText(record), "printer");
  EXPECT_TRUE(std::all_of(std::begin(record.Reserved), std::end(record.Reserved), [](auto b) { return b == 0; }));
  EXPECT_EQ(record.SsidEnd, 0);
  EXPECT_EQ(record.CommentEnd, 0);
}

TEST(KeyRecordsTest, CardTypeNamesAndRemainingDays) {
  EXPECT_EQ(CardTypeName(1), "Tessra");
  EXPECT_EQ(CardTypeName(2), "Mifare (UID 4B)");
  EXPECT_EQ(CardTypeName(3), "Mifare (UID 7B)");
  EXPECT_EQ(CardTypeName(6), "Tessra Lite-S");
  for (int type : {0, 4, 5, 7, 255}) EXPECT_EQ(CardTypeName(static_cast<std::uint8_t>(type)), "??") << type;

  // Remaining days are rounded down: one second after registration 29 days and 86399 seconds are
  // left, which counts as 29.
  const std::uint64_t expiry = 1756684800u + 30 * kSecondsPerDay;
  EXPECT_EQ(RemainingDays(expiry, 1756684800), 30u);
  EXPECT_EQ(RemainingDays(expiry, 1756684801), 29u);
  EXPECT_EQ(RemainingDays(expiry, static_cast<std::int64_t>(expiry)), 0u);
  // Past the expiry the result stays 0; an unsigned subtraction would otherwise give a huge
  // number.
  EXPECT_EQ(RemainingDays(expiry, static_cast<std::int64_t>(expiry) + 99999), 0u);

  UserPasswordRecord nonsense{};
  // The period bit is set, so an expiry has to be worked out at all.
  nonsense.Flags = 0xA0;
  // Adding 86400 to this time would wrap around to 86394, a moment long past. The sum is held at
  // the largest value instead.
  nonsense.RegisteredTime = ~std::uint64_t{0} - 5;
  nonsense.EffectiveSeconds = 86400;
  EXPECT_EQ(KeyExpiry(nonsense), std::optional<std::uint64_t>(~std::uint64_t{0}));
}

}  // namespace
}  // namespace rle
