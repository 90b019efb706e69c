#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The vendor commands as the drive knows them, written once: the frame builders take their codes,
// payload lengths, timeouts and password places from here, the drive helper's allow-list takes only
// frames that match a row, and the trace masks the password bytes of the rows that carry one (and
// every payload byte of a frame no row describes). Adding a command means adding its row.
namespace rle::frame {

// A frame: code, timeout (ms, LE16), payload length (LE16), then the payload.
inline constexpr std::size_t kSize = 512;
inline constexpr std::size_t kHeader = 5;
inline constexpr std::size_t kMaxPayload = kSize - kHeader;  // 507
// Replies come in chunks of a flag byte and up to 118 data bytes.
inline constexpr std::size_t kChunkSize = 119;
inline constexpr std::size_t kChunkData = kChunkSize - 1;
inline constexpr std::uint8_t kChunkValid = 0x01;
inline constexpr std::uint8_t kChunkLast = 0x80;
inline constexpr std::uint8_t kChunkMore = 0x40;
// The identification probe read (CDB 0xE2 ... 0x92).
inline constexpr std::uint32_t kProbeLength = 96;
inline constexpr std::size_t kPasswordBytes = 32;

inline constexpr std::uint16_t kNormalMs = 1000;
inline constexpr std::uint16_t kSlowMs = 5000;
inline constexpr std::uint16_t kImageMs = 10000;  // security log and scan list images
inline constexpr int kNoPassword = -1;

struct FrameRow {
  std::uint8_t code;
  std::uint16_t payload;  // bytes after the header
  std::uint16_t timeoutMs;
  std::uint8_t tries;  // sends before the command gives up
  int password;        // payload offset of the 32 password bytes, or kNoPassword

