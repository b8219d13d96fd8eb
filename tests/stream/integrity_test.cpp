// Stream integrity: the real stream service, ticking at 20 Hz of test time with
// late ticks on a timer thread of its own, must deliver every pass of the data in
// order, without a byte lost or repeated, followed only by silence, and must call
// back once, no earlier than the end time's rounding allows and no later than the
// first tick after the last byte has played.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <thread>

#include "tests/stream/playing_buffer.h"
#include "tests/stream/stream_test_support.h"

namespace scripted {
namespace {

struct LoopSetting {
  const char* name;
  int32_t count;
  bool block;  // a loop block inside the data (else the whole data loops)
};
const LoopSetting kLoops[] = {
    {"once", 1, false},    {"three", 3, false},        {"block3", 3, true},
    {"forever", 0, false}, {"block_forever", 0, true},
};

// Below a half, between a half and the whole buffer, several buffers long.
const uint32_t kLengths[] = {2000, 24000, 250000};
const uint32_t kRates[] = {11025, 22050, 44100};
constexpr int kSeeds = 4;

constexpr uint32_t kTickMs = 50;
constexpr uint32_t kMaxLateMs = 40;

// What the passes of the data should sound like, in order; a voice that loops for
// ever is expanded to at least `at_least` bytes.
std::vector<uint8_t> expected_stream(const std::vector<uint8_t>& d, int32_t count,
                                     uint32_t loop_start, uint32_t loop_end, size_t at_least) {
  const auto n = static_cast<uint32_t>(d.size());
  const uint32_t pass_end = loop_end != kEndOfData && loop_end < n ? loop_end : n;
  std::vector<uint8_t> out(d.begin(), d.begin() + (count == 1 ? n : pass_end));
  if (count == 0) {
    while (out.size() < at_least)
      out.insert(out.end(), d.begin() + loop_start, d.begin() + pass_end);
    return out;
  }
  for (int32_t pass = 2; pass < count; ++pass)
    out.insert(out.end(), d.begin() + loop_start, d.begin() + pass_end);
  if (count > 1) out.insert(out.end(), d.begin() + loop_start, d.end());
  return out;
}

struct CallbackSeen {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> clock{0};
  std::atomic<uintptr_t> client{0};
  std::atomic<bool> gate_held{false};
  std::atomic<bool> on_timer_thread{true};
  std::atomic<std::thread::id> timer_thread{};
  Sample3D* voice = nullptr;
};
CallbackSeen g_seen;

void KEV_CALL on_end(uintptr_t client) {
  ++g_seen.calls;
  g_seen.clock = Host::get().clock();
  g_seen.client = client;
  if (g_seen.voice->gate.load() != 0) g_seen.gate_held = true;
  if (std::this_thread::get_id() != g_seen.timer_thread.load()) g_seen.on_timer_thread = false;
}

struct Totals {
  int cases = 0;
  uint64_t bytes_played = 0;
  uint64_t lost_or_repeated = 0;
  int callback_faults = 0;
};

class IntegrityTest : public StreamTest {
 protected:
  // Runs ticks on a thread of its own until `done` says so or `max_ticks` have run.
  template <class Done>
  void run_ticks(std::mt19937& rng, uint32_t& next_tick_ms, int max_ticks, Done done,
                 std::vector<uint32_t>& tick_times) {
    std::vector<uint32_t> lateness(static_cast<size_t>(max_ticks));
    for (auto& l : lateness) l = rng() % 3 == 0 ? rng() % (kMaxLateMs + 1) : 0;
    std::thread timer([&] {
      g_seen.timer_thread = std::this_thread::get_id();
      for (int i = 0; i < max_ticks; ++i) {
        const uint32_t at = next_tick_ms + lateness[static_cast<size_t>(i)];
        next_tick_ms += kTickMs;
        host().set_clock(at);
        tick_times.push_back(at);
        stream_service(0);
        if (done()) break;
      }
    });
    timer.join();
  }

  void run_case(int seed, int bits, uint32_t rate, uint32_t length, const LoopSetting& loop,
                Totals& totals) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << bits << " bits, " << rate
                                    << " Hz, " << length << " bytes, loops " << loop.name);
    std::mt19937 rng(static_cast<uint32_t>(seed * 7919 + bits * 31 + rate + length * 13 +
                                           loop.count * 3 + (loop.block ? 1 : 0)));
    const int bps = bits / 8;
    const uint8_t silence = bits == 16 ? 0x00 : 0x80;
    // Sample bytes never equal a silence value, so silence cannot pass for data.
    std::vector<uint8_t> data(length);
    for (auto& b : data) {
      do b = static_cast<uint8_t>(rng());
      while (b == 0x00 || b == 0x80);
    }

    Sample3D* v = voice_;
    SampleInfo info{kFormatLinearPcm, data.data(), length, rate, bits, 1};
    ASSERT_EQ(KEV_set_3D_sample_data(v, &info), 1);
    v->buffer->Release();  // the scripted buffer gives way to one that plays
    PlayingBuffer playing(rate, bps);
    v->buffer = &playing;

    // Half the seeds play at another rate than the data's.
    uint32_t play_rate = rate;
    if (seed % 2 == 1) {
      play_rate = rate == 44100 ? 22050 : rate * 2;
      KEV_set_3D_sample_playback_rate(v, play_rate);
    }
    KEV_set_3D_sample_loop_count(v, loop.count);
    if (loop.block) {
      const auto start = static_cast<int32_t>(rng() % (length / 2)) | 1;  // odd: rounded for 16-bit
      const auto end = static_cast<int32_t>(length / 2 + rng() % (length / 2 - 2) + 1) & ~1;
      KEV_set_3D_sample_loop_block(v, start, end);
    }
    const uintptr_t client = 0x5EED0000u + static_cast<uintptr_t>(totals.cases);
    KEV_set_3D_EOS(client, v, on_end);
    g_seen.calls = 0;
    g_seen.gate_held = false;
    g_seen.on_timer_thread = true;
    g_seen.voice = v;

