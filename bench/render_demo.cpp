// Real-time factor of the demo scene rendered offline through the host, the
// provider and the renderer: audio seconds rendered per CPU second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string>

// The render tool is the whole chain; each iteration runs it on the demo scene.
static void DemoRender(benchmark::State& state) {
  const std::string cmd = "cd /tmp && '" KEV3D_RENDER_PATH "' -q -o kev3d-bench-demo.wav "
                          ">/dev/null 2>&1";
  double audio_s = 0;
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("the render tool failed");
      break;
    }
    audio_s += 13.0;  // the demo scene's length
  }
  state.counters["real_time_factor"] = benchmark::Counter(audio_s, benchmark::Counter::kIsRate);
}
BENCHMARK(DemoRender)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
