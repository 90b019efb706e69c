// registerle-helper: the one part of RegisterLE that holds CAP_SYS_RAWIO. The program starts it with
// one end of a socket pair as descriptor 3 and sends it requests for one drive (see HelperProtocol.h).
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "helper/HelperSession.h"
#include "helper/Privileges.h"
#include "device/CdbForms.h"
#include "platform/linux/CommandPolicy.h"
#include "platform/linux/HelperProtocol.h"

namespace {

constexpr int kChannel = 3;

bool IsSeqPacketSocket(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int type = 0;
  socklen_t length = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET;
}

// A set-user-ID or set-group-ID helper would open nodes with rights its caller lacks.
bool RunsAsCaller() { return ::getuid() == ::geteuid() && ::getgid() == ::getegid(); }

// Checks what an installation can check without a drive: privileges as they are after dropping, an
// empty environment, and that the request checks refuse what they must.
int SelfTest() {
  namespace proto = rle::linuxdev::helper;
  int failures = 0;
  auto check = [&](bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
  };
  check(environ == nullptr || environ[0] == nullptr, "environment is empty");
  check(RunsAsCaller(), "runs under its caller's user and group ids");
  check(!rle::helper::HasOtherCapabilities(), "holds no capability but CAP_SYS_RAWIO");
  const bool rawio = rle::helper::HasRawIo();
  std::printf("     capabilities: %s\n", rle::helper::CapabilityText().c_str());

  using rle::stack::DataDirection;
  const std::vector<std::uint8_t> block(512);
  const auto inquiry = rle::cdb::Inquiry();
  const std::uint8_t write10[10] = {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  const std::uint8_t eraseUnit[16] = {0x85, 0x0A, 0x26, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xF4, 0};
  const auto erasePrepare = rle::cdb::SecurityProtocol(true, 0xEF, 0x0003, 36);
  check(rle::linuxdev::RefuseScsi({inquiry.View(), DataDirection::In, 224, {}}).empty(), "INQUIRY allowed");
  check(!rle::linuxdev::RefuseScsi({write10, DataDirection::Out, block.size(), block}).empty(), "WRITE (10) refused");
  check(!rle::linuxdev::RefuseScsi({eraseUnit, DataDirection::Out, block.size(), block}).empty(),
        "ATA SECURITY ERASE UNIT refused");
  check(!rle::linuxdev::RefuseScsi({erasePrepare.View(), DataDirection::Out, 36, std::span(block).first(36)}).empty(),
        "SECURITY PROTOCOL OUT EFh ERASE PREPARE refused");
  check(!rle::linuxdev::RefuseNvmeAdmin({0x80, 0, {}, DataDirection::None, 0}).empty(), "NVMe FORMAT refused");
  const std::uint8_t truncated[3] = {proto::kProtocolVersion, 2, 16};
  check(proto::ParseRequest(truncated).failure == proto::ParseFailure::Malformed, "truncated request refused");

  rle::helper::HelperSession session(rle::helper::RealHelperSystem());
  bool keepGoing = true;
  for (const char* node : {"/dev/null", "/dev/../etc/shadow"}) {
    const auto reply = proto::ParseReply(session.Handle(proto::EncodeOpen(node), keepGoing), proto::RequestKind::Open);
    const std::string what = std::string("open of ") + node + " refused";
    check(reply && reply->code != 0, what.c_str());
  }
  std::printf("registerle-helper self-test: %s%s\n", failures == 0 ? "passed" : "FAILED",
              rawio ? "" : " (without CAP_SYS_RAWIO: vendor commands would be refused by the kernel)");
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing from the caller's environment steers this program (locale, library paths, udev logging).
  ::clearenv();
  if (!RunsAsCaller()) {
    std::fprintf(stderr,
                 "registerle-helper: refused: installed set-user-ID or set-group-ID; it must run as its caller\n");
    return 1;
  }
  rle::helper::CloseDescriptorsFrom(kChannel + 1);
  std::string error;
  if (!rle::helper::DropPrivileges(error)) {
    std::fprintf(stderr, "registerle-helper: %s\n", error.c_str());
    return 1;
  }
  const std::string option = argc == 2 ? argv[1] : "";
  if (option == "--self-test") return SelfTest();
  if (option == "--version") {
    std::printf("registerle-helper %s (protocol %u)\n", RLE_VERSION, rle::linuxdev::helper::kProtocolVersion);
    return 0;
  }
  if (argc != 1 || !IsSeqPacketSocket(kChannel)) {
    std::fprintf(stderr,
                 "registerle-helper: started by RegisterLE and registerle to reach a drive; not for direct use.\n"
                 "  --self-test  check the installation\n  --version    print the version\n");
    return 2;
  }
  rle::helper::HelperSession session(rle::helper::RealHelperSystem());
  return rle::helper::Serve(kChannel, session);
}
