// render_bench: the full stack (render tool → host → provider → renderer) against
// OpenAL Soft alone (openal_reference) on the same scene: N looping mono voices
// round the listener, rendered offline to a 16-bit stereo WAV file. Each figure is
// the CPU time of the whole process, measured by the kernel for the child; the sides
// run interleaved, so a noisy machine slows them alike. A third program, stack_render,
// renders the scene through host, provider and renderer without the render tool, so
// the tool's own share and the host's and provider's can be told apart. Start-up (a
// render of a hundredth of a second) is reported on its own.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {
constexpr int kMaxVoices = 16;
constexpr int kVoiceRate = 22050;
constexpr double kVoiceSeconds = 5.0;
constexpr double kPi = 3.14159265358979323846;

// One run of a program: its CPU seconds (user + system; < 0 when it failed), its peak
// resident memory, and its write system calls with the bytes they wrote.
struct Run {
  double cpu_s = -1;
  double peak_mib = 0;
  uint64_t writes = 0, written = 0;
};

// Runs `args`, its output thrown away, and reads what the kernel counted for it
// before it is reaped.
Run run(const std::vector<std::string>& args) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return {};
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
  Run r;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) {
    std::FILE* io = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r");
    char key[32];
    unsigned long long value = 0;
    while (io != nullptr && std::fscanf(io, "%31s %llu", key, &value) == 2) {
      if (std::string(key) == "syscw:") r.writes = value;
      if (std::string(key) == "wchar:") r.written = value;
    }
    if (io != nullptr) std::fclose(io);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  r.cpu_s = s(usage.ru_utime) + s(usage.ru_stime);
  r.peak_mib = double(usage.ru_maxrss) / 1024;
  return r;
}

