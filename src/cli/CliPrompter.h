#pragma once
#include <cstddef>
#include <ostream>
#include <string_view>

#include "app/Prompter.h"
#include "cli/Terminal.h"

namespace rle::cli {

// The flows' messages on the command line: reports on standard output, failures on standard
// error; questions answered at the terminal, or by --yes.
class CliPrompter final : public Prompter {
 public:
  CliPrompter(std::ostream& out, std::ostream& err, Terminal& terminal, bool assumeYes)
      : out_(out), err_(err), terminal_(terminal), assumeYes_(assumeYes) {}

  PromptAnswer Confirm(std::string_view text) override;
  void Inform(std::string_view text) override;

  // A question was declined, or could not be asked.
  bool Declined() const { return declined_; }
  // How many messages were shown.
  std::size_t Informed() const { return informed_; }

 private:
  std::ostream& out_;
  std::ostream& err_;
  Terminal& terminal_;
  bool assumeYes_;
  bool declined_ = false;
  std::size_t informed_ = 0;
};

// Catalogue texts that report a failure (they go to standard error).
bool IsFailureText(std::string_view text);

}  // namespace rle::cli
