// What the tests of the real window on the virtual drive share: a drive locked by this tool with a
// key of each kind, and input delivered as the window system delivers it.
#pragma once
#include <QPoint>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <string>

#include "virtualdrive/DriveState.h"

namespace rle::guitest {

// `state` secured with this tool's lock, one key of each kind in slot 0 (deleting them and the lock's
// end are reachable too).
inline vdrive::DriveState SecuredDrive(vdrive::DriveState state) {
  state.security.enabled = true;
  state.security.masterSet = true;
  state.security.masterPassword = std::string(32, 'M');
  state.security.leMode = true;
  state.cards[0].flags = 0x80 | (7 << 2);
  state.cards[0].type = 1;
  state.cards[0].id = {1, 2, 3, 4, 5, 6, 7, 8};
  state.cards[0].comment = "card";
  state.userPasswords[0].flags = 0x80 | (7 << 2);
  state.userPasswords[0].password = "password0";
  state.userPasswords[0].comment = "user";
  state.accessPoints[0].flags = 0x80 | (7 << 2);
  state.accessPoints[0].ssid = "office";
  state.accessPoints[0].comment = "ap";
  return state;
}

// A click at `pos` of `widget`, delivered to its window: a window blocked by a modal one does not
// get it. False when the window has no native window to deliver to.
inline bool ClickThroughWindow(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
                               bool twice = false) {
  QPointer<QWidget> top = widget->window();
  if (top->windowHandle() == nullptr) top->winId();
  QWindow* handle = top->windowHandle();
  if (handle == nullptr) return false;
  const QPoint at = widget->mapTo(top, pos);
  if (twice)
    QTest::mouseDClick(handle, button, {}, at);
  else
    QTest::mouseClick(handle, button, {}, at);
  return true;
}

}  // namespace rle::guitest
