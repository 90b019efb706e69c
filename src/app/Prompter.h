#pragma once
#include <string_view>

namespace rle {

enum class PromptAnswer { Ok, Cancel };

// How the shell and the lock flows talk to the user: the GUI shows message boxes captioned with
// the program's name, the command line prints and asks, tests answer from a script.
// Texts come from the catalogue; line breaks in them are single line feeds.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // A question with OK and Cancel.
  virtual PromptAnswer Confirm(std::string_view text) = 0;
  // A message with OK only.
  virtual void Inform(std::string_view text) = 0;
};

}  // namespace rle
