// The drive helper reads requests from a client it does not trust. Any bytes must parse into a
// well-formed request or a refusal, never read past the message, and a request that parses must
// encode back to the same bytes; the command checks must hold on whatever parses. The same bytes
// are read as a reply too, which the program takes from the helper.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/linux/CommandPolicy.h"
#include "platform/linux/HelperProtocol.h"

namespace proto = rle::linuxdev::helper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> message(data, size);
  proto::ParsedRequest parsed = proto::ParseRequest(message);
  if (parsed.failure == proto::ParseFailure::None) {
    proto::Request& r = parsed.request;
    std::vector<std::uint8_t> again;
    if (r.kind == proto::RequestKind::Open) {
      again = proto::EncodeOpen(r.node, r.sequence);
    } else if (r.kind == proto::RequestKind::Scsi) {
      std::vector<std::uint8_t> buffer(r.dataLength);
      if (r.direction == rle::stack::DataDirection::Out) buffer = r.data;
      const std::span<const std::uint8_t> cdb(r.cdb.data(), r.cdbLength);
      (void)rle::linuxdev::RefuseScsi(cdb, r.direction, r.data);
      again = proto::EncodeScsi({cdb, r.direction, buffer, r.timeoutSeconds}, r.sequence);
    } else {
      std::vector<std::uint8_t> buffer(r.dataLength);
      if (r.direction == rle::stack::DataDirection::Out) buffer = r.data;
      (void)rle::linuxdev::RefuseNvmeAdmin(r.opcode, r.cdw[0]);
      again = proto::EncodeNvme({r.opcode, r.nsid, r.cdw, r.direction, buffer, r.timeoutSeconds}, r.sequence);
    }
    if (again != std::vector<std::uint8_t>(message.begin(), message.end())) std::abort();
  } else if (parsed.reason.empty()) {
    std::abort();
  }
  for (auto kind : {proto::RequestKind::Open, proto::RequestKind::Scsi, proto::RequestKind::Nvme}) {
    const auto reply = proto::ParseReply(message, kind);
    if (reply && reply->data.size() > proto::kMaxTransfer) std::abort();
    if (reply && reply->code == 0 && kind == proto::RequestKind::Scsi && reply->scsi.senseLength > 32) std::abort();
  }
  return 0;
}
