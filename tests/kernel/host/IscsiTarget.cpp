/*
 * Serves one iSCSI connection over a blocking socket: PDUs are read one at a time, and a request
 * is answered before the next is read. Run dispatches on the opcode; a SCSI command gathers its
 * write data first, then goes to the command target, and its result returns as Data-In PDUs or as
 * a SCSI Response. The reply builders share the session's StatSN and ExpCmdSN, so replies must be
 * built in the order they are sent. BlankDisk can stand in front of a drive as that target,
 * answering disk commands itself and counting the CDBs it passes on.
 */
#include "host/IscsiTarget.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace rle::iscsi {

namespace {

using Bytes = std::vector<std::uint8_t>;
using stack::DataDirection;
using stack::ScsiCommand;
using stack::ScsiOutcome;

constexpr std::uint32_t kNoTag = 0xFFFFFFFF;
constexpr std::uint32_t kOurMaxRecv = 262144;
constexpr std::uint32_t kMaxBurst = 262144;
constexpr std::uint32_t kFirstBurst = 65536;
constexpr std::uint32_t kMaxTransfer = 16 * 1024 * 1024;  // larger requests are refused, not allocated

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// A 48-byte basic header with its data segment. The header starts zeroed, so a reply builder sets
// the fields it needs and the rest go out as zero.
struct Pdu {
  std::array<std::uint8_t, 48> bhs{};
  Bytes data;
  std::uint8_t Opcode() const { return bhs[0] & 0x3F; }
  std::uint32_t Itt() const { return Be32(&bhs[16]); }
};

// A stream socket may hand over fewer bytes than asked for, hence the loop. End of stream and a
// read error both give false.
bool ReadAll(int fd, void* buffer, std::size_t length) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t n = read(fd, p, length);
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t n = write(fd, p, length);
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

ScsiOutcome Good(std::uint32_t transferred = 0) {
  ScsiOutcome out;
  out.transferred = transferred;
  return out;
}

// Builds fixed-format sense data: key 5 is ILLEGAL REQUEST, and byte 7 says that 10 bytes follow
// the first 8, which makes the length 18. Status 2 is CHECK CONDITION.
ScsiOutcome IllegalRequest(std::uint8_t asc) {
  ScsiOutcome out;
  out.status = 2;
  out.sense[0] = 0x70;
  out.sense[2] = 0x05;
  out.sense[7] = 10;
  out.sense[12] = asc;
  out.senseLength = 18;
  return out;
}

// Copies as much of the answer as fits and reports that count. A 16-byte LUN list read into an
// 8-byte buffer gives 8.
ScsiOutcome Fill(const ScsiCommand& c, const Bytes& answer) {
  const std::size_t n = std::min(answer.size(), c.data.size());
  std::copy_n(answer.begin(), n, c.data.begin());
  return Good(static_cast<std::uint32_t>(n));
}

class Session {
 public:
  Session(int fd, stack::CommandTarget& lun, Counters& counters) : fd_(fd), lun_(lun), counters_(counters) {}

  bool Run(std::string& error) {
    Pdu pdu;
    while (Read(pdu)) {
      const bool immediate = (pdu.bhs[0] & 0x40) != 0;
      // A non-immediate request uses up its CmdSN, so CmdSN 7 makes 8 the next one expected.
      // Data-Out is left out because its header carries no CmdSN; an immediate request does not
      // move the count.
      if (!immediate && pdu.Opcode() != 0x05) expCmdSn_ = Be32(&pdu.bhs[24]) + 1;
      switch (pdu.Opcode()) {
        case 0x03:
          if (!Login(pdu, error)) return false;
          break;
        case 0x00: Nop(pdu); break;
        case 0x01:
          if (!Command(pdu, error)) return false;
          break;
        case 0x02: Reply(0x22, pdu, {}, [](Pdu&) {}); break;  // task management: function complete
        case 0x04: Reply(0x24, pdu, {}, [](Pdu& r) { PutBe32(&r.bhs[20], kNoTag); }); break;
        case 0x06: Reply(0x26, pdu, {}, [](Pdu&) {}); return true;  // logout
        default: break;  // Data-Out without a transfer in progress, SNACK: nothing to do
      }
    }
    return true;  // the initiator closed the connection
  }

