// The helper's allow-list against what the tool really sends: every command line operation runs on
// virtual drives of each bridge form, and every CDB and NVMe command on the way must pass the checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "cli/CliFixture.h"
#include "cli/ExitCodes.h"
#include "platform/linux/CommandPolicy.h"
#include "platform/virtual/VirtualBus.h"
#include "virtualdrive/VirtualDrive.h"

namespace rle::helper::test {
namespace {

using stack::DataDirection;

// Sits between the tool and a drive and puts each command to the refusal functions. A refusal is
// noted but the command is still forwarded, so the operation runs on to its end and one run
// collects all the refusals instead of stopping at the first.
class PolicyWatch final : public stack::CommandTarget {
 public:
  // The refusals are kept by reference, so the caller's vector has to outlive every command sent
  // through this target.
  PolicyWatch(std::shared_ptr<stack::CommandTarget> inner, std::vector<std::string>& refusals)
      : inner_(std::move(inner)), refusals_(refusals) {}

  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& command) override {
    ++commands;
    // The payload is shown to the check just for Out commands. For the others the buffer holds
    // nothing the drive will receive, so its size alone is passed.
    const auto out = command.direction == DataDirection::Out ? std::span<const std::uint8_t>(command.data)
                                                             : std::span<const std::uint8_t>();
    if (std::string why = linuxdev::RefuseScsi({command.cdb, command.direction, command.data.size(), out});
        !why.empty()) {
      std::string cdb;
      for (std::uint8_t b : command.cdb) {
        // Two digits, a space and the terminator: 0x0A becomes "0A " and fills the four chars
        // exactly.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", b);
        cdb += hex;
      }
      refusals_.push_back(why + " [" + cdb + "]");
    }
    return inner_->ExecuteScsi(command);
  }
  stack::NvmeOutcome ExecuteNvmeAdmin(const stack::NvmeAdminCommand& command) override {
    ++commands;
    if (std::string why = linuxdev::RefuseNvmeAdmin(
            {command.opcode, command.nsid, command.cdw, command.direction, command.data.size()});
        !why.empty())
      refusals_.push_back(why);
    return inner_->ExecuteNvmeAdmin(command);
  }
  std::uint8_t PortNumber() const override { return inner_->PortNumber(); }
  std::int32_t DiskNumber() const override { return inner_->DiskNumber(); }

  // Counts refused commands too. The test needs it because an empty refusal list would also result
  // if no command had come through here.
  int commands = 0;

 private:
  std::shared_ptr<stack::CommandTarget> inner_;
  std::vector<std::string>& refusals_;
};

class ToolCommandsTest : public clitest::CliTest {};

TEST_F(ToolCommandsTest, EveryCommandTheToolSendsPassesTheHelpersChecks) {
  struct Drive {
    const char* name;
    vdrive::DriveState state;
    std::uint32_t form;
    bool served;  // else only detection and the drive check reach it
  };
  const std::vector<Drive> drives = {{"vendor, ATA bridge", vdrive::DemoVendorDrive(), 1, false},
                                     {"vendor, NVMe bridge form 2", vdrive::DemoVendorDrive(), 2, true},
                                     {"vendor, NVMe bridge form 3", vdrive::DemoVendorDrive(), 3, true},
                                     {"vendor, NVMe bridge form 4", vdrive::DemoVendorDrive(), 4, true},
                                     {"direct family", vdrive::DemoDirectDrive(), 3, false}};
  // Taken by value because the bridge form is written into the drive's state below.
  for (Drive d : drives) {
    SCOPED_TRACE(d.name);
    d.state.presentation.bridgeForm = d.form;
    vdrive::VirtualDriveOptions options;
    options.clock = &clock_;
    auto drive = std::make_shared<vdrive::VirtualDrive>(d.state, options);
    drive->PowerOn();
    std::vector<std::string> refusals;
    auto watch = std::make_shared<PolicyWatch>(drive, refusals);
    auto bus = virt::VirtualBus::Create();
    bus->Attach("virtual:watched", watch, drive->EnumerationRecord());
    // The lambda shares ownership of the bus and replaces the one from the previous round, so the
    // runs below see this round's drive.
    systemEnvironment_ = [bus] { return bus->Environment(); };

    const bool served = Run({"status"}).code == cli::kExitSuccess;
    // Without this check, a drive that wrongly stopped being served would skip the block below and
    // the test would still pass.
    EXPECT_EQ(served, d.served);
    if (served) {
      EXPECT_EQ(Run({"--yes", "add", "password", "--password-stdin"}, "correct horse\n").code, cli::kExitSuccess);
      EXPECT_EQ(Run({"comment", "set", "hello"}).code, cli::kExitSuccess);
      EXPECT_EQ(Run({"comment", "show"}).code, cli::kExitSuccess);
      // The served drives have forms 2, 3 and 4, which gives log-2.txt to log-4.txt. Form 3 occurs
      // twice in the table, but the second drive is not served and does not get here.
      const auto log = folder_ / ("log-" + std::to_string(d.form) + ".txt");  // never one that exists
      EXPECT_EQ(Run({"log", "save", log.string()}).code, cli::kExitSuccess);
      // Relies on the password added above being in slot 1.
      EXPECT_EQ(Run({"--yes", "delete", "password", "--slot", "1"}).code, cli::kExitSuccess);
      // Every other kind of key and the ways the lock ends.
      vdrive::WorldCard card;
      card.id[0] = 0x5A;
      // The card must be in place before the command that adds it.
      drive->PlaceCard(card);
      EXPECT_EQ(Run({"--yes", "add", "card", "--comment", "badge"}).code, cli::kExitSuccess);
      EXPECT_EQ(Run({"--yes", "add", "ap", "--ssid", "office-5g", "--password-stdin"}, "demo-office-pass\n").code,
                cli::kExitSuccess);
      EXPECT_EQ(Run({"--json", "keys"}).code, cli::kExitSuccess);
      EXPECT_EQ(Run({"--yes", "delete", "ap", "--slot", "1"}).code, cli::kExitSuccess);
      // The password and the access point are gone by now, so the card is the key left to clear.
      EXPECT_EQ(Run({"--yes", "clear", "all"}).code, cli::kExitSuccess);
    }
    // Runs for the unserved drives as well, to put the detection commands through the checks. Its
    // exit code is not looked at.
    Run({"drives", "--all"});
    // At least 51 commands for a served drive and 4 for the others.
    EXPECT_GT(watch->commands, served ? 50 : 3);
    for (const std::string& refusal : refusals) ADD_FAILURE() << refusal;
  }
}

}  // namespace
}  // namespace rle::helper::test
