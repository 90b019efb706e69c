#pragma once
#include <cstdint>
#include <vector>

#include "virtualdrive/DriveState.h"

namespace rle::vdrive {

// Record and image sizes as the drive lays out its tables.
inline constexpr std::size_t kCardRecordBytes = 147;
inline constexpr std::size_t kUserPasswordRecordBytes = 171;
inline constexpr std::size_t kAccessPointRecordBytes = 243;
inline constexpr std::size_t kScanEntryBytes = 122;
inline constexpr std::size_t kScanEntries = 10;
inline constexpr std::size_t kLogRecordBytes = 16;

// Uncompressed table images, slot 0 first. The drive never sends a stored password back: user
// passwords go out as zeros, and an access point password only as a placeholder that says one is set.
std::vector<std::uint8_t> CardTableImage(const DriveState& state);
std::vector<std::uint8_t> UserPasswordTableImage(const DriveState& state);
std::vector<std::uint8_t> AccessPointTableImage(const DriveState& state);
// The access points of the last scan, strongest first, with the registered ones marked.
std::vector<std::uint8_t> ScanListImage(const DriveState& state);
// The log records back to back; an empty log still gives one record without an event.
std::vector<std::uint8_t> SecurityLogImage(const DriveState& state);

// The placeholder an access point password is shown as.
inline constexpr const char* kPasswordPlaceholder = "********";

}  // namespace rle::vdrive
