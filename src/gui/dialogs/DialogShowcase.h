#pragma once
#include <memory>

#include "gui/dialogs/TForm_AP.h"
#include "gui/dialogs/TForm_DeleteConfirm.h"
#include "gui/dialogs/TForm_ICCard.h"
#include "gui/dialogs/TForm_UserPW.h"

namespace rle::gui {

// Each dialog as a user meets it, for pictures of the program and for layout checks: prepared on
// the session of a (virtual) drive in the current language and shown without a modal loop. The
// caller grabs it and deletes it. Null when the drive refused the preparation.
//   card: waiting for a card, the countdown running (the drive's detection is left open);
//   user password: a password typed twice, the options open;
//   access point: the drive's scan listed, the first row that can be chosen selected.
std::unique_ptr<TForm_ICCard> ShowcaseCardDialog(TKTWSession& session, QWidget* parent = nullptr);
std::unique_ptr<TForm_UserPW> ShowcaseUserPasswordDialog(TKTWSession& session, QWidget* parent = nullptr);
std::unique_ptr<TForm_AP> ShowcaseAccessPointDialog(TKTWSession& session, QWidget* parent = nullptr);
// The deletion of a user password with a sample comment.
std::unique_ptr<TForm_DeleteConfirm> ShowcaseDeleteConfirm(QWidget* parent = nullptr);

}  // namespace rle::gui
