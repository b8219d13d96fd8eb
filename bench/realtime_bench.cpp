// realtime_bench: the CPU of real-time playback through the whole stack (libtol32's
// device output, the provider, the renderer) against OpenAL Soft's own device playing
// the same 16 looping voices, on a sound server's device, side by side and
// interleaved; and the wake-ups of each thread of the stack.
//
//   realtime_bench --provider P [--seconds 60] [-n 2] [--device NAME]...
//
// Each run is a child process of its own; its CPU (user + system) is what the kernel
// counts for it. OpenAL plays on the server's default device, which the bench sets to
// the device measured (pactl set-default-sink) before each pair.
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

int child_openal(double seconds) {
  ALCdevice* device = alcOpenDevice(nullptr);
  if (device == nullptr) return 2;
  const ALCint attributes[] = {ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
  ALCcontext* context = alcCreateContext(device, attributes);
  alcMakeContextCurrent(context);
  ALCint channels = 0;
  alcGetIntegerv(device, ALC_FORMAT_CHANNELS_SOFT, 1, &channels);
  // The renderer pans a stereo device itself and leaves the others to OpenAL.
  const bool pan = channels == ALC_STEREO_SOFT;
  reference::configure_context(pan);
  std::vector<Tone> t = tones();
  std::vector<ALuint> sources(kVoices), buffers(kVoices);
  alGenSources(kVoices, sources.data());
  alGenBuffers(kVoices, buffers.data());
  for (int v = 0; v < kVoices; ++v) {
    alBufferData(buffers[v], AL_FORMAT_MONO16, t[v].pcm.data(), ALsizei(t[v].pcm.size() * 2),
                 ALsizei(t[v].rate));
    reference::configure_source(sources[v], buffers[v], t[v].x, 0, t[v].z, pan);
    alSourcePlay(sources[v]);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  std::printf("    OpenAL Soft's own device\n");
  print_wakeups(seconds);
  alDeleteSources(kVoices, sources.data());
  alDeleteBuffers(kVoices, buffers.data());
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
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
  if (child == "openal") return child_openal(seconds);
  if (devices.empty()) devices.push_back("");
  setenv("ALSOFT_DRIVERS", "pulse", 1);
  for (const std::string& d : devices) {
    std::printf("device %s, %d voices, %g s per run\n", d.empty() ? "(default)" : d.c_str(),
                kVoices, seconds);
    std::fflush(stdout);
    if (!d.empty() && std::system(("pactl set-default-sink '" + d + "'").c_str()) != 0) return 2;
    std::vector<double> stack, openal, ratio;
    for (int r = 0; r < runs; ++r) {
      const std::string s = std::to_string(seconds);
      const double a = run_child({argv[0], "--provider", provider, "--seconds", s, "--child",
                                  "stack", "--child-device", d});
      const double b =
          run_child({argv[0], "--provider", provider, "--seconds", s, "--child", "openal"});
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
