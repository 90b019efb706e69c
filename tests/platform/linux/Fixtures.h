#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/UdevRecordText.h"

namespace rle::linuxdev::test {

inline std::filesystem::path FixtureDir() { return std::filesystem::path(__FILE__).parent_path() / "fixtures"; }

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
