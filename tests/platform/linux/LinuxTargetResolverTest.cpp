/*
 * Covers the way from a path string to an open command target. ParseDrivePath sorts the text into
 * a numbered disk, a SCSI port, a device node or nothing usable; the resolver then looks numbers
 * and ports up in the disk table, opens the node through the fake system calls and picks the
 * target type. The fixture's table and refresh counter show when a lookup had to rescan, and the
 * fake's lists of opened and closed descriptors show who owns what.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "FakeSyscalls.h"
#include "Fixtures.h"
#include "platform/linux/LinuxTargetResolver.h"
#include "platform/linux/NvmeTarget.h"
#include "platform/linux/UdevDriveEnumerator.h"

namespace rle::linuxdev {
namespace {

// Numbers must fit their type: 99999999999 is beyond a 32-bit integer, and ports end at 255, so
// 256 is refused. A port also needs its closing colon. Node paths must name something below /dev/
// without empty, . or .. components, so that the text cannot lead out of that directory.
TEST(DrivePath, ReadsTheFormsTheDriveClientOpens) {
  using K = DrivePath::Kind;
  struct Case {
    const char* path;
    K kind;
    std::int32_t number;
  } cases[] = {
      {"\\\\.\\PHYSICALDRIVE3", K::PhysicalDrive, 3},
      {"\\\\.\\PhysicalDrive12", K::PhysicalDrive, 12},
      {"\\\\.\\PHYSICALDRIVE", K::Invalid, 0},
      {"\\\\.\\PHYSICALDRIVE-1", K::Invalid, 0},
      {"\\\\.\\PHYSICALDRIVE99999999999", K::Invalid, 0},
      {"\\\\.\\SCSI2:", K::ScsiPort, 2},
      {"\\\\.\\SCSI255:", K::ScsiPort, 255},
      {"\\\\.\\SCSI256:", K::Invalid, 0},
      {"\\\\.\\SCSI2", K::Invalid, 0},
      {"\\\\.\\E:", K::Invalid, 0},  // drive letters have no meaning here
      {"/dev/sdb", K::Node, 0},
      {"/dev/disk/by-id/usb-VADAV_QV-DKL", K::Node, 0},
      {"/dev/../etc/shadow", K::Invalid, 0},
      {"/dev/./sdb", K::Invalid, 0},
      {"/dev//sdb", K::Invalid, 0},
      {"/dev/", K::Invalid, 0},
      {"/etc/passwd", K::Invalid, 0},
      {"", K::Invalid, 0},
  };
  for (const Case& c : cases) {
    const DrivePath p = ParseDrivePath(c.path);
    EXPECT_EQ(p.kind, c.kind) << c.path;
    // Other kinds carry no number, so their zero in the table is a filler and is not compared.
    if (c.kind == K::PhysicalDrive || c.kind == K::ScsiPort) {
      EXPECT_EQ(p.number, c.number) << c.path;
    }
  }
}

// The order of the snapshots sets the disk numbers the tests rely on: 0 is /dev/sda, 1 is /dev/sdc
// and 2 is the NVMe disk. Resolvers from Make() count rescans through this fixture and must not
// outlive it.
class Resolver : public testing::Test {
 protected:
  void SetUp() override {
    disks_ = MapDisks({test::LoadSnapshot("native_sata.txt").record, test::LoadSnapshot("usb_nvme_bridge.txt").record,
                       test::LoadSnapshot("native_nvme.txt").record},
                      "", *table_);
  }
  LinuxTargetResolver Make() {
    return LinuxTargetResolver(
        table_, [this] { ++refreshes_; }, system_.Table());
  }

  test::FakeSystem system_;
  std::shared_ptr<DiskTable> table_ = std::make_shared<DiskTable>();
  std::vector<LinuxDisk> disks_;
  int refreshes_ = 0;
};

TEST_F(Resolver, PhysicalDriveOpensTheNumberedNodeWithItsIdentity) {
  auto resolver = Make();
  std::shared_ptr<stack::CommandTarget> target;
  ASSERT_EQ(resolver.Resolve("\\\\.\\PHYSICALDRIVE1", target), 0u);
  EXPECT_EQ(system_.opened, std::vector<std::string>{"/dev/sdc"});
  EXPECT_EQ(target->DiskNumber(), 1);
  EXPECT_EQ(target->PortNumber(), *table_->ByNode("/dev/sdc")->port);
  // The USB bridge is driven as a SCSI disk even though an NVMe drive sits behind it; the native
  // NVMe disk below gets the other target type.
  EXPECT_EQ(dynamic_cast<NvmeTarget*>(target.get()), nullptr);

  ASSERT_EQ(resolver.Resolve("\\\\.\\PHYSICALDRIVE2", target), 0u);
  EXPECT_NE(dynamic_cast<NvmeTarget*>(target.get()), nullptr);
  EXPECT_EQ(refreshes_, 0);

  // An unknown number rescans once before giving up.
  EXPECT_EQ(resolver.Resolve("\\\\.\\PHYSICALDRIVE9", target), 2u);
  EXPECT_EQ(refreshes_, 1);
  // The pointer still held disk 2 from the call before, so a failed Resolve must clear it.
  EXPECT_EQ(target, nullptr);
}

TEST_F(Resolver, ScsiPortOpensTheNvmeControllerOnly) {
  auto resolver = Make();
  std::shared_ptr<stack::CommandTarget> target;
  const std::uint8_t nvmePort = *table_->ByNode("/dev/nvme0n1")->port;
  ASSERT_EQ(resolver.Resolve("\\\\.\\SCSI" + std::to_string(nvmePort) + ":", target), 0u);
  // The port leads to the controller node nvme0, not to the namespace node nvme0n1 under which the
  // table was searched.
  EXPECT_EQ(system_.opened.back(), "/dev/nvme0");
  EXPECT_NE(dynamic_cast<NvmeTarget*>(target.get()), nullptr);
  EXPECT_EQ(target->PortNumber(), nvmePort);
  EXPECT_EQ(target->DiskNumber(), -1);  // a controller is no disk

  // The SATA disk has a port number as well, but a port path to it answers 2, file not found.
  const std::uint8_t sataPort = *table_->ByNode("/dev/sda")->port;
  EXPECT_EQ(resolver.Resolve("\\\\.\\SCSI" + std::to_string(sataPort) + ":", target), 2u);
}

TEST_F(Resolver, NodesOpenReadOnlyNonBlockingAndFailuresMapToWindowsCodes) {
  int flags = 0;
  // Works on a copy of the call table, so that open can be wrapped to record its flags while still
  // reaching the fake.
  auto sys = std::make_shared<Syscalls>(*system_.Table());
  auto open = sys->open;
  sys->open = [&flags, open](const std::string& path, int f) {
    flags = f;
    return open(path, f);
  };
  LinuxTargetResolver resolver(table_, nullptr, sys);
  std::shared_ptr<stack::CommandTarget> target;
  ASSERT_EQ(resolver.Resolve("/dev/sda", target), 0u);
  EXPECT_EQ(flags, O_RDONLY | O_NONBLOCK);
  EXPECT_EQ(target->DiskNumber(), 0);

  struct Case {
    int error;
    ResultCode code;
  } cases[] = {{EACCES, 5},     {EPERM, 5},   {ENOENT, 2}, {ENXIO, 2},  {ENODEV, 2}, {EROFS, 19},
               {ENOMEDIUM, 21}, {EBUSY, 170}, {EMFILE, 4}, {EIO, 1117}, {ELOOP, 31}};
  for (const Case& c : cases) {
    system_.openErrors["/dev/sdx"] = c.error;
    EXPECT_EQ(resolver.Resolve("/dev/sdx", target), c.code) << c.error;
    EXPECT_EQ(target, nullptr);
  }
}

TEST_F(Resolver, SomethingThatIsNoDeviceIsNotFoundAndItsDescriptorIsClosed) {
  auto resolver = Make();
  system_.modes["/dev/shm/file"] = S_IFREG | 0644;
  std::shared_ptr<stack::CommandTarget> target;
  EXPECT_EQ(resolver.Resolve("/dev/shm/file", target), 2u);
  // The node type is judged after opening, so the refusal has to give the descriptor back.
  EXPECT_EQ(system_.closed.size(), 1u);
  EXPECT_EQ(resolver.Resolve("C:\\secret", target), 2u);
  EXPECT_EQ(system_.opened.size(), 1u);  // a bad path is never opened
}

TEST_F(Resolver, EachOpenHasItsOwnDescriptorClosedWithItsTarget) {
  auto resolver = Make();
  std::shared_ptr<stack::CommandTarget> a, b;
  ASSERT_EQ(resolver.Resolve("/dev/sdc", a), 0u);
  ASSERT_EQ(resolver.Resolve("/dev/sdc", b), 0u);
  EXPECT_TRUE(system_.closed.empty());
  a.reset();
  // The fake hands out 10 and then 11. Dropping one target must close its own descriptor and leave
  // the second open on the same node usable.
  EXPECT_EQ(system_.closed, std::vector<int>{10});
  b.reset();
  EXPECT_EQ(system_.closed, (std::vector<int>{10, 11}));
}

}  // namespace
}  // namespace rle::linuxdev
