/*
 * Draws random bytes from the operating system and keeps secrets in memory that is wiped before it
 * is freed. A platform-specific FillFromSystem feeds both byte functions, and SecureRandomBelow
 * builds on the throwing one. SecretString passes through Clear whenever it gives up a buffer, so
 * the wipe happens in one place.
 */
#include "support/SecureRandom.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
// Only this one entry of bcrypt is needed; link with bcrypt.
extern "C" __declspec(dllimport) long __stdcall BCryptGenRandom(void* algorithm, unsigned char* buffer,
                                                                unsigned long size, unsigned long flags);
#else
#include <sys/random.h>
#endif

namespace rle {
namespace {

#ifdef _WIN32
constexpr unsigned long kUseSystemPreferredRng = 0x00000002;

// Returns 0 or the failing NTSTATUS.
long FillFromSystem(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // The size parameter is a 32-bit unsigned long on Windows, so a larger size_t is served in
    // pieces.
    const auto chunk = static_cast<unsigned long>(std::min<std::size_t>(size, 0x10000000));
    const long status = BCryptGenRandom(nullptr, data, chunk, kUseSystemPreferredRng);
    if (status != 0) return status;
    data += chunk;
    size -= chunk;
  }
  return 0;
}
#else
// Returns 0 or the errno that stopped it. Partial reads and interruptions are continued.
int FillFromSystem(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = getrandom(data, size, 0);
    if (got < 0) {
      // A signal interrupted the call before it delivered bytes, so the same remainder is asked
      // for again.
      if (errno == EINTR) continue;
      return errno;
    }
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return 0;
}
#endif

}  // namespace

bool TrySecureRandomBytes(std::span<std::uint8_t> out) noexcept {
  if (FillFromSystem(out.data(), out.size()) == 0) return true;
  // Earlier rounds may have filled part of the buffer, so it is cleared as a whole.
  SecureWipe(out.data(), out.size());
  return false;
}

void SecureRandomBytes(std::span<std::uint8_t> out) {
  const auto error = FillFromSystem(out.data(), out.size());
  if (error == 0) return;
  SecureWipe(out.data(), out.size());
#ifdef _WIN32
  throw std::system_error(static_cast<int>(error), std::system_category(),
                          "BCryptGenRandom failed with status " + std::to_string(error));
#else
  throw std::system_error(error, std::generic_category(), "secure random source (getrandom) failed");
#endif
}

std::uint32_t SecureRandomBelow(std::uint32_t bound) {
  // Also keeps a bound of zero away from the modulo below.
  if (bound <= 1) return 0;
  // Accept only values below the largest multiple of bound, so every result is equally likely.
  const std::uint32_t limit =
      std::numeric_limits<std::uint32_t>::max() - std::numeric_limits<std::uint32_t>::max() % bound;
  for (;;) {
    std::uint32_t value;
    SecureRandomBytes(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof value));
    // For bound 10 the limit is 4294967290; the values 4294967290 to 4294967295 are drawn again,
    // as they would favour the results 0 to 5.
    if (value < limit) return value % bound;
  }
}

void SecureWipe(void* data, std::size_t size) noexcept {
  if (!data || size == 0) return;
#if defined(__GLIBC__)
  explicit_bzero(data, size);
#else
  // Writes through a volatile pointer count as observable, so they are kept even if the memory is
  // never read again.
  volatile auto* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
#endif
}

SecretString::SecretString(SecretString&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecretString& SecretString::operator=(const SecretString& other) {
  if (this != &other) Assign(other.View());
  return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    // Wiped first, because the pointer assignment alone would free the old text unwiped.
    Clear();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// The new copy is made before the old buffer is wiped, so text may be a view into this very
// string, and a failed allocation leaves the old secret in place.
void SecretString::Assign(std::string_view text) {
  auto fresh = std::make_unique<char[]>(text.size() + 1);  // zero-filled, so terminated
  if (!text.empty()) std::memcpy(fresh.get(), text.data(), text.size());
  Clear();
  data_ = std::move(fresh);
  size_ = text.size();
}

void SecretString::Clear() noexcept {
  // The extra byte is the terminator that Assign allocates.
  if (data_) SecureWipe(data_.get(), size_ + 1);
  data_.reset();
  size_ = 0;
}

}  // namespace rle
