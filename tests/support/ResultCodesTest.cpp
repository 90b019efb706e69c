/*
 * Round-trips the tool's failure values through their numeric codes and checks that other result
 * codes, such as success and Windows errors, are not taken for them.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/ResultCodes.h"

namespace rle {
namespace {

TEST(ResultCodes, OnlyTheToolsOwnNumbersReadAsItsFailures) {
  const Failure all[] = {Failure::Refused,
                         Failure::AtaCheckCondition,
                         Failure::VendorTimeout,
                         Failure::VendorInvalidReply,
                         Failure::VendorChunkTooLong,
                         Failure::VendorReplyOverflow};
  // A set drops duplicates, so two failures sharing one text would leave it smaller than the list
  // and fail the size check.
  std::set<std::string_view> texts;
  for (const Failure f : all) {
    EXPECT_EQ(AsFailure(Code(f)), f) << Code(f);
    texts.insert(FailureText(f));
  }
  EXPECT_EQ(texts.size(), std::size(all)) << "each failure has its own text";
  for (const ResultCode other : {kResultSuccess, win_error::kAccessDenied, win_error::kSemTimeout, kSenseKeyMax,
                                 ResultCode{30001}, ResultCode{30006}})
    EXPECT_FALSE(AsFailure(other).has_value()) << other;
}

}  // namespace
}  // namespace rle
