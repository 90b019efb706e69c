/*
 * Answers 16-byte vendor CDBs that read the identity, read and write the drive comment, and handle
 * card keys. Execute first holds a request against the direction and length fixed for its
 * sub-command, then works on the DriveState inside DriveCore. Card mode, kept in this object, must
 * be on before detection, registration or deletion. A registration takes the card's id and type
 * from the reader's detection and just the comment from the host, so a detection has to come
 * first.
 */
#include "virtualdrive/DirectFirmware.h"

#include <algorithm>

#include "virtualdrive/DriveBytes.h"
#include "virtualdrive/ScsiAnswers.h"

namespace rle::vdrive {

using namespace bytes;
using stack::DataDirection;
using stack::ScsiCommand;
using stack::ScsiOutcome;

namespace {
// Answers a well-formed request that the present state forbids, such as one made with card mode
// off; malformed requests get InvalidField instead.
ScsiOutcome Refused() { return CheckCondition(kSenseAborted, 0x00, 0x00); }

// Each sub-command has one direction and one transfer length.
struct Shape {
  DataDirection direction;
  std::size_t length;
};
bool ShapeOf(std::uint8_t sub, Shape& shape) {
  switch (sub) {
    case DirectFirmware::kReadIdentity:
    case DirectFirmware::kSetCardMode:
    case DirectFirmware::kStartCardDetection:
    case DirectFirmware::kPollCardDetection:
    case DirectFirmware::kDeleteCards: shape = {DataDirection::In, 32}; return true;
    case DirectFirmware::kReadComment: shape = {DataDirection::In, DirectFirmware::kCommentBlockBytes}; return true;
    case DirectFirmware::kWriteComment: shape = {DataDirection::Out, DirectFirmware::kCommentBlockBytes}; return true;
    case DirectFirmware::kReadCardSlot: shape = {DataDirection::In, DirectFirmware::kCardSlotBytes}; return true;
    case DirectFirmware::kRegisterCard: shape = {DataDirection::Out, DirectFirmware::kCardSlotBytes}; return true;
    default: return false;
  }
}

// Puts type - 1 into bits 4..6, so types 1 to 8 stay distinct: 1 gives 0x00, 3 gives 0x20. An
// unset type 0 wraps to 0x70, the same as 8.
std::uint8_t TypeBits(std::uint8_t type) { return static_cast<std::uint8_t>(((type - 1) & 0x07) << 4); }
}  // namespace

ScsiOutcome DirectFirmware::Execute(const ScsiCommand& c) {
  if (c.cdb.size() < 16 || c.cdb[1] != 0xA3) return InvalidField();
  const std::uint8_t param = c.cdb[5];
  const std::uint8_t sub = c.cdb[6];
  Shape shape{};
  if (!ShapeOf(sub, shape)) return InvalidField();
  // The announced length must match exactly, while the buffer may be larger; the code below
  // touches no more than the first shape.length bytes.
  if (GetBe16(&c.cdb[7]) != shape.length || c.direction != shape.direction || c.data.size() < shape.length)
    return InvalidField();
  const auto length = static_cast<std::uint32_t>(shape.length);
  std::span<std::uint8_t> out = c.data.first(shape.length);
  // Clearing makes bytes that no case fills read as zero, which is also how an empty card slot is
  // reported. For Out the buffer holds the host's data and must be left alone.
  if (shape.direction == DataDirection::In) std::fill(out.begin(), out.end(), 0);
  DriveState& s = core_.State();
  const bool lockedOut = s.security.enabled && s.security.locked;
  switch (sub) {
    case kReadIdentity:
      PutLe32(&out[0], s.identity.firmwareVersion);
      PutText(&out[4], 10, s.identity.maker);
      PutText(&out[14], 7, s.identity.model);
      out[21] = s.identity.interfaceKind;
      out[23] = s.identity.byte23;
      return Good(length);
    case kReadComment: PutText(out.data(), kSsdCommentBytes, s.comment); return Good(length);
    case kWriteComment:
      s.comment = GetText(out.data(), kSsdCommentBytes);
      core_.Changed();
      return Good(length);
    case kReadCardSlot: {
      if (param >= kKeySlots) return InvalidField();
      if (lockedOut) return Refused();
      const CardKey& card = s.cards[param];
      if (card.Registered()) {
        out[0] = static_cast<std::uint8_t>(0x80 | TypeBits(card.type));
        PutText(&out[4], kCommentBytes, card.comment);
      }
      return Good(length);
    }
    case kSetCardMode:
      if (param > 1) return InvalidField();
      cardMode_ = param == 1;
      if (!cardMode_) core_.Reader().Stop();
      out[0] = param;
      return Good(length);
    case kStartCardDetection:
      if (!cardMode_) return Refused();
      core_.Reader().Start(param, core_.TickMs());
      return Good(length);
    case kPollCardDetection: {
      if (!cardMode_) return Refused();
      const CardReader::Status status = core_.Reader().Poll(param == 1, core_.TickMs());
      out[0] = static_cast<std::uint8_t>(status);
      // Slot 0 is valid, so 0xFF stands for no slot. A known card of type 3 in slot 5 gives byte 1
      // = 0xA0 and byte 2 = 5.
      out[2] = 0xFF;
      if (status == CardReader::Status::Detected) {
        const WorldCard& card = *core_.Reader().Detected();
        const int slot = core_.FindCard(card.id);
        out[1] = TypeBits(card.type);
        if (slot >= 0) {
          out[1] |= 0x80;
          out[2] = static_cast<std::uint8_t>(slot);
        }
      }
      return Good(length);
    }
    case kRegisterCard:
      if (param >= kKeySlots) return InvalidField();
      return RegisterCard(param, out);
    case kDeleteCards: {
      // Bytes 9..11 hold the complement of the slot mask; all zero means every slot.
      const std::uint32_t mask =
          ~(static_cast<std::uint32_t>(c.cdb[9]) | c.cdb[10] << 8 | static_cast<std::uint32_t>(c.cdb[11]) << 16) &
          0xFFFFF;
      return DeleteCards(mask);
    }
    default: return InvalidField();
  }
}

ScsiOutcome DirectFirmware::RegisterCard(std::uint8_t slot, std::span<const std::uint8_t> block) {
  DriveState& s = core_.State();
  const auto& detected = core_.Reader().Detected();
  if (!cardMode_ || !detected || (s.security.enabled && s.security.locked)) return Refused();
  CardKey& stored = s.cards[slot];
  const std::string comment = GetText(&block[4], kCommentBytes);
  // Tested before the occupied-slot check so that a host repeating its request gets Good, with the
  // first registration time kept.
  if (stored.Registered() && stored.id == detected->id && stored.comment == comment)
    return Good(static_cast<std::uint32_t>(kCardSlotBytes));  // the same registration again
  // An occupied slot must be deleted first, and a card already held by another slot is refused.
  if (stored.Registered() || core_.FindCard(detected->id) >= 0) return Refused();
  stored = {};
  stored.flags = kKeyRegistered;
  stored.type = detected->type;
  stored.id = detected->id;
  stored.registeredTime = static_cast<std::uint64_t>(core_.NowSeconds());
  stored.comment = comment;
  core_.Changed();
  return Good(static_cast<std::uint32_t>(kCardSlotBytes));
}

// Slots in the mask that are already empty are simply reset again, so a deletion can be repeated.
ScsiOutcome DirectFirmware::DeleteCards(std::uint32_t mask) {
  DriveState& s = core_.State();
  if (!cardMode_ || (s.security.enabled && s.security.locked)) return Refused();
  for (int i = 0; i < kKeySlots; ++i) {
    if ((mask >> i & 1) == 0) continue;
    s.cards[static_cast<std::size_t>(i)] = {};
  }
  core_.Changed();
  return Good(32);
}

}  // namespace rle::vdrive