 private:
  bool Read(Pdu& pdu) {
    if (!ReadAll(fd_, pdu.bhs.data(), pdu.bhs.size())) return false;
    // This length counts 4-byte words. The extra header lies between the basic header and the
    // data, so it must be read off the stream although nothing uses it, or the data would start at
    // the wrong byte.
    const std::size_t ahs = std::size_t{pdu.bhs[4]} * 4;
    const std::size_t length = std::size_t{pdu.bhs[5]} << 16 | std::size_t{pdu.bhs[6]} << 8 | pdu.bhs[7];
    if (length > kOurMaxRecv) return false;
    Bytes skipped(ahs);
    if (ahs > 0 && !ReadAll(fd_, skipped.data(), ahs)) return false;
    // The stream carries the segment padded to a multiple of 4, but the length field leaves the
    // pad out: for 5 bytes, (5 + 3) & ~3 = 8 are read and then cut back to 5.
    pdu.data.assign((length + 3) & ~std::size_t{3}, 0);
    if (!pdu.data.empty() && !ReadAll(fd_, pdu.data.data(), pdu.data.size())) return false;
    pdu.data.resize(length);
    return true;
  }

  bool Send(Pdu& pdu) {
    const std::size_t length = pdu.data.size();
    pdu.bhs[5] = static_cast<std::uint8_t>(length >> 16);
    pdu.bhs[6] = static_cast<std::uint8_t>(length >> 8);
    pdu.bhs[7] = static_cast<std::uint8_t>(length);
    pdu.data.resize((length + 3) & ~std::size_t{3}, 0);
    return WriteAll(fd_, pdu.bhs.data(), pdu.bhs.size()) && WriteAll(fd_, pdu.data.data(), pdu.data.size());
  }

  // A response with the request's LUN and task tag, the sequence numbers, and `withStatus` set (which
  // advances StatSN).
  template <typename Shape>
  bool Reply(std::uint8_t opcode, const Pdu& request, Bytes data, Shape shape, bool withStatus = true) {
    // `shape` runs after the common fields are set, so it can overwrite them, as the SCSI Response
    // does with byte 1.
    Pdu r;
    r.bhs[0] = opcode;
    r.bhs[1] = 0x80;
    std::copy_n(&request.bhs[8], 8, &r.bhs[8]);
    std::copy_n(&request.bhs[16], 4, &r.bhs[16]);
    PutBe32(&r.bhs[24], withStatus ? statSn_++ : statSn_);
    PutBe32(&r.bhs[28], expCmdSn_);
    // MaxCmdSN: with ExpCmdSN 8 it is 39, a window of 32 commands.
    PutBe32(&r.bhs[32], expCmdSn_ + 31);
    r.data = std::move(data);
    shape(r);
    return Send(r);
  }

