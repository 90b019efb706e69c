#include "app/flows/RandomPassword.h"

#include <array>
#include <cstdint>

namespace rle {
namespace {

// Bytes at or above the largest multiple of the alphabet size are dropped, so no character is
// more likely than another.
constexpr unsigned kAcceptBelow = 256 - 256 % kRandomPasswordAlphabet.size();

// Wipes a buffer on every path out of the scope, exceptions included.
template <std::size_t N>
struct WipedBuffer {
  std::array<char, N> bytes{};
  ~WipedBuffer() { SecureWipe(bytes.data(), bytes.size()); }
};

}  // namespace

SecretString MakeRandomPassword() {
  WipedBuffer<kRandomPasswordLength + 1> password;
  WipedBuffer<64> random;
  std::size_t length = 0;
  while (length < kRandomPasswordLength) {
    SecureRandomBytes(std::span(reinterpret_cast<std::uint8_t*>(random.bytes.data()), random.bytes.size()));
    for (char byte : random.bytes) {
      const unsigned value = static_cast<unsigned char>(byte);
      if (value >= kAcceptBelow) continue;
      password.bytes[length++] = kRandomPasswordAlphabet[value % kRandomPasswordAlphabet.size()];
      if (length == kRandomPasswordLength) break;
    }
  }
  return SecretString(std::string_view(password.bytes.data(), length));
}

}  // namespace rle
