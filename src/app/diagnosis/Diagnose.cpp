/*
 * Runs the checks of a diagnosis and records each result as a Finding with an outcome word, a
 * severity, catalogue sentences and facts. Diagnose sets the order: other running tools, the
 * system, then the disks, and it stops before detection when a tool was found. A disk that
 * resembles the supported model is looked at more closely: a served one is questioned through its
 * session, a rejected one is judged by the result of a vendor read. The outside world comes in
 * through probes, and an unset probe leaves its step out.
 */
#include "app/diagnosis/Diagnose.h"

#include <cstdio>
#include <cstring>

#include "app/InstanceGuard.h"
#include "device/CdbForms.h"
#include "device/DriveClient.h"
#include "device/IoRequests.h"
#include "device/SupportedModel.h"
#include "protocol/KTWSession.h"
#include "support/Hex.h"
#include "support/Utf.h"

namespace rle::diagnosis {
namespace {

std::string PathOf(const DriveInfo& drive) { return Utf16ToUtf8(drive.Path.View()); }
std::string ModelOf(const DriveInfo& drive) { return Utf16ToUtf8(drive.Model.View()); }

// The mask drops higher bits, so the value fits the four digits asked for.
std::string Hex4(unsigned value) { return HexOfNumber(value & 0xFFFFu, 4); }
std::string Hex2(unsigned value) { return HexOfNumber(value & 0xFFu, 2); }

std::string_view BusWord(std::uint16_t busType) {
  switch (busType) {
    case kBusTypeUsb: return "usb";
    case kBusTypeSata: return "sata";
    case kBusTypeNvme: return "nvme";
    default: return "other";
  }
}

std::string_view BridgeWord(std::uint32_t kind) {
  switch (kind) {
    case kBridgeNative: return "direct";
    case kBridgeAta: return "ata-pass-through";
    case kBridgeNvmeForm2: return "nvme-bridge-2";
    case kBridgeNvmeForm3: return "nvme-bridge-3";
    case kBridgeNvmeForm4: return "nvme-bridge-4";
    default: return "unknown";
  }
}

// The standard names of the sense keys.
const char* SenseKeyName(std::uint8_t key) {
  static constexpr const char* kNames[16] = {"NO SENSE",       "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
                                             "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
                                             "BLANK CHECK",    "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
                                             "EQUAL",          "VOLUME OVERFLOW", "MISCOMPARE",     "COMPLETED"};
  // The key is the index, so the table must stay in numeric order; the mask keeps the index within
  // its 16 entries.
  return kNames[key & 0x0F];
}

// The additional sense codes a refused vendor read comes back with.
const char* AdditionalSenseName(std::uint8_t asc, std::uint8_t ascq) {
  // The first two codes need a qualifier of zero, the others match whatever the qualifier is. A
  // pair not listed gives nullptr, and SenseWords then shows the numbers without a name.
  if (asc == 0x20 && ascq == 0x00) return "invalid command operation code";
  if (asc == 0x24 && ascq == 0x00) return "invalid field in CDB";
  if (asc == 0x26) return "invalid field in parameter list";
  if (asc == 0x04) return "logical unit not ready";
  if (asc == 0x3A) return "medium not present";
  if (asc == 0x28) return "medium may have changed";
  if (asc == 0x29) return "power on or reset occurred";
  if (asc == 0x25) return "logical unit not supported";
  return nullptr;
}

// While present is false no known sense format was found, and the zeros in the other fields mean
// nothing.
struct SenseParts {
  bool present = false;
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
};

// Fixed (70h/71h) and descriptor (72h/73h) sense data.
SenseParts ParseSenseBytes(const std::vector<std::uint8_t>& sense) {
  SenseParts out;
  if (sense.empty()) return out;
  // Bytes past the end read as zero, so short sense data cannot cause a read outside the vector.
  const auto at = [&](std::size_t i) -> std::uint8_t { return i < sense.size() ? sense[i] : 0; };
  // The top bit is a separate flag in the response code: F0h and 70h both name the fixed format.
  const std::uint8_t code = sense[0] & 0x7F;
  if (code == 0x70 || code == 0x71) {
    out.present = true;
    out.key = at(2) & 0x0F;
    // Byte 7 counts the bytes that follow it. The two codes sit at 12 and 13, so at least 6 must
    // follow, as 7 + 6 = 13; with fewer, both stay zero.
    if (sense.size() > 13 && at(7) >= 6) {
      out.asc = at(12);
      out.ascq = at(13);
    }
  } else if (code == 0x72 || code == 0x73) {
    out.present = true;
    // The descriptor format holds the key and both codes in bytes 1 to 3, so its descriptors need
    // not be walked.
    out.key = at(1) & 0x0F;
    out.asc = at(2);
    out.ascq = at(3);
  }
  return out;
}

// "ILLEGAL REQUEST, invalid command operation code (ASC 20h, ASCQ 00h)".
std::string SenseWords(const SenseParts& sense) {
  std::string text = SenseKeyName(sense.key);
  if (const char* name = AdditionalSenseName(sense.asc, sense.ascq)) text += std::string(", ") + name;
  text += " (ASC " + Hex2(sense.asc) + "h, ASCQ " + Hex2(sense.ascq) + "h)";
  return text;
}

Finding DiskFinding(const DiskReport& disk) {
  // Indexed by the number of the rejection, so the order must follow DriveRejection, and a new
  // value there needs an entry here.
  static constexpr const char* kReasons[] = {
      "ID_DIAG_DISK_SERVED",      "ID_DIAG_REJECT_NOT_IDENTIFIED", "ID_DIAG_REJECT_NOT_REMOVABLE",
      "ID_DIAG_REJECT_NO_LETTER", "ID_DIAG_REJECT_NO_VENDOR",      "ID_DIAG_REJECT_INQUIRY_VENDOR",
      "ID_DIAG_REJECT_MODEL",     "ID_DIAG_REJECT_USB_PID",        "ID_DIAG_REJECT_SECURITY"};
  Finding f;
  f.check = "disk";
  f.outcome = std::string(RejectionCode(disk.rejection));
  f.severity = disk.rejection == DriveRejection::None ? Severity::Ok : Severity::Info;
  f.drive = PathOf(disk.record);
  const std::string model = ModelOf(disk.record);
  // The sentence shows "-" for an empty model so that its place is not blank; the facts below keep
  // the empty text.
  f.checked = {"ID_DIAG_CHECK_DISK", {std::to_string(disk.record.DiskNumber), model.empty() ? "-" : model, f.drive}};
  f.found = {kReasons[static_cast<int>(disk.rejection)], {}};
  f.facts = {{"disk", std::to_string(disk.record.DiskNumber)},
             {"model", ModelOf(disk.record)},
             {"bus", std::string(BusWord(disk.record.BusType))}};
  if (disk.rejection == DriveRejection::NoDriveLetter) f.fix = {{"ID_DIAG_FIX_MOUNT", {}}};
  return f;
}

bool LooksLikeOurModel(const DriveInfo& drive) {
  // One sign is enough, so a disk can match by its USB product ID although its names differ. That
  // ID counts on the USB bus alone, and the product and vendor names need only begin with ours.
  const model::SupportedModel& ours = model::kSecureSsd;
  return drive.Model.View() == ours.wideModel || drive.Product.View().starts_with(ours.model) ||
         drive.Vendor.View().starts_with(ours.scsiVendor) ||
         (drive.BusType == kBusTypeUsb && drive.UsbProductId == ours.usbProductId);
}

}  // namespace

std::vector<RunningTool> FindRunningTools(
    NamedLockSpace& space, const std::function<std::vector<ProcessInfo>(std::string_view lockName)>& holders,
    bool ownMarkHeld) {
  std::vector<RunningTool> out;
  const auto look = [&](std::string_view lockName, std::string_view messageId) {
    if (!space.IsPresent(lockName)) return;
    RunningTool tool{std::string(lockName), std::string(messageId), {}, {}};
    // Without a holders function the list stays empty, and Diagnose then advises closing the tool
    // instead of naming processes.
    if (holders) tool.holders = holders(lockName);
    out.push_back(std::move(tool));
  };
  // IsPresent also reports a name this process holds, so a caller that holds the mark would find
  // itself; ownMarkHeld skips that name.
  if (!ownMarkHeld) look(kToolLockName, "ID_ERR_MULTI1");
  for (const SiblingTool& sibling : kSiblingTools) look(sibling.lockName, sibling.messageId);
  return out;
}

// Records how far the read came: opening, transport, then the device's status. A failed step
// returns at once and later fields keep their defaults, so JudgeVendorRead has to test them in the
// same order.
VendorRead ReadThroughBridge(const std::shared_ptr<DevicePlatform>& platform, const DriveInfo& drive) {
  VendorRead read;
  TDriveClientBase client(platform);
  DriveHandle handle = kInvalidDriveHandle;
  read.openError = client.OpenDrive(&drive, &handle);
  if (read.openError != kResultSuccess) return read;
  // The client hands up only the sense key; the words need the whole sense, so the request is built here.
  constexpr std::uint32_t kLength = 96;
  const cdb::Cdb probe = cdb::VendorProbe(kLength);
  // One buffer carries the request out and the answer back, with the data starting at
  // kScsiRequestHeader. It is zeroed so that sense the device does not write has response code 0,
  // which ParseSenseBytes treats as absent.
  std::vector<std::uint8_t> request(io::kScsiRequestHeader + kLength, 0);
  io::ScsiPassThrough header{};
  header.Length = sizeof header;
  header.CdbLength = probe.length;
  header.SenseInfoLength = io::kScsiSenseLength;
  header.DataIn = io::kScsiDataIn;
  header.DataTransferLength = kLength;
  header.TimeOutValue = client.SCSITimeout();
  header.DataBufferOffset = io::kScsiRequestHeader;
  header.SenseInfoOffset = io::kScsiSenseOffset;
  std::memcpy(header.Cdb, probe.Data(), probe.length);
  // The header is filled as a local and copied in, which avoids using the vector's bytes as a
  // structure; the answer is copied out the same way.
  std::memcpy(request.data(), &header, sizeof header);
  const auto size = static_cast<std::uint32_t>(request.size());
  read.transportError =
      client.DeviceIoControl(&handle, io::kIoctlScsiPassThrough, request.data(), size, request.data(), size);
  // Closed before the result is tested, so a failed transfer does not leave the drive open.
  client.CloseDrive(&handle);
  if (read.transportError != kResultSuccess) return read;
  // A successful transfer only means the request was carried out; whether the device accepted the
  // command is in the status written back to the same buffer.
  io::ScsiPassThrough answer{};
  std::memcpy(&answer, request.data(), sizeof answer);
  read.status = answer.ScsiStatus;
  if (read.status != 0) {
    const std::uint8_t* sense = request.data() + io::kScsiSenseOffset;
    // Copies the whole sense area, not just the bytes the device filled, so the parser may see
    // trailing zeros.
    read.sense.assign(sense, sense + io::kScsiSenseLength);
  }
  return read;
}

Finding JudgeVendorRead(const DriveInfo& drive, const VendorRead& read) {
  Finding f;
  f.check = "vendor-read";
  f.drive = PathOf(drive);
  f.checked = {"ID_DIAG_CHECK_VENDOR_READ", {f.drive}};
  f.why = {"ID_DIAG_WHY_VENDOR", {}};
  // Starts as a problem with the general reason; the branches that find something milder lower the
  // severity, and success also clears the reason.
  f.severity = Severity::Problem;
  const bool usb = drive.BusType == kBusTypeUsb;
  const std::vector<Sentence> bridgeFix = {
      {"ID_DIAG_FIX_CONNECT_DIRECT", {}}, {"ID_DIAG_FIX_OTHER_CABLE", {}}, {"ID_DIAG_FIX_NOT_OURS", {}}};
  if (read.openError != kResultSuccess) {
    f.outcome = "not-opened";
    f.found = {"ID_DIAG_VENDOR_NOT_OPENED", {std::to_string(read.openError)}};
    f.facts["error"] = std::to_string(read.openError);
    f.fix = {{"ID_DIAG_FIX_SEE_ACCESS", {}}};
    return f;
  }
  // Must come before the general transport test, which would catch this error too and advise
  // replugging where access rights are the matter.
  if (read.transportError == win_error::kAccessDenied) {
    f.outcome = "kernel-refuses";
    f.found = {"ID_DIAG_VENDOR_KERNEL_REFUSES", {}};
    f.fix = {{"ID_DIAG_FIX_SEE_ACCESS", {}}};
    return f;
  }
  if (read.transportError != kResultSuccess) {
    f.outcome = "no-answer";
    f.found = {"ID_DIAG_VENDOR_NO_ANSWER", {std::to_string(read.transportError)}};
    f.facts["error"] = std::to_string(read.transportError);
    f.fix = {{"ID_DIAG_FIX_REPLUG", {}}, {"ID_DIAG_FIX_CONNECT_DIRECT", {}}};
    return f;
  }
  // From here on the device has answered, so the status is recorded whatever it says.
  f.facts["status"] = Hex2(read.status);
  if (read.status == 0) {
    f.outcome = "ok";
    f.severity = Severity::Ok;
    f.found = {"ID_DIAG_VENDOR_OK", {}};
    f.why = {};
    return f;
  }
  const SenseParts sense = ParseSenseBytes(read.sense);
  // Status 2 is CHECK CONDITION, the one explained by sense data. Others are judged by number
  // alone: 8 (BUSY) and 28h (TASK SET FULL) give "busy", while 18h gives "refused". Status 2
  // without readable sense ends here as "refused" as well.
  if (read.status != 2 || !sense.present) {
    f.outcome = read.status == 8 || read.status == 0x28 ? "busy" : "refused";
    f.found = {"ID_DIAG_VENDOR_STATUS", {Hex2(read.status)}};
    f.fix = {{"ID_DIAG_FIX_REPLUG", {}}};
    return f;
  }
  const std::string words = SenseWords(sense);
  f.facts["senseKey"] = Hex2(sense.key);
  f.facts["asc"] = Hex2(sense.asc);
  f.facts["ascq"] = Hex2(sense.ascq);
  f.facts["sense"] = words;
  // Key 5 is ILLEGAL REQUEST; with ASC 20h or 24h the command or a field of its CDB is not
  // accepted. The bus then decides who is named as refusing: the bridge on USB, the device itself
  // elsewhere.
  const bool unknownCommand = sense.key == 0x05 && (sense.asc == 0x20 || sense.asc == 0x24);
  if (unknownCommand && usb) {
    // A USB disk that answers an unknown command this way: the bridge stops it before any drive sees it.
    f.outcome = "bridge-refuses-vendor-commands";
    f.found = {"ID_DIAG_VENDOR_BRIDGE_REFUSES", {words}};
    f.fix = bridgeFix;
  } else if (unknownCommand) {
    f.outcome = "device-refuses-vendor-commands";
    f.severity = Severity::Info;
    f.found = {"ID_DIAG_VENDOR_DEVICE_REFUSES", {words}};
    f.fix = {{"ID_DIAG_FIX_NOT_OURS", {}}};
  } else if (sense.key == 0x02) {
    // Key 2, NOT READY, says nothing about whether the vendor command is known, so the bridge is
    // not blamed.
    f.outcome = "not-ready";
    f.found = {"ID_DIAG_VENDOR_NOT_READY", {words}};
    f.fix = {{"ID_DIAG_FIX_REPLUG", {}}};
  } else if (sense.key == 0x06) {
    f.outcome = "unit-attention";
    // Key 6 reports an event such as a reset and is normally cleared by being reported, hence a
    // warning and the advice to run again.
    f.severity = Severity::Warning;
    f.found = {"ID_DIAG_VENDOR_UNIT_ATTENTION", {words}};
    f.fix = {{"ID_DIAG_FIX_RUN_AGAIN", {}}};
  } else {
    f.outcome = "refused";
    f.found = {"ID_DIAG_VENDOR_REFUSED", {words}};
    f.fix = {{"ID_DIAG_FIX_REPLUG", {}}, {"ID_DIAG_FIX_CONNECT_DIRECT", {}}};
  }
  return f;
}

bool LooksLikeOurs(const DiskReport& disk) {
  if (disk.rejection == DriveRejection::None || LooksLikeOurModel(disk.record)) return true;
  // A USB bridge can hide the drive behind it, so a USB disk that was not identified or takes no
  // vendor commands may still be ours. Other rejections count only when the model matched above.
  return disk.record.BusType == kBusTypeUsb &&
         (disk.rejection == DriveRejection::NotIdentified || disk.rejection == DriveRejection::NoVendorCommands);
}

// Uses only what detection stored in the record and sends nothing to the drive, so it also works
// for a disk that does not answer.
Finding DescribeBridge(const DriveInfo& drive) {
  Finding f;
  f.check = "bridge";
  f.outcome = std::string(BridgeWord(drive.BridgeKind));
  f.severity = Severity::Info;
  f.drive = PathOf(drive);
  f.checked = {"ID_DIAG_CHECK_BRIDGE", {f.drive}};
  // Two zero IDs count as unknown: the sentence then shows "-" and the facts leave both out. One
  // non-zero ID is enough to show the pair.
  const bool usb = drive.BusType == kBusTypeUsb && (drive.UsbVendorId != 0 || drive.UsbProductId != 0);
  const std::string ids = usb ? Hex4(drive.UsbVendorId) + ":" + Hex4(drive.UsbProductId) : "-";
  f.found = {"ID_DIAG_BRIDGE_FORM", {std::string(BusWord(drive.BusType)), f.outcome, ids}};
  f.facts = {{"bus", std::string(BusWord(drive.BusType))}, {"bridge", f.outcome}};
  if (usb) {
    f.facts["usbVendorId"] = Hex4(drive.UsbVendorId);
    f.facts["usbProductId"] = Hex4(drive.UsbProductId);
  }
  return f;
}

// Needs both the session and the record to be set. A drive that answers yields three findings, for
// the answer, the lock and the clock; a silent one yields the first alone.
std::vector<Finding> CheckServedDrive(ServedDrive& served) {
  std::vector<Finding> out;
  TKTWSession& session = *served.session;
  const std::string path = PathOf(*served.record);
  const auto finding = [&](std::string check, std::string checkedId) {
    return DriveFinding(std::move(check), std::move(checkedId), path);
  };

  Finding answers = finding("drive-answers", "ID_DIAG_CHECK_ANSWERS");
  DriveIdentity identity;
  ResultCode code = session.RefreshStatus();
  // The identity is read only after the status succeeded, so code holds the error of the step that
  // failed and the message reports that one.
  if (session.Succeeded(code)) code = session.ReadIdentity(identity);
  if (!session.Succeeded(code)) {
    answers.outcome = "not-answering";
    answers.severity = Severity::Problem;
    answers.found = {"ID_DIAG_DRIVE_NO_ANSWER", {std::to_string(code)}};
    answers.why = {"ID_DIAG_WHY_NO_ANSWER", {}};
    answers.fix = {{"ID_DIAG_FIX_REPLUG", {}}, {"ID_DIAG_FIX_CONNECT_DIRECT", {}}};
    answers.facts["error"] = std::to_string(code);
    out.push_back(std::move(answers));
    return out;  // nothing more can be read
  }
  const std::string firmware = HexOfNumber(identity.FirmwareVersion, 8);
  answers.outcome = "ok";
  answers.severity = Severity::Ok;
  answers.found = {"ID_DIAG_DRIVE_ANSWERS", {firmware}};
  answers.facts["firmware"] = firmware;
  out.push_back(std::move(answers));

  Finding lock = finding("lock-state", "ID_DIAG_CHECK_LOCK");
  // A DriveAlert value without a case would leave the finding as DriveFinding made it, so a new
  // value needs its own case.
  switch (AlertOf(session)) {
    case DriveAlert::None:
      // No alert covers two states: security on and currently unlocked, or security not enabled at
      // all.
      lock.outcome = session.SecurityEnabled() ? "unlocked" : "no-lock";
      lock.severity = Severity::Ok;
      lock.found = {session.SecurityEnabled() ? "ID_DIAG_LOCK_UNLOCKED" : "ID_DIAG_LOCK_OFF", {}};
      break;
    case DriveAlert::Locked:
      lock.outcome = "locked";
      lock.severity = Severity::Warning;
      lock.found = {"ID_FAIL_WHILE_LOCK", {}};
      lock.why = {"ID_DIAG_WHY_LOCKED", {}};
      lock.fix = {{"ID_DIAG_FIX_UNLOCK", {}}};
      break;
    case DriveAlert::MasterPasswordByOtherTool:
      lock.outcome = "master-password-by-other-tool";
      lock.severity = Severity::Warning;
      lock.found = {"ID_FAIL_MPW_SET", {}};
      lock.why = {"ID_DIAG_WHY_MPW", {}};
      lock.fix = {{"ID_DIAG_FIX_MPW", {}}};
      break;
  }
  out.push_back(std::move(lock));

  // Checked whatever the lock state was, so a locked drive still gets its clock judged.
  Finding clock = finding("clock", "ID_DIAG_CHECK_CLOCK");
  if (IsDriveClockValid(&session)) {
    clock.outcome = "valid";
    clock.severity = Severity::Ok;
    clock.found = {"ID_DIAG_CLOCK_VALID", {}};
  } else {
    clock.outcome = "invalid";
    clock.severity = Severity::Warning;
    clock.found = {"ID_DIAG_CLOCK_INVALID", {}};
    clock.why = {"ID_DIAG_WHY_CLOCK", {}};
    clock.fix = {{"ID_DIAG_FIX_CLOCK", {}}};
  }
  out.push_back(std::move(clock));
  return out;
}

Diagnosis Diagnose(const DiagnosisProbes& probes) {
  Diagnosis result;
  std::vector<Finding>& out = result.findings;

  // Asked once and kept, because the same list gives the findings and later decides whether drives
  // may be touched.
  const std::vector<RunningTool> tools = probes.runningTools ? probes.runningTools() : std::vector<RunningTool>{};
  for (const RunningTool& tool : tools) {
    Finding f;
    f.check = "other-tool";
    // An unusable lock is tested first here, in the sentence and in the advice, so the three
    // agree; changing the order in one place would mix the messages.
    f.outcome = !tool.unusable.empty()           ? "lock-unusable"
                : tool.lockName == kToolLockName ? "another-instance"
                                                 : "sibling-tool";
    f.severity = Severity::Problem;
    f.checked = {"ID_DIAG_CHECK_TOOLS", {}};
    f.found = tool.unusable.empty() ? Sentence{tool.messageId, {}} : Sentence{"ID_DIAG_LOCK_UNUSABLE", {tool.unusable}};
    f.why = {"ID_DIAG_WHY_TOOLS", {}};
    f.facts["lock"] = tool.lockName;
    // Joins the holders for the facts and the advice: process 12 named Reg and process 40 without
    // a name give "12 Reg, 40".
    std::string processes;
    for (const ProcessInfo& p : tool.holders)
      processes += (processes.empty() ? "" : ", ") + std::to_string(p.pid) + (p.name.empty() ? "" : " " + p.name);
    if (!processes.empty()) f.facts["processes"] = processes;
    f.fix = {!tool.unusable.empty() ? Sentence{"ID_DIAG_FIX_LOCK_FILE", {}}
             : processes.empty()    ? Sentence{"ID_DIAG_FIX_CLOSE_TOOL", {}}
                                    : Sentence{"ID_DIAG_FIX_CLOSE_PROCESS", {processes}}};
    out.push_back(std::move(f));
  }
  // A passed check gets a finding too, so the report shows that it was made.
  if (tools.empty()) {
    Finding f;
    f.check = "other-tool";
    f.outcome = "none";
    f.severity = Severity::Ok;
    f.checked = {"ID_DIAG_CHECK_TOOLS", {}};
    f.found = {"ID_DIAG_NO_TOOL", {}};
    out.push_back(std::move(f));
  }

  // Placed before the stop below, so the system is checked even while another tool runs.
  if (probes.system)
    for (Finding& f : probes.system()) out.push_back(std::move(f));

  // Only one tool of the family works on drives at a time: while another runs, no drive is touched.
  if (!tools.empty() || !probes.detect) {
    // Conclude is called before each return, after the last finding was added; a new early return
    // needs it too.
    result.Conclude();
    return result;
  }

  Detection* detected = probes.detect();
  // A null detection ends the run without a word about disks, unlike an empty disk list, which is
  // reported as a problem below.
  if (detected == nullptr) {
    result.Conclude();
    return result;
  }
  Detection& detection = *detected;
  if (detection.disks.empty()) {
    Finding f;
    f.check = "disks";
    f.outcome = "none";
    f.severity = Severity::Problem;
    f.checked = {"ID_DIAG_CHECK_DISKS", {}};
    f.found = {"ID_DIAG_NO_DISK", {}};
    f.why = {"ID_DIAG_WHY_NO_DISK", {}};
    f.fix = {{"ID_DIAG_FIX_CONNECT_DIRECT", {}}, {"ID_DIAG_FIX_OTHER_CABLE", {}}};
    out.push_back(std::move(f));
  }
  // Runs once after detection and before the first per-disk probe, even when the disk list is
  // empty.
  if (probes.beforeDriveReads) probes.beforeDriveReads();
  for (const DiskReport& disk : detection.disks) {
    out.push_back(DiskFinding(disk));
    // Other disks get the finding above and nothing more: no further probe is run on them and they
    // are not counted.
    if (!LooksLikeOurs(disk)) continue;
    ++result.disksLikeOurs;
    out.push_back(DescribeBridge(disk.record));
    if (probes.drive)
      for (Finding& f : probes.drive(disk.record)) out.push_back(std::move(f));
    if (disk.rejection == DriveRejection::None) {
      // The session is found by disk number and path together; when no served drive matches both,
      // nothing is added.
      for (ServedDrive& served : detection.drives)
        if (served.record->DiskNumber == disk.record.DiskNumber &&
            served.record->Path.View() == disk.record.Path.View())
          for (Finding& f : CheckServedDrive(served)) out.push_back(std::move(f));
    } else if (probes.vendorRead) {
      // A rejected disk is judged by this read instead of a session; without the probe its
      // findings end with the ones above.
      out.push_back(JudgeVendorRead(disk.record, probes.vendorRead(disk.record)));
    }
  }
  result.Conclude();
  return result;
}

}  // namespace rle::diagnosis
