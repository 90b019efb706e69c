// The drive family that speaks the vendor command frames.
#include <array>

#include "device/SupportedModel.h"
#include "protocol/DriveFamily.h"
#include "protocol/KTWSession.h"
#include "protocol/VendorCommands.h"
#include "protocol/detail/TableImage.h"

namespace rle {
namespace {

constexpr std::uint16_t kUsbPid000E = model::kSecureSsd.usbProductId;
constexpr std::uint8_t kSecurityMode = 0;

// Holds no data of its own: the session supplies the client and the drive record, and the caller
// supplies the open handle. The overrides that talk to the drive mostly pass their arguments to
// one Vc function and hand back its result code for the session to judge.
class Vendor final : public DriveFamily {
 public:
  bool UsesVendorCommands() const override { return true; }

  // Both texts are compared as prefixes, so trailing padding or a longer product name still
  // matches. The comparison is case-sensitive.
  bool Names(std::string_view vendor, std::string_view product) const override {
    return vendor.starts_with(model::kSecureSsd.scsiVendor) && product.starts_with(model::kSecureSsd.model);
  }

  // The probe comes first, and if it fails no identity is requested. A successful identity read is
  // not enough: maker, model and mark must all match. The interface kind may already be recorded
  // in the drive record when this returns false.
  bool Identify(TKTWSession& s, DriveHandle* slot, DriveInfo* drive) const override {
    if (!s.Succeeded(VcProbeRead(&s.Client(), slot))) return false;
    DriveIdentity identity;
    ResultCode code = VcReadIdentity(&s.Client(), slot, drive, identity);
    // One failed identity read is forgiven; a second failure means the drive is not recognised.
    if (!s.Succeeded(code)) code = VcReadIdentity(&s.Client(), slot, drive, identity);
    if (!s.Succeeded(code)) return false;
    return identity.Maker == model::kSecureSsd.maker && identity.Model == model::kSecureSsd.identityModel &&
           identity.Mark == DriveIdentity::kSupportedMark;
  }

  ResultCode ReadStatus(TKTWSession& s, DriveHandle* slot, DriveInfo*, SecurityStatus& status) const override {
    VendorStatus read;
    const ResultCode code = VcReadStatus(&s.Client(), slot, read);
    // The values are matched by position, so their order must follow SecurityStatus. On failure
    // the caller's status keeps its previous contents.
    if (s.Succeeded(code))
      status = {read.SecurityAvailable, read.SecurityEnabled, read.Locked,
                read.MasterPasswordSet, read.LeMode,          read.UnlockLevel};
    return code;
  }

  // Needs a session with a current drive, because the record is dereferenced. The identity is read
  // even when the status read failed, which refreshes the recorded interface kind.
  StatusFollowUp FollowStatus(TKTWSession& s, DriveHandle* slot, ResultCode status) const override {
    DriveIdentity identity;
    const ResultCode identified = VcReadIdentity(&s.Client(), slot, s.Drive(), identity);
    StatusFollowUp out;
    out.usbPid000E = s.Drive()->UsbProductId == kUsbPid000E;
    // A refresh whose status read failed is no success, whatever the identity says.
    if (s.Succeeded(identified) && s.Succeeded(status)) {
      std::array<std::uint8_t, 4096> controller{};
      // Only the result code is passed on; the local buffer is dropped on return.
      out.code = s.Client().NVMeIdentifyController(slot, s.Drive(), controller.data());
      return out;
    }
    // The status failure takes precedence over the identity failure. With a good status and an
    // identity result of 1, the code is 1. At least one of the two failed here, so a success is
    // not reported.
    out.code = s.Succeeded(status) ? identified : status;
    out.again = true;
    return out;
  }

  ResultCode ReadIdentity(TKTWSession& s, DriveHandle* slot, DriveIdentity& identity) const override {
    return VcReadIdentity(&s.Client(), slot, s.Drive(), identity);
  }

  SecurityTry SetMasterPassword(TKTWSession& s, DriveHandle* slot,
                                std::span<const std::uint8_t, field::kPassword> padded, std::string_view,
                                SecurityStatus&) const override {
    return Retried(s, VcSetMasterPassword(&s.Client(), slot, padded));
  }

