/*
 * Copies the environment's disk list into caller-owned records, with helpers that fill in a
 * record's drive letters and interface name.
 */
#include "device/Enumeration.h"

namespace rle {

ResultCode EnumerateDrives(TDriveClient* client, DriveList* list, bool runChecks) {
  if (client == nullptr || list == nullptr) return kResultFailed;
  const auto enumerator = client->Environment().enumerator;
  if (!enumerator) return kResultFailed;
  for (const DriveInfo& disk : enumerator->ListDisks()) list->push_back(std::make_unique<DriveInfo>(disk));
  // Records the list already held are checked along with the new ones.
  return runChecks ? client->CheckDrives(*list) : kResultSuccess;
}

void AppendDriveLetter(DriveInfo& record, char16_t letter) {
  if (letter <= u'B') return;
  std::u16string letters(record.DriveLetters.View());
  if (!letters.empty()) letters += u' ';
  letters += letter;
  record.DriveLetters.Assign(letters);
}

void ApplyAcceptedInterface(DriveInfo& record, const std::vector<std::u16string>& acceptedNames) {
  const std::u16string_view id = record.PnpDeviceId.View();
  // There is no break, so later names win: with the default order, an id containing USBSTOR
  // matches USB first and ends as USBSTOR.
  for (const auto& name : acceptedNames)
    if (id.find(name) != std::u16string_view::npos) record.InterfaceType.Assign(name);
}

}  // namespace rle
