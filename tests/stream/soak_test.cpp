// Streaming soak: sixteen voices looping at once for a long stretch of simulated
// time, the real stream service ticking at 20 Hz with seeded late ticks of up to
// 40 ms, every byte that plays checked against the loop it belongs to. Each
// configuration runs KEV_SOAK_SECONDS of simulated time (20 by default; 3600 for
// the hour-long soak).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "tests/stream/playing_buffer.h"
#include "tests/stream/stream_test_support.h"

namespace scripted {
namespace {

constexpr uint32_t kTickMs = 50;
constexpr uint32_t kMaxLateMs = 40;

uint32_t soak_seconds() {
  const char* s = std::getenv("KEV_SOAK_SECONDS");
  const long v = s != nullptr ? std::strtol(s, nullptr, 10) : 20;
  return v > 0 ? static_cast<uint32_t>(v) : 20;
}

// The bytes a voice looping for ever must play: the first pass from byte 0 to the
// pass end, then the loop block over and over.
class LoopStream {
 public:
  LoopStream(const std::vector<uint8_t>& data, uint32_t loop_start, uint32_t pass_end)
      : data_(data), start_(loop_start), end_(pass_end) {}
  // Compares what played with what is due next; returns the bytes that differ.
  uint64_t check(const std::vector<uint8_t>& played) {
    uint64_t faults = 0;
    for (uint8_t b : played) {
      faults += b != data_[at_];
      if (++at_ == end_) at_ = start_;
    }
    return faults;
  }

 private:
  const std::vector<uint8_t>& data_;
  uint32_t start_;
  uint32_t end_;
  uint32_t at_ = 0;
};

struct Voice {
  Sample3D* sample = nullptr;
  std::vector<uint8_t> data;
  std::unique_ptr<PlayingBuffer> buffer;
  std::unique_ptr<LoopStream> expected;
  uint64_t played = 0;
};

class SoakTest : public StreamTest {
 protected:
  // One configuration: every voice at `rate` with `bits`, for `seconds` simulated.
  void soak(int bits, uint32_t rate, uint32_t seconds, uint64_t& checked, uint64_t& faults) {
    SCOPED_TRACE(testing::Message() << bits << " bits, " << rate << " Hz");
    std::mt19937 rng(static_cast<uint32_t>(bits * 100003 + rate));
    const int bps = bits / 8;
    std::vector<Voice> voices(kMaxVoices);
    for (int i = 0; i < kMaxVoices; ++i) {
      Voice& v = voices[static_cast<size_t>(i)];
      // Lengths from under a half to several stream buffers, odd ones too.
      const uint32_t length = (900 + 9973u * static_cast<uint32_t>(i) * static_cast<uint32_t>(i)) &
                              (bits == 16 ? ~1u : ~0u);
      v.data.resize(length);
      for (auto& b : v.data) b = static_cast<uint8_t>(rng());
      v.sample = pool_[i];
      SampleInfo info{kFormatLinearPcm, v.data.data(), length, rate, bits, 1};
      ASSERT_EQ(KEV_set_3D_sample_data(v.sample, &info), 1);
      v.sample->buffer->Release();  // the scripted buffer gives way to one that plays
      v.buffer = std::make_unique<PlayingBuffer>(rate, bps);
      v.sample->buffer = v.buffer.get();
      KEV_set_3D_sample_loop_count(v.sample, 0);
      uint32_t loop_start = 0;
      uint32_t pass_end = length;
      if (i % 2 == 1) {  // a loop block inside the data, its start odd
        const auto start = static_cast<int32_t>(rng() % (length / 2)) | 1;
        const auto end = static_cast<int32_t>(length / 2 + rng() % (length / 2 - 2) + 1) & ~1;
        KEV_set_3D_sample_loop_block(v.sample, start, end);
        loop_start = v.sample->loop_start;
        pass_end = static_cast<uint32_t>(end);
      }
      v.expected = std::make_unique<LoopStream>(v.data, loop_start, pass_end);
    }

    const uint32_t start_ms = host().clock() + 1000;
    host().set_clock(start_ms);
    for (Voice& v : voices) KEV_start_3D_sample(v.sample);

    const uint32_t ticks = seconds * (1000 / kTickMs);
    uint32_t next = start_ms + kTickMs;
    for (uint32_t t = 0; t < ticks; ++t) {
      const uint32_t late = rng() % 3 == 0 ? rng() % (kMaxLateMs + 1) : 0;
      host().set_clock(next + late);
      next += kTickMs;
      stream_service(0);
      if (t % 20 == 19) {  // once a simulated second, check what has played
        for (Voice& v : voices) {
          const std::vector<uint8_t> played = v.buffer->take_played();
          v.played += played.size();
          faults += v.expected->check(played);
        }
      }
    }
    const uint32_t end_ms = host().clock();
    for (Voice& v : voices) {
      const std::vector<uint8_t> played = v.buffer->take_played();
      v.played += played.size();
      faults += v.expected->check(played);
      KEV_stop_3D_sample(v.sample);
      EXPECT_FALSE(v.buffer->playing());
      // Played without a pause from the start: a stream that fell quiet would
      // otherwise pass as its own shorter prefix.
      const uint64_t frames = uint64_t(end_ms - v.buffer->first_play_ms()) * rate / 1000u;
      EXPECT_EQ(v.played, frames * uint64_t(bps)) << "voice " << v.sample->index;
      EXPECT_EQ(v.buffer->outstanding_locks(), 0);
      checked += v.played;
      v.sample->buffer = nullptr;  // the double lives only for this configuration
    }
  }

  Sample3D* pool_[kMaxVoices] = {};
};

TEST_F(SoakTest, SixteenLoopingVoicesLoseOrRepeatNothing) {
  for (auto& p : pool_) {
    p = KEV_allocate_3D_sample_handle();
    ASSERT_NE(p, nullptr);
  }
  const uint32_t seconds = soak_seconds();
  uint64_t checked = 0;
  uint64_t faults = 0;
  int configurations = 0;
  for (int bits : {8, 16})
    for (uint32_t rate : {11025u, 22050u, 32000u, 44100u, 48000u}) {
      soak(bits, rate, seconds, checked, faults);
      ++configurations;
      if (HasFatalFailure()) return;
    }
  std::printf(
      "stream soak: %d configurations x 16 voices x %u s simulated (%.2f h in all), %" PRIu64
      " bytes checked, %" PRIu64 " lost or repeated\n",
      configurations, seconds, configurations * seconds / 3600.0, checked, faults);
  EXPECT_EQ(faults, 0u);
}

}  // namespace
}  // namespace scripted