  SecurityTry EnableSecurity(TKTWSession& s, DriveHandle* slot, std::span<const std::uint8_t, field::kPassword> padded,
                             std::span<const std::uint8_t, field::kSecurityNote> note, SecurityStatus&) const override {
    return Retried(s, VcEnableSecurity(&s.Client(), slot, padded, note, kSecurityMode));
  }

  SecurityTry DisableSecurity(TKTWSession& s, DriveHandle* slot, std::span<const std::uint8_t, field::kPassword> padded,
                              std::string_view, bool, SecurityStatus&) const override {
    return Retried(s, VcDisableSecurity(&s.Client(), slot, padded, kSecurityMode));
  }

  ResultCode ReadComment(TKTWSession& s, DriveHandle* slot,
                         std::span<std::uint8_t, field::kSsdComment> comment) const override {
    return VcReadComment(&s.Client(), slot, comment);
  }
  ResultCode WriteComment(TKTWSession& s, DriveHandle* slot,
                          std::span<const std::uint8_t, field::kSsdComment> comment) const override {
    return VcWriteComment(&s.Client(), slot, comment);
  }

  bool HasClock() const override { return true; }
  bool KeepsPasswordsAndAccessPoints() const override { return true; }
  bool GuardsKeysByUnlockLevel() const override { return true; }

  // The largest 32-bit value, so no detection time that fits the parameter exceeds it.
  std::uint32_t MaxDetectionSeconds() const override { return UINT32_MAX; }

  ResultCode StartCardDetection(TKTWSession& s, DriveHandle* slot, std::uint32_t seconds) const override {
    return VcStartCardDetection(&s.Client(), slot, seconds);
  }

  ResultCode PollCardDetection(TKTWSession& s, DriveHandle* slot, bool cancel, bool reportId,
                               CardPoll& poll) const override {
    // The two flags are independent bits: both set gives 0x03, neither gives 0, a plain poll.
    std::uint8_t request = 0;
    if (cancel) request |= vc::kPollCancel;
    if (reportId) request |= vc::kPollReportId;
    return VcPollCardDetection(&s.Client(), slot, request, poll);
  }

  // Sends nothing to the drive and reports success.
  ResultCode LeaveCardDetection(TKTWSession&, DriveHandle*) const override { return kResultSuccess; }

  ResultCode RegisterCard(TKTWSession& s, DriveHandle* slot, std::uint8_t keySlot, std::uint64_t seconds,
                          ICCardRecord& card) const override {
    RegisterReply reply;
    const ResultCode code = VcRegisterCard(&s.Client(), slot, keySlot, card.Flags, seconds,
                                           std::span<const std::uint8_t, kCommentBytes>(card.Comment), reply);
    // The record takes over the flags, time and period from the reply, so it shows what was stored
    // instead of what was requested. On failure the card stays as the caller filled it.
    if (s.Succeeded(code)) {
      card.Flags = reply.Flags;
      card.RegisteredTime = reply.RegisteredTime;
      card.EffectiveSeconds = reply.EffectiveSeconds;
    }
    return code;
  }

  ResultCode ReadCards(TKTWSession& s, DriveHandle* slot, CardTable& cards, KeyTally&,
                       const std::function<void(int, const ICCardRecord&)>&) const override {
    // The whole table arrives as one image, so the tally and the per-card callback are left
    // unused.
    return detail::ReadTableImage(s, slot, VcReadCardTable, cards);
  }

  ResultCode DeleteCard(TKTWSession& s, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t flags) const override {
    return VcDeleteCard(&s.Client(), slot, keySlot, flags);
  }
  ResultCode DeleteAllCards(TKTWSession& s, DriveHandle* slot) const override {
    return VcDeleteAllCards(&s.Client(), slot);
  }

 private:
  // Tried again until the drive takes the change; the state is then read back from the drive.
  static SecurityTry Retried(const TKTWSession& s, ResultCode code) {
    // The command has already run once as the argument, so this only sorts its result: failure
    // gives {code, true, false}, success {code, false, true}.
    const bool taken = s.Succeeded(code);
    return {code, !taken, taken};
  }
};

}  // namespace

const DriveFamily& VendorFamily() {
  // Built on the first call, which is thread-safe, and shared by all callers afterwards; the
  // reference stays valid until static objects are destroyed at exit.
  static const Vendor family;
  return family;
}

}  // namespace rle
