#pragma once
#include <cstdint>
#include <string_view>

#include "protocol/records/KeyFlags.h"
#include "protocol/records/KeyRecords.h"

namespace rle {

// Records as the host sends them to register a key. The comment is UTF-8 and is stored cut
// to at most 120 bytes on a character boundary; the drive's register reply later supplies the stored flags,
// registration time and period.

// Fills in the options of the card under registration; its type and id stay as detected.
void PrepareCardRecord(ICCardRecord& card, std::string_view comment, std::uint64_t effectiveSeconds,
                       const KeyOptions& options);

// Builds a user password record. `password` is in the ANSI code page; an empty one, or one
// longer than the 32-byte field, is refused (false) rather than registered cut short.
bool BuildUserPasswordRecord(UserPasswordRecord& record, std::string_view password, std::string_view comment,
                             std::uint64_t effectiveSeconds, const KeyOptions& options);

// Builds an access point record from the chosen scan entry; only the first 32 bytes of the
// entry's password area are taken.
void BuildAccessPointRecord(AccessPointRecord& record, const ApScanEntry& entry, std::string_view comment,
                            std::uint64_t effectiveSeconds, const KeyOptions& options);

// Writes the typed access point password (ANSI) into the entry's 64-byte work area; refuses
// one that does not fit.
bool SetScanEntryPassword(ApScanEntry& entry, std::string_view password);

}  // namespace rle
