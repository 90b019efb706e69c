#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "app/Prompter.h"
#include "app/SettingIni.h"
#include "protocol/KTWSession.h"
#include "support/ResultCodes.h"

namespace rle {

struct KeyOptionChoice;
struct RegistrationArguments;

// What a key dialog or the delete confirmation gives back.
enum class ModalResult { None = 0, Ok = 1, Cancel = 2, Abort = 3, No = 7 };

// What the main window hands a registration dialog before it is shown.
struct KeyDialogContext {
  TKTWSession* session = nullptr;  // not owned
  KeyOptionFlags flags;
  bool firstKey = false;   // the drive holds no key of any kind
  int sessionLevel = 7;    // 1 when the drive is unlocked at level 1, else 7
  bool clockValid = true;  // effective days may be set
  int slot = 0;            // 0..19 in the table of the dialog's kind
  // The question a registration with these arguments needs before anything is sent ("" when none);
  // a dialog asks it on OK and sends nothing unless the user agrees. Unset: no question.
  std::function<std::string(const RegistrationArguments&)> registrationQuestion;
};

// A registration dialog: the GUI's forms, the command line's questions, or a test's script.
// Prepare may talk to the drive (card detection, access point scan); ShowModal collects the key
// and registers it: Ok registered, No the registration failed, Cancel or Abort nothing done.
class KeyDialog {
 public:
  virtual ~KeyDialog() = default;
  // 0 on success (judged with the session's Succeeded); otherwise the dialog is not shown.
  virtual ResultCode Prepare(const KeyDialogContext& context) = 0;
  virtual ModalResult ShowModal() = 0;
  // The options when they are known before the dialog is shown (the command line's), so that a
  // question about them comes before any drive work; null for a dialog where the user picks them.
  virtual const KeyOptionChoice* ChoiceUpFront() const { return nullptr; }
};

// The delete confirmation: the key's comment under a label naming its kind, and a question.
class DeletionConfirmer {
 public:
  virtual ~DeletionConfirmer() = default;
  virtual ModalResult ConfirmDeletion(std::string_view title, std::string_view commentLabel, std::string_view comment,
                                      std::string_view question) = 0;
};

// Asks through a Prompter: the label and comment on one line, the question on the next.
class PrompterDeletionConfirmer final : public DeletionConfirmer {
 public:
  explicit PrompterDeletionConfirmer(Prompter& prompter) : prompter_(prompter) {}
  ModalResult ConfirmDeletion(std::string_view title, std::string_view commentLabel, std::string_view comment,
                              std::string_view question) override;

 private:
  Prompter& prompter_;
};

}  // namespace rle
