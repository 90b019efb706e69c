#include <windows.h>

#include <string>

#include "platform/SystemVersion.h"

namespace rle {
namespace {

// The fields of the version record that ntdll fills (GetVersionEx lies to programs without a
// compatibility manifest; RtlGetVersion does not).
struct VersionRecord {
  ULONG size;
  ULONG major;
  ULONG minor;
  ULONG build;
  ULONG platform;
  WCHAR servicePack[128];
};

}  // namespace

std::string SystemVersionText() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  std::string text = "Windows";
  if (ntdll != nullptr) {
    using GetVersionFunction = LONG(WINAPI*)(VersionRecord*);
    auto getVersion =
        reinterpret_cast<GetVersionFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    VersionRecord record{};
    record.size = sizeof record;
    if (getVersion != nullptr && getVersion(&record) == 0)
      text +=
          " " + std::to_string(record.major) + "." + std::to_string(record.minor) + "." + std::to_string(record.build);
    // Wine says so: a report from Wine is not a report from Windows.
    using WineVersionFunction = const char*(CDECL*)();
    auto wineVersion =
        reinterpret_cast<WineVersionFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    if (wineVersion != nullptr) text += std::string(" (Wine ") + wineVersion() + ")";
  }
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  text += info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64   ? " x86-64"
          : info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? " arm64"
                                                                        : "";
  return text;
}

}  // namespace rle
