/*
 * Answers the vendor commands of the emulated drive. Execute looks up the code, insists on the
 * exact payload length and hands over to one handler, which reads or changes the state owned by
 * the core. Fixed-layout replies start as zeroed buffers, so bytes not filled in go out as zero.
 * Handlers that change stored state tell the core through Changed or Log. The master password must
 * be set before security can be enabled, and disabling may erase it again.
 */
#include "virtualdrive/VendorFirmware.h"

#include <map>

#include "virtualdrive/DriveBytes.h"

namespace rle::vdrive {

using namespace bytes;

namespace {

// Payload length each command must carry; anything else is refused.
const std::map<std::uint8_t, std::size_t>& PayloadLengths() {
  // Each length is the end of the last field a handler reads, or more. A user password takes 10
  // bytes of slot, flags and period, 33 of password and 121 of comment, 164 in all. A handler that
  // reads further needs its length raised here too.
  static const std::map<std::uint8_t, std::size_t> lengths = {
      {vc::kReadComment, 0},
      {vc::kWriteComment, 361},
      {vc::kStartCardDetection, 4},
      {vc::kPollCardDetection, 1},
      {vc::kRegisterCard, 131},
      {vc::kDeleteCard, 2},
      {vc::kDeleteAllCards, 0},
      {vc::kRegisterUserPassword, 164},
      {vc::kDeleteUserPassword, 2},
      {vc::kDeleteAllUserPasswords, 0},
      {vc::kRegisterAccessPoint, 203},
      {vc::kDeleteAccessPoint, 2},
      {vc::kDeleteAllAccessPoints, 0},
      {vc::kSetMasterPassword, 33},
      {vc::kEnableSecurity, 155},
      {vc::kDisableSecurity, 34},
      {vc::kReadIdentity, 0},
      {vc::kReadStatus, 0},
      {vc::kReadClock, 0},
      {vc::kDeleteSecurityLog, 0},
      {vc::kReadData, 34},
      {vc::kSetScanMode, 68},
      {vc::kSetLoginTestMode, 67},
      {vc::kTryApLogin, 66},
      {vc::kConfirmApLogin, 0},
  };
  return lengths;
}

// Success without data, since an answer is valid by default.
VendorAnswer Empty() { return {}; }

}  // namespace

// The reason travels as the single data byte: BadLength gives an invalid answer holding 02h.
VendorAnswer Refuse(Refusal why) { return {false, {static_cast<std::uint8_t>(why)}}; }

// Handlers read fixed offsets without checking the size, so the length test here is what keeps
// them inside the payload. An unknown code is reported as such whatever its length.
VendorAnswer VendorFirmware::Execute(std::uint8_t code, std::span<const std::uint8_t> p) {
  const auto expected = PayloadLengths().find(code);
  if (expected == PayloadLengths().end()) return Refuse(Refusal::UnknownCommand);
  if (expected->second != p.size()) return Refuse(Refusal::BadLength);
  switch (code) {
    case vc::kReadComment: return ReadComment();
    case vc::kWriteComment: return WriteComment(p);
    case vc::kStartCardDetection: return StartCardDetection(p);
    case vc::kPollCardDetection: return PollCardDetection(p);
    case vc::kRegisterCard: return RegisterCard(p);
    case vc::kRegisterUserPassword: return RegisterUserPassword(p);
    case vc::kRegisterAccessPoint: return RegisterAccessPoint(p);
    case vc::kDeleteCard:
    case vc::kDeleteUserPassword:
    case vc::kDeleteAccessPoint: return DeleteKey(code, p);
    case vc::kDeleteAllCards:
    case vc::kDeleteAllUserPasswords:
    case vc::kDeleteAllAccessPoints: return DeleteAllKeys(code);
    case vc::kSetMasterPassword: return SetMasterPassword(p);
    case vc::kEnableSecurity: return EnableSecurity(p);
    case vc::kDisableSecurity: return DisableSecurity(p);
    case vc::kReadIdentity: return Identity();
    case vc::kReadStatus: return Status();
    case vc::kReadClock: return ReadClock();
    case vc::kDeleteSecurityLog: return DeleteLog();
    case vc::kReadData: return ReadData(p);
    case vc::kSetScanMode: return SetScanMode(p);
    case vc::kSetLoginTestMode: return SetLoginTestMode(p);
    case vc::kTryApLogin: return TryApLogin(p);
    case vc::kConfirmApLogin: return ConfirmApLogin();
    // Reached only if a code is added to the length table without a case here.
    default: return Refuse(Refusal::UnknownCommand);
  }
}

std::vector<std::uint8_t> VendorFirmware::ProbeData() const {
  std::vector<std::uint8_t> data(96);
  PutLe32(data.data(), core_.State().identity.firmwareVersion);
  PutText(data.data() + 4, 16, core_.State().presentation.product);
  return data;
}

// Byte order is mixed: the firmware version is little-endian, the three counts at the end
// big-endian, so 1000 goes out as 00h 00h 03h E8h. The last count fills bytes 64..67, the end of
// the reply.
VendorAnswer VendorFirmware::Identity() const {
  const DriveState& s = core_.State();
  std::vector<std::uint8_t> r(kIdentityBytes);
  PutLe32(&r[0], s.identity.firmwareVersion);
  PutText(&r[4], 10, s.identity.maker);
  PutText(&r[14], 7, s.identity.model);
  r[21] = s.identity.interfaceKind;
  r[23] = s.identity.byte23;
  PutText(&r[24], 16, s.presentation.serial);
  PutText(&r[40], 16, s.presentation.product);
  PutBe32(&r[56], 1000);  // capacity in GB
  PutBe32(&r[60], kKeySlots);
  PutBe32(&r[64], static_cast<std::uint32_t>(kLogCapacity));
  return {true, r};
}

VendorAnswer VendorFirmware::Status() const {
  const DriveState& s = core_.State();
  // Generic because the three tables hold different key types. Only occupied slots count.
  auto count = [](const auto& table) {
    std::uint8_t n = 0;
    for (const auto& key : table) n = static_cast<std::uint8_t>(n + (key.Registered() ? 1 : 0));
    return n;
  };
  const std::uint8_t cards = count(s.cards), users = count(s.userPasswords), aps = count(s.accessPoints);
  std::vector<std::uint8_t> r(kStatusBytes);
  r[0] = 1;
  r[1] = 1;
  r[2] = s.security.enabled;
  r[3] = s.security.locked;
  r[4] = core_.Reader().Started();
  r[5] = scanOn_;
  // The key counts appear several times, as bytes and again as 32-bit values below. Two cards, one
  // password and one access point give 4 here, then 2, 1 and 1 in bytes 10, 16 and 17.
  r[6] = static_cast<std::uint8_t>(cards + users + aps);
  r[7] = s.security.masterSet;
  r[8] = s.security.leMode;
  r[9] = loginTestOn_;
  r[10] = cards;
  r[16] = users;
  r[17] = aps;
  r[18] = s.security.unlockLevel;
  PutLe32(&r[21], static_cast<std::uint32_t>(s.log.size()));
  PutLe32(&r[25], cards);
  PutLe32(&r[29], users);
  PutLe32(&r[33], aps);
  return {true, r};
}

// The casts keep the bit pattern, so a value of -1 would go out as eight FFh bytes.
VendorAnswer VendorFirmware::ReadClock() const {
  std::vector<std::uint8_t> r(kClockBytes);
  PutLe64(&r[0], static_cast<std::uint64_t>(core_.NowSeconds()));
  r[12] = 1;  // clock valid
  PutLe64(&r[13], static_cast<std::uint64_t>(core_.State().clockOffsetSeconds));
  return {true, r};
}

VendorAnswer VendorFirmware::ReadComment() const {
  std::vector<std::uint8_t> r(kCommentReplyBytes);
  PutText(r.data(), kSsdCommentBytes, core_.State().comment);
  return {true, r};
}

// Not tied to the lock: the comment can be replaced in any security state.
VendorAnswer VendorFirmware::WriteComment(Payload p) {
  core_.State().comment = GetText(p.data(), kSsdCommentBytes);
  core_.Changed();
  return Empty();
}

VendorAnswer VendorFirmware::SetMasterPassword(Payload p) {
  SecurityState& sec = core_.State().security;
  const std::string password = GetText(p.data(), kPasswordBytes);
  if (password.empty()) return Refuse(Refusal::BadArgument);
  // An existing master password can be replaced only while leMode is on; the first one can be set
  // in either mode.
  if (sec.masterSet && !sec.leMode) return Refuse(Refusal::LockRule);
  sec.masterPassword = password;
  sec.masterSet = true;
  // Marks the password as the lock's own, which lets DisableSecurity erase it later.
  sec.masterSetByOtherTool = false;
  core_.Changed();
  return Empty();
}

// Byte 0 of the payload is not read; the password starts at byte 1 and the note at 34. leMode
// waives the password match, but a master password must be set even then.
VendorAnswer VendorFirmware::EnableSecurity(Payload p) {
  SecurityState& sec = core_.State().security;
  const std::string password = GetText(p.data() + 1, kPasswordBytes);
  if (!sec.masterSet) return Refuse(Refusal::LockRule);
  if (password != sec.masterPassword && !sec.leMode) return Refuse(Refusal::WrongPassword);
  sec.enabled = true;
  sec.locked = false;
  sec.unlockLevel = 7;  // whoever turns the lock on holds the drive open as an administrator
  sec.note = GetText(p.data() + 34, kCommentBytes);
  core_.Log(LogCode::EnableLock);
  return Empty();
}

VendorAnswer VendorFirmware::DisableSecurity(Payload p) {
  SecurityState& sec = core_.State().security;
  // Already off counts as success before any password is looked at, so a repeated command does not
  // fail.
  if (!sec.enabled) return Empty();
  const std::string password = GetText(p.data(), kPasswordBytes);
  // The emptiness test keeps a blank field from matching a blank stored password.
  const bool masterMatches = sec.masterSet && !password.empty() && password == sec.masterPassword;
  // An unlocked drive at level 6 or 7 needs no matching password; a locked one accepts nothing but
  // the master password.
  const bool adminUnlocked = !sec.locked && sec.unlockLevel >= 6;
  if (!masterMatches && !adminUnlocked) return Refuse(Refusal::WrongPassword);
  sec.enabled = false;
  sec.locked = false;
  sec.unlockLevel = 7;
  sec.note.clear();
  // The lock's own master password ends with it; one that another tool set stays.
  if (!sec.masterSetByOtherTool) {
    // After this EnableSecurity refuses until SetMasterPassword has been called again.
    sec.masterSet = false;
    sec.masterPassword.clear();
  }
  core_.Log(LogCode::DisableSecurity);
  return Empty();
}

// Refused only when the core is guarded and the drive is locked as well. It reports through
// Changed, adding no event of its own to the log just emptied.
VendorAnswer VendorFirmware::DeleteLog() {
  const SecurityState& sec = core_.State().security;
  if (core_.Guarded() && sec.locked) return Refuse(Refusal::LockRule);
  core_.State().log.clear();
  core_.Changed();
  return Empty();
}

}  // namespace rle::vdrive
