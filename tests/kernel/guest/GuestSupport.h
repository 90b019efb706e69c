#pragma once
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "device/DevicePlatform.h"
#include "device/DriveClient.h"
#include "device/DriveInfo.h"
#include "support/LoopDispatcher.h"
#include "support/Utf.h"

// Shared by the tests that run inside the kernel tier's guest: the machine's environment, detection
// as the front ends run it, and requests to the host that drives the guest.
namespace rle::kernel {

// The Linux environment of this guest, made once and installed as the default.
const DeviceEnvironment& GuestEnvironment();

// Enumeration with the drive checks, as detection runs it; the records by value.
std::vector<DriveInfo> DetectDisks();

// The first record of this bus type, or null.
const DriveInfo* FindByBus(const std::vector<DriveInfo>& disks, std::uint16_t busType);

// Asks the host to do something to the guest's hardware ("unplug-usb", "replug-usb", ...). The host
// acts on it after reading the line; the caller waits for the effect.
void AskHost(const std::string& request);

// Serves the dispatcher on this (its UI) thread until `done` holds or `timeoutMs` passed; true when done.
bool ServeUntil(LoopDispatcher& dispatcher, int timeoutMs, const std::function<bool()>& done);

inline std::string Narrow(std::u16string_view text) { return Utf16ToUtf8(text); }

}  // namespace rle::kernel
