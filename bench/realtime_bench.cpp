// realtime_bench: the CPU of real-time playback through the whole stack (libtol32's
// device output, the provider, the renderer) against OpenAL Soft's own device playing
// the same 16 looping voices, on a sound server's device, side by side and
// interleaved; and the wake-ups of each thread of the stack.
//
//   realtime_bench --provider P [--seconds 60] [-n 2] [--device NAME]...
//
// Each run is a child process of its own; its CPU (user + system) is what the kernel
// counts for it. Both sides stream each voice from a 32768-byte ring refilled half by
// half 20 times a second, as the provider does. OpenAL plays on the server's default device, which
// the bench sets to the device measured (pactl set-default-sink) before each pair.
#include <AL/al.h>
#include <AL/alc.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/reference_source.h"
#include "host/device.h"
#include "host/provider_api.h"

namespace {
constexpr int kVoices = 16;
constexpr double kPi = 3.14159265358979323846;

// Voice v: a tone of 400 + 100 v Hz, a second long, at 22050 or 44100 Hz, standing
// 3 m away in a ring round the listener.
struct Tone {
  std::vector<int16_t> pcm;
  uint32_t rate;
  float x, z;
};
std::vector<Tone> tones() {
  std::vector<Tone> t(kVoices);
  for (int v = 0; v < kVoices; ++v) {
    t[v].rate = v % 2 == 0 ? 22050 : 44100;
    t[v].pcm.resize(t[v].rate);
    for (size_t n = 0; n < t[v].pcm.size(); ++n)
      t[v].pcm[n] =
          static_cast<int16_t>(1500 * std::sin(2 * kPi * (400 + 100 * v) * n / t[v].rate));
    const double a = 2 * kPi * v / kVoices;
    t[v].x = float(3 * std::sin(a));
    t[v].z = float(3 * std::cos(a));
  }
  return t;
}

// Each thread's context switches so far: name, voluntary, involuntary.
void print_wakeups(double seconds) {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return;
  double total = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::string name, line;
    std::getline(std::ifstream(base + "/comm"), name);
    long voluntary = 0, involuntary = 0;
    std::ifstream status(base + "/status");
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) voluntary = std::stol(line.substr(24));
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        involuntary = std::stol(line.substr(27));
    }
    total += double(voluntary) / seconds;
    std::printf("    thread %-16s %7.1f wake-ups/s (%.1f preempted/s)\n", name.c_str(),
                double(voluntary) / seconds, double(involuntary) / seconds);
  }
  closedir(d);
  std::printf("    all threads     %7.1f wake-ups/s\n", total);
}

