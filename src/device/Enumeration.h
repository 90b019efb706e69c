#pragma once
#include <string_view>
#include <vector>

#include "device/DriveClient.h"

namespace rle {

// Lists the disks of the client's environment into `list` (appended, one record per disk, owned by
// the caller) and, with `runChecks`, checks them with the client's CheckDrives and returns its result.
// Returns 1 for a missing client or list, or when the environment has no enumerator. What the
// enumerator throws reaches the caller.
ResultCode EnumerateDrives(TDriveClient* client, DriveList* list, bool runChecks);

// Helpers for platform enumerators.
// Appends a partition's drive letter: only C to Z count, separated by one space.
void AppendDriveLetter(DriveInfo& record, char16_t letter);
// Sets InterfaceType to the last accepted name that PnpDeviceId contains (case-sensitive), if any.
void ApplyAcceptedInterface(DriveInfo& record, const std::vector<std::u16string>& acceptedNames);

}  // namespace rle
