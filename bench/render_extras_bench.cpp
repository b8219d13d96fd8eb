// What the render tool adds to a render: a 600 s render of 16 voices by the tool (the
// whole job), side by side with the tool's own default extras on the same amount of
// audio (levels, the WAV file and the PNG), and the optional loudness analysis on its
// own. Prints each median and its share of the whole render; a run that fails (the
// tool, the WAV, the PNG) is named and the program exits 1.
//
//   render_extras_bench [--seconds S]   (600 s; three runs of each, medians compared)
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "tools/render/outputs/levels.h"
#include "tools/render/outputs/sound_output.h"
#include "tools/render/plot/plot.h"
#include "tools/render/scene/demo.h"

namespace {
namespace fs = std::filesystem;
double g_seconds = 600;                                         // --seconds
bool g_failed = false;                                          // a run could not do its work
constexpr uint32_t kRate = 44100, kChannels = 2, kBlock = 441;  // the tool's 10 ms block
constexpr int kVoices = 16;

fs::path work_dir() {
  static const fs::path d =
      fs::temp_directory_path() / ("kev3d-extras-" + std::to_string(getpid()));
  return d;
}

void fail(benchmark::State& state, const std::string& why) {
  std::fprintf(stderr, "render_extras_bench: %s\n", why.c_str());
  state.SkipWithError(why.c_str());
  g_failed = true;
}

fs::path voice_file(int v) {
  char name[32];
  std::snprintf(name, sizeof name, "v%d.wav", v);
  return work_dir() / name;
}

void make_voices() {
  fs::create_directories(work_dir());
  for (int v = 0; v < kVoices; ++v) {
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const fs::path p = voice_file(v);
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    std::vector<float> s(22050);
    for (size_t i = 0; i < s.size(); ++i)
      s[i] = 0.2f * std::sin(2 * M_PI * (200 + 50 * v) * i / 22050.0);
    sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
  }
}

// The whole job: the tool rendering 16 looping voices on orbits for 600 s.
void BM_WholeRender(benchmark::State& state) {
  std::vector<std::string> args{KEV3D_RENDER_PATH,
                                "-q",
                                "--loop",
                                "-d",
                                std::to_string(g_seconds),
                                "-o",
                                (work_dir() / "whole.wav").string()};
  for (int v = 0; v < kVoices; ++v) {
    args.push_back(voice_file(v).string());
    args.push_back("-p");
    args.push_back("orbit:" + std::to_string(2 + v) + ":" + std::to_string(3 + v));
  }
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stdout);
      setenv("ALSOFT_DRIVERS", "null", 1);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fail(state, "the tool failed: " + args[0]);
      break;
    }
  }
}

// The same amount of audio through what the tool does with every block by default.
void BM_DefaultExtras(benchmark::State& state) {
  std::vector<float> block(kBlock * kChannels);
  for (uint32_t i = 0; i < kBlock; ++i)
    for (uint32_t c = 0; c < kChannels; ++c)
      block[i * kChannels + c] = 0.3f * std::sin(0.05 * i + c);
  const auto blocks = static_cast<uint64_t>(g_seconds * kRate / kBlock);
  render::Scene scene = render::demo_scene();
  scene.duration_s = g_seconds;
  const render::SessionRecord record =
      render::planned_record(std::move(scene), render::Speakers::stereo, kRate);
  for (auto _ : state) {
    render::Levels l;
    std::string error;
    render::WavOut* w = render::wav_open((work_dir() / "extras.wav").string(), kRate, kChannels,
                                         render::SampleFormat::pcm16, &error);
    if (w == nullptr) {
      fail(state, error);
      break;
    }
    render::levels_begin(l, kChannels, kRate);
    bool written = true;
    for (uint64_t b = 0; b < blocks; ++b) {
      render::levels_add(l, block.data(), kBlock);
      written = render::wav_write(w, block.data(), kBlock, &error) && written;
    }
    render::levels_end(l);
    written = render::wav_close(w, &error) && written;
    if (!written || !render::write_plot({(work_dir() / "extras.png").string(), "", record, l,
                                         "bench", &error, nullptr})) {
      fail(state, error);
      break;
    }
  }
}

// --loudness on the same audio, measured apart: it is not a default.
void BM_Loudness(benchmark::State& state) {
  std::vector<float> block(kBlock * kChannels);
  for (uint32_t i = 0; i < kBlock * kChannels; ++i) block[i] = 0.3f * std::sin(0.05 * i);
  const auto blocks = static_cast<uint64_t>(g_seconds * kRate / kBlock);
  for (auto _ : state) {
    render::Levels l;
    render::levels_begin(l, kChannels, kRate);
    std::string error;
    render::Loudness* m = render::loudness_begin(kChannels, kRate, &error);
    if (m == nullptr) {
      fail(state, error);
      break;
    }
    for (uint64_t b = 0; b < blocks; ++b) render::loudness_add(m, block.data(), kBlock);
    render::loudness_end(m, l);
  }
}

// Collects the medians and prints the shares at the end.
class ShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        median_[r.run_name.function_name] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Iteration && r.repetitions <= 1)
        median_[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double whole = median_["BM_WholeRender"];
    if (whole <= 0 || g_failed) return;
    std::printf("\n%g s, 16 voices: whole render %.2f s\n", g_seconds, whole / 1e3);
    std::printf(
        "default extras (levels, WAV, PNG): %.3f s = %.1f %% of the whole render (goal: at most 5 "
        "%%)\n",
        median_["BM_DefaultExtras"] / 1e3, 100 * median_["BM_DefaultExtras"] / whole);
    std::printf("--loudness (optional): %.3f s = %.1f %% of the whole render\n",
                median_["BM_Loudness"] / 1e3, 100 * median_["BM_Loudness"] / whole);
  }

 private:
  std::map<std::string, double> median_;  // milliseconds
};
}  // namespace

BENCHMARK(BM_WholeRender)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
BENCHMARK(BM_DefaultExtras)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();
BENCHMARK(BM_Loudness)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

int main(int argc, char** argv) {
  // --seconds S (or --seconds=S) is the bench's own; the rest are Google Benchmark's.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* value = std::strncmp(a, "--seconds=", 10) == 0             ? a + 10
                        : std::strcmp(a, "--seconds") == 0 && i + 1 < argc ? argv[++i]
                                                                           : nullptr;
    if (value == nullptr) {
      argv[kept++] = argv[i];
      continue;
    }
    char* end = nullptr;
    g_seconds = std::strtod(value, &end);
    if (end == value || *end != '\0' || !(g_seconds >= 0.01 && g_seconds <= 14400)) {
      std::fprintf(stderr, "render_extras_bench: --seconds takes 0.01 to 14400, not %s\n", value);
      return 2;
    }
  }
  argc = kept;
  // The drawing linked in, as the tests link it: the tool loads it from its module
  // beside itself, a load each render pays once and BM_WholeRender counts.
  render::use_plot_drawing(render::draw_plot);
  make_voices();
  benchmark::Initialize(&argc, argv);
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fs::remove_all(work_dir());
  return g_failed ? 1 : 0;
}
