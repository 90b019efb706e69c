#pragma once
#include "platform/windows/WmiRows.h"

namespace rle::windows {

// WMI through its COM interfaces (IWbemLocator, IWbemServices, IEnumWbemClassObject) on the local
// machine. Each Run initialises COM for the calling thread (keeping an apartment the thread already
// has), connects to the namespace, fetches the rows and releases everything again.
class WinWmiQuery final : public WmiQuery {
 public:
  std::vector<WmiRow> Run(WmiNamespace ns, const std::u16string& wql) override;
};

}  // namespace rle::windows
