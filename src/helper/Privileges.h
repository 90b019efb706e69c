#pragma once
#include <string>

namespace rle::helper {

// Leaves the process with CAP_SYS_RAWIO alone (when it had it) in its permitted and effective sets,
// nothing inheritable or ambient, the other capabilities out of the bounding set where the process
// may change it, no way to gain privileges again, and no core dumps or tracing by the user.
// False (with the reason) when the kernel refuses.
bool DropPrivileges(std::string& error);

// The process's capabilities as text ("cap_sys_rawio=ep", "=" for none).
std::string CapabilityText();
// Whether the effective set holds CAP_SYS_RAWIO, and whether it holds anything else.
bool HasRawIo();
bool HasOtherCapabilities();

// Closes every descriptor from `first` on; the helper keeps only its standard streams and its socket.
void CloseDescriptorsFrom(int first);

}  // namespace rle::helper
