/*
 * Maps handles to targets and runs device-control requests on them. Open asks the resolver for a
 * target and files it under a new handle; Control looks the target up, picks a handler by control
 * code and lets it work on a private copy of the input. The mutex covers the handle table only, so
 * commands on different handles can run side by side.
 */
#include "platform/stack/StackPlatform.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/IoRequests.h"
#include "platform/stack/RequestHandlers.h"
#include "support/SecureRandom.h"

namespace rle::stack {

StackPlatform::StackPlatform(std::shared_ptr<TargetResolver> resolver) : resolver_(std::move(resolver)) {}

ResultCode StackPlatform::Open(const std::string& path, DriveHandle& handle) {
  handle = kInvalidDriveHandle;
  if (!resolver_) return win_error::kFileNotFound;
  std::shared_ptr<CommandTarget> target;
  const ResultCode code = resolver_->Resolve(path, target);
  if (code != kResultSuccess) return code;
  if (!target) return win_error::kFileNotFound;
  // Taken only after the resolver has returned, so a resolver may use locks of its own without
  // nesting them in this one.
  std::lock_guard lock(mutex_);
  handle = next_;
  // Handles run 0x100, 0x104, 0x108; Close does not give a number back for reuse.
  next_ += 4;
  handles_.emplace(handle, std::move(target));
  return kResultSuccess;
}

ResultCode StackPlatform::Close(DriveHandle handle) {
  std::lock_guard lock(mutex_);
  // Closing an unknown handle, or the same one twice, reports an invalid handle.
  return handles_.erase(handle) == 1 ? kResultSuccess : win_error::kInvalidHandle;
}

std::size_t StackPlatform::OpenHandleCount() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

std::shared_ptr<CommandTarget> StackPlatform::Lookup(DriveHandle handle) const {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second;
}

ResultCode StackPlatform::Control(DriveHandle handle, std::uint32_t code, const void* in, std::uint32_t inLength,
                                  void* out, std::uint32_t outLength, std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  // This holds a shared reference, so a Close on another thread cannot destroy the target while
  // the command runs.
  const auto target = Lookup(handle);
  if (!target) return win_error::kInvalidHandle;
  if ((inLength > 0 && in == nullptr) || (outLength > 0 && out == nullptr)) return win_error::kInvalidParameter;

  // Buffered transfer: the request works on its own copy, and only a successful call hands bytes back.
  std::vector<std::uint8_t> system(std::max(inLength, outLength));
  if (inLength > 0) std::memcpy(system.data(), in, inLength);
  detail::Request request{system, inLength, outLength, 0};

  ResultCode result;
  switch (code) {
    case io::kIoctlScsiPassThrough: result = detail::ScsiPassThrough(*target, request); break;
    case io::kIoctlScsiGetAddress: result = detail::ScsiGetAddress(*target, request); break;
    case io::kIoctlStorageGetDeviceNumber: result = detail::GetDeviceNumber(*target, request); break;
    case io::kIoctlAtaPassThrough: result = detail::AtaPassThrough(*target, request); break;
    case io::kIoctlScsiMiniport: result = detail::NvmeMiniport(*target, request); break;
    case io::kIoctlStorageProtocolCommand: result = detail::NvmeProtocolCommand(*target, request); break;
    case io::kIoctlStorageQueryProperty: result = detail::NvmeQueryProperty(*target, request); break;
    default: result = win_error::kNotSupported; break;
  }
  if (result == kResultSuccess) {
    // The handler's count is capped at the output length, so the copy cannot run past the caller's
    // buffer.
    bytesReturned = std::min(request.returned, outLength);
    if (bytesReturned > 0) std::memcpy(out, system.data(), bytesReturned);
  }
  // Requests may carry passwords.
  SecureWipe(system.data(), system.size());
  return result;
}

}  // namespace rle::stack