    // Each case starts after a pause, once the estimate left by the case before it
    // (which nothing rewinds, and which a stopped loop leaves in the future) is past.
    const uint32_t start_ms = std::max<uint32_t>(host().clock(), v->end_time) + 1000 + rng() % 1000;
    host().set_clock(start_ms);
    clear_log();
    KEV_start_3D_sample(v);
    uint32_t next_tick = start_ms + kTickMs;
    std::vector<uint32_t> ticks;
    ticks.reserve(4096);

    const double byte_rate = double(play_rate) * bps;
    std::vector<uint8_t> expected;
    if (loop.count == 0) {
      // Looping for ever, stopped by the application after a while.
      const int ticks_before_stop = 20 + static_cast<int>(rng() % 60);
      run_ticks(
          rng, next_tick, ticks_before_stop, [] { return false; }, ticks);
      const uint32_t stop_ms = host().clock();
      KEV_stop_3D_sample(v);
      EXPECT_EQ(v->status, SAMPLE_STOPPED);
      run_ticks(
          rng, next_tick, 3, [] { return false; }, ticks);
      const size_t played = playing.played().size();
      // The buffer played without a pause from the start until the stop: a stream
      // that fell quiet early would otherwise compare equal to its own short prefix.
      const uint64_t frames = uint64_t(stop_ms - playing.first_play_ms()) * play_rate / 1000u;
      EXPECT_EQ(played, frames * uint64_t(bps)) << "the looping voice stopped before its stop";
      expected = expected_stream(data, 0, v->loop_start, v->loop_end, played);
      expected.resize(played);
      EXPECT_EQ(g_seen.calls, 0);
    } else {
      expected = expected_stream(data, loop.count, v->loop_start, v->loop_end, 0);
      // Played time plus four halves of draining and some slack.
      const double seconds = double(expected.size()) / byte_rate + 4.0 * kHalfBytes / byte_rate;
      const int max_ticks = static_cast<int>(seconds * 1000 / kTickMs) + 20;
      int extra = 2;  // ticks after the voice ends, to see that nothing more happens
      run_ticks(
          rng, next_tick, max_ticks, [&] { return v->status == SAMPLE_DONE && --extra < 0; },
          ticks);
      EXPECT_EQ(v->status, SAMPLE_DONE) << "the voice never ended";
    }
    EXPECT_FALSE(playing.playing());

    const std::vector<uint8_t> played = playing.played();
    uint64_t faults = 0;
    const size_t common = std::min(played.size(), expected.size());
    for (size_t i = 0; i < common; ++i) faults += played[i] != expected[i];
    if (played.size() < expected.size()) faults += expected.size() - played.size();
    for (size_t i = common; i < played.size(); ++i) faults += played[i] != silence;
    EXPECT_EQ(faults, 0u) << "first difference at "
                          << first_difference(
                                 std::vector<uint8_t>(played.begin(), played.begin() + common),
                                 std::vector<uint8_t>(expected.begin(), expected.begin() + common))
                          << " of " << expected.size() << " expected, " << played.size()
                          << " played";

    if (loop.count != 0) {
      // The last byte has played once the cursor has passed it; the callback comes
      // at the first tick from the end estimate on, which is rounded down by up to
      // 1 ms at each refill that copied data.
      const double frames = double(expected.size()) / bps;
      const double true_end = playing.first_play_ms() + frames * 1000.0 / play_rate;
      uint32_t first_tick_after = 0;
      for (uint32_t t : ticks)
        if (t >= true_end) {
          first_tick_after = t;
          break;
        }
      bool ok = g_seen.calls == 1 && g_seen.client == client && !g_seen.gate_held &&
                g_seen.on_timer_thread;
      ok = ok && first_tick_after != 0 && g_seen.clock <= first_tick_after &&
           double(g_seen.clock) >= true_end - playing.half_locks();
      EXPECT_TRUE(ok) << g_seen.calls << " calls, at " << g_seen.clock << "; true end " << true_end
                      << ", first tick after it " << first_tick_after << ", "
                      << playing.half_locks() << " refills";
      totals.callback_faults += ok ? 0 : 1;
    }
    EXPECT_EQ(playing.outstanding_locks(), 0);

    v->buffer = nullptr;  // the double lives only for this case
    ++totals.cases;
    totals.bytes_played += played.size();
    totals.lost_or_repeated += faults;
  }

  Sample3D* voice_ = nullptr;
};

TEST_F(IntegrityTest, EveryByteArrivesOnceAndInOrder) {
  voice_ = KEV_allocate_3D_sample_handle();
  ASSERT_NE(voice_, nullptr);
  Totals totals;
  for (int seed = 0; seed < kSeeds; ++seed)
    for (int bits : {8, 16})
      for (uint32_t rate : kRates)
        for (uint32_t length : kLengths)
          for (const LoopSetting& loop : kLoops) {
            run_case(seed, bits, rate, length, loop, totals);
            if (HasFatalFailure()) return;
          }
  std::printf("stream integrity: %d cases, %" PRIu64 " bytes played, %" PRIu64
              " bytes lost or repeated, %d callback faults\n",
              totals.cases, totals.bytes_played, totals.lost_or_repeated, totals.callback_faults);
  EXPECT_EQ(totals.lost_or_repeated, 0u);
  EXPECT_EQ(totals.callback_faults, 0);
}

}  // namespace
}  // namespace scripted
