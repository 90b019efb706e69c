/*
 * Carries open, close and control requests to the Windows I/O calls and maps their outcome to a
 * ResultCode. A DriveHandle is the HANDLE's value as an integer, converted on the way in and out.
 */
#include "platform/windows/WinDevicePlatform.h"

#include <windows.h>

#include "support/Utf.h"

namespace rle::windows {

namespace {

HANDLE ToHandle(DriveHandle handle) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)); }

// Must run directly after the failing call, before another one overwrites the thread's last error.
// A failure that left ERROR_SUCCESS becomes kResultFailed, so it is not taken for success.
ResultCode LastError() {
  const DWORD code = GetLastError();
  return code == ERROR_SUCCESS ? kResultFailed : static_cast<ResultCode>(code);
}

}  // namespace

ResultCode WinDevicePlatform::Open(const std::string& path, DriveHandle& handle) {
  // Reset first, so a failed open does not leave an earlier handle with the caller.
  handle = kInvalidDriveHandle;
  const std::u16string wide = Utf8ToUtf16(path);
  // Without FILE_FLAG_OVERLAPPED the handle is synchronous, which Control relies on when it passes
  // no OVERLAPPED.
  const HANDLE opened = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return LastError();
  handle = static_cast<DriveHandle>(reinterpret_cast<std::intptr_t>(opened));
  return kResultSuccess;
}

ResultCode WinDevicePlatform::Close(DriveHandle handle) {
  if (handle == kInvalidDriveHandle) return kResultFailed;
  return CloseHandle(ToHandle(handle)) ? kResultSuccess : LastError();
}

ResultCode WinDevicePlatform::Control(DriveHandle handle, std::uint32_t code, const void* in, std::uint32_t inLength,
                                      void* out, std::uint32_t outLength, std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  if (handle == kInvalidDriveHandle) return ERROR_INVALID_HANDLE;
  DWORD returned = 0;
  // The request buffers are the caller's; the system does not keep them after a synchronous call.
  const BOOL ok =
      DeviceIoControl(ToHandle(handle), code, const_cast<void*>(in), inLength, out, outLength, &returned, nullptr);
  bytesReturned = returned;
  return ok ? kResultSuccess : LastError();
}

}  // namespace rle::windows
