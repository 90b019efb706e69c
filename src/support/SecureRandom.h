#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace rle {

// Fills `out` from the operating system's cryptographically secure source (getrandom on Linux,
// BCryptGenRandom on Windows). On failure wipes `out` and returns false (Try...) or throws
// std::system_error naming the cause (the plain form).
bool TrySecureRandomBytes(std::span<std::uint8_t> out) noexcept;
void SecureRandomBytes(std::span<std::uint8_t> out);

// A uniform value in [0, bound) without modulo bias, for picking characters of a random password.
// bound must be at least 1. Throws like SecureRandomBytes.
std::uint32_t SecureRandomBelow(std::uint32_t bound);

// Overwrites memory that held a secret in a way the compiler may not drop as a dead store.
void SecureWipe(void* data, std::size_t size) noexcept;

// Wipes the whole allocation of a string (not only its current length) and empties it.
template <typename Char>
void SecureWipe(std::basic_string<Char>& text) noexcept {
  text.resize(text.capacity());  // within capacity: never reallocates, never throws
  SecureWipe(text.data(), text.size() * sizeof(Char));
  text.clear();
}

// Holds a secret text (a password) in its own allocation and wipes it when replaced, cleared or
// destroyed; moving hands the allocation over without copying the bytes.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) { Assign(text); }
  SecretString(const SecretString& other) { Assign(other.View()); }
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(const SecretString& other);
  SecretString& operator=(SecretString&& other) noexcept;
  ~SecretString() { Clear(); }

  void Assign(std::string_view text);
  void Clear() noexcept;
  std::string_view View() const { return {Data(), size_}; }
  // Zero-terminated; "" when empty.
  const char* Data() const { return data_ ? data_.get() : ""; }
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

}  // namespace rle
