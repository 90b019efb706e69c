/*
 * Runs a second copy of the test program that holds a named lock, so tests can observe it from
 * another process. LockHolder starts the copy, whose HoldLockUntilReleased takes the lock. Two
 * named events join them: the helper sets ready once it holds the lock, and Release sets the other
 * to let it go.
 */
#include "windows/HelperProcess.h"

#include "app/MutexLockSpace.h"
#include "support/Utf.h"

namespace rle::wintest {
namespace {

std::wstring Wide(const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

// Manual reset and initially unset: whichever process comes first creates the event, the other
// opens it, and a signal set early stays visible.
HANDLE Event(const std::string& name) { return CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str()); }

}  // namespace

int HoldLockUntilReleased(const char* name) {
  MutexLockSpace space;
  auto held = space.Hold(name);
  HANDLE ready = Event(std::string(name) + ".ready");
  HANDLE release = Event(std::string(name) + ".release");
  if (!held || ready == nullptr || release == nullptr) return 2;
  SetEvent(ready);
  // The limit ends the helper even if nobody signals.
  WaitForSingleObject(release, 30000);
  held.reset();
  return 0;
}

LockHolder::LockHolder(const std::string& name) : name_(name) {
  ready_ = Event(name + ".ready");
  release_ = Event(name + ".release");
  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  // The path is quoted because it may contain spaces; the name is not, so it must contain none.
  std::wstring command = L"\"" + std::wstring(program) + L"\" " + Wide(kHoldLockArgument) + L" " + Wide(name);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_))
    return;
  // Waiting on the process too makes an early exit, such as code 2, end the wait at once with
  // holding_ false.
  const HANDLE waits[] = {ready_, process_.hProcess};
  holding_ = WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
}

bool LockHolder::Release() {
  if (process_.hProcess == nullptr) return false;
  SetEvent(release_);
  return WaitForSingleObject(process_.hProcess, 10000) == WAIT_OBJECT_0;
}

void LockHolder::Kill() {
  if (process_.hProcess == nullptr) return;
  TerminateProcess(process_.hProcess, 9);
  // Termination is asynchronous; callers may check the lock only after the process has ended.
  WaitForSingleObject(process_.hProcess, 10000);
}

LockHolder::~LockHolder() {
  if (process_.hProcess != nullptr) {
    Kill();
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  if (ready_) CloseHandle(ready_);
  if (release_) CloseHandle(release_);
}

}  // namespace rle::wintest
