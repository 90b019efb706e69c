#include "virtualdrive/DriveState.h"

namespace rle::vdrive {

DriveState DemoVendorDrive() {
  DriveState state;
  // A drive of this family leaves the factory in LE mode and, with no lock yet, open at the
  // administrator's level: the lock this tool begins is then its own, and a card may be the first key.
  state.security.leMode = true;
  state.security.unlockLevel = 7;
  state.accessPointsInRange = {
      {"office-5g", 0x00000002, 0x0024, -48, "demo-office-pass", {}},
      {"lab-guest", 0x00000000, 0x0006, -67, "", {}},
      {"warehouse", 0x00000002, 0x000B, -79, "demo-warehouse-pass", {}},
  };
  return state;
}

DriveState DemoDirectDrive() {
  DriveState state;
  state.family = DriveFamily::DirectCommand;
  state.identity.model = "/KT";
  state.identity.interfaceKind = 0;
  state.presentation.vendor = "Brel";
  state.presentation.product = "KTW-SC";
  state.presentation.model = "KTW-SC";
  state.presentation.serial = "KT0000000001";
  state.presentation.usbProductId = 0x000C;
  state.presentation.bridgeForm = 1;
  state.presentation.interfaceType = "SCSI";
  state.presentation.driveLetters.assign(1, 'F');  // not = "F": GCC 12 -O3 misreports -Wrestrict on it
  state.presentation.diskNumber = 3;
  return state;
}

}  // namespace rle::vdrive
