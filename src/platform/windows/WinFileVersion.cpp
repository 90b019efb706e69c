/*
 * Loads a file's version resource into memory and takes the four fixed version numbers from it.
 */
#include "platform/windows/WinFileVersion.h"

#include <windows.h>

#include <vector>

namespace rle::windows {

std::optional<std::array<std::uint16_t, 4>> ReadVersionRecord(const std::filesystem::path& file) {
  const std::wstring name = file.wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> record(size);
  if (!GetFileVersionInfoW(name.c_str(), 0, size, record.data())) return std::nullopt;
  // Will point into record, so it is valid only as long as that buffer.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof *fixed || fixed->dwSignature != 0xFEEF04BD)
    return std::nullopt;
  // Each 32-bit half packs two numbers: dwFileVersionMS 0x00020005 gives 2 and 5.
  return std::array<std::uint16_t, 4>{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                                      HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
}

}  // namespace rle::windows
