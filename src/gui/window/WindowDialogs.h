#pragma once
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/flows/KeyDialog.h"
#include "app/flows/KeyKind.h"
#include "gui/controller/DriveController.h"
#include "gui/window/QtPrompter.h"

namespace rle::gui {

// The main window's dialogs and questions: the registration and delete dialogs the flows ask for,
// the file dialog, the message boxes. Each is modal to the window; while one is open the controller
// holds drive changes, and one that can no longer reach its drive is ended from outside.
class WindowDialogs final : public KeyDialogHost, public DeletionConfirmer {
 public:
  using KeyDialogFactory = std::function<std::unique_ptr<KeyDialog>(KeyKind kind, QWidget* parent)>;
  using ConfirmerFactory = std::function<std::unique_ptr<DeletionConfirmer>(QWidget* parent)>;
  // Null factories: the program's own dialogs.
  WindowDialogs(QWidget* owner, KeyDialogFactory makeKeyDialog, ConfirmerFactory makeDeletionConfirmer);

  QtPrompter& Prompter() { return prompter_; }
  // The controller that holds drive changes while a modal of the window is open.
  void HoldChangesOf(DriveController* controller);
  // The registration, delete or file dialog shown right now, if any.
  QWidget* OpenDialog() const { return openDialog_.data(); }

  // Save Log's file dialog: the file chosen, nullopt when none was.
  std::optional<std::filesystem::path> AskSaveLogFile();
  enum class CommentChoice { Save, Discard, Cancel };
  // An edited comment is about to be discarded: Save, Discard or Cancel.
  CommentChoice AskAboutEditedComment();

  // KeyDialogHost
  std::unique_ptr<KeyDialog> MakeKeyDialog(KeyKind kind) override;
  bool AbortOpenDialog() override;
  // DeletionConfirmer: the delete confirmation dialog (from drive work).
  ModalResult ConfirmDeletion(std::string_view title, std::string_view commentLabel, std::string_view comment,
                              std::string_view question) override;

 private:
  // Runs a modal of the window: drive changes held meanwhile, `abort` ends it from outside.
  void RunModal(QWidget* dialog, std::function<void()> abort, const std::function<void()>& run);
  void Hold(bool open);

  QWidget* owner_;
  QtPrompter prompter_;
  KeyDialogFactory makeKeyDialog_;
  ConfirmerFactory makeDeletionConfirmer_;
  DriveController* controller_ = nullptr;
  QPointer<QWidget> openDialog_;
  std::function<void()> abortOpenDialog_;  // called only while openDialog_ lives
};

}  // namespace rle::gui
