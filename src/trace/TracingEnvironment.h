#pragma once
#include <memory>

#include "device/DevicePlatform.h"
#include "support/Clock.h"
#include "trace/TraceLog.h"

namespace rle::trace {

// The environment with every open, device-control call and close, every listing of the disks and
// every parent lookup written to `log` as it happens, in the order the drive layers made them.
// Password bytes never reach the log: requests are masked as DescribeRequest says, and the replies
// that carry the drive's key tables (user passwords, access points, the scan list) are held until
// the whole image has come, then written with its passwords replaced and the image framed anew in
// the same command's chunks. Durations come from `clock`.
DeviceEnvironment TraceEnvironment(DeviceEnvironment inner, std::shared_ptr<TraceLog> log,
                                   Clock& clock = DefaultClock());

}  // namespace rle::trace
