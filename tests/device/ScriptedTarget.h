/*
 * Provides the two recording ends used by the device tests, plus helpers that build sense data. At
 * the bottom, a target stores each SCSI or NVMe command before a test's callback, or a default
 * success, answers it. At the top, a platform wrapper stores each control request and then
 * forwards it. A test can therefore compare what the client asked for with what the device finally
 * received.
 */
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/DevicePlatform.h"
#include "platform/stack/CommandTarget.h"

namespace rle::testing {

// A command target whose answers a test scripts; it records every command it receives.
class ScriptedTarget : public stack::CommandTarget {
 public:
  struct ScsiCall {
    std::vector<std::uint8_t> cdb;
    stack::DataDirection direction;
    std::vector<std::uint8_t> dataOut;  // what was sent (data out only)
    // Size of the data span in either direction, so a read has a length here while its dataOut
    // stays empty.
    std::uint32_t dataLength;
    std::uint32_t timeout;
  };
  struct NvmeCall {
    stack::NvmeAdminCommand command;  // data span is not valid after the call
    std::vector<std::uint8_t> dataOut;
    std::uint32_t dataLength;
  };

  // Default answers: GOOD status / NVMe success, every byte transferred, data left as it was.
  std::function<stack::ScsiOutcome(const stack::ScsiCommand&)> onScsi;
  std::function<stack::NvmeOutcome(const stack::NvmeAdminCommand&)> onNvme;
  std::uint8_t port = 0;

  // Recording comes before the callback, so dataOut holds the bytes as sent even if the script
  // overwrites the span. The lock is released first because the mutex is not recursive: a callback
  // may then call ScsiCalls() without deadlock. The callback itself is read outside the lock, so
  // set it while no command is running.
  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& c) override {
    {
      std::lock_guard lock(mutex_);
      ScsiCall call{
          {c.cdb.begin(), c.cdb.end()}, c.direction, {}, static_cast<std::uint32_t>(c.data.size()), c.timeoutSeconds};
      if (c.direction == stack::DataDirection::Out) call.dataOut.assign(c.data.begin(), c.data.end());
      scsi_.push_back(std::move(call));
    }
    if (onScsi) return onScsi(c);
    stack::ScsiOutcome good;
    good.transferred = static_cast<std::uint32_t>(c.data.size());
    return good;
  }

  stack::NvmeOutcome ExecuteNvmeAdmin(const stack::NvmeAdminCommand& c) override {
    {
      std::lock_guard lock(mutex_);
      NvmeCall call{c, {}, static_cast<std::uint32_t>(c.data.size())};
      call.command.data = {};
      if (c.direction == stack::DataDirection::Out) call.dataOut.assign(c.data.begin(), c.data.end());
      nvme_.push_back(std::move(call));
    }
    if (onNvme) return onNvme(c);
    return stack::NvmeOutcome{0, 0, 0, static_cast<std::uint32_t>(c.data.size())};
  }

  std::uint8_t PortNumber() const override { return port; }

  // Returns a copy made under the lock, so commands that arrive later do not alter a list already
  // fetched.
  std::vector<ScsiCall> ScsiCalls() const {
    std::lock_guard lock(mutex_);
    return scsi_;
  }
  std::vector<NvmeCall> NvmeCalls() const {
    std::lock_guard lock(mutex_);
    return nvme_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ScsiCall> scsi_;
  std::vector<NvmeCall> nvme_;
};

// CHECK CONDITION outcomes.
inline stack::ScsiOutcome FixedSense(std::uint8_t key, std::uint8_t asc = 0, std::uint8_t first = 0x70) {
  stack::ScsiOutcome o;
  o.status = 2;
  o.sense[0] = first;
  o.sense[2] = key;
  o.sense[7] = 10;
  o.sense[12] = asc;
  o.senseLength = 18;
  return o;
}
// Descriptor format keeps the key in byte 1. Only the 8-byte header is present, with no
// descriptors after it.
inline stack::ScsiOutcome DescriptorSense(std::uint8_t key) {
  stack::ScsiOutcome o;
  o.status = 2;
  o.sense[0] = 0x72;
  o.sense[1] = key;
  o.senseLength = 8;
  return o;
}

// Passes every call to a platform and keeps a copy of each request as it was sent.
class CapturingPlatform : public DevicePlatform {
 public:
  struct Request {
    std::uint32_t code;
    std::vector<std::uint8_t> in;
    std::uint32_t outLength;
  };
  explicit CapturingPlatform(std::shared_ptr<DevicePlatform> inner) : inner_(std::move(inner)) {}
  ResultCode Open(const std::string& path, DriveHandle& handle) override {
    // Stored before forwarding, so paths that fail to open are listed too.
    opened.push_back(path);
    return inner_->Open(path, handle);
  }
  ResultCode Close(DriveHandle handle) override { return inner_->Close(handle); }
  ResultCode Control(DriveHandle handle, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                     std::uint32_t outLength, std::uint32_t& bytesReturned) override {
    // The input is copied before the inner call because a caller may pass the same buffer for
    // input and output, and the reply would then overwrite the request. Only the size of the
    // output is kept.
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    requests.push_back({code, {bytes, bytes + inLength}, outLength});
    return inner_->Control(handle, code, in, inLength, out, outLength, bytesReturned);
  }
  std::vector<std::string> opened;
  std::vector<Request> requests;

 private:
  std::shared_ptr<DevicePlatform> inner_;
};

}  // namespace rle::testing
