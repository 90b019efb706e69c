/*
 * Reads plain lines and password lines for the command line. For a password on a real terminal,
 * ReadSecret holds an EchoOff object while ReadSecretLine collects the bytes, so echo returns when
 * the read ends. EchoOff and the signal handler share savedTerminal and echoOff, because the
 * handler must restore the terminal without reaching the object.
 */
#include "cli/Terminal.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "support/Utf.h"

#ifndef _WIN32
#include <termios.h>
#include <unistd.h>
#endif

namespace rle::cli {
namespace {

#ifndef _WIN32
// Echo is switched off while a password is typed; an interrupt must not leave it off.
struct termios savedTerminal;
volatile std::sig_atomic_t echoOff = 0;

// After restoring echo it puts the default action back and raises the signal again, so the process
// still ends by that signal as its parent expects.
extern "C" void RestoreEchoAndStop(int signalNumber) {
  if (echoOff) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

class EchoOff {
 public:
  EchoOff() {
    // When the settings can't be read, active_ stays false and the destructor leaves the terminal
    // and signal handlers alone.
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    previousInt_ = std::signal(SIGINT, RestoreEchoAndStop);
    previousTerm_ = std::signal(SIGTERM, RestoreEchoAndStop);
    struct termios quiet = savedTerminal;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // ECHONL still shows the typed line end, so later output starts on a new line.
    quiet.c_lflag |= ECHONL;
    echoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    active_ = true;
  }
  ~EchoOff() {
    if (!active_) return;
    if (echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    echoOff = 0;
    std::signal(SIGINT, previousInt_);
    std::signal(SIGTERM, previousTerm_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
  void (*previousInt_)(int) = SIG_DFL;
  void (*previousTerm_)(int) = SIG_DFL;
};
#endif

}  // namespace

std::optional<SecretString> ReadSecretLine(std::istream& in, bool* tooLong) {
  if (tooLong != nullptr) *tooLong = false;
  std::string line;
  line.reserve(kMaxSecretLineBytes + 1);  // never grows, so no unwiped copy is left behind
  bool read = false;
  for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
    // Set before the line end is tested, so an empty line gives an empty secret, not nullopt.
    read = true;
    if (c == '\n') break;
    // 1024 bytes plus CR LF pass, since the buffer may reach 1025 bytes; 1025 bytes without a CR
    // fail the check after the loop.
    if (line.size() > kMaxSecretLineBytes) {  // room for the bound and a CR
      read = false;
      break;
    }
    line.push_back(static_cast<char>(c));
  }
  std::optional<SecretString> secret;
  std::string_view text = line;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (read && text.size() > kMaxSecretLineBytes) read = false;
  if (!read && !line.empty() && tooLong != nullptr) *tooLong = true;
  if (read) secret.emplace(text);
  SecureWipe(line);
  return secret;
}

std::string Shown(std::string_view text, bool lines) { return EscapeForTerminal(text, lines); }

bool ProcessTerminal::Interactive() const {
#ifdef _WIN32
  return false;
#else
  // The descriptor's state says nothing about another stream, so both tests are needed.
  return &in_ == &std::cin && isatty(STDIN_FILENO) == 1;
#endif
}

bool ProcessTerminal::OutputIsTerminal() const {
#ifdef _WIN32
  return false;
#else
  return isatty(STDOUT_FILENO) == 1;
#endif
}

std::optional<std::string> ProcessTerminal::ReadLine() {
  std::string line;
  if (!std::getline(in_, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<SecretString> ProcessTerminal::ReadSecret() {
#ifndef _WIN32
  if (Interactive()) {
    std::cout.flush();
    EchoOff quiet;
    return ReadSecretLine(in_);
  }
#endif
  return ReadSecretLine(in_);
}

}  // namespace rle::cli