  bool Login(const Pdu& request, std::string& error) {
    const std::uint8_t flags = request.bhs[1];
    const bool transit = (flags & 0x80) != 0;
    const int csg = (flags >> 2) & 3;
    const int nsg = flags & 3;
    statSn_ = Be32(&request.bhs[28]);
    expCmdSn_ = Be32(&request.bhs[24]);  // login requests are immediate
    std::string answer;
    auto add = [&](const std::string& key, const std::string& value) { answer += key + "=" + value + '\0'; };
    std::size_t at = 0;
    const std::string text(request.data.begin(), request.data.end());
    while (at < text.size()) {
      // Without a closing NUL, find gives npos and min turns that into the end of the text, so an
      // unterminated last pair is still parsed.
      const std::size_t end = std::min(text.find('\0', at), text.size());
      const std::string pair = text.substr(at, end - at);
      at = end + 1;
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
      // An offered list is answered with the one choice supported here: `None,CRC32C` gives
      // `None`. Burst lengths take the smaller of the two sides, so a FirstBurstLength of 1048576
      // is answered with 65536. Keys that the initiator merely declares get no answer.
      if (key == "HeaderDigest" || key == "DataDigest" || key == "AuthMethod")
        add(key, "None");
      else if (key == "InitialR2T" || key == "DataPDUInOrder" || key == "DataSequenceInOrder")
        add(key, "Yes");
      else if (key == "ImmediateData")
        add(key, value);
      else if (key == "IFMarker" || key == "OFMarker")
        add(key, "No");
      else if (key == "MaxBurstLength")
        add(key, std::to_string(std::min<unsigned long>(std::stoul(value), kMaxBurst)));
      else if (key == "FirstBurstLength")
        add(key, std::to_string(std::min<unsigned long>(std::stoul(value), kFirstBurst)));
      else if (key == "MaxConnections" || key == "MaxOutstandingR2T")
        add(key, "1");
      else if (key == "ErrorRecoveryLevel" || key == "DefaultTime2Retain")
        add(key, "0");
      else if (key == "DefaultTime2Wait")
        add(key, "2");
      else if (key == "MaxRecvDataSegmentLength")
        initiatorMaxRecv_ = std::clamp<unsigned long>(std::stoul(value), 512, kOurMaxRecv);
      else if (key != "InitiatorName" && key != "InitiatorAlias" && key != "SessionType" && key != "TargetName")
        add(key, "NotUnderstood");
    }
    if (!sentPortalTag_) {
      add("TargetPortalGroupTag", "1");
      sentPortalTag_ = true;
    }
    if (csg == 1) add("MaxRecvDataSegmentLength", std::to_string(kOurMaxRecv));
    if (csg > 1) {
      error = "login in stage " + std::to_string(csg);
      return false;
    }
    Pdu r;
    r.bhs[0] = 0x23;
    // With transit set, current stage 1 and next stage 3 give 0x80 | 3 | 1 << 2 = 0x87. Without
    // transit the next-stage bits stay zero.
    r.bhs[1] = static_cast<std::uint8_t>((transit ? 0x80 | nsg : 0) | csg << 2);
    std::copy_n(&request.bhs[8], 6, &r.bhs[8]);  // ISID
    r.bhs[15] = transit && nsg == 3 ? 1 : 0;     // TSIH
    std::copy_n(&request.bhs[16], 4, &r.bhs[16]);
    PutBe32(&r.bhs[24], statSn_++);
    PutBe32(&r.bhs[28], expCmdSn_);
    PutBe32(&r.bhs[32], expCmdSn_ + 31);
    r.data.assign(answer.begin(), answer.end());
    return Send(r);
  }

  void Nop(const Pdu& request) {
    if (request.Itt() == kNoTag) return;
    Reply(0x20, request, request.data, [](Pdu& r) { PutBe32(&r.bhs[20], kNoTag); });
  }

