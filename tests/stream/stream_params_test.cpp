// The stream parameter entries: what they store, what reaches DirectSound, the
// loop block's rounding, and free voices.
#include "tests/stream/stream_test_support.h"

namespace scripted {
namespace {

using StreamParamsTest = StreamTest;

TEST_F(StreamParamsTest, PlaybackRateIsStoredAndSentInOneBracket) {
  Sample3D* v = voice(16, 22050, 4000);
  KEV_set_3D_sample_playback_rate(v, 44100);
  EXPECT_EQ(KEV_3D_sample_playback_rate(v), 44100u);
  EXPECT_TRUE(matches(log_without_noise(), {{"buffer1", "SetFrequency", {44100}}}));
  EXPECT_TRUE(log_without_noise()[0].host_lock_held);
  EXPECT_EQ(buffer->frequency(), 44100u);

  // Without a buffer the rate is only stored.
  release_buffers(*v);
  clear_log();
  KEV_set_3D_sample_playback_rate(v, 8000);
  EXPECT_EQ(KEV_3D_sample_playback_rate(v), 8000u);
  EXPECT_TRUE(matches(log_without_noise(), {}));
}

TEST_F(StreamParamsTest, OffsetLengthAndLoopCountRoundTrip) {
  Sample3D* v = voice(8, 22050, 4000);
  EXPECT_EQ(KEV_3D_sample_length(v), 4000u);
  KEV_set_3D_sample_offset(v, 123457);  // taken as given, even past the data
  EXPECT_EQ(KEV_3D_sample_offset(v), 123457u);
  KEV_set_3D_sample_loop_count(v, -3);
  EXPECT_EQ(KEV_3D_sample_loop_count(v), -3);
  EXPECT_TRUE(matches(log_without_noise(), {}));
}

TEST_F(StreamParamsTest, LoopBlockStartIsRoundedToWholeSamples) {
  struct Row {
    int bits;  // 0: no data bound yet
    int32_t start, end;
    uint32_t loop_start, loop_end;
  };
  const Row rows[] = {
      {0, 101, 301, 101, 301},  // no data bound yet: no sample size to round to
      {16, 101, 300, 102, 300},
      {8, 101, 300, 101, 300},
      {16, 100, -1, 100, kEndOfData},
      {16, -1, 8, 0, 8},
      {16, -3, 8, 0xFFFFFFFEu, 8},
      {16, 0x7FFFFFFF, 0, 0x80000000u, 0},  // no overflow at the top of the range
      {16, 100, 301, 100, 302},             // an odd end of 16-bit data moves up, as the start does
      {8, 100, 301, 100, 301},
      {16, 100, 0x7FFFFFFF, 100, 0x80000000u},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.bits << " bits, start " << r.start);
    Sample3D* v = r.bits != 0 ? voice(r.bits, 22050, 1000) : KEV_allocate_3D_sample_handle();
    ASSERT_NE(v, nullptr);
    if (r.bits == 0) {
      ASSERT_EQ(v->bytes_per_sample, 0);
    }
    KEV_set_3D_sample_loop_block(v, r.start, r.end);
    EXPECT_EQ(v->loop_start, r.loop_start);
    EXPECT_EQ(v->loop_end, r.loop_end);
    KEV_release_3D_sample_handle(v);
  }
}

TEST_F(StreamParamsTest, OddOffsetsOfSixteenBitDataMoveUpToTheNextSample) {
  struct Row {
    int bits;  // 0: no data bound yet
    uint32_t offset, stored;
  };
  const Row rows[] = {
      {0, 7001, 7001},  // first, while the pool has never held data
      {16, 7001, 7002},
      {16, 7000, 7000},
      {8, 7001, 7001},
      {16, kEndOfData, kEndOfData},  // the end-of-data value stays as it is
      {16, 0xFFFFFFFDu, 0xFFFFFFFEu},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.bits << " bits, offset " << r.offset);
    Sample3D* v = r.bits != 0 ? voice(r.bits, 22050, 1000) : KEV_allocate_3D_sample_handle();
    ASSERT_NE(v, nullptr);
    KEV_set_3D_sample_offset(v, r.offset);
    EXPECT_EQ(KEV_3D_sample_offset(v), r.stored);
    KEV_release_3D_sample_handle(v);
  }
}

TEST_F(StreamParamsTest, FreeVoiceStoresNothingAndReadsZero) {
  Sample3D* v = voice(8, 22050, 4000);
  KEV_release_3D_sample_handle(v);
  clear_log();
  KEV_set_3D_sample_playback_rate(v, 11025);
  KEV_set_3D_sample_offset(v, 9);
  KEV_set_3D_sample_loop_count(v, 5);
  KEV_set_3D_sample_loop_block(v, 10, 20);
  EXPECT_EQ(v->playback_rate, 22050u);
  EXPECT_EQ(v->position, 0u);
  EXPECT_EQ(v->loop_count, 1);
  EXPECT_EQ(v->loop_start, 0u);
  EXPECT_EQ(KEV_3D_sample_playback_rate(v), 0u);
  EXPECT_EQ(KEV_3D_sample_offset(v), 0u);
  EXPECT_EQ(KEV_3D_sample_length(v), 0u);
  EXPECT_EQ(KEV_3D_sample_loop_count(v), 0);
  EXPECT_TRUE(matches(log_without_noise(), {}));
}

}  // namespace
}  // namespace scripted
