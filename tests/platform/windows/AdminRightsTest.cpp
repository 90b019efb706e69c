/*
 * Checks when AccessProblemsOfSupportedModels advises running as administrator. Each test passes
 * in a list of drives and a fake open probe that answers with a chosen result per path and logs
 * what was asked. The advice is due only if a supported model is refused with access denied, and
 * it is given once however many drives are affected.
 */
#include "platform/windows/AdminRights.h"

#include <gtest/gtest.h>

#include <map>

namespace rle::windows {
namespace {

DriveInfo Drive(std::u16string_view model, std::u16string_view path) {
  DriveInfo d{};
  d.Model.Assign(model);
  d.Path.Assign(path);
  return d;
}

// Answers per path; the paths asked are kept.
struct FakeOpen {
  std::map<std::string, ResultCode> answers;
  std::vector<std::string> asked;
  // The returned probe refers to this object, so the object must outlive it. Paths without an
  // entry open successfully.
  DriveOpenProbe Probe() {
    return [this](const std::string& path) {
      asked.push_back(path);
      const auto found = answers.find(path);
      return found == answers.end() ? kResultSuccess : found->second;
    };
  }
};

TEST(AdminRights, OneSentenceForAllDrivesWindowsRefuses) {
  FakeOpen open;
  open.answers = {{"\\\\.\\PHYSICALDRIVE1", win_error::kAccessDenied},
                  {"\\\\.\\PHYSICALDRIVE2", win_error::kAccessDenied}};
  const auto problems = AccessProblemsOfSupportedModels(
      {Drive(u"QV-DKL", u"\\\\.\\PHYSICALDRIVE1"), Drive(u"QV-DKL", u"\\\\.\\PHYSICALDRIVE2")}, open.Probe());
  ASSERT_EQ(problems.size(), 1u);
  // Two drives are refused, yet one problem with a single sentence comes back, because the advice
  // is the same for both.
  EXPECT_EQ(problems[0], (std::vector<Sentence>{{"ID_ACCESS_RUN_AS_ADMIN", {}}}));
  EXPECT_EQ(open.asked.size(), 1u);  // said once: the first refusal settles it
}

TEST(AdminRights, NothingToSayWhenNotAboutRights) {
  struct Case {
    const char* what;
    std::u16string model;
    ResultCode answer;
  };
  // Each case breaks one condition: the wrong model, no failure at all, or a failure other than
  // access denied.
  const Case cases[] = {
      {"another model refused", u"Other SSD", win_error::kAccessDenied},
      {"ours opens", u"QV-DKL", kResultSuccess},
      {"ours fails otherwise", u"QV-DKL", kResultFailed},
  };
  for (const Case& c : cases) {
    FakeOpen open;
    open.answers = {{"\\\\.\\PHYSICALDRIVE3", c.answer}};
    EXPECT_TRUE(AccessProblemsOfSupportedModels({Drive(c.model, u"\\\\.\\PHYSICALDRIVE3")}, open.Probe()).empty())
        << c.what;
  }
}

}  // namespace
}  // namespace rle::windows
