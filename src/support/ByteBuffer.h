#pragma once
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "support/PrintfFormat.h"

namespace rle {

// A fixed-size, zero-filled heap block with a name and a position. Accesses that do not fit
// are skipped and still report success: callers size buffers from the protocol's known lengths.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(std::uint64_t size, std::string name);
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&&) noexcept = default;
  ByteBuffer& operator=(ByteBuffer&&) noexcept = default;

  bool Reallocate(std::uint64_t size, std::string name);
  void Destroy();

  const std::string& Name() const { return name_; }
  std::uint64_t Size() const { return size_; }
  std::uint64_t Position() const { return position_; }

  bool SetPosition(std::uint64_t offset);
  std::uint8_t* PointerAt(std::uint64_t offset) const;
  std::uint8_t* PointerAtPosition() const;

  bool WriteAt(const void* source, std::uint64_t count, std::uint64_t offset);
  bool WriteAtPosition(const void* source, std::uint64_t count);
  bool ReadAt(void* destination, std::uint64_t count, std::uint64_t offset) const;
  bool ReadAtPosition(void* destination, std::uint64_t count) const;
  bool Fill(std::uint8_t value);

  int PrintAt(std::uint64_t offset, const char* format, ...) RLE_PRINTF_FORMAT(3, 4);
  int PrintAtPosition(const char* format, ...) RLE_PRINTF_FORMAT(2, 3);

 private:
  int VPrintAt(std::uint64_t offset, const char* format, va_list args);
  bool Fits(std::uint64_t offset, std::uint64_t count) const;

  std::string name_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  std::unique_ptr<std::uint8_t[]> data_;
};

}  // namespace rle
