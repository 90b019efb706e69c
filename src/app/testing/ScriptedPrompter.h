/*
 * Test double whose Confirm and Inform write to one shared list, so that a test can check
 * questions and messages in their common order, while answers queued beforehand are used up oldest
 * first.
 */
#pragma once
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "app/Prompter.h"

namespace rle {

// Answers confirmations from a queue (then with defaultAnswer) and records everything shown.
class ScriptedPrompter : public Prompter {
 public:
  enum class Kind { Confirm, Inform };
  struct Shown {
    Kind kind;
    std::string text;
  };

  explicit ScriptedPrompter(PromptAnswer defaultAnswer = PromptAnswer::Ok) : defaultAnswer_(defaultAnswer) {}

  void QueueAnswer(PromptAnswer answer) { answers_.push_back(answer); }

  PromptAnswer Confirm(std::string_view text) override {
    // Recorded before an answer is picked, so a question that gets the default answer is in the
    // list too.
    shown_.push_back({Kind::Confirm, std::string(text)});
    if (answers_.empty()) return defaultAnswer_;
    const PromptAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  void Inform(std::string_view text) override { shown_.push_back({Kind::Inform, std::string(text)}); }

  const std::vector<Shown>& shown() const { return shown_; }
  // Just the texts, in the order shown.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& s : shown_) texts.push_back(s.text);
    return texts;
  }
  // Forgets only what was shown; answers still queued stay and go to the next questions.
  void Clear() { shown_.clear(); }

 private:
  PromptAnswer defaultAnswer_;
  std::deque<PromptAnswer> answers_;
  std::vector<Shown> shown_;
};

}  // namespace rle
