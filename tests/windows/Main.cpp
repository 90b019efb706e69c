#include <gtest/gtest.h>

#include <cstring>

#include "windows/HelperProcess.h"

// "--hold-lock NAME": the helper process of the named-lock tests; anything else runs the tests.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], rle::wintest::kHoldLockArgument) == 0)
    return rle::wintest::HoldLockUntilReleased(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
