#pragma once
#include <string>
#include <string_view>

namespace rle::cli {

// Texts of the command line itself (the flows' texts come from the catalogue), in the catalogue's
// current language: English, or Japanese when that is chosen. `%1`, `%2` are replaced in order.
enum class CliText {
  ConfirmNeedsYes,
  NoSupportedDrive,
  SeveralDrives,
  NoSuchDrive,
  DiskNotServed,
  DriveNotOpened,
  DetectionFailed,
  VirtualDriveFailed,
  VirtualDriveCreated,
  NoDeviceLayer,
  PageHidden,
  SlotTaken,
  SlotFree,
  NoFreeSlot,
  NoKeys,
  PasswordNeeded,
  PasswordMismatch,
  PasswordRules,
  ApPasswordRules,
  ChooseAccessPoint,
  SsidNeeded,
  NotConfirmed,
  CommentTooLong,
  SsdCommentTooLong,
  DaysOutOfRange,
  ZeroDays,
  EffectiveDaysHidden,
  AutoResetNeedsDays,
  ReadOnlyHidden,
  AdminHidden,
  AdminRequired,
  AdminUnavailable,
  ClearKindQuestion,
  LogNotRead,
  LogSaved,
  LogUnreadable,
  LogShown,
  VirtualLogNeedsDrive,
  NoComment,
  Usable,
  VirtualCardNeedsDrive,
  Interrupted,
  NotRead,
  VirtualFaultsNeedDrive,
  BadFaultPlan,
  VirtualDriveNeedsFile,
  SettingsUnusable,
  PasswordTooLong,
  OutputFailed,
  CommentNotUtf8,
  UnknownAccessPoint,
  FileExists,
  ReplaceFileQuestion,
  UnknownCommand,
  StateNotSaved,
  TraceNotWritten,
  ReplayUnusable,
  ReportTraceUnusable,
  ReplayDiverged,
};

std::string Text(CliText id);
std::string Text(CliText id, std::string_view first, std::string_view second = {});

// "Connect the SSD." from the catalogue and the command line's own line under it.
std::string NoSupportedDriveText();

}  // namespace rle::cli
