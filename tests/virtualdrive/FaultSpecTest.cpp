/*
 * Runs ParseFaultSpec on one list that mixes counters, numbers and flags, then on short lists for
 * transport errors. The parsed plan is read field by field, so an item that lands in the wrong
 * field shows up at once. Malformed items have to fail as a whole and leave a message in the error
 * argument.
 */
#include <gtest/gtest.h>

#include "virtualdrive/FaultSpec.h"

namespace rle::vdrive {
namespace {

TEST(FaultSpecTest, EachItemSetsItsPartOfThePlan) {
  std::string error;
  const auto spec = ParseFaultSpec("lost-reply, lost-reply,invalid-chunk,oversized-chunk,store-failure,after=7,"
                                   "command=0x18,remove,no-reply",
                                   error);
  ASSERT_TRUE(spec) << error;
  EXPECT_EQ(spec->plan.lostReplies, 2);
  EXPECT_EQ(spec->plan.invalidChunkFlags, 1);
  EXPECT_EQ(spec->plan.oversizedChunks, 1);
  EXPECT_EQ(spec->plan.storeFailures, 1);
  EXPECT_EQ(spec->plan.afterCommands, 7);
  EXPECT_EQ(spec->plan.vendorCommand, 0x18);
  EXPECT_TRUE(spec->plan.removeDuringNextCommand);
  EXPECT_TRUE(spec->plan.neverReady);
  EXPECT_FALSE(spec->atSelection);
  // No io-error item is in the list, so the counter must still be at its starting value.
  EXPECT_EQ(spec->plan.transportErrors, 0);

  // Transport errors hit the command's CDB, or the poll for its reply.
  const auto send = ParseFaultSpec("io-error,io-error,at-selection", error);
  ASSERT_TRUE(send);
  EXPECT_EQ(send->plan.transportErrors, 2);
  EXPECT_EQ(send->plan.transportErrorOpcode, 0xE3);
  EXPECT_TRUE(send->atSelection);
  const auto reply = ParseFaultSpec("io-error-reply", error);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->plan.transportErrorOpcode, 0xE2);
}

TEST(FaultSpecTest, WhatIsNotAPlanIsNamed) {
  // "after=1x" starts with a valid number, so the parser has to check that the whole value was
  // used.
  for (const char* text : {"explode", "after=", "after=-1", "after=1x", "command=0x100", "command=zz",
                           "io-error,io-error-reply", "lost reply"}) {
    std::string error;
    EXPECT_FALSE(ParseFaultSpec(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
}  // namespace rle::vdrive