// Whether two files hold the same bytes.
bool same_file(const std::string& a, const std::string& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (same) {
    const size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb && std::equal(ba.begin(), ba.begin() + static_cast<ptrdiff_t>(na), bb.begin());
    if (na == 0) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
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

// The memory figure: an hour of `count` one-shot voices drawn from the files, a new
// one every 3600 / count seconds, rendered with the tool's default outputs. The goal
// is a peak within 40 MiB of the distinct sample data the scene holds.
void memory_figure(const std::filesystem::path& dir, const std::vector<std::string>& files,
                   const std::string& tool, int count) {
  const std::string scene = (dir / "hour.toml").string();
  std::FILE* f = std::fopen(scene.c_str(), "w");
  if (f == nullptr) return;
  std::fprintf(f, "duration = 3600\n");
  for (int i = 0; i < count; ++i) {
    const double a = 2 * kPi * i / 7.0;
    std::fprintf(f, "[[voice]]\nfile = \"%s\"\nstart = %.3f\npath = { fixed = [%.2f, 0, %.2f] }\n",
                 files[size_t(i) % files.size()].c_str(), 3600.0 * i / count, 4 * std::sin(a),
                 4 * std::cos(a));
  }
  std::fclose(f);

  const double distinct = double(files.size()) * kVoiceRate * kVoiceSeconds * 2;
  const Run r = run({tool, "-q", scene, "-o", (dir / "hour.wav").string()});
  if (r.cpu_s < 0) {
    std::fprintf(stderr, "render_bench: the %d-voice hour failed\n", count);
    return;
  }
  const double data_mib = distinct / (1 << 20);
  std::printf(
      "memory, an hour of %d one-shot voices from %zu files: peak %.1f MiB, distinct sample "
      "data %.1f MiB, %.1f MiB above it (goal <= 40)\n",
      count, files.size(), r.peak_mib, data_mib, r.peak_mib - data_mib);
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

// The render loop's cost against the scene's length: an hour of 8000 one-shot voices
// and three minutes of 400, the same number starting each second, each heard once at
// its own place round the listener. The loop touches only the voices that play, so
// the CPU time per audio second of the two stays alike (goal: hour <= 1.1 x minutes).
// shot.wav in `dir`: half a second of a chime, dying away.
bool write_shot(const std::filesystem::path& dir) {
  const std::string shot = (dir / "shot.wav").string();
  SF_INFO info{};
  info.samplerate = kVoiceRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(shot.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  std::vector<int16_t> pcm(kVoiceRate / 2);
  for (size_t n = 0; n < pcm.size(); ++n) {
    const double t = double(n) / kVoiceRate;
    pcm[n] =
        static_cast<int16_t>(std::lround(12000 * std::exp(-6 * t) * std::sin(2 * kPi * 880 * t)));
  }
  sf_writef_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size()));
  sf_close(f);
  return true;
}

// A scene of `voices` one-shots of shot.wav over `seconds`, the same number starting
// each second, each at a place of its own round the listener; empty if not written.
std::string write_one_shot_scene(const std::filesystem::path& dir, const char* name, int voices,
                                 double seconds) {
  const std::string scene = (dir / (std::string(name) + ".toml")).string();
  std::FILE* f = std::fopen(scene.c_str(), "w");
  if (f == nullptr) return "";
  std::fprintf(f, "duration = %g\n", seconds);
  for (int i = 0; i < voices; ++i) {
    const double a = 2.399963 * i;  // the golden angle: every voice at a place of its own
    std::fprintf(
        f, "[[voice]]\nfile = \"shot.wav\"\nstart = %.4f\npath = { fixed = [%.3f, 0, %.3f] }\n",
        i * seconds / voices, 4 * std::sin(a), 4 * std::cos(a));
  }
  std::fclose(f);
  return scene;
}

bool report_scaling(const std::string& tool, const std::filesystem::path& dir, int repeats) {
  if (!write_shot(dir)) return false;
  const struct {
    const char* name;
    int voices;
    double seconds;
  } scenes[] = {{"hour", 8000, 3600}, {"minutes", 400, 180}};
  std::vector<std::vector<std::string>> runs;
  for (const auto& sc : scenes) {
    const std::string scene = write_one_shot_scene(dir, sc.name, sc.voices, sc.seconds);
    if (scene.empty()) return false;
    runs.push_back({tool, "-q", scene, "-o", (dir / "scaling.wav").string(), "--png",
                    (dir / "scaling.png").string()});
  }
  // Start-up (reading the scene, loading the voices) measured alone, on a render of a
  // hundredth of a second of each scene, and taken off for the loop's own figure.
  auto startup_of = [&](std::vector<std::string> run) {
    run.insert(run.begin() + 2, {"-d", "0.01"});
    return run;
  };
  std::vector<double> hour, minutes, ratio, hour_loop, minutes_loop, loop_ratio;
  for (int r = 0; r < repeats; ++r) {
    // The order turns round each time, so that a noisy machine slows both alike.
    double cpu[2] = {}, startup[2] = {};
    for (int k = 0; k < 2; ++k) {
      const int i = (r + k) % 2;
      cpu[i] = run(runs[i]).cpu_s;
      startup[i] = run(startup_of(runs[i])).cpu_s;
      if (cpu[i] <= 0 || startup[i] <= 0) return false;
    }
    hour.push_back(cpu[0] / scenes[0].seconds * 1000);
    minutes.push_back(cpu[1] / scenes[1].seconds * 1000);
    ratio.push_back(hour.back() / minutes.back());
    hour_loop.push_back((cpu[0] - startup[0]) / scenes[0].seconds * 1000);
    minutes_loop.push_back((cpu[1] - startup[1]) / scenes[1].seconds * 1000);
    loop_ratio.push_back(hour_loop.back() / minutes_loop.back());
  }
  std::printf(
      "scaling, CPU ms per audio second: 8000 one-shot voices over an hour %s, 400 over 3 "
      "minutes %s: ratio %s (goal <= 1.1);\n  less start-up (a 0.01 s render of each): "
      "%s and %s: ratio %s\n",
      show(spread(hour), "%.2f").c_str(), show(spread(minutes), "%.2f").c_str(),
      show(spread(ratio), "%.3f").c_str(), show(spread(hour_loop), "%.2f").c_str(),
      show(spread(minutes_loop), "%.2f").c_str(), show(spread(loop_ratio), "%.3f").c_str());
  return true;
}

// The programs a surround figure runs, and where they write.
struct SurroundSides {
  std::string tool, reference, plain;
  std::vector<std::string> files;
  std::filesystem::path dir;
};

// The tool rendering `voices` of the files on `speakers` (stereo, quad or surround).
std::vector<std::string> tool_on(const SurroundSides& s, const char* speakers, int voices,
                                 double seconds) {
  std::vector<std::string> a{s.tool,
                             "-q",
                             "-l",
                             "-d",
                             std::to_string(seconds),
                             "-s",
                             speakers,
                             "-o",
                             (s.dir / "surround-tool.wav").string()};
  a.insert(a.end(), s.files.begin(), s.files.begin() + voices);
  return a;
}
// OpenAL alone or the stack without the tool (`program`) on `channels` channels.
std::vector<std::string> scene_on(const SurroundSides& s, const std::string& program, int channels,
                                  int voices, double seconds) {
  std::vector<std::string> a{program,
                             "-d",
                             std::to_string(seconds),
                             "--channels",
                             std::to_string(channels),
                             "-o",
                             (s.dir / "surround-scene.wav").string()};
  a.insert(a.end(), s.files.begin(), s.files.begin() + voices);
  return a;
}

// The instructions of one whole run under callgrind; 0 when it cannot be counted.
double instructions(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  const std::string log = (dir / "callgrind.log").string();
  std::vector<std::string> a{"/usr/bin/valgrind", "--tool=callgrind",
                             "--callgrind-out-file=/dev/null", "--log-file=" + log};
  a.insert(a.end(), args.begin(), args.end());
  if (run(a).cpu_s < 0) return 0;
  std::FILE* f = std::fopen(log.c_str(), "r");
  double collected = 0;
  char line[512];
  while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
    const char* at = std::strstr(line, "Collected : ");
    if (at != nullptr) collected = std::strtod(at + 12, nullptr);
  }
  if (f != nullptr) std::fclose(f);
  return collected;
}

// Quad and 5.1 against stereo, the same scene through the tool and through the stack
// without it (stack_render), and OpenAL Soft alone rendering 5.1 with its own panner
// against both; the sides run interleaved. With `instruction_s` > 0 the same ratios
// in instructions of a render that long, counted by callgrind.
bool report_surround(const SurroundSides& s, const std::vector<int>& voice_counts, double seconds,
                     int repeats, double instruction_s) {
  enum { tool2, tool4, tool6, stack2, stack4, stack6, alone6, kSides };
  const char* names[kSides] = {"tool stereo", "tool quad", "tool 5.1",        "stack stereo",
                               "stack quad",  "stack 5.1", "OpenAL alone 5.1"};
  auto programs = [&](int voices, double d) {
    return std::vector<std::vector<std::string>>{
        tool_on(s, "stereo", voices, d),       tool_on(s, "quad", voices, d),
        tool_on(s, "surround", voices, d),     scene_on(s, s.plain, 2, voices, d),
        scene_on(s, s.plain, 4, voices, d),    scene_on(s, s.plain, 6, voices, d),
        scene_on(s, s.reference, 6, voices, d)};
  };
  std::printf(
      "surround, %.0f s renders, %d runs each, CPU s median [lowest..highest]; 'stack' is "
      "the stack without the render tool; OpenAL alone renders 5.1 with its own panner\n",
      seconds, repeats);
  for (const int voices : voice_counts) {
    const std::vector<std::vector<std::string>> sides = programs(voices, seconds);
    std::vector<std::vector<double>> cpu(kSides);
    for (int r = 0; r < repeats; ++r)
      for (size_t i = 0; i < sides.size(); ++i) {
        const size_t k = (i + static_cast<size_t>(r)) % sides.size();
        const double t = run(sides[k]).cpu_s;
        if (t <= 0) {
          std::fprintf(stderr, "render_bench: a run failed: %s\n", names[k]);
          return false;
        }
        cpu[k].push_back(t);
      }
    auto ratio = [&](int a, int b) {
      std::vector<double> v;
      for (size_t r = 0; r < cpu[a].size(); ++r) v.push_back(cpu[a][r] / cpu[b][r]);
      return show(spread(v), "%.3f");
    };
    std::printf("%2d voices:", voices);
    for (int k = 0; k < kSides; ++k)
      std::printf("%s %s %s", k == 0 ? "" : ",", names[k], show(spread(cpu[k]), "%.3f").c_str());
    std::printf(
        "\n  tool: quad / stereo %s, 5.1 / stereo %s (goal <= 1.3); stack: quad / stereo %s, "
        "5.1 / stereo %s;\n  OpenAL alone 5.1 / tool 5.1 %s (goal >= 1.0), / stack 5.1 %s\n",
        ratio(tool4, tool2).c_str(), ratio(tool6, tool2).c_str(), ratio(stack4, stack2).c_str(),
        ratio(stack6, stack2).c_str(), ratio(alone6, tool6).c_str(), ratio(alone6, stack6).c_str());
    if (instruction_s <= 0) continue;
    std::vector<double> ir(kSides);
    for (int k = 0; k < kSides; ++k)
      ir[k] = instructions(programs(voices, instruction_s)[k], s.dir);
    if (std::find(ir.begin(), ir.end(), 0.0) != ir.end()) {
      std::printf("  instructions: valgrind could not count them\n");
      continue;
    }
    std::printf("  instructions of a %.0f s render (M):", instruction_s);
    for (int k = 0; k < kSides; ++k)
      std::printf("%s %s %.0f", k == 0 ? "" : ",", names[k], ir[k] / 1e6);
    std::printf(
        "\n  tool: quad / stereo %.3f, 5.1 / stereo %.3f; stack: quad / stereo %.3f, 5.1 / "
        "stereo %.3f; OpenAL alone 5.1 / tool 5.1 %.3f, / stack 5.1 %.3f\n",
        ir[tool4] / ir[tool2], ir[tool6] / ir[tool2], ir[stack4] / ir[stack2],
        ir[stack6] / ir[stack2], ir[alone6] / ir[tool6], ir[alone6] / ir[stack6]);
    std::fflush(stdout);
  }
  return true;
}

std::vector<std::string> split_words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The render tool's own costs: the tool writing its WAV alone (--no-png) against
// OpenAL Soft alone, with the stack without the tool (stack_render) beside them, on a
// render of 10 ms (start-up: loading, the device, the voices, the outputs) and a long
// one of 1 and 16 voices; CPU time of the whole process and, when asked, callgrind's
// instructions. OpenAL Soft's driver is the null one (it renders to a loopback device
// whatever the driver; loading a sound server's client would cost each side alike).
struct CostSides {
  std::string tool, reference, plain;
  std::vector<std::string> files;
  std::filesystem::path dir;
};

bool report_tool_costs(const CostSides& s, double long_s, int repeats, bool count) {
  const char* drivers = std::getenv("ALSOFT_DRIVERS");
  const std::string kept = drivers != nullptr ? drivers : "";
  setenv("ALSOFT_DRIVERS", "null", 1);
  enum { alone, stack, tool, kSides };
  const char* names[kSides] = {"OpenAL alone", "stack", "tool"};
  const std::string wav[kSides] = {(s.dir / "cost-alone.wav").string(),
                                   (s.dir / "cost-stack.wav").string(),
                                   (s.dir / "cost-tool.wav").string()};
  auto programs = [&](int voices, double seconds) {
    const std::string d = std::to_string(seconds);
    std::vector<std::vector<std::string>> p{
        {s.reference, "-d", d, "-o", wav[alone]},
        {s.plain, "-d", d, "-o", wav[stack]},
        {s.tool, "-q", "-l", "-d", d, "--no-png", "-o", wav[tool]}};
    for (auto& a : p) a.insert(a.end(), s.files.begin(), s.files.begin() + voices);
    return p;
  };
  const struct {
    double seconds;
    int voices;
    double goal;  // OpenAL alone / tool, at least
  } figures[] = {{0.01, 1, 0.95}, {0.01, 16, 0.95}, {long_s, 1, 0.95}, {long_s, 16, 0.97}};
  std::printf(
      "the tool's own costs: OpenAL alone against the tool with --no-png (and the stack "
      "without the tool), ALSOFT_DRIVERS=null, %d runs each, CPU ms median "
      "[lowest..highest]\n",
      repeats);
  bool ok = true;
  for (const auto& f : figures) {
    const std::vector<std::vector<std::string>> sides = programs(f.voices, f.seconds);
    std::vector<std::vector<double>> cpu(kSides);
    for (int r = 0; r < repeats && ok; ++r)
      for (size_t i = 0; i < sides.size(); ++i) {
        const size_t k = (i + static_cast<size_t>(r)) % sides.size();
        const double t = run(sides[k]).cpu_s;
        if (t <= 0) {
          std::fprintf(stderr, "render_bench: a run failed: %s\n", names[k]);
          ok = false;
          break;
        }
        cpu[k].push_back(t * 1000);
      }
    if (!ok) break;
    auto ratio = [&](int a, int b) {
      std::vector<double> v;
      for (size_t r = 0; r < cpu[a].size(); ++r) v.push_back(cpu[a][r] / cpu[b][r]);
      return spread(v);
    };
    const Spread met = ratio(alone, tool);
    const bool same = same_file(wav[tool], wav[alone]) && same_file(wav[stack], wav[alone]);
    char length[32];
    std::snprintf(length, sizeof length, f.seconds < 1 ? "%.0f ms" : "%.0f s",
                  f.seconds < 1 ? f.seconds * 1000 : f.seconds);
    std::printf(
        "%s, %2d voice%s: OpenAL alone %s, stack %s, tool %s;\n  OpenAL alone / tool %s (goal "
        ">= %.2f: %s), OpenAL alone / stack %s; %s\n",
        length, f.voices, f.voices == 1 ? " " : "s", show(spread(cpu[alone]), "%.1f").c_str(),
        show(spread(cpu[stack]), "%.1f").c_str(), show(spread(cpu[tool]), "%.1f").c_str(),
        show(met, "%.3f").c_str(), f.goal, met.median >= f.goal ? "met" : "not met",
        show(ratio(alone, stack), "%.3f").c_str(), same ? "same WAV" : "NOT the same WAV");
    if (count) {
      double ir[kSides];
      for (int k = 0; k < kSides; ++k) ir[k] = instructions(sides[k], s.dir);
      if (ir[alone] > 0 && ir[stack] > 0 && ir[tool] > 0)
        std::printf(
            "  instructions: OpenAL alone %.1f M, stack %.1f M, tool %.1f M; OpenAL alone / "
            "tool %.3f, / stack %.3f\n",
            ir[alone] / 1e6, ir[stack] / 1e6, ir[tool] / 1e6, ir[alone] / ir[tool],
            ir[alone] / ir[stack]);
      else
        std::printf("  instructions: valgrind could not count them\n");
    }
    std::fflush(stdout);
  }
  if (drivers != nullptr)
    setenv("ALSOFT_DRIVERS", kept.c_str(), 1);
  else
    unsetenv("ALSOFT_DRIVERS");
  return ok;
}

// What recording a session (KEV3D_TRACE) costs a render: an hour of 8000 one-shot
// voices and 600 s of 16 looping voices, each rendered with and without recording,
// interleaved; CPU time of the whole process, and instructions beside it when asked
// (goals: at most 1.02 and 1.01).
bool report_recording(const std::string& tool, const std::filesystem::path& dir,
                      const std::vector<std::string>& files, int repeats, bool count) {
  if (!write_shot(dir)) return false;
  const std::string hour = write_one_shot_scene(dir, "recorded-hour", 8000, 3600);
  if (hour.empty()) return false;
  const std::string wav = (dir / "recorded.wav").string();
  const std::string trace = (dir / "recorded.k3t").string();
  std::vector<std::string> sixteen{tool, "-q", "-l", "-d", "600", "-o", wav};
  sixteen.insert(sixteen.end(), files.begin(), files.begin() + std::min<size_t>(16, files.size()));
  const struct {
    const char* name;
    std::vector<std::string> args;
    double goal;
  } renders[] = {{"an hour of 8000 one-shot voices", {tool, "-q", hour, "-o", wav}, 1.02},
                 {"600 s of 16 voices", sixteen, 1.01}};
  auto one = [&](const std::vector<std::string>& args, bool recorded, bool by_instructions) {
    std::filesystem::remove(trace);
    if (recorded) setenv("KEV3D_TRACE", trace.c_str(), 1);
    const double figure =
        by_instructions ? instructions(args, dir) : std::max(run(args).cpu_s, 0.0);
    unsetenv("KEV3D_TRACE");
    return figure;
  };
  for (const auto& r : renders) {
    std::vector<double> off, on, ratio;
    for (int k = 0; k < repeats; ++k) {
      double cpu[2] = {};
      for (int side = 0; side < 2; ++side) {
        const bool recorded = (k + side) % 2 == 1;  // the order turns round each time
        cpu[recorded ? 1 : 0] = one(r.args, recorded, false);
      }
      if (cpu[0] <= 0 || cpu[1] <= 0) return false;
      off.push_back(cpu[0]);
      on.push_back(cpu[1]);
      ratio.push_back(cpu[1] / cpu[0]);
    }
    std::printf("recording, %s: CPU s without %s, with %s: ratio %s (goal <= %.2f)\n", r.name,
                show(spread(off), "%.3f").c_str(), show(spread(on), "%.3f").c_str(),
                show(spread(ratio), "%.4f").c_str(), r.goal);
    if (count) {
      const double a = one(r.args, false, true), b = one(r.args, true, true);
      std::printf("  instructions without %.4g, with %.4g: ratio %.4f\n", a, b,
                  a > 0 ? b / a : 0.0);
    }
    std::fflush(stdout);
  }
  std::filesystem::remove(trace);
  return true;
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
  int memory_voices = 8000;
  std::string tool = KEV3D_RENDER_PATH;
  std::string reference = OPENAL_REFERENCE_PATH;
  std::string plain = STACK_RENDER_PATH;
  bool scaling_only = false, same_only = false, surround_only = false;
  double instruction_s = 0;
  app.add_option("-d,--seconds", seconds, "audio seconds each render")
      ->check(CLI::Range(1.0, 3600.0));
  app.add_option("-n,--repeats", repeats, "runs of each side per figure")->check(CLI::Range(1, 99));
  app.add_option("-v,--voices", voice_counts, "voice counts")->check(CLI::Range(1, kMaxVoices));
  app.add_option("--hrtf", hrtf, "off, on or both")->check(CLI::IsMember({"off", "on", "both"}));
  app.add_option("--extras-args", extras_args,
                 "arguments that turn the render tool's own extras off; the bench then also "
                 "reports the extras' share of a 16-voice render without HRTF");
  app.add_option("--memory-voices", memory_voices,
                 "voices of the hour-long scene whose peak memory is measured (0: none)")
      ->check(CLI::Range(0, 100000));
  app.add_option("--tool", tool, "the render tool");
  app.add_option("--reference", reference, "the OpenAL-alone program");
  app.add_option("--stack-render", plain, "the stack without the render tool");
  app.add_flag("--scaling-only", scaling_only,
               "only the render loop's scaling: an hour of 8000 voices against 3 minutes of 400");
  app.add_flag("--surround-only", surround_only,
               "only the surround figures: quad and 5.1 against stereo, and OpenAL Soft "
               "alone's own 5.1 against the tool's");
  app.add_option("--instructions", instruction_s,
                 "also count the surround figures' instructions (callgrind) in renders this "
                 "many seconds long (0: not counted)")
      ->check(CLI::Range(0.0, 3600.0));
  app.add_flag("--same-only", same_only,
               "only whether the three programs write the same WAV, once each: exit 1 if not");
  bool recording_only = false, recording_instructions = false;
  app.add_flag("--recording-only", recording_only,
               "only what recording the session costs: an hour of 8000 one-shot voices and "
               "600 s of 16 voices, with and without KEV3D_TRACE");
  app.add_flag("--recording-instructions", recording_instructions,
               "with --recording-only: instructions too, counted by callgrind (minutes)");
  bool costs_only = false, costs_instructions = false;
  app.add_flag("--costs-only", costs_only,
               "only the tool's own costs: 10 ms and -d renders of 1 and 16 voices by the tool "
               "with --no-png against OpenAL alone");
  app.add_flag("--costs-instructions", costs_instructions,
               "the tool's own costs in callgrind's instructions too (minutes for 600 s)");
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
  if (recording_only) {
    const bool ok = report_recording(tool, dir, files, repeats, recording_instructions);
    std::filesystem::remove_all(dir);
    return ok ? 0 : 2;
  }
  if (scaling_only) {
    const bool ok = report_scaling(tool, dir, repeats);
    std::filesystem::remove_all(dir);
    return ok ? 0 : 2;
  }
  const CostSides costs{tool, reference, plain, files, dir};
  if (costs_only) {
    const bool ok = report_tool_costs(costs, seconds, repeats, costs_instructions);
    std::filesystem::remove_all(dir);
    return ok ? 0 : 2;
  }
  const SurroundSides surround{tool, reference, plain, files, dir};
  if (surround_only) {
    const bool ok = report_surround(surround, voice_counts, seconds, repeats, instruction_s);
    std::filesystem::remove_all(dir);
    return ok ? 0 : 2;
  }
  const std::string stack_wav = (dir / "stack.wav").string();
  const std::string reference_wav = (dir / "reference.wav").string();
  const std::string plain_wav = (dir / "plain.wav").string();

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
  auto plain_args = [&](int voices, bool with_hrtf, double s) {
    std::vector<std::string> a = reference_args(voices, with_hrtf, s);
    a[0] = plain;
    a[4] = plain_wav;
    return a;
  };
  if (same_only) {
    // The stack must place, mix and write exactly what OpenAL Soft alone does.
    bool all_same = true;
    for (const bool with_hrtf : {false, true})
      for (const int voices : voice_counts) {
        const bool ran = run(stack_args(voices, with_hrtf, seconds, "")).cpu_s > 0 &&
                         run(reference_args(voices, with_hrtf, seconds)).cpu_s > 0 &&
                         run(plain_args(voices, with_hrtf, seconds)).cpu_s > 0;
        const bool same =
            ran && same_file(stack_wav, reference_wav) && same_file(plain_wav, reference_wav);
        std::printf("hrtf %-3s voices %-2d %s\n", with_hrtf ? "on" : "off", voices,
                    !ran   ? "a program failed"
                    : same ? "same WAV"
                           : "NOT the same WAV");
        all_same = all_same && same;
      }
    std::filesystem::remove_all(dir);
    return all_same ? 0 : 1;
  }
  bool failed = false;
  // Runs each program `repeats` times, the order turning round each time; cpu[k][r] is
  // program k's CPU seconds in run r.
  std::vector<Run> last(3);  // each program's last run
  auto measure = [&](const std::vector<std::vector<std::string>>& programs) {
    std::vector<std::vector<double>> cpu(programs.size());
    last.assign(programs.size(), Run{});
    for (int r = 0; r < repeats && !failed; ++r) {
      for (size_t i = 0; i < programs.size(); ++i) {
        const size_t k = (i + static_cast<size_t>(r)) % programs.size();
        last[k] = run(programs[k]);
        const double t = last[k].cpu_s;
        if (t <= 0) {
          std::fprintf(stderr, "render_bench: a run failed: %s\n", programs[k][0].c_str());
          failed = true;
          break;
        }
        cpu[k].push_back(t);
      }
    }
    return cpu;
  };

  std::printf(
      "%.0f s renders, %d runs each; real-time factor = audio s / CPU s of the process;\n"
      "median [lowest..highest]. 'no tool' is the stack without the render tool's own "
      "work (stack_render);\n'tool share' is the render tool's own part of the full "
      "stack's CPU time.\n",
      seconds, repeats);
  std::printf("%-5s %-6s %-22s %-22s %-30s %-22s %-20s %s\n", "hrtf", "voices", "full stack",
              "OpenAL alone", "ratio (goal)", "ratio, no tool", "tool share %", "same WAV");
  std::vector<bool> modes;
  if (hrtf != "on") modes.push_back(false);
  if (hrtf != "off") modes.push_back(true);
  for (bool with_hrtf : modes) {
    for (int voices : voice_counts) {
      const std::vector<std::vector<double>> cpu = measure(
          {stack_args(voices, with_hrtf, seconds, ""), reference_args(voices, with_hrtf, seconds),
           plain_args(voices, with_hrtf, seconds)});
      if (failed) return 2;
      std::vector<double> stack_rtf, ref_rtf, ratio, plain_ratio, tool_share;
      for (size_t i = 0; i < cpu[0].size(); ++i) {
        stack_rtf.push_back(seconds / cpu[0][i]);
        ref_rtf.push_back(seconds / cpu[1][i]);
        ratio.push_back(cpu[1][i] / cpu[0][i]);
        plain_ratio.push_back(cpu[1][i] / cpu[2][i]);
        tool_share.push_back(100 * (cpu[0][i] - cpu[2][i]) / cpu[0][i]);
      }
      // The stereo goals are the tool's own costs, with --no-png (report_tool_costs).
      const char* goal = with_hrtf && voices == 16 ? " (>= 0.98)" : "";
      // The last run's files: all three renders must have written the same audio.
      const bool same = same_file(stack_wav, reference_wav) && same_file(plain_wav, reference_wav);
      std::printf("%-5s %-6d %-22s %-22s %-30s %-22s %-20s %s\n", with_hrtf ? "on" : "off", voices,
                  show(spread(stack_rtf), "%.0fx").c_str(), show(spread(ref_rtf), "%.0fx").c_str(),
                  (show(spread(ratio), "%.3f") + goal).c_str(),
                  show(spread(plain_ratio), "%.3f").c_str(),
                  show(spread(tool_share), "%.1f").c_str(), same ? "yes" : "NO");
      std::fflush(stdout);
    }
    // How each side wrote its output (the last render of the mode, its summary included).
    auto writes = [](const Run& r) {
      char text[96];
      std::snprintf(text, sizeof text, "%llu write calls (%.1f KiB each)",
                    static_cast<unsigned long long>(r.writes),
                    r.writes ? double(r.written) / double(r.writes) / 1024 : 0.0);
      return std::string(text);
    };
    std::printf("writes, %d voices, hrtf %s: full stack %s, OpenAL alone %s, no tool %s\n",
                voice_counts.back(), with_hrtf ? "on" : "off", writes(last[0]).c_str(),
                writes(last[1]).c_str(), writes(last[2]).c_str());
  }

  // Start-up: loading, opening the device, the voices, the plot; next to nothing
  // rendered (10 ms), and a render of 1 s.
  for (const double s : {0.01, 1.0}) {
    for (bool with_hrtf : modes) {
      std::vector<std::vector<double>> cpu =
          measure({stack_args(kMaxVoices, with_hrtf, s, ""),
                   reference_args(kMaxVoices, with_hrtf, s), plain_args(kMaxVoices, with_hrtf, s)});
      if (failed) return 2;
      std::vector<double> ratio;
      for (size_t i = 0; i < cpu[0].size(); ++i) ratio.push_back(cpu[0][i] / cpu[1][i]);
      for (std::vector<double>& side : cpu)
        for (double& t : side) t *= 1000;
      std::printf(
          "%s, 16 voices, hrtf %s, CPU ms: full stack %s, OpenAL alone %s, no tool %s; "
          "full stack / OpenAL alone %s (goal <= 1.5)\n",
          s < 0.1 ? "start-up (10 ms render)" : "1 s render", with_hrtf ? "on" : "off",
          show(spread(cpu[0]), "%.0f").c_str(), show(spread(cpu[1]), "%.0f").c_str(),
          show(spread(cpu[2]), "%.0f").c_str(), show(spread(ratio), "%.2f").c_str());
    }
  }
  if (!report_tool_costs(costs, seconds, repeats, costs_instructions)) return 2;
  if (memory_voices > 0) memory_figure(dir, files, tool, memory_voices);

  if (!extras_args.empty()) {
    const std::vector<std::vector<double>> cpu =
        measure({stack_args(kMaxVoices, false, seconds, ""),
                 stack_args(kMaxVoices, false, seconds, extras_args)});
    if (failed) return 2;
    std::vector<double> share;
    for (size_t i = 0; i < cpu[0].size(); ++i)
      share.push_back(100 * (cpu[0][i] - cpu[1][i]) / cpu[0][i]);
    std::printf(
        "render tool's extras (off with '%s'), 16 voices, no HRTF: %s %% of the render "
        "(goal <= 5 %%)\n",
        extras_args.c_str(), show(spread(share), "%.1f").c_str());
  }
  if (!report_surround(surround, voice_counts, seconds, repeats, instruction_s)) {
    std::fprintf(stderr, "render_bench: the surround renders failed\n");
    return 2;
  }
  if (!report_scaling(tool, dir, repeats)) {
    std::fprintf(stderr, "render_bench: the scaling renders failed\n");
    return 2;
  }
  std::filesystem::remove_all(dir);
  return 0;
}
