/*
 * Assembles the Windows parts into one DeviceEnvironment and routes trace lines to the debugger.
 * The enumerator is given the same platform object that the environment carries.
 */
#include "platform/windows/WinDeviceEnvironment.h"

#include <windows.h>

#include <memory>
#include <string>

#include "device/DriveClient.h"
#include "platform/windows/WinDevicePlatform.h"
#include "platform/windows/WinDeviceTree.h"
#include "platform/windows/WinDiskChangeSource.h"
#include "platform/windows/WinWmiQuery.h"
#include "platform/windows/WmiDriveEnumerator.h"
#include "support/DebugTrace.h"
#include "support/Utf.h"

namespace rle::windows {

DeviceEnvironment MakeWindowsDeviceEnvironment() {
  auto platform = std::make_shared<WinDevicePlatform>();
  auto enumerator =
      std::make_shared<WmiDriveEnumerator>(std::make_shared<WinWmiQuery>(), platform, DefaultAcceptedInterfaceNames());
  // The change source has no thread or window yet; its first Subscribe makes them.
  return DeviceEnvironment{platform, enumerator, std::make_shared<WinDiskChangeSource>(),
                           std::make_shared<WinDeviceTree>()};
}

void InstallDebuggerTraceSink() {
  SetTraceSink([](std::string_view line) {
    // wchar_t has 16 bits on Windows, so the UTF-16 text can be passed by a cast; c_str() supplies
    // the ending zero.
    const std::u16string wide = Utf8ToUtf16(std::string(line) + "\r\n");
    OutputDebugStringW(reinterpret_cast<const wchar_t*>(wide.c_str()));
  });
}

}  // namespace rle::windows
