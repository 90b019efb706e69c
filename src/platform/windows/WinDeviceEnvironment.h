#pragma once
#include "device/DevicePlatform.h"

namespace rle::windows {

// The real machine on Windows: drives through CreateFileW and DeviceIoControl, disks listed through
// WMI, disk interface notifications on a message-only window, parents from the Configuration Manager.
DeviceEnvironment MakeWindowsDeviceEnvironment();

// Trace lines to the debugger output (OutputDebugStringW), one line each. The lines carry their
// millisecond tick already (taken from the injected clock where they are made).
void InstallDebuggerTraceSink();

}  // namespace rle::windows