int child_stack(const std::string& provider_path, const std::string& device, double seconds) {
  if (NUV_device_open(device.c_str(), 0, 0) != 1) {
    std::fprintf(stderr, "realtime_bench: %s\n", tol32::last_error().c_str());
    return 2;
  }
  tol32::Provider provider(provider_path);
  const tol32::Api3D api(provider);
  api.startup();
  if (!provider || api.activate(1) != 0) return 2;
  std::vector<Tone> t = tones();
  std::vector<tol32::Sample> voices;
  for (const Tone& tone : t) {
    tol32::Sample v = api.allocate();
    const SampleInfo info{
        kFormatLinearPcm, tone.pcm.data(), uint32_t(tone.pcm.size() * 2), tone.rate, 16, 1};
    api.set_data(v, &info);
    api.set_loop_count(v, 0);
    api.set_position(tol32::as_object(v), tone.x, 0, tone.z);
    api.start(v);
    voices.push_back(v);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  NuvDeviceStatus s{};
  NUV_device_status(&s);
  std::printf("    stack on %s: %u channels at %u Hz, latency %.1f ms, underruns %llu\n", s.name,
              s.channels, s.rate, s.latency_us / 1000.0, (unsigned long long)s.underruns);
  print_wakeups(seconds);
  for (tol32::Sample v : voices) api.release(v);
  api.activate(0);
  api.shutdown();
  return 0;
}

// The mapping extension's flags word (experimental: not in the installed headers).
using ALbitfield = unsigned int;
using StorageFn = void(AL_APIENTRY*)(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei, ALbitfield);
using MapFn = void*(AL_APIENTRY*)(ALuint, ALsizei, ALsizei, ALbitfield);
constexpr ALsizei kRingBytes = 32768, kHalfBytes = kRingBytes / 2;

// One voice streamed as the provider streams it: a looping ring of 32768 bytes, mapped,
// refilled half by half 20 times a second from the tone.
struct Streamed {
  const Tone* tone;
  size_t position = 0;  // bytes of the tone copied so far, modulo its length
  ALuint source = 0, buffer = 0;
  uint8_t* ring = nullptr;
  ALint last_cursor = 0;
  void fill(uint8_t* to) {
    const auto* from = reinterpret_cast<const uint8_t*>(tone->pcm.data());
    const size_t length = tone->pcm.size() * 2;
    for (size_t left = kHalfBytes; left > 0;) {
      const size_t n = std::min(left, length - position);
      std::memcpy(to, from + position, n);
      to += n;
      left -= n;
      position = (position + n) % length;
    }
  }
};

int child_openal(double seconds, bool pan) {
  ALCdevice* device = alcOpenDevice(nullptr);
  if (device == nullptr) return 2;
  const ALCint attributes[] = {ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
  ALCcontext* context = alcCreateContext(device, attributes);
  alcMakeContextCurrent(context);
  // The renderer pans a stereo device itself and leaves the others to OpenAL (which
  // takes the device's channels from its channel map, and does not tell them).
  reference::configure_context(pan);
  const auto storage = reinterpret_cast<StorageFn>(alGetProcAddress("alBufferStorageSOFT"));
  const auto map = reinterpret_cast<MapFn>(alGetProcAddress("alMapBufferSOFT"));
  if (storage == nullptr || map == nullptr) return 2;
  const std::vector<Tone> t = tones();
  std::vector<Streamed> voices(kVoices);
  for (int i = 0; i < kVoices; ++i) {
    Streamed& v = voices[i];
    v.tone = &t[i];
    alGenSources(1, &v.source);
    alGenBuffers(1, &v.buffer);
    std::vector<uint8_t> first(kRingBytes);
    v.fill(first.data());
    v.fill(first.data() + kHalfBytes);
    storage(v.buffer, AL_FORMAT_MONO16, first.data(), kRingBytes, ALsizei(t[i].rate), 0x7);
    v.ring = static_cast<uint8_t*>(map(v.buffer, 0, kRingBytes, 0x7));
    reference::configure_source(v.source, v.buffer, t[i].x, 0, t[i].z, pan);
    alSourcePlay(v.source);
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0 = Clock::now();
  for (int tick = 1; tick <= int(seconds * 20); ++tick) {
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(50 * tick));
    for (Streamed& v : voices) reference::refill_behind_cursor(v, kHalfBytes);
  }
  std::printf("    OpenAL Soft's own device, %s\n", pan ? "panned for stereo" : "its own panner");
  print_wakeups(seconds);
  reference::close_all(voices, device, context);
  return 0;
}

// Runs this program as a child with `args`; its CPU seconds, or -1.
double run_child(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  int status = 0;
  rusage use{};
  if (pid < 0 || wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"real-time CPU of the whole stack against OpenAL Soft's own device"};
  std::string provider, child, device;
  double seconds = 60;
  int runs = 2;
  std::vector<std::string> devices;
  app.add_option("--provider", provider, "the provider library")->required();
  app.add_option("--seconds", seconds, "how long each run plays");
  app.add_option("-n", runs, "runs per side and device");
  app.add_option("--device", devices, "devices to measure (default: the server's default)");
  app.add_option("--child", child)->group("");
  app.add_option("--child-device", device)->group("");
  CLI11_PARSE(app, argc, argv);

  if (child == "stack") return child_stack(provider, device, seconds);
  if (child == "openal") return child_openal(seconds, device == "stereo");
  if (devices.empty()) devices.push_back("");
  setenv("ALSOFT_DRIVERS", "pulse", 1);
  for (const std::string& d : devices) {
    std::printf("device %s, %d voices, %g s per run\n", d.empty() ? "(default)" : d.c_str(),
                kVoices, seconds);
    std::fflush(stdout);
    if (!d.empty() && std::system(("pactl set-default-sink '" + d + "'").c_str()) != 0) return 2;
    // A stereo device gets the renderer's stereo pan; OpenAL is set up the same way.
    std::string layout = "other";
    std::vector<NuvDevice> all(16);
    const int32_t count = NUV_devices(all.data(), uint32_t(all.size()));
    for (int32_t i = 0; i < count && i < int32_t(all.size()); ++i)
      if ((d.empty() ? all[i].is_default != 0 : d == all[i].name) && all[i].channels == 2)
        layout = "stereo";
    std::vector<double> stack, openal, ratio;
    for (int r = 0; r < runs; ++r) {
      const std::string s = std::to_string(seconds);
      const double a = run_child({argv[0], "--provider", provider, "--seconds", s, "--child",
                                  "stack", "--child-device", d});
      const double b = run_child({argv[0], "--provider", provider, "--seconds", s, "--child",
                                  "openal", "--child-device", layout});
      if (a < 0 || b < 0) {
        std::fprintf(stderr, "realtime_bench: a run failed\n");
        return 2;
      }
      stack.push_back(a);
      openal.push_back(b);
      ratio.push_back(a / b);
      std::printf("  run %d: stack %.3f s CPU, OpenAL Soft alone %.3f s: %.3f\n", r + 1, a, b,
                  a / b);
      std::fflush(stdout);
    }
    std::printf(
        "  median: stack %.3f s, OpenAL Soft alone %.3f s, ratio %.3f [%.3f..%.3f] "
        "(goal: at most 1.1)\n",
        median(stack), median(openal), median(ratio), *std::min_element(ratio.begin(), ratio.end()),
        *std::max_element(ratio.begin(), ratio.end()));
  }
  return 0;
}
