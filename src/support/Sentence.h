#pragma once
#include <string>
#include <vector>

namespace rle {

// A sentence for the user, named by its catalogue ID with the values of its %1, %2, ... in order.
// Lower layers say what to tell; the front end says it in the user's language.
struct Sentence {
  std::string id;
  std::vector<std::string> values;
  bool operator==(const Sentence&) const = default;
};

}  // namespace rle
