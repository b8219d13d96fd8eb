// Cost of the stream path against the scripted host and DirectSound: one half
// refill (copy or loop), and one stream service tick over sixteen playing voices,
// with and without refills. The doubles log every call, so the figures include that
// logging; the log is cleared every few hundred iterations so it stays small.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "tests/support/fixture.h"

namespace {

using scripted::Host;

struct Stage {
  std::unique_ptr<scripted::Device> device = std::make_unique<scripted::Device>();
  std::vector<std::vector<uint8_t>> data;
  std::vector<Sample3D*> voices;

  Stage(int voices_wanted, int bits, uint32_t length, int32_t loop_count) {
    scripted::reset_provider_state();
    Host::get().reset();
    Host::get().set_direct_sound(device->direct_sound(), device->primary());
    scripted::MutexHold hold;
    KEV_activate(1);
    for (int i = 0; i < voices_wanted; ++i) {
      data.emplace_back(length, static_cast<uint8_t>(0x41 + i));
      Sample3D* v = KEV_allocate_3D_sample_handle();
      SampleInfo info{kFormatLinearPcm, data.back().data(), length, 22050, bits, 1};
      KEV_set_3D_sample_data(v, &info);
      KEV_set_3D_sample_loop_count(v, loop_count);
      KEV_start_3D_sample(v);
      voices.push_back(v);
    }
    scripted::call_log().clear();
  }
  ~Stage() {
    {
      scripted::MutexHold hold;
      KEV_activate(0);
    }
    scripted::reset_provider_state();
    Host::get().reset();
  }
};

void BM_RefillHalf(benchmark::State& state) {
  // range(0): sample length in bytes; the voice loops for ever over it.
  Stage stage(1, 16, static_cast<uint32_t>(state.range(0)), 0);
  Sample3D& v = *stage.voices[0];
  uint32_t half = 0;
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(refill_half(v, half, kHalfBytes));
    half ^= 1u;
    if ((++n & 255) == 0) scripted::call_log().clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kHalfBytes);
}
BENCHMARK(BM_RefillHalf)->Arg(1000)->Arg(100000);

void BM_ServiceTick(benchmark::State& state) {
  // range(0): 1 when every voice's cursor crosses a half each tick (sixteen
  // refills), 0 when none does.
  const bool refills = state.range(0) != 0;
  Stage stage(kMaxVoices, 16, 1000000, 0);
  std::vector<scripted::Buffer*> buffers = stage.device->buffers();
  uint32_t tick = 0;
  for (auto _ : state) {
    // Without refills the cursor only creeps forward inside half 0: going back
    // would read as a wrap and refill half 1.
    const uint32_t cursor =
        refills ? (tick % 2 == 0 ? 20000u : 100u) : 100u + std::min<uint32_t>(tick, 16000u);
    for (scripted::Buffer* b : buffers) b->set_play_cursor(cursor);
    Host::get().advance_clock(50);
    stream_service(0);
    if ((++tick & 63) == 0) scripted::call_log().clear();
  }
}
BENCHMARK(BM_ServiceTick)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