  bool Command(const Pdu& request, std::string& error) {
    const bool reads = (request.bhs[1] & 0x40) != 0;
    const bool writes = (request.bhs[1] & 0x20) != 0;
    const std::uint32_t expected = Be32(&request.bhs[20]);
    // Must come before the buffer is made, as the length is taken straight from the header.
    // Exactly 16 MiB is still accepted.
    if (expected > kMaxTransfer) {
      error = "transfer of " + std::to_string(expected) + " bytes";
      return false;
    }
    Bytes buffer(expected, 0);
    if (writes && !ReceiveData(request, buffer, error)) return false;

    ScsiCommand command;
    command.cdb = std::span<const std::uint8_t>(&request.bhs[32], 16);
    command.direction = reads ? DataDirection::In : writes ? DataDirection::Out : DataDirection::None;
    command.data = buffer;
    ++counters_.commands;
    ++counters_.byOpcode[request.bhs[32]];
    const ScsiOutcome outcome = lun_.ExecuteScsi(command);

    std::uint32_t dataSn = 0;
    // Data goes back for a GOOD command alone, and no more than was asked for. With 8 bytes
    // expected and 4 transferred, 4 are sent and the residual is 4; after a failure the whole
    // expected length is residual.
    const std::uint32_t sent =
        reads && outcome.transportError == 0 && outcome.status == 0 ? std::min(outcome.transferred, expected) : 0;
    const std::uint32_t residual = reads ? expected - sent : 0;
    for (std::uint32_t offset = 0; offset < sent;) {
      // Cuts the data to the initiator's receive limit: 10000 bytes at 4096 go out as 4096, 4096
      // and 1808.
      const std::uint32_t n = std::min(sent - offset, initiatorMaxRecv_);
      const bool last = offset + n == sent;
      Pdu d;
      d.bhs[0] = 0x25;
      // The last PDU carries the final and status bits, plus underflow (0x02) when bytes are
      // missing. Its status byte stays zero, which means GOOD, the one status that reaches this
      // loop.
      d.bhs[1] = last ? (0x80 | 0x01 | (residual > 0 ? 0x02 : 0)) : 0;
      std::copy_n(&request.bhs[8], 8, &d.bhs[8]);
      std::copy_n(&request.bhs[16], 4, &d.bhs[16]);
      PutBe32(&d.bhs[20], kNoTag);
      PutBe32(&d.bhs[24], last ? statSn_++ : 0);
      PutBe32(&d.bhs[28], expCmdSn_);
      PutBe32(&d.bhs[32], expCmdSn_ + 31);
      PutBe32(&d.bhs[36], dataSn++);
      PutBe32(&d.bhs[40], offset);
      PutBe32(&d.bhs[44], last ? residual : 0);
      d.data.assign(buffer.begin() + offset, buffer.begin() + offset + n);
      if (!Send(d)) return false;
      offset += n;
    }
    if (sent > 0) return true;  // the status went with the last data

    Bytes sense;
    if (outcome.transportError == 0 && outcome.senseLength > 0) {
      // The sense bytes follow a two-byte big-endian length, so 18 bytes of sense make a segment
      // of 20.
      sense = {0, outcome.senseLength};
      sense.insert(sense.end(), outcome.sense.begin(), outcome.sense.begin() + outcome.senseLength);
    }
    return Reply(0x21, request, std::move(sense), [&](Pdu& r) {
      r.bhs[1] = static_cast<std::uint8_t>(0x80 | (residual > 0 ? 0x02 : 0));
      r.bhs[2] = outcome.transportError == 0 ? 0x00 : 0x01;  // target failure when the drive is unreachable
      r.bhs[3] = outcome.transportError == 0 ? outcome.status : 0;
      PutBe32(&r.bhs[36], dataSn);
      PutBe32(&r.bhs[44], residual);
    });
  }

  // Immediate data, then Data-Out solicited by one R2T per burst.
  bool ReceiveData(const Pdu& request, Bytes& buffer, std::string& error) {
    std::size_t have = std::min(request.data.size(), buffer.size());
    std::copy_n(request.data.begin(), have, buffer.begin());
    std::uint32_t r2tSn = 0;
    while (have < buffer.size()) {
      // A 600000-byte write without immediate data is asked for as 262144, 262144 and 75712 bytes.
      const auto burst = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size() - have, kMaxBurst));
      const std::uint32_t tag = nextTransferTag_++;
      Pdu r;
      r.bhs[0] = 0x31;
      r.bhs[1] = 0x80;
      std::copy_n(&request.bhs[8], 8, &r.bhs[8]);
      std::copy_n(&request.bhs[16], 4, &r.bhs[16]);
      PutBe32(&r.bhs[20], tag);
      PutBe32(&r.bhs[24], statSn_);
      PutBe32(&r.bhs[28], expCmdSn_);
      PutBe32(&r.bhs[32], expCmdSn_ + 31);
      PutBe32(&r.bhs[36], r2tSn++);
      PutBe32(&r.bhs[40], static_cast<std::uint32_t>(have));
      PutBe32(&r.bhs[44], burst);
      if (!Send(r)) return false;
      for (bool final = false; !final;) {
        // A separate Pdu is needed here: `request` still holds the CDB that Command passes on
        // afterwards.
        Pdu d;
        if (!Read(d)) return false;
        if (d.Opcode() != 0x05 || Be32(&d.bhs[20]) != tag) {
          error = "expected Data-Out, got opcode " + std::to_string(d.Opcode());
          return false;
        }
        final = (d.bhs[1] & 0x80) != 0;
        const std::uint32_t offset = Be32(&d.bhs[40]);
        // The first test keeps the subtraction from wrapping. In a 70000-byte transfer, 2000 bytes
        // at offset 69000 are refused because 1000 fit.
        if (offset > buffer.size() || d.data.size() > buffer.size() - offset) {
          error = "Data-Out beyond the transfer";
          return false;
        }
        std::copy(d.data.begin(), d.data.end(), buffer.begin() + offset);
        have = std::max<std::size_t>(have, offset + d.data.size());
      }
    }
    return true;
  }

  int fd_;
  stack::CommandTarget& lun_;
  Counters& counters_;
  std::uint32_t statSn_ = 0;
  std::uint32_t expCmdSn_ = 0;
  std::uint32_t initiatorMaxRecv_ = 8192;
  std::uint32_t nextTransferTag_ = 1;
  bool sentPortalTag_ = false;
};

}  // namespace

