// Cost of the stream path against doubles that log and allocate nothing, through the
// host stand-in's own lock with preference 18 set, each figure beside its bound:
//   - one half refill (16384 bytes) copied from a long looping sample, beside memcpy
//     of the same bytes on the same walk through the source;
//   - one half of silence (a voice whose data has run out), beside memset;
//   - a service tick over sixteen playing voices without refills, beside a
//     compare-and-swap plus a cursor read per voice;
//   - a tick in which every voice refills a half, beside that plus a memcpy each;
//   - both ticks again while the session is recorded (KEV3D_TRACE), beside the same
//     tick unrecorded, and one published entry unrecorded and recorded;
//   - binding the same 1 MB of data again, as a one-shot voice is bound each time it
//     plays, recorded over unrecorded (the content is hashed once, then only checked).
// At the end each figure is printed as a ratio over its bound (1.0 is the bound).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/quiet/quiet_doubles.h"
#include "provider/provider.h"
#include "tests/support/published_entry.h"
#include "trace/recorder.h"
#include "voice/voice.h"

namespace {
constexpr uint32_t kLength = 1000000;  // bytes of a long 16-bit sample
constexpr uint32_t kHalf = 16384;

struct Stage {
  std::vector<uint8_t> data[kMaxVoices];
  Sample3D* voices[kMaxVoices] = {};
  int count = 0;

  // `voices` voices of kLength bytes (or `length`), looping `loop_count` as the
  // provider counts, started.
  Stage(int voices_wanted, int32_t loop_count, uint32_t length = kLength) : count(voices_wanted) {
    quiet::install();
    quiet::set_cursor(0);
    NUV_lock_mutex();
    KEV_startup();
    KEV_activate(1);
    for (int i = 0; i < count; ++i) {
      data[i].assign(length, static_cast<uint8_t>(0x41 + i));
      voices[i] = KEV_allocate_3D_sample_handle();
      const SampleInfo info{kFormatLinearPcm, data[i].data(), length, 22050, 16, 1};
      KEV_set_3D_sample_data(voices[i], &info);
      KEV_set_3D_sample_loop_count(voices[i], loop_count);
      KEV_start_3D_sample(voices[i]);
    }
    NUV_unlock_mutex();
  }
  ~Stage() {
    NUV_lock_mutex();
    KEV_activate(0);
    KEV_shutdown();
    NUV_unlock_mutex();
  }
};

void BM_RefillHalf(benchmark::State& state) {
  Stage stage(1, 0);
  Sample3D& v = *stage.voices[0];
  uint32_t half = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(refill_half(v, half, kHalf));
    half ^= 1u;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kHalf);
}
BENCHMARK(BM_RefillHalf);

// The bound: the same bytes from the same looping walk through a sample this long.
void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> source(kLength, 0x41);
  std::vector<uint8_t> ring(2 * kHalf);
  uint32_t position = 0, half = 0;
  for (auto _ : state) {
    uint8_t* to = ring.data() + half * kHalf;
    uint32_t left = kHalf;
    while (left > 0) {
      const uint32_t n = std::min(left, kLength - position);
      std::memcpy(to, source.data() + position, n);
      to += n;
      left -= n;
      position = position + n == kLength ? 0 : position + n;
    }
    benchmark::ClobberMemory();
    half ^= 1u;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kHalf);
}
BENCHMARK(BM_Memcpy);

void BM_RefillSilence(benchmark::State& state) {
  // A short voice at its end: each refill is silence, and the drain count is cleared
  // again before the fourth would end the voice.
  Stage stage(1, 1, 1000);
  Sample3D& v = *stage.voices[0];
  v.position = v.length;
  uint32_t half = 0;
  for (auto _ : state) {
    v.drain_count = 1;
    benchmark::DoNotOptimize(refill_half(v, half, kHalf));
    half ^= 1u;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kHalf);
}
BENCHMARK(BM_RefillSilence);

void BM_Memset(benchmark::State& state) {
  std::vector<uint8_t> ring(2 * kHalf);
  uint32_t half = 0;
  for (auto _ : state) {
    std::memset(ring.data() + half * kHalf, 0, kHalf);
    benchmark::ClobberMemory();
    half ^= 1u;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kHalf);
}
BENCHMARK(BM_Memset);

// Recording as KEV3D_TRACE starts it, into a sink that keeps nothing.
class Discard : public trace::Sink {
 public:
  bool write(const void*, size_t) override { return true; }
};
struct Recording {
  explicit Recording(bool on) : on(on) {
    if (on) trace::start(&sink, 0);
  }
  ~Recording() {
    if (on) trace::stop();
  }
  bool on;
  Discard sink;
};

void BM_ServiceTick(benchmark::State& state) {
  // range(0): 1 when every voice's cursor crosses a half each tick (sixteen
  // refills), 0 when none does; range(1): 1 while the session is recorded.
  const bool refills = state.range(0) != 0;
  Stage stage(kMaxVoices, 0);
  const Recording recording(state.range(1) != 0);
  uint32_t tick = 0;
  for (auto _ : state) {
    // Without refills the cursor only creeps forward inside half 0: going back would
    // read as a wrap and refill half 1.
    quiet::set_cursor(refills ? (tick % 2 == 0 ? 20000u : 100u) : 100u + (tick & 0x3fffu));
    quiet::advance_clock(50);
    stream_service(0);
    ++tick;
  }
}
BENCHMARK(BM_ServiceTick)->ArgNames({"refills", "recording"})->ArgsProduct({{0, 1}, {0, 1}});

