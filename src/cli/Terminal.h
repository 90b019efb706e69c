#pragma once
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "support/SecureRandom.h"

namespace rle::cli {

// Where the command line asks a person: questions, a choice, and passwords typed without echo.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // A person can answer (standard input is a terminal).
  virtual bool Interactive() const = 0;
  // One line typed; nullopt at end of input.
  virtual std::optional<std::string> ReadLine() = 0;
  // One line typed without echo; nullopt at end of input. The typed text is wiped everywhere but
  // in the result.
  virtual std::optional<SecretString> ReadSecret() = 0;
  // Standard output is a terminal, so a line may be redrawn in place.
  virtual bool OutputIsTerminal() const = 0;
};

// The process's own terminal on standard input and output; not interactive unless `in` is
// std::cin and standard input is a terminal.
class ProcessTerminal final : public Terminal {
 public:
  explicit ProcessTerminal(std::istream& in) : in_(in) {}
  bool Interactive() const override;
  std::optional<std::string> ReadLine() override;
  std::optional<SecretString> ReadSecret() override;
  bool OutputIsTerminal() const override;

 private:
  std::istream& in_;
};

// Longest password line read from standard input; reading stops there.
inline constexpr std::size_t kMaxSecretLineBytes = 1024;

// A line of `in` as a secret (for --password-stdin): the line end (LF or CR LF) is dropped and
// every copy but the result is wiped. nullopt at end of input, and when the line runs past
// kMaxSecretLineBytes (`tooLong` is then set; nothing past the bound is read).
std::optional<SecretString> ReadSecretLine(std::istream& in, bool* tooLong = nullptr);

// Outside text made safe for the terminal (EscapeForTerminal).
std::string Shown(std::string_view text, bool lines = false);

}  // namespace rle::cli
