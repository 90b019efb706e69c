#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "device/FrameTable.h"

// Every CDB this tool puts on the wire, built in one place: the routes and command families use these,
// and the Linux drive helper's allow-list rebuilds a request from its few variable fields with the same
// functions and takes it only when every byte agrees.
namespace rle::cdb {

struct Cdb {
  std::array<std::uint8_t, 16> bytes{};
  std::uint8_t length = 16;
  std::span<const std::uint8_t> View() const { return {bytes.data(), length}; }
  const std::uint8_t* Data() const { return bytes.data(); }
  bool operator==(const Cdb&) const = default;
};

inline constexpr std::uint8_t kAtaIdentify = 0xEC;
inline constexpr std::uint8_t kAtaTrustedReceive = 0x5C;
inline constexpr std::uint8_t kAtaTrustedSend = 0x5E;
inline constexpr std::uint8_t kAtaSetPassword = 0xF1;
inline constexpr std::uint8_t kAtaDisablePassword = 0xF6;
inline constexpr std::uint32_t kAtaSector = 512;

Cdb TestUnitReady();
Cdb Inquiry();  // 224 bytes in
Cdb SecurityProtocol(bool out, std::uint8_t protocol, std::uint16_t specific, std::uint32_t length);

// ATA PASS-THROUGH (16) of the SCSI route: IDENTIFY DEVICE (512 bytes in) and the password commands
// (512 bytes out), both asking for the ATA registers back.
Cdb SatIdentify();
Cdb SatSecurity(std::uint8_t command);
// ATA PASS-THROUGH (12) of the SCSI route: TRUSTED SEND/RECEIVE of whole 512-byte blocks.
Cdb TrustedPassThrough12(bool send, std::uint8_t protocol, std::uint16_t specific, std::uint32_t length);

// The IDE route's task files: features, count, LBA low/mid/high, device, command in bytes 0..6.
std::uint64_t AtaTaskFile(std::uint8_t command, std::uint8_t features = 0, std::uint8_t count = 0,
                          std::uint8_t lbaLow = 0, std::uint8_t lbaMid = 0, std::uint8_t lbaHigh = 0);
// Trusted send/receive carry the length in blocks (count low in Sector Count, high in LBA Low) and the
// protocol-specific value in LBA Mid/High.
std::uint64_t TrustedTaskFile(std::uint8_t command, std::uint8_t protocol, std::uint16_t specific,
                              std::uint32_t length);

// The vendor frame exchange: the frame written, the reply's status and a chunk of it read, the probe.
Cdb VendorWrite(std::uint32_t length);
Cdb VendorReplyStatus();
Cdb VendorReplyRead(std::uint32_t count);
Cdb VendorProbe(std::uint32_t length);

// The direct vendor command: parameter, sub-command, big-endian length; `deleteSlot` (0..19, or 20
// for every slot) only for the card delete sub-command.
inline constexpr std::uint8_t kDirectDeleteCards = frame::kDirectDeleteCards.sub;
inline constexpr std::uint8_t kDirectAllSlots = 20;
Cdb Direct(std::uint8_t parameter, std::uint8_t subCommand, std::uint16_t length, std::uint8_t deleteSlot = 0);

// The USB bridges' forms of an NVMe command. `admin` picks the admin queue; a transfer's `phase`
// says whether data moves and which way.
enum class Phase : std::uint8_t { None, In, Out };
Cdb Form2Stage(bool admin);  // 512 bytes out: "NVME", 4 zero bytes, the 64-byte entry
Cdb Form2Data(bool admin, Phase phase, std::uint32_t length);
Cdb Form2Done(bool admin);                // 512 bytes in: the completion at 8
Cdb Form3Stage(bool admin, Phase phase);  // 64 bytes out: the entry
Cdb Form3Data(bool admin, Phase phase, std::uint32_t length);
Cdb Form3Done(bool admin, Phase phase);  // 16 bytes in: the completion
Cdb Form3Identify();                     // 4096 bytes in
Cdb Form4Stage(bool admin);              // 64 bytes out: the entry
Cdb Form4Data(Phase phase, std::uint32_t length);
Cdb Form4Done();  // 16 bytes in: the completion

inline constexpr std::uint32_t kForm2Block = 512;
inline constexpr std::uint32_t kForm2EntryOffset = 8;
inline constexpr std::uint32_t kNvmeEntry = 64;
inline constexpr std::uint32_t kNvmeCompletion = 16;

}  // namespace rle::cdb
