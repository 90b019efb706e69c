#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/Prompter.h"
#include "app/SettingIni.h"
#include "app/flows/DialogRules.h"
#include "app/flows/KeyDialog.h"
#include "app/flows/KeyKind.h"
#include "protocol/KTWSession.h"

namespace rle {

// The fixed note the drive stores when this tool enables its security.
inline constexpr std::string_view kSecurityNote = "phu gt hkxdpwlf.dfd";

// How a flow ended, for callers that act on more than the messages (the command line's exit code).
enum class FlowOutcome {
  Done,       // what was asked happened
  Cancelled,  // the user said no (or a dialog was aborted)
  Refused,    // nothing to do here: no drive, a free or taken slot, the last kind of another tool's lock
  Failed,     // the drive did not do it (the messages name any part that stands)
  Unknown,    // the drive stopped answering half way: what it holds is not known until it is selected again
};

// When a registration with `arguments` at `now` (seconds since 1970 UTC) would leave every key of the
// drive with an effective period: the moment the last of them expires, after which the drive can no
// longer be unlocked. Nothing when some key stays without a period.
std::optional<std::uint64_t> LastExpiryAfterRegistration(const TKTWSession& session,
                                                         const RegistrationArguments& arguments, std::uint64_t now);

// Registration, deletion and the security lock transitions of the selected drive, written once for
// every front end: the user is asked and told through the Prompter (texts from the catalogue), the
// key dialogs and the delete confirmation are the front end's. The session's status fields and
// cached tables are the truth after each call; a front end redraws its lists from them, except after
// Unknown, when it selects the drive again.
//
// Every step whose answer is missing, malformed or failed is checked by reading the drive's status
// and the affected table again before the flow decides; a drive that does not answer that read ends
// the flow with Unknown. The lock ends before any key goes and begins only after its key stands, so a
// drive lost at any point still opens with a key its user knows of.
class TLockFlows {
 public:
  // `session` may be null (no drive selected); it is not owned.
  TLockFlows(TKTWSession* session, Prompter& prompter, DeletionConfirmer& confirmer, KeyOptionFlags flags,
             bool clockValid);

  // Called with the slot of an already registered card when its registration failed, so the
  // front end can select that row before the failure message.
  std::function<void(KeyKind kind, int slot)> selectRow;
  // The PC's clock (seconds since 1970 UTC): when a new key's effective period starts.
  std::function<std::uint64_t()> now;

  // The Register button of a key page: the first-key question, the dialog, the start of the
  // security lock (undone when it fails), the expiry warning. A registration that would leave every
  // key with an effective period is asked about before anything is sent: up front when the dialog
  // knows its options, else by the dialog on OK (KeyDialogContext::registrationQuestion).
  FlowOutcome RegisterKey(KeyKind kind, int slot, KeyDialog& dialog);
  // The per-kind part: checks the slot, runs the dialog, reports its result.
  FlowOutcome RegisterKeyAt(KeyKind kind, int slot, KeyDialog& dialog);
  // What the dialog of that kind and slot is prepared with.
  KeyDialogContext DialogContext(int slot) const;

  // The Delete button: the last key ends the lock through All Delete, any other key goes alone.
  FlowOutcome DeleteKey(KeyKind kind, int slot);
  FlowOutcome DeleteKeyAt(KeyKind kind, int slot);

  // All Delete; `askFirst` is the button's own question (not asked when deleting the last key).
  FlowOutcome AllDelete(bool askFirst);
  // Clears one kind, ending the lock first when it holds the last keys.
  FlowOutcome ClearKind(KeyKind kind);
  // Deletes every key of the kind, reporting a failure.
  FlowOutcome ClearKeys(KeyKind kind);

  // The Update button of the comment page.
  FlowOutcome WriteSsdComment(std::string text);

  void ReportSecurityEnded();
  void WarnIfAllKeysExpire();
  // The question before a registration that would leave every key expiring ("" when not needed).
  std::string ExpiryQuestion(const RegistrationArguments& arguments) const;

 private:
  FlowOutcome BeginSecurityLock(KeyKind kind, int slot);
  FlowOutcome TakeBackKey(KeyKind kind, int slot);
  FlowOutcome EndSecurityLock();
  FlowOutcome ClearKindsAfterLockEnded();
  bool RereadStatus();
  bool RereadTable(KeyKind kind);
  FlowOutcome ReportUnknown();
  std::string Text(std::string_view id) const;

  TKTWSession* session_;
  Prompter& prompter_;
  DeletionConfirmer& confirmer_;
  KeyOptionFlags flags_;
  bool clockValid_;
  bool askedUpFront_ = false;
  bool expiryAsked_ = false;
};

}  // namespace rle
