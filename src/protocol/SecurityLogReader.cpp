/*
 * Fetches the compressed security log over an open handle, unpacks it into a buffer of fixed
 * capacity, and replaces the caller's image only once both steps have succeeded.
 */
#include "protocol/SecurityLogReader.h"

#include "codec/BlockCodec.h"
#include "protocol/VendorCommands.h"
#include "protocol/detail/ImageCapacity.h"
#include "protocol/log/SecurityLog.h"

namespace rle {

ResultCode ReadSecurityLogImage(TKTWSession& session, DriveHandle* slot, std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> compressed(detail::CompressedCapacity(kSecurityLogImageCapacity));
  std::uint32_t length = 0;
  const ResultCode code = VcReadSecurityLog(&session.Client(), slot, compressed.data(), compressed.size(), length);
  if (!session.Succeeded(code)) return code;

  std::vector<std::uint8_t> decoded(kSecurityLogImageCapacity);
  const BlockCodecResult result = RunBlockCodec(true, compressed.data(), length, decoded.data(), decoded.size());
  if (result.cut) return kResultFailed;
  decoded.resize(result.length);
  image = std::move(decoded);
  // The read's own code is returned, so a tolerated nonzero code still comes with a filled image.
  return code;
}

}  // namespace rle
