/*
 * Decodes a bit stream of literals and back references in pieces of whatever size the caller has.
 * Sink copies bytes into staging_, Refill moves them into the 64-bit bits_, and Poll takes items
 * from its top, writing each output byte to the caller and to the window. A copy stopped by a full
 * output is kept in the members and goes on in the next Poll.
 */
#include "codec/LzssDecoder.h"

#include <cstring>

#include "support/SecureRandom.h"

namespace rle {

void LzssDecoder::Reset() noexcept {
  std::memset(window_, 0, sizeof window_);
  std::memset(staging_, 0, sizeof staging_);
  stagedBegin_ = stagedEnd_ = 0;
  bits_ = 0;
  bitCount_ = 0;
  head_ = 0;
  copyDistance_ = copyRemaining_ = 0;
  finished_ = false;
}

LzssDecoder::~LzssDecoder() {
  SecureWipe(window_, sizeof window_);
  SecureWipe(staging_, sizeof staging_);
  // Up to 64 bits of input may still wait here.
  SecureWipe(&bits_, sizeof bits_);
}

std::size_t LzssDecoder::Sink(const std::uint8_t* input, std::size_t count) noexcept {
  if (finished_ || input == nullptr || count == 0) return 0;
  // Moves the unread bytes to the front so that all free room lies in one piece behind them.
  if (stagedBegin_ != 0) {
    std::memmove(staging_, staging_ + stagedBegin_, stagedEnd_ - stagedBegin_);
    stagedEnd_ -= stagedBegin_;
    stagedBegin_ = 0;
  }
  std::size_t take = kStagingSize - stagedEnd_;
  if (take > count) take = count;
  std::memcpy(staging_ + stagedEnd_, input, take);
  stagedEnd_ += static_cast<std::uint32_t>(take);
  return take;
}

void LzssDecoder::Refill() noexcept {
  while (bitCount_ <= 56 && stagedBegin_ < stagedEnd_) {
    // The new byte goes right below the valid bits: with 10 bits held it is shifted by 46 and
    // fills bits 53 to 46. Above 56 held bits a whole byte would not fit.
    bits_ |= std::uint64_t{staging_[stagedBegin_++]} << (56 - bitCount_);
    bitCount_ += 8;
  }
}

bool LzssDecoder::ItemReady() const noexcept {
  if (copyRemaining_ != 0) return true;
  unsigned available = bitCount_ + 8 * (stagedEnd_ - stagedBegin_);
  if (available < kLiteralBits) return false;
  // The flag bit that decides the item's size is in bits_ or, when that is empty, at the top of
  // the first staged byte.
  if (bitCount_ > 0) {
    bool literal = (bits_ >> 63) != 0;
    return literal || available >= kReferenceBits;
  }
  bool literal = (staging_[stagedBegin_] & 0x80) != 0;
  return literal || available >= kReferenceBits;
}

LzssDecoder::PollResult LzssDecoder::Poll(std::uint8_t* output, std::size_t room) noexcept {
  if (output == nullptr) room = 0;
  std::uint8_t* out = output;
  std::uint8_t* const end = output + room;
  std::uint64_t head = head_;
  std::uint32_t distance = copyDistance_;
  std::uint32_t remaining = copyRemaining_;

  for (;;) {
    if (remaining != 0) {
      std::size_t n = static_cast<std::size_t>(end - out);
      if (n == 0) break;
      if (n > remaining) n = remaining;
      remaining -= static_cast<std::uint32_t>(n);
      // Byte by byte on purpose: a length beyond the distance repeats what it just wrote.
      for (std::size_t i = 0; i < n; ++i) {
        // The mask makes a reach before the start wrap: head 0 and distance 1 read slot 511, still
        // zero. Distance 512 names the slot about to be written, so the read must come first.
        std::uint8_t b = window_[(head - distance) & kWindowMask];
        window_[head & kWindowMask] = b;
        *out++ = b;
        ++head;
      }
      if (remaining != 0) break;
    }
    if (out == end) break;
    if (bitCount_ < kReferenceBits) {
      Refill();
      if (bitCount_ < kLiteralBits) break;
    }
    if ((bits_ >> 63) != 0) {
      // The shift leaves nine bits; the cast drops the flag.
      std::uint8_t b = static_cast<std::uint8_t>(bits_ >> (64 - kLiteralBits));
      bits_ <<= kLiteralBits;
      bitCount_ -= kLiteralBits;
      window_[head & kWindowMask] = b;
      *out++ = b;
      ++head;
      continue;
    }
    if (bitCount_ < kReferenceBits) break;
    // Stored values 0 and 255 mean distance 1 and length 256, so neither is ever zero.
    distance = static_cast<std::uint32_t>((bits_ >> (64 - 1 - kWindowBits)) & kWindowMask) + 1;
    remaining = static_cast<std::uint32_t>((bits_ >> (64 - kReferenceBits)) & 0xFF) + 1;
    bits_ <<= kReferenceBits;
    bitCount_ -= kReferenceBits;
  }

  head_ = head;
  copyDistance_ = distance;
  copyRemaining_ = remaining;
  PollResult result;
  result.produced = static_cast<std::size_t>(out - output);
  result.more = ItemReady();
  return result;
}

bool LzssDecoder::Finish() noexcept {
  finished_ = true;
  return !ItemReady();
}

}  // namespace rle