// One entry as the host calls it, through the published table; range(0): recorded.
void BM_PublishedEntry(benchmark::State& state) {
  Stage stage(1, 0);
  const Recording recording(state.range(0) != 0);
  auto* set_volume =
      published_entry<void(KEV_CALL*)(Sample3D*, int32_t)>("KEV_set_3D_sample_volume");
  int32_t volume = 0;
  for (auto _ : state) {
    set_volume(stage.voices[0], volume);
    volume = (volume + 1) & 127;
  }
}
BENCHMARK(BM_PublishedEntry)->ArgName("recording")->Arg(0)->Arg(1);

// Binding data already bound before through the published table, as a one-shot voice
// is bound again each time it plays; range(0): recorded.
void BM_BindAgain(benchmark::State& state) {
  Stage stage(1, 0);
  const Recording recording(state.range(0) != 0);
  auto* set_data =
      published_entry<int32_t(KEV_CALL*)(Sample3D*, const SampleInfo*)>("KEV_set_3D_sample_data");
  const SampleInfo info{kFormatLinearPcm, stage.data[0].data(), kLength, 22050, 16, 1};
  NUV_lock_mutex();
  for (auto _ : state) benchmark::DoNotOptimize(set_data(stage.voices[0], &info));
  NUV_unlock_mutex();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLength);
}
BENCHMARK(BM_BindAgain)->ArgName("recording")->Arg(0)->Arg(1);

// The bound of a tick: per voice, one compare-and-swap (the gate) and one cursor read
// through the buffer's interface; with refills, also a memcpy of a half.
void BM_TickBound(benchmark::State& state) {
  const bool refills = state.range(0) != 0;
  Stage stage(kMaxVoices, 0);
  IDirectSoundBuffer* buffers[kMaxVoices];
  for (int i = 0; i < kMaxVoices; ++i) buffers[i] = stage.voices[i]->buffer;
  std::atomic<int32_t> gates[kMaxVoices] = {};
  std::vector<uint8_t> source(kLength, 0x41);
  std::vector<uint8_t> ring(kMaxVoices * 2 * kHalf);
  uint32_t tick = 0;
  for (auto _ : state) {
    for (int i = 0; i < kMaxVoices; ++i) {
      int32_t free = 0;
      if (!gates[i].compare_exchange_strong(free, 1)) continue;
      DWORD play = 0, write = 0;
      benchmark::DoNotOptimize(buffers[i]->GetCurrentPosition(&play, &write));
      if (refills) {
        std::memcpy(ring.data() + (i * 2 + (tick & 1)) * kHalf,
                    source.data() + (tick * kHalf) % (kLength - kHalf), kHalf);
      }
      gates[i].store(0, std::memory_order_release);
    }
    benchmark::ClobberMemory();
    ++tick;
  }
}
BENCHMARK(BM_TickBound)->ArgName("refills")->Arg(0)->Arg(1);

// Prints the usual table, then each figure over its bound from the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      std::string name = r.benchmark_name();
      if (const size_t cut = name.find("_median"); cut != std::string::npos) name.resize(cut);
      cpu_[name] = r.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const struct {
      const char* figure;
      const char* bound;
      const char* what;
    } pairs[] = {
        {"BM_RefillHalf", "BM_Memcpy", "refill_half of 16384 bytes, bandwidth over memcpy"},
        {"BM_RefillSilence", "BM_Memset", "silent refill_half, bandwidth over memset"},
        {"BM_ServiceTick/refills:0/recording:0", "BM_TickBound/refills:0",
         "tick without refills, cost over a CAS and a cursor read per voice"},
        {"BM_ServiceTick/refills:1/recording:0", "BM_TickBound/refills:1",
         "tick with 16 refills, cost over that plus a memcpy per voice"},
        {"BM_ServiceTick/refills:0/recording:1", "BM_ServiceTick/refills:0/recording:0",
         "tick without refills, recorded over not recorded"},
        {"BM_ServiceTick/refills:1/recording:1", "BM_ServiceTick/refills:1/recording:0",
         "tick with 16 refills, recorded over not recorded"},
        {"BM_PublishedEntry/recording:1", "BM_PublishedEntry/recording:0",
         "a published entry (set volume), recorded over not recorded"},
        {"BM_BindAgain/recording:1", "BM_BindAgain/recording:0",
         "binding 1 MB bound before, recorded over not recorded"},
    };
    std::printf("\n");
    for (const auto& p : pairs) {
      const auto f = cpu_.find(p.figure), b = cpu_.find(p.bound);
      if (f == cpu_.end() || b == cpu_.end() || f->second <= 0) continue;
      const bool bandwidth = std::strncmp(p.figure, "BM_Refill", 9) == 0;
      // Bandwidth ratios are bound time over figure time; cost ratios the reverse.
      const double ratio = bandwidth ? b->second / f->second : f->second / b->second;
      const bool goal = std::strcmp(p.figure, "BM_RefillHalf") == 0;
      const bool recorded_tick = std::strstr(p.figure, "ServiceTick") != nullptr &&
                                 std::strstr(p.figure, "recording:1") != nullptr;
      std::printf("%-70s %6.2f%s\n", p.what, ratio,
                  goal            ? "  (goal >= 0.9)"
                  : recorded_tick ? "x  (goal <= 1.10)"
                  : bandwidth     ? ""
                                  : "x");
    }
  }

 private:
  std::map<std::string, double> cpu_;
};
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
