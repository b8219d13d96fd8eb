// render_bench: the full stack (render tool → host → provider → renderer) against
// OpenAL Soft alone (openal_reference) on the same scene: N looping mono voices
// round the listener, rendered offline to a 16-bit stereo WAV file. Each figure is
// the CPU time of the whole process, measured by the kernel for the child; the two
// sides run interleaved, so a noisy machine slows both alike. Start-up (a render of
// a hundredth of a second) is reported on its own.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {
constexpr int kMaxVoices = 16;
constexpr int kVoiceRate = 22050;
constexpr double kVoiceSeconds = 5.0;
constexpr double kPi = 3.14159265358979323846;

// CPU seconds (user + system) of one run of `args`, its output thrown away; < 0 when
// it fails.
double cpu_seconds(const std::vector<std::string>& args) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// Sixteen different voices: a tone with a slow tremolo and a little noise each.
std::vector<std::string> write_voices(const std::filesystem::path& dir) {
  std::vector<std::string> files;
  uint32_t noise = 12345;
  for (int i = 0; i < kMaxVoices; ++i) {
    const std::string path = (dir / ("voice" + std::to_string(i) + ".wav")).string();
    SF_INFO info{};
    info.samplerate = kVoiceRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return {};
    std::vector<int16_t> pcm(static_cast<size_t>(kVoiceRate * kVoiceSeconds));
    const double hz = 110.0 * std::pow(2.0, i / 5.0);
    for (size_t n = 0; n < pcm.size(); ++n) {
      const double t = double(n) / kVoiceRate;
      noise = noise * 1664525u + 1013904223u;
      const double x = 0.3 * std::sin(2 * kPi * hz * t) * (0.75 + 0.25 * std::sin(2 * kPi * t)) +
                       0.02 * (double(noise >> 8) / double(1u << 24) - 0.5);
      pcm[n] = static_cast<int16_t>(std::lround(32767 * x));
    }
    sf_writef_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    sf_close(f);
    files.push_back(path);
  }
  return files;
}

struct Spread {
  double median = 0, low = 0, high = 0;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  const size_t n = v.size();
  const double m = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {m, v.front(), v.back()};
}
std::string show(const Spread& s, const char* format) {
  char text[128];
  char low[32], high[32], median[32];
  std::snprintf(median, sizeof median, format, s.median);
  std::snprintf(low, sizeof low, format, s.low);
  std::snprintf(high, sizeof high, format, s.high);
  std::snprintf(text, sizeof text, "%s [%s..%s]", median, low, high);
  return text;
}

