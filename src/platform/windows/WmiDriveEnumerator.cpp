/*
 * Builds the list of disks from several WMI queries, merging their rows into one record per disk
 * number. ListDisks creates records from MSFT_PhysicalDisk, then lets the later classes fill in
 * fields or add disks through FindOrAdd. The PnP matching runs last because it works only on disks
 * whose PnP id is still empty after Win32_DiskDrive has been read. The row readers leave a field
 * alone when a property is null, so a later query does not erase what an earlier one found.
 */
#include "platform/windows/WmiDriveEnumerator.h"

#include <cstdint>
#include <limits>
#include <map>

#include "device/DriveClient.h"
#include "device/Enumeration.h"
#include "platform/windows/DeviceNumber.h"
#include "support/Utf.h"

namespace rle::windows {

namespace {

// Range check before narrowing: a negative value or one above 2147483647 is refused, and number is
// then left unchanged.
bool ReadDiskNumber(const WmiRow& row, const std::u16string& name, std::int32_t& number) {
  std::int64_t value = 0;
  if (!ReadInteger(row, name, value) || value < 0 || value > std::numeric_limits<std::int32_t>::max()) return false;
  number = static_cast<std::int32_t>(value);
  return true;
}

// Win32_DiskDrive's DeviceID is "\\.\PHYSICALDRIVE" and the number.
bool ReadPhysicalDriveNumber(const WmiRow& row, std::int32_t& number) {
  std::u16string id;
  constexpr std::size_t kPrefix = 17;
  // The number starts after 17 characters, so an id ending in "PHYSICALDRIVE2" has 18 and leaves
  // "2". An id with nothing after the prefix is refused. The rest is wrapped in a one-property row
  // so that ReadDiskNumber applies the same digit and range checks.
  if (!ReadText(row, u"DeviceID", id) || id.size() <= kPrefix) return false;
  return ReadDiskNumber(WmiRow{{u"n", id.substr(kPrefix)}}, u"n", number);
}

void ReadField(const WmiRow& row, const std::u16string& name, DriveText& field) {
  std::u16string text;
  if (ReadText(row, name, text)) field.Assign(text);
}

// The returned reference points into the vector and is valid only until the next record is added,
// so use it before calling this again.
DriveInfo& FindOrAdd(std::vector<DriveInfo>& disks, std::int32_t number) {
  for (auto& disk : disks)
    if (disk.DiskNumber == number) return disk;
  disks.emplace_back().DiskNumber = number;
  return disks.back();
}

std::u16string Decimal(std::int32_t number) {
  const std::string digits = std::to_string(number);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

// An empty list gives an empty condition, which MatchPnpDrivers rules out before it puts the
// result in parentheses.
std::u16string PnpDriverCondition(const std::vector<std::u16string>& acceptedNames) {
  std::u16string condition;
  for (const auto& name : acceptedNames) {
    if (!condition.empty()) condition += u" OR ";
    condition += u"DeviceID LIKE '" + name + u"%'";
  }
  return condition;
}

WmiDriveEnumerator::WmiDriveEnumerator(std::shared_ptr<WmiQuery> query, std::shared_ptr<DevicePlatform> platform,
                                       std::vector<std::u16string> acceptedNames)
    : query_(std::move(query)), platform_(std::move(platform)), acceptedNames_(std::move(acceptedNames)) {}

std::vector<DriveInfo> WmiDriveEnumerator::ListDisks() {
  std::vector<DriveInfo> disks;
  for (const WmiRow& row : query_->Run(WmiNamespace::Storage, u"SELECT * FROM MSFT_PhysicalDisk")) {
    std::int32_t number = 0;
    if (!ReadDiskNumber(row, u"DeviceID", number)) continue;
    DriveInfo record;
    record.DiskNumber = number;
    std::int64_t bus = 0;
    // A bus type that does not fit 16 bits keeps the record's default instead of being cut to its
    // low bits.
    if (ReadInteger(row, u"BusType", bus) && bus >= 0 && bus <= 0xFFFF)
      record.BusType = static_cast<std::uint16_t>(bus);
    ReadField(row, u"Model", record.Model);
    ReadField(row, u"SerialNumber", record.SerialNumber);
    disks.push_back(record);
  }
  for (const WmiRow& row : query_->Run(WmiNamespace::Storage, u"SELECT * FROM MSFT_Disk")) {
    std::int32_t number = 0;
    if (!ReadDiskNumber(row, u"Number", number)) continue;
    ReadField(row, u"Path", FindOrAdd(disks, number).Path);
  }
  for (auto& disk : disks) ReadPartitions(disk);
  for (const WmiRow& row : query_->Run(WmiNamespace::Cimv2, u"SELECT * FROM Win32_DiskDrive")) {
    std::int32_t number = 0;
    if (!ReadPhysicalDriveNumber(row, number)) continue;
    DriveInfo& disk = FindOrAdd(disks, number);
    ReadField(row, u"PNPDeviceID", disk.PnpDeviceId);
    ReadField(row, u"InterfaceType", disk.InterfaceType);
  }
  MatchPnpDrivers(disks);
  return disks;
}

void WmiDriveEnumerator::ReadPartitions(DriveInfo& record) {
  record.DriveLetters.Assign(u"");
  const auto wql = u"SELECT * FROM MSFT_Partition WHERE DiskNumber=" + Decimal(record.DiskNumber);
  for (const WmiRow& row : query_->Run(WmiNamespace::Storage, wql)) {
    std::int64_t letter = 0;
    // The letter arrives as a character code, so 67 is C. A partition without a letter reports 0,
    // which is skipped.
    if (ReadInteger(row, u"DriveLetter", letter) && letter > 0 && letter <= 0xFFFF)
      AppendDriveLetter(record, static_cast<char16_t>(letter));
  }
}

void WmiDriveEnumerator::MatchPnpDrivers(std::vector<DriveInfo>& disks) {
  bool anyMissing = false;
  for (const auto& disk : disks) anyMissing = anyMissing || disk.PnpDeviceId.Empty();
  // The driver query is skipped when no disk needs it, and also without accepted names, as the
  // WHERE clause would then be empty.
  if (!anyMissing || acceptedNames_.empty()) return;

  std::map<std::uint32_t, std::u16string> idsByNumber;
  const auto wql = u"SELECT * FROM Win32_PNPSignedDriver WHERE (" + PnpDriverCondition(acceptedNames_) + u")";
  for (const WmiRow& row : query_->Run(WmiNamespace::Cimv2, wql)) {
    std::u16string pdo, id;
    if (!ReadText(row, u"PDO", pdo) || pdo.empty()) continue;
    std::uint32_t number = 0;
    // The PDO is a kernel object name; the GLOBALROOT prefix turns it into a path that can be
    // opened from user mode. Items that do not answer with a device number cannot be matched and
    // are passed over.
    if (!QueryDeviceNumber(*platform_, Utf16ToUtf8(u"\\\\?\\GLOBALROOT" + pdo), number)) continue;
    // If two items report the same device number, the later row wins.
    if (ReadText(row, u"DeviceID", id)) idsByNumber[number] = id;
  }
  for (auto& disk : disks) {
    if (!disk.PnpDeviceId.Empty()) continue;
    std::uint32_t number = 0;
    if (QueryDeviceNumber(*platform_, DrivePathFor(disk), number)) {
      const auto found = idsByNumber.find(number);
      if (found != idsByNumber.end()) disk.PnpDeviceId.Assign(found->second);
    }
    // Runs for each disk that came in without an id, whether or not a match was found above.
    ApplyAcceptedInterface(disk, acceptedNames_);
  }
}

}  // namespace rle::windows
