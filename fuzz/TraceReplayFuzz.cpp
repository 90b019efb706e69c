// A drive trace is a file users send in: any bytes are read as a trace or refused with a reason; an
// accepted trace played back answers the drive client's commands with its replies or a divergence,
// never writing past a request's buffer; the bug report's serial shortening takes any text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "device/CdbForms.h"
#include "device/DriveClient.h"
#include "device/IoRequests.h"
#include "protocol/VendorCommands.h"
#include "trace/ReplayEnvironment.h"
#include "trace/TraceLog.h"

using namespace rle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)trace::ShortenSerialsInTrace(text);

  std::istringstream lines(text);
  std::string error;
  const std::shared_ptr<trace::Replay> replay = trace::Replay::Read(lines, error);
  if (!replay) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  const DeviceEnvironment environment = replay->Environment();
  std::vector<DriveInfo> disks = environment.enumerator->ListDisks();
  if (disks.empty()) {
    disks.emplace_back();
    disks.back().Path.Assign(u"\\\\.\\E:");
  }
  DeviceTree::Parent parent;
  for (const DriveInfo& disk : disks) environment.tree->FindParent(std::u16string(disk.PnpDeviceId.View()), parent);

  TDriveClientBase client(environment.platform);
  client.AcceptAtaCheckCondition = true;
  for (DriveInfo& disk : disks) {
    DriveHandle handle = kInvalidDriveHandle;
    if (client.OpenDrive(&disk, &handle) != kResultSuccess) continue;
    std::array<std::uint8_t, 4096> buffer{};
    client.TestUnitReady(&handle);
    client.Inquiry(&handle, buffer.data());
    client.IdentifyDevice(&handle, &disk, buffer.data());
    client.ExecuteATACommand(&handle, cdb::AtaTaskFile(cdb::kAtaIdentify), true, buffer.data(), 512, 1);
    client.NVMeIdentifyController(&handle, &disk, buffer.data());
    VendorStatus status;
    VcReadStatus(&client, &handle, status);
    std::uint32_t length = 0;
    VcReadUserPasswordTable(&client, &handle, buffer.data(), buffer.size(), length);
    client.CloseDrive(&handle);
  }
  (void)replay->Divergence();
  (void)replay->Remaining();
  return 0;
}
