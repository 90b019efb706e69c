/*
 * Copies and prints into one owned heap block, at a given offset or at the stored position. The
 * position variants pass position_ to the offset variants and leave it unchanged, so sequential
 * access needs a SetPosition call between steps. Copies are all or nothing: one that would cross
 * the end moves no bytes.
 */
#include "support/ByteBuffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace rle {

ByteBuffer::ByteBuffer(std::uint64_t size, std::string name) { Reallocate(size, std::move(name)); }

bool ByteBuffer::Reallocate(std::uint64_t size, std::string name) {
  name_ = std::move(name);
  data_.reset();
  size_ = size;
  position_ = 0;
  // Size 0 leaves data_ null, which Fits, Fill, PointerAt and VPrintAt each test for. Old contents
  // are not carried over, and pointers from PointerAt go stale.
  if (size > 0) data_ = std::make_unique<std::uint8_t[]>(size);  // value-initialised: zeros
  return true;
}

void ByteBuffer::Destroy() {
  data_.reset();
  size_ = 0;
  position_ = 0;
  name_.clear();
}

bool ByteBuffer::SetPosition(std::uint64_t offset) {
  if (size_ > 0 && offset < size_ - 1) position_ = offset;
  return true;
}

std::uint8_t* ByteBuffer::PointerAt(std::uint64_t offset) const { return data_ ? data_.get() + offset : nullptr; }

std::uint8_t* ByteBuffer::PointerAtPosition() const { return PointerAt(position_); }

bool ByteBuffer::Fits(std::uint64_t offset, std::uint64_t count) const {
  // Subtracting avoids the wrap that offset + count could have, and testing offset first keeps the
  // subtraction from going below zero. With size 16 and offset 12, count 4 fits and 5 does not.
  return data_ && offset <= size_ && count <= size_ - offset;
}

bool ByteBuffer::WriteAt(const void* source, std::uint64_t count, std::uint64_t offset) {
  if (source && count > 0 && Fits(offset, count)) std::memcpy(data_.get() + offset, source, count);
  return true;
}

bool ByteBuffer::WriteAtPosition(const void* source, std::uint64_t count) { return WriteAt(source, count, position_); }

bool ByteBuffer::ReadAt(void* destination, std::uint64_t count, std::uint64_t offset) const {
  if (destination && count > 0 && Fits(offset, count)) std::memcpy(destination, data_.get() + offset, count);
  return true;
}

bool ByteBuffer::ReadAtPosition(void* destination, std::uint64_t count) const {
  return ReadAt(destination, count, position_);
}

bool ByteBuffer::Fill(std::uint8_t value) {
  if (data_) std::memset(data_.get(), value, size_);
  return true;
}

int ByteBuffer::VPrintAt(std::uint64_t offset, const char* format, va_list args) {
  if (!data_ || offset >= size_ || !format) return 0;
  // Text that is too long is cut to leave room for the terminating zero, yet the result counts the
  // full text.
  const int written = std::vsnprintf(reinterpret_cast<char*>(data_.get() + offset), size_ - offset, format, args);
  return written < 0 ? 0 : written;
}

int ByteBuffer::PrintAt(std::uint64_t offset, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = VPrintAt(offset, format, args);
  va_end(args);
  return n;
}

int ByteBuffer::PrintAtPosition(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = VPrintAt(position_, format, args);
  va_end(args);
  return n;
}

}  // namespace rle
