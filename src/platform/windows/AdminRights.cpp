/*
 * Probes the drives whose model matches the secure SSD in list order and turns the first
 * access-denied answer into a single sentence.
 */
#include "platform/windows/AdminRights.h"

#include "device/SupportedModel.h"
#include "support/Utf.h"

namespace rle::windows {

std::vector<std::vector<Sentence>> AccessProblemsOfSupportedModels(const std::vector<DriveInfo>& drives,
                                                                   const DriveOpenProbe& open) {
  for (const DriveInfo& drive : drives) {
    // Other models are passed over before the probe, so they are not opened at all.
    if (drive.Model.View() != model::kSecureSsd.wideModel) continue;
    if (open(Utf16ToUtf8(drive.Path.View())) == win_error::kAccessDenied)
      return {{Sentence{"ID_ACCESS_RUN_AS_ADMIN", {}}}};
  }
  return {};
}

}  // namespace rle::windows
