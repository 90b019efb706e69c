#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "virtualdrive/VirtualDrive.h"

namespace rle::vdrive {

// A fault plan written as text, for demos and manual tests: comma-separated items, each a fault
// (one occasion; repeat it for more) or a setting of the plan.
//
//   lost-reply        the command runs, its reply never arrives
//   no-reply          from then on no reply arrives (the drive hangs; its commands still run)
//   invalid-chunk     the reply's first chunk is marked invalid
//   oversized-chunk   the reply's first chunk is announced as 200 bytes
//   io-error          a command fails in the transport before it reaches the drive
//   io-error-reply    the poll for a reply fails in the transport (the command has run)
//   remove            the drive takes the command, then is gone
//   store-failure     the drive cannot write its state file (a failed flash write)
//   after=N           the faults wait until N commands have reached the drive
//   command=0xCC      the reply faults hit only the vendor command with that code
//   at-selection      arm the plan before the drive is selected, not after (docs/virtual-drive-faults.md)
struct ArmedFaults {
  FaultPlan plan;
  bool atSelection = false;
};

// nullopt with `error` set when the text is not such a list.
std::optional<ArmedFaults> ParseFaultPlanText(std::string_view text, std::string& error);

}  // namespace rle::vdrive
