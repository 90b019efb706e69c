#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// One device-control call as a trace holds it: the request decoded from the Windows request layouts
// (with every byte that may be a secret masked) and the reply, and how a replay gives that reply back.
namespace rle::trace {

// Forms a request is decoded as ("form" of the request).
inline constexpr const char* kFormScsi = "scsi";
inline constexpr const char* kFormAta = "ata";
inline constexpr const char* kFormNvmeMiniport = "nvme-miniport";
inline constexpr const char* kFormNvmeProtocol = "nvme-protocol";
inline constexpr const char* kFormProperty = "property";
inline constexpr const char* kFormOther = "other";

// The request's readable fields. Outgoing data is masked where it carries a password, and in full
// when the command is not known to carry none.
nlohmann::json DescribeRequest(std::uint32_t code, const void* in, std::uint32_t inLength);
// The reply's fields as they lie in the output buffer after the call.
nlohmann::json DescribeReply(const nlohmann::json& request, const void* out, std::uint32_t outLength);

// Writes a recorded reply into the output of the same request, as the platform would have. False
// with the reason when the recorded reply does not fit the request.
bool ApplyReply(const nlohmann::json& request, const nlohmann::json& reply, const void* in, std::uint32_t inLength,
                void* out, std::uint32_t outLength, std::string& error);

// Empty when `actual` is the request `recorded` holds (a masked byte on either side matches any
// byte), else what differs first.
std::string RequestDifference(const nlohmann::json& recorded, const nlohmann::json& actual);

// A short readable text of a request, for messages ("scsi e2000000ba... in 4").
std::string RequestSummary(const nlohmann::json& request);

// Which bytes of a vendor frame written with CDB 0xE3 may be secret.
std::vector<bool> VendorFrameMask(const std::vector<std::uint8_t>& frame);

}  // namespace rle::trace