  // Where the password lies in the whole frame.
  constexpr std::optional<std::size_t> PasswordInFrame() const {
    if (password == kNoPassword) return std::nullopt;
    return kHeader + static_cast<std::size_t>(password);
  }
};

inline constexpr FrameRow kReadComment{0x01, 0, kNormalMs, 3, kNoPassword};
inline constexpr FrameRow kWriteComment{0x02, 361, kNormalMs, 3, kNoPassword};
inline constexpr FrameRow kStartCardDetection{0x05, 4, kNormalMs, 3, kNoPassword};
inline constexpr FrameRow kPollCardDetection{0x06, 1, kNormalMs, 3, kNoPassword};
inline constexpr FrameRow kRegisterCard{0x08, 131, kNormalMs, 3, kNoPassword};
inline constexpr FrameRow kDeleteCard{0x09, 2, kNormalMs, 3, kNoPassword};
inline constexpr FrameRow kDeleteAllCards{0x0A, 0, kNormalMs, 3, kNoPassword};
inline constexpr FrameRow kRegisterUserPassword{0x0D, 164, kNormalMs, 3, 10};
inline constexpr FrameRow kDeleteUserPassword{0x0E, 2, kNormalMs, 3, kNoPassword};
inline constexpr FrameRow kDeleteAllUserPasswords{0x0F, 0, kNormalMs, 3, kNoPassword};
inline constexpr FrameRow kRegisterAccessPoint{0x10, 203, kNormalMs, 3, 49};
inline constexpr FrameRow kDeleteAccessPoint{0x11, 2, kNormalMs, 3, kNoPassword};
inline constexpr FrameRow kDeleteAllAccessPoints{0x12, 0, kNormalMs, 3, kNoPassword};
inline constexpr FrameRow kSetMasterPassword{0x14, 33, kSlowMs, 3, 0};
inline constexpr FrameRow kEnableSecurity{0x18, 155, kSlowMs, 3, 1};
inline constexpr FrameRow kDisableSecurity{0x19, 34, kSlowMs, 3, 0};
inline constexpr FrameRow kReadIdentity{0x1D, 0, kNormalMs, 3, kNoPassword};
inline constexpr FrameRow kReadStatus{0x1E, 0, kNormalMs, 3, kNoPassword};
inline constexpr FrameRow kReadClock{0x20, 0, kNormalMs, 3, kNoPassword};
inline constexpr FrameRow kDeleteSecurityLog{0x27, 0, kNormalMs, 3, kNoPassword};
// Asks for the next part of a long reply; it carries the timeout of the command it continues.
inline constexpr FrameRow kContinue{0x41, 0, kNormalMs, 1, kNoPassword};
// Its timeout depends on the kind read: see ReadDataTimeout.
inline constexpr FrameRow kReadData{0x42, 34, kNormalMs, 3, kNoPassword};
inline constexpr FrameRow kSetScanMode{0x4B, 68, kSlowMs, 3, kNoPassword};
inline constexpr FrameRow kSetLoginTestMode{0x4C, 67, kSlowMs, 3, kNoPassword};
// One try: a failed login is never re-sent.
inline constexpr FrameRow kTryApLogin{0x4D, 66, kSlowMs, 1, 33};
inline constexpr FrameRow kConfirmApLogin{0x4E, 0, kNormalMs, 3, kNoPassword};

inline constexpr FrameRow kAll[] = {
    kReadComment,
    kWriteComment,
    kStartCardDetection,
    kPollCardDetection,
    kRegisterCard,
    kDeleteCard,
    kDeleteAllCards,
    kRegisterUserPassword,
    kDeleteUserPassword,
    kDeleteAllUserPasswords,
    kRegisterAccessPoint,
    kDeleteAccessPoint,
    kDeleteAllAccessPoints,
    kSetMasterPassword,
    kEnableSecurity,
    kDisableSecurity,
    kReadIdentity,
    kReadStatus,
    kReadClock,
    kDeleteSecurityLog,
    kContinue,
    kReadData,
    kSetScanMode,
    kSetLoginTestMode,
    kTryApLogin,
    kConfirmApLogin,
};

constexpr const FrameRow* Find(std::uint8_t code) {
  for (const FrameRow& spec : kAll)
    if (spec.code == code) return &spec;
  return nullptr;
}

// One row a code, and every password inside its payload.
constexpr bool RowsAgree() {
  for (const FrameRow& spec : kAll) {
    if (Find(spec.code) != &spec || spec.payload > kMaxPayload || spec.tries == 0) return false;
    if (spec.password != kNoPassword &&
        (spec.password < 0 || static_cast<std::size_t>(spec.password) + kPasswordBytes > spec.payload))
      return false;
  }
  return true;
}
static_assert(RowsAgree());

// Kinds of data the read-data command reads (first payload byte).
inline constexpr std::uint8_t kDataCardTable = 0;
inline constexpr std::uint8_t kDataSecurityLog = 1;
inline constexpr std::uint8_t kDataUserPasswordTable = 2;
inline constexpr std::uint8_t kDataAccessPointTable = 3;
inline constexpr std::uint8_t kDataApScanList = 4;
inline constexpr std::uint8_t kLastDataKind = kDataApScanList;

// The log and the scan list take the drive longer than the key tables.
constexpr std::uint16_t ReadDataTimeout(std::uint8_t kind) {
  return kind == kDataSecurityLog || kind == kDataApScanList ? kImageMs : kReadData.timeoutMs;
}

// The direct vendor command (CDB 0xEE 0xA3): one sub-command, a fixed transfer each, and the range of
// the parameter in CDB byte 5.
struct DirectRow {
  std::uint8_t sub;
  bool dataOut;
  std::uint16_t length;
  std::uint8_t parameterMin;
  std::uint8_t parameterMax;
};

inline constexpr DirectRow kDirectReadIdentity{0x04, false, 32, 0, 0};
inline constexpr DirectRow kDirectReadComment{0x01, false, 384, 0, 0};
inline constexpr DirectRow kDirectWriteComment{0x81, true, 384, 0, 0};
inline constexpr DirectRow kDirectReadCardSlot{0x02, false, 128, 0, 19};
inline constexpr DirectRow kDirectSetCardMode{0x10, false, 32, 0, 1};           // leave / enter
inline constexpr DirectRow kDirectStartCardDetection{0x11, false, 32, 1, 255};  // seconds
inline constexpr DirectRow kDirectPollCardDetection{0x12, false, 32, 0, 1};     // cancel
inline constexpr DirectRow kDirectRegisterCard{0x82, true, 128, 0, 19};
inline constexpr DirectRow kDirectDeleteCards{0x13, false, 32, 0, 0};  // the slot goes in the mask

inline constexpr DirectRow kAllDirect[] = {
    kDirectReadIdentity,       kDirectReadComment,       kDirectWriteComment, kDirectReadCardSlot, kDirectSetCardMode,
    kDirectStartCardDetection, kDirectPollCardDetection, kDirectRegisterCard, kDirectDeleteCards,
};

constexpr const DirectRow* FindDirect(std::uint8_t sub) {
  for (const DirectRow& spec : kAllDirect)
    if (spec.sub == sub) return &spec;
  return nullptr;
}

constexpr bool DirectRowsAgree() {
  for (const DirectRow& spec : kAllDirect)
    if (FindDirect(spec.sub) != &spec || spec.parameterMin > spec.parameterMax) return false;
  return true;
}
static_assert(DirectRowsAgree());

}  // namespace rle::frame
