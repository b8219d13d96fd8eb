// The half-buffer refill: copying with loops, silence and draining, the end-time
// estimate, lock failures, and the cases where the data or the loop block give
// nothing (or nothing safe) to copy.
#include <climits>

#include "tests/stream/stream_test_support.h"

namespace scripted {
namespace {

using RefillTest = StreamTest;

TEST_F(RefillTest, ShortSampleIsPaddedThenDrainedOverFourRefills) {
  // The fourth exhausted refill ends the voice; only a voice still exactly
  // SAMPLE_PLAYING reports it finished.
  for (const uint32_t status : {SAMPLE_PLAYING, SAMPLE_PLAYING | SAMPLE_EOS_SENT}) {
    SCOPED_TRACE(status);
    Sample3D* v = voice(8, 22050, 1000);
    const auto& data = data_of(v);
    v->status = status;
    v->end_time = 0;
    host().set_clock(5000);

    EXPECT_EQ(refill_half(*v, 0, kHalfBytes), 0);
    EXPECT_EQ(half_of(buffer, 0), expand(data, {bytes(0, 1000), run(0x80, 15384)}));
    EXPECT_EQ(v->end_time, 5045u);
    EXPECT_EQ(v->drain_count, 1);
    EXPECT_EQ(v->position, 1000u);

    host().advance_clock(200);
    EXPECT_EQ(refill_half(*v, 1, kHalfBytes), 0);
    EXPECT_EQ(half_of(buffer, 1), expand(data, {run(0x80, kHalfBytes)}));
    EXPECT_EQ(refill_half(*v, 0, kHalfBytes), 0);
    EXPECT_EQ(half_of(buffer, 0), expand(data, {run(0x80, kHalfBytes)}));
    EXPECT_EQ(v->drain_count, 3);
    EXPECT_EQ(v->end_time, 5045u);  // silence adds no play time
    EXPECT_EQ(v->status, status);

    clear_log();
    EXPECT_EQ(refill_half(*v, 1, kHalfBytes), status == SAMPLE_PLAYING ? 1 : 0);
    EXPECT_EQ(v->status, SAMPLE_DONE);
    EXPECT_EQ(v->drain_count, 0);
    EXPECT_EQ(v->last_play_cursor, kNoCursor);
    const std::string b = buffer->name();
    EXPECT_TRUE(matches(log_without_noise(), {
                                                 {b, "Lock", {16384, 16384, 0}},
                                                 {b, "Unlock", {16384, 16384}},
                                                 {b, "Stop"},
                                                 {b, "Lock", {0, 32768, 0}},
                                                 {b, "Unlock", {0, 32768}},
                                                 {b, "SetCurrentPosition", {0}},
                                             }));
    EXPECT_FALSE(buffer->playing());
    EXPECT_EQ(buffer->outstanding_locks(), 0);
    KEV_release_3D_sample_handle(v);
  }
}

// One refill of half 0 from a fresh binding, and what it leaves.
struct LoopCase {
  const char* name;
  int bits;
  uint32_t length;
  int32_t loop_count;
  int32_t loop_start, loop_end;  // passed to the loop block entry
  uint32_t position;             // set with the offset entry
  std::vector<Piece> half;
  uint32_t position_after;
  int32_t loop_count_after;
  int32_t drain_after;
  uint32_t end_time_after;  // clock 1000, end time in the past
};

// Test names carry the case's name, not a dump of its bytes.
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class LoopTable : public StreamTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopTable, OneRefillFollowsTheLoopSettings) {
  const LoopCase& c = GetParam();
  Sample3D* v = voice(c.bits, 22050, c.length);
  v->status = SAMPLE_PLAYING;
  KEV_set_3D_sample_loop_count(v, c.loop_count);
  KEV_set_3D_sample_loop_block(v, c.loop_start, c.loop_end);
  KEV_set_3D_sample_offset(v, c.position);
  host().set_clock(1000);

  EXPECT_EQ(refill_half(*v, 0, kHalfBytes), 0);
  EXPECT_EQ(first_difference(half_of(buffer, 0), expand(data_of(v), c.half)), -1);
  EXPECT_EQ(v->position, c.position_after);
  EXPECT_EQ(v->loop_count, c.loop_count_after);
  EXPECT_EQ(v->drain_count, c.drain_after);
  EXPECT_EQ(v->end_time, c.end_time_after);
}

constexpr uint32_t H = kHalfBytes;

INSTANTIATE_TEST_SUITE_P(
    Refill, LoopTable,
    ::testing::Values(
        // 16-bit: the loop start 101 rounds to 102; 1396 bytes copied take 31 ms.
        LoopCase{"loop_block_16bit",
                 16,
                 1000,
                 3,
                 101,
                 300,
                 0,
                 {bytes(0, 300), bytes(102, 300), bytes(102, 1000), run(0x00, H - 1396)},
                 1000,
                 1,
                 1,
                 1031},
        // Looping for ever: 16 whole copies and 384 bytes more, never a drain.
        LoopCase{"loop_forever",
                 8,
                 1000,
                 0,
                 0,
                 -1,
                 0,
                 {bytes(0, 1000), bytes(0, 1000), bytes(0, 1000), bytes(0, 1000), bytes(0, 1000),
                  bytes(0, 1000), bytes(0, 1000), bytes(0, 1000), bytes(0, 1000), bytes(0, 1000),
                  bytes(0, 1000), bytes(0, 1000), bytes(0, 1000), bytes(0, 1000), bytes(0, 1000),
                  bytes(0, 1000), bytes(0, 384)},
                 384,
                 0,
                 0,
                 1743},
        // A loop end at or past the length ends every pass at the end of the data.
        LoopCase{"loop_end_at_length",
                 8,
                 1000,
                 2,
                 100,
                 1000,
                 0,
                 {bytes(0, 1000), bytes(100, 1000), run(0x80, H - 1900)},
                 1000,
                 1,
                 1,
                 1086},
        LoopCase{"loop_end_past_length",
                 8,
                 1000,
                 2,
                 100,
                 5000,
                 0,
                 {bytes(0, 1000), bytes(100, 1000), run(0x80, H - 1900)},
                 1000,
                 1,
                 1,
                 1086},
        LoopCase{"loop_end_none",
                 8,
                 1000,
                 2,
                 100,
                 -1,
                 0,
                 {bytes(0, 1000), bytes(100, 1000), run(0x80, H - 1900)},
                 1000,
                 1,
                 1,
                 1086},
        // Any count but 0 and 1 is counted down, negative ones through the wrap; a
        // loop block that does copy runs the half full.
        LoopCase{"negative_count_loops",
                 8,
                 1000,
                 -5,
                 0,
                 500,
                 0,
                 {bytes(0, 500), bytes(0, 500), bytes(0, 500), bytes(0, 500), bytes(0, 500),
                  bytes(0, 500), bytes(0, 500), bytes(0, 500), bytes(0, 500), bytes(0, 500),
                  bytes(0, 500), bytes(0, 500), bytes(0, 500), bytes(0, 500), bytes(0, 500),
                  bytes(0, 500), bytes(0, 500), bytes(0, 500), bytes(0, 500), bytes(0, 500),
                  bytes(0, 500), bytes(0, 500), bytes(0, 500), bytes(0, 500), bytes(0, 500),
                  bytes(0, 500), bytes(0, 500), bytes(0, 500), bytes(0, 500), bytes(0, 500),
                  bytes(0, 500), bytes(0, 500), bytes(0, 384)},
                 384,
                 -37,
                 0,
                 1743},

        // --- where the loop settings give nothing safe to copy ---
        // An offset past the data is the end of the data: silence, nothing read.
        LoopCase{"offset_past_length", 8, 1000, 1, 0, -1, 5000, {run(0x80, H)}, 5000, 1, 1, 0},
        LoopCase{"offset_past_length_looping",
                 8,
                 1000,
                 3,
                 0,
                 -1,
                 5000,
                 {bytes(0, 1000), bytes(0, 1000), run(0x80, H - 2000)},
                 1000,
                 1,
                 1,
                 1090},
        // A position past the loop end ends the pass there.
        LoopCase{"position_past_loop_end",
                 8,
                 1000,
                 3,
                 0,
                 500,
                 800,
                 {bytes(0, 500), bytes(0, 1000), run(0x80, H - 1500)},
                 1000,
                 1,
                 1,
                 1068},
        // An empty loop block looping for ever has no more data: silence, drained.
        LoopCase{"empty_block_forever",
                 8,
                 1000,
                 0,
                 300,
                 300,
                 0,
                 {bytes(0, 300), run(0x80, H - 300)},
                 300,
                 0,
                 1,
                 1013},
        LoopCase{"loop_start_at_end_forever",
                 8,
                 1000,
                 0,
                 1000,
                 -1,
                 0,
                 {bytes(0, 1000), run(0x80, H - 1000)},
                 1000,
                 0,
                 1,
                 1045},
        // Any other count goes to its last pass, as counting down would.
        LoopCase{"empty_block_negative",
                 8,
                 1000,
                 -1,
                 300,
                 300,
                 0,
                 {bytes(0, 300), bytes(300, 1000), run(0x80, H - 1000)},
                 1000,
                 1,
                 1,
                 1045},
        LoopCase{"empty_block_huge_count",
                 8,
                 1000,
                 INT_MAX,
                 300,
                 300,
                 0,
                 {bytes(0, 300), bytes(300, 1000), run(0x80, H - 1000)},
                 1000,
                 1,
                 1,
                 1045},
        LoopCase{"empty_block_count_3",
                 16,
                 1000,
                 3,
                 300,
                 300,
                 0,
                 {bytes(0, 300), bytes(300, 1000), run(0x00, H - 1000)},
                 1000,
                 1,
                 1,
                 1022}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RefillTest, EmptyLoopBlockForeverEndsTheVoiceOnItsFourthRefill) {
  Sample3D* v = voice(8, 22050, 1000);
  v->status = SAMPLE_PLAYING;
  KEV_set_3D_sample_loop_count(v, 0);
  KEV_set_3D_sample_loop_block(v, 300, 300);
  int32_t finished = 0;
  for (int i = 0; i < 4; ++i) finished = refill_half(*v, i % 2, kHalfBytes);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(v->status, SAMPLE_DONE);
  EXPECT_EQ(v->loop_count, 0);
}

TEST_F(RefillTest, LoopingForeverNeverDrains) {
  Sample3D* v = voice(8, 22050, 1000);
  v->status = SAMPLE_PLAYING;
  KEV_set_3D_sample_loop_count(v, 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(refill_half(*v, i % 2, kHalfBytes), 0);
  EXPECT_EQ(v->drain_count, 0);
  EXPECT_EQ(v->status, SAMPLE_PLAYING);
}

TEST_F(RefillTest, EndTimeAddsPlayTimeToTheLaterOfItselfAndNow) {
  Sample3D* v = voice(16, 22050, 100000);
  v->end_time = 0;
  host().set_clock(2000);
  refill_half(*v, 0, kHalfBytes);
  EXPECT_EQ(v->end_time, 2371u);
  host().advance_clock(100);
  refill_half(*v, 1, kHalfBytes);
  EXPECT_EQ(v->end_time, 2742u);  // on top of the estimate, not of the clock
  // An estimate already past is restarted from the clock.
  host().set_clock(9000);
  refill_half(*v, 0, kHalfBytes);
  EXPECT_EQ(v->end_time, 9371u);
}

TEST_F(RefillTest, NoSampleRateOrSizeGivesNoPlayTimeAndNoFault) {
  // rate 0 (or a sample size of 0) would divide by zero; the estimate only
  // catches up with the clock.
  for (const bool zero_rate : {true, false}) {
    Sample3D* v = voice(8, 22050, 1000);
    if (zero_rate)
      KEV_set_3D_sample_playback_rate(v, 0);
    else
      v->bytes_per_sample = 0;
    v->end_time = 10;
    host().set_clock(3000);
    refill_half(*v, 0, kHalfBytes);
    EXPECT_EQ(v->end_time, 3000u);
    EXPECT_EQ(v->position, 1000u);
    KEV_release_3D_sample_handle(v);
  }
}

TEST_F(RefillTest, LostLockIsRestoredAndRetried) {
  Sample3D* v = voice(8, 22050, 1000);
  buffer->script().push("Lock", {DSERR_BUFFERLOST, DSERR_BUFFERLOST});
  clear_log();
  refill_half(*v, 1, kHalfBytes);
  EXPECT_TRUE(matches(log_without_noise(), {
                                               {"buffer1", "Lock", {16384, 16384, 0}},
                                               {"buffer1", "Restore"},
                                               {"buffer1", "Lock", {16384, 16384, 0}},
                                               {"buffer1", "Restore"},
                                               {"buffer1", "Lock", {16384, 16384, 0}},
                                               {"buffer1", "Unlock", {16384, 16384}},
                                           }));
  EXPECT_EQ(v->position, 1000u);
  EXPECT_FALSE(host().lock_ever_nested());
}

TEST_F(RefillTest, FailedOrShortLockChangesNothing) {
  for (const bool short_lock : {false, true}) {
    SCOPED_TRACE(short_lock ? "short lock" : "failed lock");
    Sample3D* v = voice(8, 22050, 1000);
    v->status = SAMPLE_PLAYING;
    v->position = 200;
    v->loop_count = 3;
    v->drain_count = 2;
    v->end_time = 77;
    if (short_lock)
      buffer->short_lock_next(1000);
    else
      buffer->script().push("Lock", {DSERR_INVALIDCALL});
    const auto before = buffer->memory();
    EXPECT_EQ(refill_half(*v, 0, kHalfBytes), 0);
    EXPECT_EQ(buffer->memory(), before);
    EXPECT_EQ(v->position, 200u);
    EXPECT_EQ(v->loop_count, 3);
    EXPECT_EQ(v->drain_count, 2);
    EXPECT_EQ(v->end_time, 77u);
    // A lock that was made is handed back.
    EXPECT_EQ(buffer->outstanding_locks(), 0);
    KEV_release_3D_sample_handle(v);
  }
}

TEST_F(RefillTest, VoiceWithoutBufferIsLeftAlone) {
  Sample3D* v = voice(8, 22050, 1000);
  release_buffers(*v);
  clear_log();
  EXPECT_EQ(refill_half(*v, 0, kHalfBytes), 0);
  EXPECT_EQ(v->position, 0u);
  EXPECT_TRUE(matches(log_without_noise(), {}));
}

// 16-bit data stays on its sample grid whatever odd value an offset, a loop end or
// the length itself has: a constant sample never comes out byte-swapped, and the
// half sample at the end of odd-length data is never played.
TEST_F(RefillTest, SixteenBitDataIsNeverKnockedOffItsSampleGrid) {
  struct Case {
    const char* name;
    uint32_t length, offset;
    int32_t loop_count, loop_start, loop_end;
  };
  const Case cases[] = {
      {"odd loop end, looping for ever", 4000, 0, 0, 0, 301},
      {"odd loop end, three passes", 4000, 0, 3, 100, 301},
      {"odd offset", 4000, 1, 1, 0, -1},
      {"odd length", 1001, 0, 1, 0, -1},
      {"odd length, looping for ever", 1001, 0, 0, 0, -1},
      {"odd offset and loop end, odd length", 2001, 3, 2, 1, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample3D* v = voice(16, 22050, c.length);
    auto& data = data_of(v);
    for (uint32_t i = 0; i < data.size(); ++i) data[i] = i % 2 == 0 ? 0x34 : 0x12;
    KEV_set_3D_sample_loop_count(v, c.loop_count);
    KEV_set_3D_sample_loop_block(v, c.loop_start, c.loop_end);
    KEV_set_3D_sample_offset(v, c.offset);
    v->status = SAMPLE_PLAYING;
    for (uint32_t half : {0u, 1u}) {
      refill_half(*v, half, kHalfBytes);
      const auto h = half_of(buffer, half);
      for (uint32_t i = 0; i < kHalfBytes; i += 2) {
        const unsigned word = h[i] | h[i + 1] << 8;
        ASSERT_TRUE(word == 0x1234 || word == 0) << std::hex << word << " at " << std::dec << i;
      }
    }
    KEV_release_3D_sample_handle(v);
  }
}

TEST_F(RefillTest, OddLengthSixteenBitDataEndsOnItsLastWholeSample) {
  Sample3D* v = voice(16, 22050, 1001);
  v->status = SAMPLE_PLAYING;
  v->end_time = 0;
  host().set_clock(5000);
  refill_half(*v, 0, kHalfBytes);
  EXPECT_EQ(half_of(buffer, 0), expand(data_of(v), {bytes(0, 1000), run(0x00, 15384)}));
  EXPECT_EQ(v->position, 1000u);
  EXPECT_EQ(v->end_time, 5022u);
  host().set_clock(5022);
  EXPECT_EQ(KEV_3D_sample_status(v), SAMPLE_DONE);  // all of it has played
}

}  // namespace
}  // namespace scripted