std::vector<std::string> split_words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "The full stack's offline render against OpenAL Soft alone: real-time factors "
      "(audio seconds per CPU second of the whole process) and their ratio, as the "
      "median [lowest..highest] of interleaved runs."};
  double seconds = 600;
  int repeats = 3;
  std::vector<int> voice_counts{1, 4, 8, 16};
  std::string hrtf = "both";
  std::string extras_args;
  std::string tool = KEV3D_RENDER_PATH;
  std::string reference = OPENAL_REFERENCE_PATH;
  app.add_option("-d,--seconds", seconds, "audio seconds each render")
      ->check(CLI::Range(1.0, 3600.0));
  app.add_option("-n,--repeats", repeats, "runs of each side per figure")->check(CLI::Range(1, 99));
  app.add_option("-v,--voices", voice_counts, "voice counts")->check(CLI::Range(1, kMaxVoices));
  app.add_option("--hrtf", hrtf, "off, on or both")->check(CLI::IsMember({"off", "on", "both"}));
  app.add_option("--extras-args", extras_args,
                 "arguments that turn the render tool's own extras off; the bench then also "
                 "reports the extras' share of a 16-voice render without HRTF");
  app.add_option("--tool", tool, "the render tool");
  app.add_option("--reference", reference, "the OpenAL-alone program");
  CLI11_PARSE(app, argc, argv);

  char dir_template[] = "/tmp/kev3d-render-bench-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    std::perror("render_bench: mkdtemp");
    return 2;
  }
  const std::filesystem::path dir = dir_template;
  const std::vector<std::string> files = write_voices(dir);
  if (files.empty()) {
    std::fprintf(stderr, "render_bench: cannot write the voices in %s\n", dir.c_str());
    return 2;
  }
  const std::string stack_wav = (dir / "stack.wav").string();
  const std::string reference_wav = (dir / "reference.wav").string();

  auto stack_args = [&](int voices, bool with_hrtf, double s, const std::string& extra) {
    std::vector<std::string> a{tool, "-q", "-l", "-d", std::to_string(s), "-o", stack_wav};
    if (with_hrtf) a.insert(a.end(), {"-s", "headphones"});
    for (const std::string& w : split_words(extra)) a.push_back(w);
    a.insert(a.end(), files.begin(), files.begin() + voices);
    return a;
  };
  auto reference_args = [&](int voices, bool with_hrtf, double s) {
    std::vector<std::string> a{reference, "-d", std::to_string(s), "-o", reference_wav};
    if (with_hrtf) a.push_back("--hrtf");
    a.insert(a.end(), files.begin(), files.begin() + voices);
    return a;
  };
  bool failed = false;
  // Runs both sides `repeats` times, alternating which goes first.
  auto measure = [&](const std::vector<std::string>& a, const std::vector<std::string>& b,
                     std::vector<double>* ta, std::vector<double>* tb) {
    for (int r = 0; r < repeats; ++r) {
      const bool a_first = r % 2 == 0;
      const double first = cpu_seconds(a_first ? a : b);
      const double second = cpu_seconds(a_first ? b : a);
      const double x = a_first ? first : second, y = a_first ? second : first;
      if (x <= 0 || y <= 0) {
        std::fprintf(stderr, "render_bench: a run failed: %s\n", (x <= 0 ? a : b)[0].c_str());
        failed = true;
        return;
      }
      ta->push_back(x);
      tb->push_back(y);
    }
  };

  std::printf("%.0f s renders, %d runs each; real-time factor = audio s / CPU s of the process\n",
              seconds, repeats);
  std::printf("%-6s %-6s %-24s %-24s %-22s\n", "hrtf", "voices", "full stack", "OpenAL alone",
              "ratio (goal)");
  std::vector<bool> modes;
  if (hrtf != "on") modes.push_back(false);
  if (hrtf != "off") modes.push_back(true);
  for (bool with_hrtf : modes) {
    for (int voices : voice_counts) {
      std::vector<double> stack_cpu, ref_cpu;
      measure(stack_args(voices, with_hrtf, seconds, ""),
              reference_args(voices, with_hrtf, seconds), &stack_cpu, &ref_cpu);
      if (failed) return 2;
      std::vector<double> stack_rtf, ref_rtf, ratio;
      for (size_t i = 0; i < stack_cpu.size(); ++i) {
        stack_rtf.push_back(seconds / stack_cpu[i]);
        ref_rtf.push_back(seconds / ref_cpu[i]);
        ratio.push_back(ref_cpu[i] / stack_cpu[i]);
      }
      const char* goal = with_hrtf ? (voices == 16 ? " (>= 0.95)" : "")
                                   : (voices == 16  ? " (>= 0.9)"
                                      : voices == 1 ? " (>= 0.8)"
                                                    : "");
      std::printf("%-6s %-6d %-24s %-24s %s%s\n", with_hrtf ? "on" : "off", voices,
                  show(spread(stack_rtf), "%.0fx").c_str(), show(spread(ref_rtf), "%.0fx").c_str(),
                  show(spread(ratio), "%.3f").c_str(), goal);
      std::fflush(stdout);
    }
  }

  // Start-up: loading, opening the device, the voices; next to nothing rendered.
  for (bool with_hrtf : modes) {
    std::vector<double> stack_cpu, ref_cpu;
    measure(stack_args(kMaxVoices, with_hrtf, 0.01, ""),
            reference_args(kMaxVoices, with_hrtf, 0.01), &stack_cpu, &ref_cpu);
    if (failed) return 2;
    for (double& t : stack_cpu) t *= 1000;
    for (double& t : ref_cpu) t *= 1000;
    std::printf("start-up, 16 voices, hrtf %s: full stack %s CPU ms, OpenAL alone %s CPU ms\n",
                with_hrtf ? "on" : "off", show(spread(stack_cpu), "%.0f").c_str(),
                show(spread(ref_cpu), "%.0f").c_str());
  }

  if (!extras_args.empty()) {
    std::vector<double> with_extras, without;
    measure(stack_args(kMaxVoices, false, seconds, ""),
            stack_args(kMaxVoices, false, seconds, extras_args), &with_extras, &without);
    if (failed) return 2;
    std::vector<double> share;
    for (size_t i = 0; i < with_extras.size(); ++i)
      share.push_back(100 * (with_extras[i] - without[i]) / with_extras[i]);
    std::printf(
        "render tool's extras (off with '%s'), 16 voices, no HRTF: %s %% of the render "
        "(goal <= 5 %%)\n",
        extras_args.c_str(), show(spread(share), "%.1f").c_str());
  }
  std::filesystem::remove_all(dir);
  return 0;
}
