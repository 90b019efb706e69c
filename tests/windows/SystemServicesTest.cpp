// WMI, the version record, the locale's separators and the command line against the real system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>

#include "app/FileVersion.h"
#include "app/ProgramPath.h"
#include "cli/Cli.h"
#include "device/DriveClient.h"
#include "platform/windows/WinDeviceEnvironment.h"
#include "platform/windows/WinWmiQuery.h"
#include "protocol/log/LocalTimeText.h"
#include "support/DebugTrace.h"
#include "support/LocaleSeparators.h"
#include "support/Utf.h"

namespace rle::wintest {
namespace {

using ::testing::HasSubstr;
using windows::WinWmiQuery;
using windows::WmiError;
using windows::WmiNamespace;

TEST(Wmi, QueriesRootCimv2) {
  WinWmiQuery wmi;
  const auto rows = wmi.Run(WmiNamespace::Cimv2, u"SELECT * FROM Win32_OperatingSystem");
  // Win32_OperatingSystem describes the running system, so exactly one row is expected.
  ASSERT_EQ(rows.size(), 1u);
  std::u16string caption;
  EXPECT_TRUE(windows::ReadText(rows[0], u"Caption", caption));
  EXPECT_FALSE(caption.empty());
  // Every disk row names itself the way the enumeration reads it.
  for (const auto& disk : wmi.Run(WmiNamespace::Cimv2, u"SELECT * FROM Win32_DiskDrive")) {
    std::u16string id;
    // The name is asked for as "DeviceID"; the lookup has to succeed however the returned property
    // is capitalised.
    EXPECT_TRUE(windows::ReadText(disk, u"DeviceID", id)) << "whatever case the system spells it in";
  }
}

TEST(Wmi, AMissingNamespaceOrABadQueryIsOneClearError) {
  WinWmiQuery wmi;
  try {
    wmi.Run(WmiNamespace::Cimv2, u"SELEC * FROM No_Such_Class_RegisterLE");
    // Reached only if Run returns normally, which would mean the bad query was accepted.
    ADD_FAILURE() << "a malformed query is refused";
  } catch (const WmiError& error) {
    EXPECT_THAT(error.what(), HasSubstr("No_Such_Class_RegisterLE"));
    // Only the leading digits are compared, so any code from 0x80040000 to 0x8004FFFF passes and
    // the test does not depend on which one WMI picks.
    EXPECT_THAT(error.what(), HasSubstr("failed (0x8004"));
  }
  // Windows 8 and later have the storage namespace; where it is missing the error names it.
  try {
    // There is no failure after this call on purpose: success is fine, and only the wording of an
    // error is checked, including that it has no line break.
    wmi.Run(WmiNamespace::Storage, u"SELECT * FROM MSFT_PhysicalDisk");
  } catch (const WmiError& error) {
    EXPECT_THAT(error.what(), HasSubstr("root\\Microsoft\\Windows\\Storage"));
    EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
  }
}

TEST(WindowsCommandLine, DrivesListsTheMachinesDisksOrSaysInOneLineWhyNot) {
  std::istringstream in;
  std::ostringstream out, err;
  const char* argv[] = {"registerle", "drives"};
  // The result depends on the machine and the rights of the user, so both outcomes are accepted
  // and each has its own check.
  const int code = cli::RunCli(2, argv, in, out, err);
  if (code == 0) {
    SUCCEED() << out.str();
  } else {
    const std::string text = err.str();
    EXPECT_FALSE(text.empty());
    // The first line break must also be the last character. For "no access\n" the size is 10 and
    // the break is at 9; a second line or a missing break fails.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
  }
}

TEST(VersionRecord, TheTestProgramCarriesTheProjectVersion) {
  const auto version = ReadFileVersion(ProgramFilePath());
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(VersionCaptionSuffix(version), " (" RLE_TEST_PROJECT_VERSION ".0)");
  // A file that does not exist gives an empty optional, which the next line shows turning into an
  // empty suffix.
  EXPECT_FALSE(ReadFileVersion(ProgramFilePath().parent_path() / "no-such-file.exe"));
  EXPECT_EQ(VersionCaptionSuffix(std::nullopt), "");
}

TEST(LocaleSeparators, ComeFromTheUsersRegionalSettings) {
  wchar_t date[8] = {}, time[8] = {};
  // The returned length counts the terminating null, so more than 1 means at least one real
  // character; 0 means the call failed.
  ASSERT_GT(GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDATE, date, 8), 1);
  ASSERT_GT(GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, time, 8), 1);
  const DateTimeSeparators separators = UserDateTimeSeparators();
  // wchar_t is 16 bits wide on Windows, which lets the buffer be read as UTF-16 for the
  // comparison.
  EXPECT_EQ(Utf8ToUtf16(separators.date), reinterpret_cast<const char16_t*>(date));
  EXPECT_EQ(Utf8ToUtf16(separators.time), reinterpret_cast<const char16_t*>(time));
  const std::string text = FormatLocalTime(1756684800, true);
  // Only the separators are looked for, since the digits vary with the time zone and their order
  // may vary too.
  EXPECT_NE(text.find(separators.date), std::string::npos) << text;
  EXPECT_NE(text.find(separators.time), std::string::npos) << text;
}

TEST(DebuggerTrace, TheSinkTakesLinesWithoutAnyoneListening) {
  windows::InstallDebuggerTraceSink();
  EXPECT_TRUE(TraceEnabled());
  Trace("1234 Device Change");
  // The sink outlives this test unless removed, and later tests in the same process would go on
  // tracing to the debugger.
  SetTraceSink(nullptr);
}

}  // namespace
}  // namespace rle::wintest
