#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/UdevRecordText.h"

namespace rle::linuxdev::test {

// From the source tree's own path: __FILE__ may be relative to a build folder (ccache's base_dir).
inline std::filesystem::path FixtureDir() {
  return std::filesystem::path(RLE_TESTDATA_DIR).parent_path() / "tests" / "platform" / "linux" / "fixtures";
}

inline UdevSnapshot LoadSnapshot(const std::string& name) {
  std::ifstream in(FixtureDir() / name);
  std::ostringstream text;
  text << in.rdbuf();
  std::string error;
  auto snapshot = ParseUdevSnapshot(text.str(), &error);
  if (!snapshot) ADD_FAILURE() << name << ": " << error;
  return snapshot ? *snapshot : UdevSnapshot{};
}

}  // namespace rle::linuxdev::test
