#pragma once
// A selected drive for the dialog tests: the virtual drive on its bus (fake clock), a session that
// has read its status and tables, the catalogue in English, and helpers that work the dialogs'
// widgets by name and answer their message boxes.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/LanguageCatalogue.h"
#include "app/flows/KeyDialog.h"
#include "protocol/KTWSession.h"
#include "protocol/VirtualDriveBed.h"
#include "protocol/records/KeyFlags.h"
#include "virtualdrive/DriveState.h"

namespace rle::dialogtest {

// A drive in LE mode, unlocked at level 7, with the demo's access points in range.
inline vdrive::DriveState LeDrive() {
  vdrive::DriveState state = vdrive::DemoVendorDrive();
  state.security.leMode = true;
  state.security.unlockLevel = 7;
  return state;
}

inline constexpr KeyOptionFlags kAllOptions{.ShowReadOnly = true, .ShowAdmin = true, .ShowEffectiveDays = true};

class DialogBed {
 public:
  explicit DialogBed(vdrive::DriveState state = LeDrive()) : bed_(std::move(state)) {
    session_ = std::make_unique<TKTWSession>(false, bed_.Record(), bed_.Platform());
    session_->RefreshStatus();
    session_->ReadCardList();
    session_->ReadUserPasswordList();
    session_->ReadAccessPointList();
  }

  KeyDialogContext Context(int slot = 0, KeyOptionFlags flags = kAllOptions) {
    KeyDialogContext context;
    context.session = session_.get();
    context.flags = flags;
    context.slot = slot;
    return context;
  }

  TKTWSession& Session() { return *session_; }
  testbed::Bed& Bed() { return bed_; }
  vdrive::VirtualDrive& Drive() { return bed_.Drive(); }
  vdrive::DriveState State() { return bed_.Drive().Snapshot(); }
  int FramesSent(std::uint8_t code) {
    int n = 0;
    for (const auto& frame : bed_.Drive().ReceivedFrames())
      if (frame.code == code) ++n;
    return n;
  }

 private:
  testbed::Bed bed_;
  std::unique_ptr<TKTWSession> session_;
};

// A named child of a dialog; fails the test (and returns null) when it is missing.
template <typename T>
T* Child(QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(QLatin1String(name));
  if (child == nullptr)
    QTest::qFail(qPrintable(QStringLiteral("no control ") + QLatin1String(name)), __FILE__, __LINE__);
  return child;
}

// Types into a control as the user would; a disabled control drops the keys.
inline void Type(QWidget& dialog, const char* name, const QString& text) {
  if (auto* edit = Child<QWidget>(dialog, name)) QTest::keyClicks(edit, text);
}
inline void Retype(QWidget& dialog, const char* name, const QString& text) {
  if (auto* edit = Child<QLineEdit>(dialog, name)) {
    edit->selectAll();
    if (edit->isEnabled()) edit->del();
    QTest::keyClicks(edit, text);
  }
}
// Types over the whole text of the days box.
inline void TypeDays(QWidget& dialog, const QString& text) {
  if (auto* days = Child<QSpinBox>(dialog, "RzNumericEditAutoEraseDiffDays")) {
    days->selectAll();
    QTest::keyClicks(days, text);
  }
}
inline void Click(QWidget& dialog, const char* name) {
  auto* button = Child<QAbstractButton>(dialog, name);
  if (button == nullptr) return;
  // A check box reacts on its indicator and text, which a stretched box does not centre.
  const QPoint at = qobject_cast<QCheckBox*>(button) ? QPoint(6, button->height() / 2) : button->rect().center();
  QTest::mouseClick(button, Qt::LeftButton, {}, at);
}
inline bool Enabled(QWidget& dialog, const char* name) {
  auto* widget = Child<QWidget>(dialog, name);
  return widget != nullptr && widget->isEnabled();
}
inline bool Checked(QWidget& dialog, const char* name) {
  auto* box = Child<QAbstractButton>(dialog, name);
  return box != nullptr && box->isChecked();
}
inline QString Text(QWidget& dialog, const char* name) {
  QWidget* widget = Child<QWidget>(dialog, name);
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) return spin->text();
  return {};
}
inline QString T(std::string_view id) { return QString::fromStdString(GetCatalogueText(id)); }
inline ModalResult Result(QDialog& dialog) { return static_cast<ModalResult>(dialog.result()); }

// Answers every message box that opens while it lives with OK, keeping its caption and text. It
// looks every millisecond, as a box may open from inside drive work a little later.
class MessageBoxes final : public QObject {
 public:
  MessageBoxes() {
    timer_.setInterval(1);
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      captions << box->windowTitle();
      texts << box->text();
      box->button(QMessageBox::Ok)->click();
    });
    timer_.start();
  }
  QStringList captions;
  QStringList texts;

 private:
  QTimer timer_;
};

}  // namespace rle::dialogtest
