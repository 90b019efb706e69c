/*
 * Looks up a device's parent and reads its removal policy and instance id. A missing node or
 * parent is a failure; a missing property is not.
 */
#include "platform/windows/WinDeviceTree.h"

#include <windows.h>
// The property keys are defined (not only declared) in this one unit.
#include <initguid.h>
#include <cfgmgr32.h>
#include <devpkey.h>

namespace rle::windows {

bool WinDeviceTree::FindParent(const std::u16string& pnpDeviceId, Parent& parent) {
  std::u16string id = pnpDeviceId;  // the call takes a writable pointer
  DEVINST node = 0;
  // The normal lookup finds devices present in the tree, so a disk already removed fails here.
  if (CM_Locate_DevNodeW(&node, reinterpret_cast<DEVINSTID_W>(id.data()), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS)
    return false;
  DEVINST parentNode = 0;
  if (CM_Get_Parent(&parentNode, node, 0) != CR_SUCCESS) return false;

  Parent found;
  DEVPROPTYPE type = 0;
  ULONG policy = 0;
  ULONG size = sizeof policy;
  // The policy counts only as a full 32-bit number; otherwise the two policy fields keep their
  // initial values.
  if (CM_Get_DevNode_PropertyW(parentNode, &DEVPKEY_Device_RemovalPolicy, &type, reinterpret_cast<PBYTE>(&policy),
                               &size, 0) == CR_SUCCESS &&
      type == DEVPROP_TYPE_UINT32 && size == sizeof policy) {
    found.hasRemovalPolicy = true;
    found.removalPolicy = policy;
  }
  wchar_t parentId[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(parentNode, parentId, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS)
    found.id = reinterpret_cast<const char16_t*>(parentId);
  // Assigned last, so the caller's parent is untouched when either lookup fails.
  parent = found;
  return true;
}

}  // namespace rle::windows
