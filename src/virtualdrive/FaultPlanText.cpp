/*
 * Turns a comma-separated list into a FaultPlan, item by item, and gives up at the first item it
 * cannot accept. Repeatable faults raise counters, the other items set a flag or a value. The
 * opcode for transport errors is settled after the loop, once it is known which side they hit.
 */
#include "virtualdrive/FaultPlanText.h"

#include <charconv>

namespace rle::vdrive {
namespace {

constexpr int kMaxCount = 1000;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A whole non-negative number, decimal or 0x-prefixed hexadecimal, up to `limit`.
std::optional<int> Number(std::string_view text, int limit) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  int value = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars accepts a minus sign and stops at the first foreign character, hence the tests on
  // value and end: 12x, -1 and a bare 0x are refused, while 0xCC gives 204.
  if (text.empty() || failed != std::errc() || end != text.data() + text.size() || value < 0 || value > limit)
    return std::nullopt;
  return value;
}

// At 1000 occasions the counter stays put and the item fails, which rejects the whole text.
bool AddOne(int& counter) {
  if (counter >= kMaxCount) return false;
  ++counter;
  return true;
}

}  // namespace

std::optional<ArmedFaults> ParseFaultPlanText(std::string_view text, std::string& error) {
  ArmedFaults armed;
  FaultPlan& plan = armed.plan;
  bool ioOnSend = false;
  bool ioOnReply = false;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    // Nothing is left after a final comma, so "remove," passes, while an empty item before another
    // comma is refused.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);

    bool ok = true;
    if (item == "lost-reply") {
      ok = AddOne(plan.lostReplies);
    } else if (item == "no-reply") {
      plan.neverReady = true;
    } else if (item == "invalid-chunk") {
      ok = AddOne(plan.invalidChunkFlags);
    } else if (item == "oversized-chunk") {
      ok = AddOne(plan.oversizedChunks);
    } else if (item == "io-error") {
      ok = AddOne(plan.transportErrors);
      ioOnSend = true;
    } else if (item == "io-error-reply") {
      ok = AddOne(plan.transportErrors);
      ioOnReply = true;
    } else if (item == "remove") {
      plan.removeDuringNextCommand = true;
    } else if (item == "store-failure") {
      ok = AddOne(plan.storeFailures);
    } else if (item == "at-selection") {
      armed.atSelection = true;
    } else if (item.starts_with("after=")) {
      const std::optional<int> n = Number(item.substr(6), 1'000'000);
      ok = n.has_value();
      if (ok) plan.afterCommands = *n;
    } else if (item.starts_with("command=")) {
      const std::optional<int> code = Number(item.substr(8), 0xFF);
      ok = code.has_value();
      if (ok) plan.vendorCommand = *code;
    } else {
      ok = false;
    }
    if (!ok) {
      error = "not a fault: \"" + std::string(item) + "\"";
      return std::nullopt;
    }
  }
  // Both items share one counter and one opcode field, so a plan could not say which errors belong
  // to which side.
  if (ioOnSend && ioOnReply) {
    error = "io-error and io-error-reply cannot be mixed in one plan";
    return std::nullopt;
  }
  // Commands go out with CDB 0xE3; their replies are polled with CDB 0xE2.
  if (ioOnSend) plan.transportErrorOpcode = 0xE3;
  if (ioOnReply) plan.transportErrorOpcode = 0xE2;
  return armed;
}

}  // namespace rle::vdrive
