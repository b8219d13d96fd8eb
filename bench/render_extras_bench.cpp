// What the render tool adds to a render: a 600 s render of 16 voices by the tool (the
// whole job), side by side with the tool's own default extras on the same amount of
// audio (levels, the WAV file and the PNG), and the optional loudness analysis on its
// own. Prints each median and its share of the whole render.
//
//   render_extras_bench            (three runs of each; the medians are compared)
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "tools/render/outputs/levels.h"
#include "tools/render/outputs/sound_output.h"
#include "tools/render/plot/plot.h"
#include "tools/render/scene/demo.h"

namespace {
namespace fs = std::filesystem;
constexpr double kSeconds = 600;
constexpr uint32_t kRate = 44100, kChannels = 2, kBlock = 441;  // the tool's 10 ms block
constexpr int kVoices = 16;

fs::path work_dir() {
  static const fs::path d =
      fs::temp_directory_path() / ("kev3d-extras-" + std::to_string(getpid()));
  return d;
}

std::string tool_path() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir(exe, n > 0 ? static_cast<size_t>(n) : 0);
  return dir.substr(0, dir.find_last_of('/')) + "/kev3d-render";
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
  std::vector<std::string> args{tool_path(),
                                "-q",
                                "--loop",
                                "-d",
                                std::to_string(int(kSeconds)),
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the tool failed");
  }
}

// The same amount of audio through what the tool does with every block by default.
void BM_DefaultExtras(benchmark::State& state) {
  std::vector<float> block(kBlock * kChannels);
  for (uint32_t i = 0; i < kBlock; ++i)
    for (uint32_t c = 0; c < kChannels; ++c)
      block[i * kChannels + c] = 0.3f * std::sin(0.05 * i + c);
  const auto blocks = static_cast<uint64_t>(kSeconds * kRate / kBlock);
  render::Scene scene = render::demo_scene();
  scene.duration_s = kSeconds;
  const render::SessionRecord record =
      render::planned_record(std::move(scene), render::Speakers::stereo, kRate);
  for (auto _ : state) {
    render::Levels l;
    std::string error;
    render::WavOut* w = render::wav_open((work_dir() / "extras.wav").string(), kRate, kChannels,
                                         render::SampleFormat::pcm16, &error);
    render::levels_begin(l, kChannels, kRate);
    for (uint64_t b = 0; b < blocks; ++b) {
      render::levels_add(l, block.data(), kBlock);
      render::wav_write(w, block.data(), kBlock, &error);
    }
    render::levels_end(l);
    render::wav_close(w, &error);
    render::write_plot(
        {(work_dir() / "extras.png").string(), "", record, l, "bench", &error, nullptr});
  }
}

// --loudness on the same audio, measured apart: it is not a default.
void BM_Loudness(benchmark::State& state) {
  std::vector<float> block(kBlock * kChannels);
  for (uint32_t i = 0; i < kBlock * kChannels; ++i) block[i] = 0.3f * std::sin(0.05 * i);
  const auto blocks = static_cast<uint64_t>(kSeconds * kRate / kBlock);
  for (auto _ : state) {
    render::Levels l;
    render::levels_begin(l, kChannels, kRate);
    std::string error;
    render::Loudness* m = render::loudness_begin(kChannels, kRate, &error);
    if (m == nullptr) {
      state.SkipWithError(error.c_str());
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
    if (whole <= 0) return;
    std::printf("\n600 s, 16 voices: whole render %.2f s\n", whole / 1e3);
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
  make_voices();
  benchmark::Initialize(&argc, argv);
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fs::remove_all(work_dir());
  return 0;
}
