/*
 * Runs a hidden window on its own thread and turns its device-change messages into listener calls.
 * Subscribe starts the thread and waits until Run has published the window and the registration
 * state. From then on the window procedure passes device changes to OnDeviceChange, which filters
 * them and calls the listeners on that thread. stateMutex_ guards the start-up state,
 * deliveryMutex_ the listeners. The destructor posts kStop and joins the thread.
 */
#include "platform/windows/WinDiskChangeSource.h"

#include <windows.h>
#include <dbt.h>

#include <cstring>
#include <vector>

#include "platform/windows/DiskBroadcast.h"

namespace rle::windows {

namespace {

constexpr wchar_t kWindowClass[] = L"RegisterLE.DiskChangeWindow";
constexpr UINT kStop = WM_APP + 1;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE carries the pointer given to CreateWindowExW. Once stored, it leads later messages
  // to their source; a message that comes earlier finds null and gets default handling.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* source = reinterpret_cast<WinDiskChangeSource*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_DEVICECHANGE && source != nullptr) {
    source->OnDeviceChange(static_cast<std::uintptr_t>(wParam), reinterpret_cast<const void*>(lParam));
    return TRUE;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterWindowClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  // A class left by an earlier source in this process will do, as the name and procedure are the
  // same.
  return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

WinDiskChangeSource::~WinDiskChangeSource() {
  std::uintptr_t window = 0;
  {
    // The lock is dropped before the join, because Run takes stateMutex_ on its way out and both
    // threads would otherwise wait for each other.
    std::lock_guard lock(stateMutex_);
    window = window_;
  }
  // Posted rather than destroyed here: a window can be destroyed only by the thread that made it.
  if (window != 0) PostMessageW(reinterpret_cast<HWND>(window), kStop, 0, 0);
  if (thread_.joinable()) thread_.join();
}

int WinDiskChangeSource::Subscribe(Listener listener) {
  int token = 0;
  {
    // The listener is entered before the thread starts, so the first notification already finds
    // it.
    std::lock_guard lock(deliveryMutex_);
    token = nextToken_++;
    listeners_.emplace(token, std::move(listener));
  }
  std::unique_lock lock(stateMutex_);
  if (!started_) {
    started_ = true;
    thread_ = std::thread([this] { Run(); });
  }
  // Waiting releases the lock for Run. made_ is set even when the window fails, so this does not
  // hang; later subscribers pass at once.
  ready_.wait(lock, [this] { return made_; });
  return token;
}

void WinDiskChangeSource::Unsubscribe(int token) {
  // The mutex is recursive, so a listener can unsubscribe from within its own call.
  std::lock_guard lock(deliveryMutex_);
  listeners_.erase(token);
}

std::uintptr_t WinDiskChangeSource::Window() const {
  std::lock_guard lock(stateMutex_);
  return window_;
}

bool WinDiskChangeSource::Registered() const {
  std::lock_guard lock(stateMutex_);
  return registered_;
}

void WinDiskChangeSource::OnDeviceChange(std::uintptr_t event, const void* broadcast) {
  if (broadcast == nullptr || (event != kDeviceArrival && event != kDeviceRemoveComplete)) return;
  // The record's first field is its size in bytes.
  std::uint32_t size = 0;
  std::memcpy(&size, broadcast, sizeof size);
  const auto decoded = DecodeDiskBroadcast(event, {static_cast<const std::uint8_t*>(broadcast), size});
  if (!decoded) return;
  std::lock_guard lock(deliveryMutex_);
  std::vector<int> tokens;
  // Tokens are copied first, since a listener may add or erase map entries during the loop.
  for (const auto& [token, listener] : listeners_) tokens.push_back(token);
  for (int token : tokens) {
    const auto it = listeners_.find(token);  // a listener may have unsubscribed one that follows
    if (it == listeners_.end()) continue;
    // The copy keeps the function alive if the listener unsubscribes itself while running.
    const Listener listener = it->second;
    listener(decoded->change, decoded->interfaceName);
  }
}

void WinDiskChangeSource::Run() {
  HWND window = nullptr;
  HDEVNOTIFY notification = nullptr;
  if (RegisterWindowClass()) {
    window =
        CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this);
  }
  if (window != nullptr) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(&filter.dbcc_classguid, kDiskInterfaceClass, sizeof kDiskInterfaceClass);
    // A message-only window receives no broadcasts; this registration is what brings device
    // changes to it.
    notification = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
  {
    std::lock_guard lock(stateMutex_);
    window_ = reinterpret_cast<std::uintptr_t>(window);
    registered_ = notification != nullptr;
    made_ = true;
  }
  ready_.notify_all();
  if (window == nullptr) return;

  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == window && message.message == kStop) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (notification != nullptr) UnregisterDeviceNotification(notification);
  DestroyWindow(window);
  std::lock_guard lock(stateMutex_);
  window_ = 0;
}

}  // namespace rle::windows