// A case that returns has been answered here; one that breaks goes on to the count and the drive
// at the end. The empty CDB is refused first because the switch reads byte 0.
ScsiOutcome BlankDisk::ExecuteScsi(const ScsiCommand& c) {
  if (c.cdb.empty()) return IllegalRequest(0x20);
  switch (c.cdb[0]) {
    case 0xA0: {  // REPORT LUNS: LUN 0 only
      Bytes answer(16, 0);
      answer[3] = 8;
      return Fill(c, answer);
    }
    case 0x25: {  // READ CAPACITY (10)
      Bytes answer(8, 0);
      // Capacity is given as the last block address, 2047, not as the number of blocks.
      PutBe32(&answer[0], kBlocks - 1);
      PutBe32(&answer[4], kBlockSize);
      return Fill(c, answer);
    }
    case 0x9E:  // READ CAPACITY (16)
      if ((c.cdb[1] & 0x1F) == 0x10) {
        Bytes answer(32, 0);
        PutBe32(&answer[4], kBlocks - 1);
        PutBe32(&answer[8], kBlockSize);
        return Fill(c, answer);
      }
      break;
    case 0x1A:  // MODE SENSE (6): no pages, not write-protected
      return Fill(c, Bytes{3, 0, 0, 0});
    case 0x5A: return Fill(c, Bytes{0, 6, 0, 0, 0, 0, 0, 0});
    case 0x08:
    case 0x28:
    case 0x88:  // READ: a blank medium
      std::fill(c.data.begin(), c.data.end(), std::uint8_t{0});
      return Good(static_cast<std::uint32_t>(c.data.size()));
    case 0x0A:
    case 0x2A:
    case 0x8A:
    case 0x35:
    case 0x91:  // WRITE, SYNCHRONIZE CACHE: dropped
      return Good(static_cast<std::uint32_t>(c.data.size()));
    case 0x3C:  // READ BUFFER of the taken counts
      // The length test comes first since byte 2 is read after it. Another mode or buffer id is an
      // ordinary command for the drive.
      if (c.cdb.size() >= 10 && (c.cdb[1] & 0x1F) == 0x02 && c.cdb[2] == kTakenBuffer) {
        Bytes answer(kTakenBytes);
        for (std::size_t op = 0; op < taken_.size(); ++op) PutBe32(&answer[op * 4], taken_[op]);
        return Fill(c, answer);
      }
      break;
    default: break;
  }
  // Counted before the call, so a command that the drive fails still counts as having reached it.
  ++taken_[c.cdb[0]];
  return drive_->ExecuteScsi(c);
}

// A call makes a new session, so sequence numbers and the receive limit start afresh, while the
// counters add up across connections. The descriptor stays open for the caller to close.
bool ServeConnection(int fd, stack::CommandTarget& lun, Counters& counters, std::string& error) {
  Session session(fd, lun, counters);
  return session.Run(error);
}

int ListenLoopback(std::uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  // getsockname has to follow the bind, which is when port 0 becomes a real number. On failure
  // `port` keeps the caller's value.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace rle::iscsi
