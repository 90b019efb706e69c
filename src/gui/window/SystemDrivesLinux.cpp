/*
 * Gives the window the Linux device environment and a function that puts the access problems of a
 * list of drives into catalogue text.
 */
#include "app/LanguageCatalogue.h"
#include "gui/window/SystemDrives.h"
#include "platform/linux/DriveAccess.h"
#include "platform/linux/LinuxDeviceEnvironment.h"

namespace rle::gui {

void UseSystemDrives(WindowOptions& window) {
  window.environment = linuxdev::MakeLinuxDeviceEnvironment();
  window.accessProblems = [](const std::vector<DriveInfo>& drives) {
    return SayEachInCatalogue(linuxdev::AccessProblemsOfSupportedModels(drives));
  };
}

}  // namespace rle::gui
