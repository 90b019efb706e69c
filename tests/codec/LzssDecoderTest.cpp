/*
 * Checks the streaming LzssDecoder, which takes compressed bytes through Sink and hands out
 * decoded ones through Poll. StreamDecode drives the cycle of feeding, draining and finishing with
 * chosen chunk sizes, so the same stream can be decoded under different splits. Sink may accept
 * less than it is offered, and Poll must be repeated while it reports more. The later tests call
 * the decoder directly to check full staging, pending output and missing room.
 */
#include "codec/LzssDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "codec/LzssTestSupport.h"

namespace rle {
namespace {

using test::Bytes;
using test::LzssStreamWriter;

// Feeds `input` in chunks of `sinkChunk` and polls into rooms of `pollRoom` bytes.
Bytes StreamDecode(const Bytes& input, std::size_t sinkChunk, std::size_t pollRoom) {
  LzssDecoder decoder;
  Bytes out;
  std::vector<std::uint8_t> room(pollRoom);
  // Polls until the decoder reports nothing more, appending only the bytes produced each time,
  // since the rest of `room` holds old data.
  auto drain = [&] {
    LzssDecoder::PollResult r;
    do {
      r = decoder.Poll(room.data(), room.size());
      out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(r.produced));
    } while (r.more);
  };
  std::size_t pos = 0;
  while (pos < input.size()) {
    std::size_t n = std::min(sinkChunk, input.size() - pos);
    // The position moves by what was taken, not by what was offered. Draining after each call
    // frees the staging area, so the next call can take more.
    std::size_t taken = decoder.Sink(input.data() + pos, n);
    EXPECT_LE(taken, LzssDecoder::kStagingSize);
    pos += taken;
    drain();
  }
  // Everything has been drained by now, so no output may be pending. An incomplete last item does
  // not count as pending.
  EXPECT_TRUE(decoder.Finish());
  drain();
  return out;
}

Bytes Decode(const Bytes& input) { return StreamDecode(input, 4096, 4096); }

TEST(LzssDecoderTest, KnownItems) {
  struct Case {
    const char* name;
    Bytes stream;
    Bytes expected;
  };
  // References may reach before the output, where the window reads as zeros, and may overlap what
  // they write. After 1, 2 a distance of 4 starts two bytes before the output, so six bytes copy
  // 0, 0, 1, 2 and then the two zeros just written.
  Case cases[] = {
      // 1, 01100001, then seven padding zeros that do not form an item.
      {"single literal", {0xB0, 0x80}, {'a'}},
      {"literal then reference longer than its distance", LzssStreamWriter().Literal('x').Reference(1, 10).Stream(),
       Bytes(11, 'x')},
      {"first item a reference reads the zero window", LzssStreamWriter().Reference(3, 5).Stream(), Bytes(5, 0)},
      {"largest distance before any output", LzssStreamWriter().Reference(512, 256).Literal(7).Stream(),
       [] {
         Bytes b(256, 0);
         b.push_back(7);
         return b;
       }()},
      {"reference running from the zero window into output",
       LzssStreamWriter().Literal(1).Literal(2).Reference(4, 6).Stream(), Bytes{1, 2, 0, 0, 1, 2, 0, 0}},
      {"trailing partial reference ignored", LzssStreamWriter().Literal('z').Bits(0, 1).Bits(5, 9).Stream(),
       Bytes{'z'}},
      {"trailing partial literal ignored", LzssStreamWriter().Literal('z').Bits(1, 1).Bits(0x15, 5).Stream(),
       Bytes{'z'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(c.stream), c.expected) << c.name;
    // One byte in and one byte out at a time forces the decoder to stop and resume inside items
    // and inside copies.
    EXPECT_EQ(StreamDecode(c.stream, 1, 1), c.expected) << c.name;
  }
}

TEST(LzssDecoderTest, WindowWrapsAfter512Bytes) {
  // 600 distinct-ish literals, then a reference to the byte 512 back.
  LzssStreamWriter w;
  Bytes expected;
  for (int i = 0; i < 600; ++i) {
    // The term i / 256 shifts each block of 256, because i * 7 alone would repeat after 256 bytes
    // and hide a wrong distance.
    auto b = static_cast<std::uint8_t>(i * 7 + i / 256);
    w.Literal(b);
    expected.push_back(b);
  }
  w.Reference(512, 3);
  // The vector grows with each push, so the source moves along: positions 88, 89 and 90 are
  // copied.
  for (int i = 0; i < 3; ++i) expected.push_back(expected[expected.size() - 512]);
  EXPECT_EQ(Decode(w.Stream()), expected);
}

// Resuming at every bit position and every output boundary must not change the result.
TEST(LzssDecoderTest, ChunkingDoesNotChangeOutput) {
  for (const char* name : {"text_512", "random512_twice", "cards_2940", "log_48", "zeros_3"}) {
    Bytes input = test::ReadFileBytes(test::LzssVectorDir() / (std::string(name) + ".hs"));
    Bytes raw = test::ReadFileBytes(test::LzssVectorDir() / (std::string(name) + ".raw"));
    ASSERT_FALSE(raw.empty()) << name;
    // Pairs of feed size and poll room, with very small and large values on either side.
    for (auto [sink, room] :
         {std::pair<std::size_t, std::size_t>{1, 1}, {1, 300}, {3, 2}, {32, 1}, {7, 257}, {100, 512}}) {
      EXPECT_EQ(StreamDecode(input, sink, room), raw) << name << " sink " << sink << " room " << room;
    }
  }
}

TEST(LzssDecoderTest, SinkTakesAtMostTheStagingRoom) {
  Bytes zeros(100, 0);
  LzssDecoder decoder;
  EXPECT_EQ(decoder.Sink(zeros.data(), zeros.size()), LzssDecoder::kStagingSize);
  // Input already staged blocks further input until Poll has used it up.
  EXPECT_EQ(decoder.Sink(zeros.data(), zeros.size()), 0u) << "nothing polled yet, staging full";
  std::uint8_t out[1];
  auto r = decoder.Poll(out, sizeof out);
  EXPECT_EQ(r.produced, 1u);
  EXPECT_TRUE(r.more);
}

TEST(LzssDecoderTest, FinishReportsPendingOutputAndRefusesMoreInput) {
  Bytes stream = LzssStreamWriter().Literal('q').Reference(1, 200).Stream();
  LzssDecoder decoder;
  ASSERT_EQ(decoder.Sink(stream.data(), stream.size()), stream.size());
  std::uint8_t out[50];
  auto r = decoder.Poll(out, sizeof out);
  EXPECT_EQ(r.produced, 50u);
  EXPECT_TRUE(r.more);
  // One literal and 200 copied bytes make 201, of which 50 have been taken. Finish says false
  // while output is due, but it still closes the input: the next Sink takes nothing.
  EXPECT_FALSE(decoder.Finish()) << "151 bytes of the copy are still due";
  EXPECT_EQ(decoder.Sink(stream.data(), stream.size()), 0u);
  std::size_t total = 50;
  do {
    r = decoder.Poll(out, sizeof out);
    total += r.produced;
  } while (r.more);
  EXPECT_EQ(total, 201u);
  EXPECT_EQ(decoder.Produced(), 201u);
  EXPECT_TRUE(decoder.Finish());
}

TEST(LzssDecoderTest, PollWithoutRoomProducesNothing) {
  Bytes stream{0xB0, 0x80};
  LzssDecoder decoder;
  decoder.Sink(stream.data(), stream.size());
  // A null buffer counts as no room whatever size is given. The decoded byte is not lost: it
  // arrives with the next proper call.
  auto r = decoder.Poll(nullptr, 10);
  EXPECT_EQ(r.produced, 0u);
  EXPECT_TRUE(r.more);
  std::uint8_t out[4];
  r = decoder.Poll(out, sizeof out);
  EXPECT_EQ(r.produced, 1u);
  EXPECT_FALSE(r.more);
}

}  // namespace
}  // namespace rle
