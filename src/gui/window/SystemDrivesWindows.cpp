/*
 * Fills the window's options with what real drives on Windows need: a device environment, and a
 * callback that turns the drives passed to it into catalogue sentences.
 */
#include "app/LanguageCatalogue.h"
#include "gui/window/SystemDrives.h"
#include "platform/windows/AdminRights.h"
#include "platform/windows/WinDeviceEnvironment.h"

namespace rle::gui {

void UseSystemDrives(WindowOptions& window) {
  windows::InstallDebuggerTraceSink();
  window.environment = windows::MakeWindowsDeviceEnvironment();
  window.accessProblems = [](const std::vector<DriveInfo>& drives) {
    return SayEachInCatalogue(windows::AccessProblemsOfSupportedModels(drives, windows::RealDriveOpenProbe()));
  };
}

}  // namespace rle::gui
