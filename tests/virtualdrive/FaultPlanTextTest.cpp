/*
 * Feeds comma-separated fault lists to the plan parser and looks at the result without running a
 * drive. A repeated counted item adds up, a key=value item takes a number, and bare words switch
 * flags on. Text that does not parse must give an empty result and a filled error string.
 */
#include <gtest/gtest.h>

#include "virtualdrive/FaultPlanText.h"

namespace rle::vdrive {
namespace {

TEST(FaultPlanTextTest, EachItemSetsItsPartOfThePlan) {
  std::string error;
  // lostReplies reaches 2 only if the space after the first comma is skipped.
  const auto armed = ParseFaultPlanText(
      "lost-reply, lost-reply,invalid-chunk,oversized-chunk,store-failure,after=7,"
      "command=0x18,remove,no-reply",
      error);
  ASSERT_TRUE(armed) << error;
  EXPECT_EQ(armed->plan.lostReplies, 2);
  EXPECT_EQ(armed->plan.invalidChunkFlags, 1);
  EXPECT_EQ(armed->plan.oversizedChunks, 1);
  EXPECT_EQ(armed->plan.storeFailures, 1);
  EXPECT_EQ(armed->plan.afterCommands, 7);
  EXPECT_EQ(armed->plan.vendorCommand, 0x18);
  EXPECT_TRUE(armed->plan.removeDuringNextCommand);
  EXPECT_TRUE(armed->plan.neverReady);
  EXPECT_FALSE(armed->atSelection);
  EXPECT_EQ(armed->plan.transportErrors, 0);

  // Transport errors hit the command's CDB, or the poll for its reply.
  const auto send = ParseFaultPlanText("io-error,io-error,at-selection", error);
  ASSERT_TRUE(send);
  EXPECT_EQ(send->plan.transportErrors, 2);
  EXPECT_EQ(send->plan.transportErrorOpcode, 0xE3);
  EXPECT_TRUE(send->atSelection);
  const auto reply = ParseFaultPlanText("io-error-reply", error);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->plan.transportErrorOpcode, 0xE2);
}

TEST(FaultPlanTextTest, WhatIsNotAPlanIsNamed) {
  // 0x100 is one past the largest byte, and the two io-error forms would need different values in
  // the one transportErrorOpcode.
  for (const char* text : {"explode", "after=", "after=-1", "after=1x", "command=0x100", "command=zz",
                           "io-error,io-error-reply", "lost reply"}) {
    std::string error;
    EXPECT_FALSE(ParseFaultPlanText(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
}  // namespace rle::vdrive
