/*
 * Marks presence under a machine-wide name with a Windows mutex. Hold creates or opens the mutex
 * and wraps its handle in an object that closes it when destroyed, and IsPresent tries to open the
 * same name. The system keeps a mutex while a handle to it is open, so the open handle carries the
 * mark, not the ownership.
 */
#include "app/MutexLockSpace.h"

#include <string>

#include "support/Utf.h"

extern "C" {
__declspec(dllimport) void* __stdcall OpenMutexW(unsigned long access, int inherit, const wchar_t* name);
__declspec(dllimport) void* __stdcall CreateMutexW(void* attributes, int initialOwner, const wchar_t* name);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
}

namespace rle {
namespace {

constexpr unsigned long kMutexAllAccess = 0x001F0001;

// Copies UTF-16 units one for one, which fits because wchar_t has 16 bits on Windows.
std::wstring GlobalName(std::string_view name) {
  const std::u16string wide = Utf8ToUtf16("Global\\" + std::string(name));
  return std::wstring(wide.begin(), wide.end());
}

class MutexLock : public NamedLock {
 public:
  explicit MutexLock(void* handle) : handle_(handle) {}
  ~MutexLock() override { CloseHandle(handle_); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  void* handle_;
};

}  // namespace

bool MutexLockSpace::IsPresent(std::string_view name) {
  void* handle = OpenMutexW(kMutexAllAccess, 0, GlobalName(name).c_str());
  if (handle == nullptr) return false;
  // Closed at once, because a probe handle left open would itself keep the name present.
  CloseHandle(handle);
  return true;
}

std::unique_ptr<NamedLock> MutexLockSpace::Hold(std::string_view name) {
  // Initially owned; an existing mutex of that name is opened instead, which also marks presence.
  void* handle = CreateMutexW(nullptr, 1, GlobalName(name).c_str());
  if (handle == nullptr) return nullptr;
  return std::make_unique<MutexLock>(handle);
}

}  // namespace rle
