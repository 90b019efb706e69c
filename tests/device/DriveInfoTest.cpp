/*
 * Pins down how the drive record behaves in memory: it starts zeroed, its fixed-size texts are cut
 * to fit and end with a zero, and a copy is independent of its source.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "device/DriveInfo.h"

namespace rle {
namespace {

TEST(DriveInfo, FreshRecordIsAllZeroBytes) {
  alignas(DriveInfo) unsigned char storage[sizeof(DriveInfo)];
  // Filling the storage beforehand makes a byte that construction leaves unset, padding included,
  // show up in the comparison.
  std::memset(storage, 0xA5, sizeof storage);
  auto* record = new (storage) DriveInfo();
  unsigned char zeros[sizeof(DriveInfo)] = {};
  EXPECT_EQ(std::memcmp(storage, zeros, sizeof storage), 0);
  EXPECT_TRUE(record->Path.Empty());
  EXPECT_EQ(record->DiskNumber, 0);
  EXPECT_FALSE(record->Removable);
  EXPECT_EQ(record->InterfaceKind, 0u);
  // An object built with placement new has to be destroyed by hand.
  record->~DriveInfo();
}

TEST(DriveInfo, NarrowFieldsAlwaysEndWithZero) {
  DriveInfo r;
  r.Vendor.Assign("ABCDEFGHIJ");
  r.Product.Assign(std::string(20, 'p'));
  r.Revision.Assign("1.2345");
  EXPECT_EQ(r.Vendor.View(), "ABCDEFGH");
  EXPECT_EQ(r.Vendor.chars[8], '\0');
  EXPECT_EQ(r.Product.View(), std::string(16, 'p'));
  EXPECT_EQ(r.Product.chars[16], '\0');
  EXPECT_EQ(r.Revision.View(), "1.23");
  EXPECT_EQ(r.Revision.chars[4], '\0');
  r.Vendor.Assign("QV");
  EXPECT_EQ(r.Vendor.View(), "QV");  // a shorter text leaves nothing of the longer one
}

TEST(DriveInfo, WideFieldsCutAt260WithoutSplittingAPair) {
  DriveInfo r;
  std::u16string text(259, u'x');
  // The text is now 261 units long. Cutting at 260 would keep half of the pair, so both halves go
  // and 259 remain.
  text += u"\U0001F600";  // a surrogate pair at 259-260
  r.Model.Assign(text);
  EXPECT_EQ(r.Model.View(), std::u16string(259, u'x'));
  r.Model.Assign(std::u16string(300, u'y'));
  EXPECT_EQ(r.Model.View().size(), kDriveTextChars);
  EXPECT_EQ(r.Model.chars[kDriveTextChars], u'\0');
}

TEST(DriveInfo, CopiesByValue) {
  DriveInfo a;
  a.SerialNumber.Assign(u"S1");
  a.BridgeKind = kBridgeNvmeForm4;
  DriveInfo b = a;
  a.SerialNumber.Assign(u"S2");
  EXPECT_EQ(b.SerialNumber.View(), u"S1");
  EXPECT_EQ(b.BridgeKind, kBridgeNvmeForm4);
}

}  // namespace
}  // namespace rle
