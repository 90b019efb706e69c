#pragma once
#include <cstddef>
#include <string_view>

#include "support/SecureRandom.h"

namespace rle {

// The characters a master password is drawn from (88 of them).
inline constexpr std::string_view kRandomPasswordAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%^&*()-_=+[]{}|;:,.<>?";
inline constexpr std::size_t kRandomPasswordLength = 32;
static_assert(kRandomPasswordAlphabet.size() == 88);

// A master password nobody sees: 32 characters, each uniform over the alphabet, from the
// operating system's secure random source. Every buffer that held random bytes is wiped; the
// result wipes itself when it goes. Throws std::system_error when the random source fails.
SecretString MakeRandomPassword();

}  // namespace rle
