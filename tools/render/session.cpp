// One render of a scene: the host (offline or in real time), the provider loaded
// by path, a voice per scene voice moved along its path, and the WAV written.
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "host/client.h"
#include "host/provider_api.h"
#include "host/offline.h"
#include "tools/render/scene.h"

namespace render {
namespace {
constexpr double kBlockS = 0.01;  // the scene moves every 10 ms of audio
constexpr int kMaxSceneVoices = 16;
constexpr uint32_t kSampleDone = 2;

using Handle = tol32::Sample;
using Object = tol32::Object;
using Api = tol32::Api3D;

// End-of-sample callbacks arrive on the host's timer thread.
struct CallbackLog {
  std::mutex m;
  std::vector<std::pair<double, int>> seen;  // time (s), voice index
  bool offline = false;
  std::chrono::steady_clock::time_point t0;
};
CallbackLog g_callbacks;

void KEV_CALL on_end(uintptr_t client) {
  const double t = g_callbacks.offline
                       ? NUV_offline_time_us() / 1e6
                       : std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                       g_callbacks.t0)
                             .count();
  const std::lock_guard<std::mutex> hold(g_callbacks.m);
  g_callbacks.seen.emplace_back(t, static_cast<int>(client));
}

uint32_t channels_for(Speakers s) {
  switch (s) {
    case Speakers::quad: return 4;
    case Speakers::surround: return 6;
    default: return 2;
  }
}
int32_t provider_speaker_type(Speakers s) {
  switch (s) {
    case Speakers::headphones: return 1;
    case Speakers::surround: return 2;
    case Speakers::quad: return 3;
    default: return 0;
  }
}

// The provider beside the tool: in the build tree one folder up, in an install tree
// where the install rules put it relative to the tool's folder.
std::string default_provider() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "libkev3d.so";
  std::string dir(exe, static_cast<size_t>(n));
  dir.resize(dir.find_last_of('/'));
  const std::string built = dir + "/../libkev3d.so";
#ifdef KEV3D_INSTALLED_PROVIDER
  const std::string installed = dir + "/" KEV3D_INSTALLED_PROVIDER;
  if (access(built.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) return installed;
#endif
  return built;
}

std::string output_failure() {
  char text[512];
  return NUV_output_failure(text, sizeof text) > 0 ? std::string(text) : std::string();
}

struct Playing {
  Handle h = nullptr;
  bool started = false, stopped = false;
};

// Sends a voice's place, velocity (per millisecond) and facing for time t.
void place(const Api& api, const Voice& v, Handle h, double t) {
  auto* object = reinterpret_cast<Object*>(h);
  const Vec p = position_at(v.path, t);
  const Vec vel = velocity_at(v.path, t);
  api.set_position(object, float(p.x), float(p.y), float(p.z));
  api.set_velocity_vector(object, float(vel.x / 1000), float(vel.y / 1000), float(vel.z / 1000));
  if (v.cone) {
    Vec d = v.cone_dir;
    if (v.cone_spin_s > 0) {
      const double a = 2 * 3.14159265358979323846 * t / v.cone_spin_s;
      d = {v.cone_dir.x * std::cos(a) + v.cone_dir.z * std::sin(a), v.cone_dir.y,
           -v.cone_dir.x * std::sin(a) + v.cone_dir.z * std::cos(a)};
    }
    api.set_orientation(object, float(d.x), float(d.y), float(d.z), 0, 1, 0);
  }
}
}  // namespace

const char* speakers_name(Speakers s) {
  switch (s) {
    case Speakers::headphones: return "headphones";
    case Speakers::quad: return "quad";
    case Speakers::surround: return "surround (5.1)";
    default: return "stereo";
  }
}

bool render_scene(const Scene& scene, const Options& o, Levels* levels, std::string* error) {
  if (scene.voices.empty()) {
    *error = "the scene has no voices";
    return false;
  }
  if (scene.voices.size() > kMaxSceneVoices) {
    *error = "at most 16 voices play at once (" + std::to_string(scene.voices.size()) + " given)";
    return false;
  }
  const uint32_t channels = channels_for(o.speakers);
  if (!o.realtime && NUV_offline_open(o.rate, channels) != 1) {
    *error = tol32::last_error();
    return false;
  }
  g_callbacks.offline = !o.realtime;
  {
    const std::lock_guard<std::mutex> hold(g_callbacks.m);
    g_callbacks.seen.clear();
  }

  const std::string path = o.provider.empty() ? default_provider() : o.provider;
  tol32::Provider provider(path);
  if (!provider) {
    *error = "cannot load the provider " + path + ": " + provider.error();
    return false;
  }
  const Api api(provider);
  if (!api.complete()) {
    *error = "the provider " + path + " lacks entries the render tool needs: " + api.missing();
    return false;
  }
  api.startup();
  if (api.activate(1) != 0) {
    *error = "the provider did not activate: " + tol32::last_error();
    if (const std::string why = output_failure(); !why.empty()) *error += " (" + why + ")";
    api.shutdown();
    return false;
  }
  api.set_speaker_type(provider_speaker_type(o.speakers));
  levels->hrtf = NUV_output_hrtf() == 1;

  auto finish = [&](bool ok) {
    api.activate(0);
    api.shutdown();
    return ok;
  };

  std::vector<Playing> playing(scene.voices.size());
  for (size_t i = 0; i < scene.voices.size(); ++i) {
    const Voice& v = scene.voices[i];
    Handle h = api.allocate();
    if (h == nullptr) {
      *error = v.name + ": no free voice";
      return finish(false);
    }
    playing[i].h = h;
    const SampleInfo info{kFormatLinearPcm, v.data.data(), static_cast<uint32_t>(v.data.size()),
                          v.rate, v.bits, v.channels};
    if (api.set_data(h, &info) != 1) {
      *error = v.name + ": " + tol32::last_error();
      return finish(false);
    }
    api.set_volume(h, v.volume);
    api.set_loop_count(h, v.loops);
    if (v.cone) api.set_cone(h, 60, 160, 25);
    if (v.end_callback) api.set_eos(static_cast<uintptr_t>(i), h, on_end);
    place(api, v, h, 0);
  }

  SNDFILE* wav = nullptr;
  if (!o.realtime) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(o.rate);
    info.channels = static_cast<int>(channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    wav = sf_open(o.output.c_str(), SFM_WRITE, &info);
    if (wav == nullptr) {
      *error = "cannot write " + o.output + ": " + sf_strerror(nullptr);
      return finish(false);
    }
    sf_command(wav, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  }

  levels_begin(*levels, channels, o.rate);
  const auto frames_per_block = static_cast<uint32_t>(o.rate * kBlockS);
  const auto blocks = static_cast<uint64_t>(std::ceil(scene.duration_s / kBlockS));
  std::vector<float> block(static_cast<size_t>(frames_per_block) * channels);
  g_callbacks.t0 = std::chrono::steady_clock::now();
  bool ok = true;
  for (uint64_t b = 0; b < blocks && ok; ++b) {
    const double t = b * kBlockS;
    for (size_t i = 0; i < scene.voices.size(); ++i) {
      const Voice& v = scene.voices[i];
      Playing& p = playing[i];
      if (!p.started && t >= v.path.start_s) {
        place(api, v, p.h, t);
        api.start(p.h);
        p.started = true;
      } else if (p.started && !p.stopped && v.stop_s >= 0 && t >= v.stop_s) {
        api.stop(p.h);
        p.stopped = true;
      } else if (p.started && !p.stopped && v.path.kind != Path::fixed) {
        place(api, v, p.h, t);
      } else if (p.started && v.cone && v.cone_spin_s > 0) {
        place(api, v, p.h, t);
      }
    }
    if (o.realtime) {
      std::this_thread::sleep_until(g_callbacks.t0 +
                                    std::chrono::duration<double>((b + 1) * kBlockS));
      continue;
    }
    if (NUV_offline_render(block.data(), frames_per_block) != frames_per_block) {
      *error = "the offline output stopped rendering";
      ok = false;
      break;
    }
    levels_add(*levels, block.data(), frames_per_block);
    if (sf_writef_float(wav, block.data(), frames_per_block) != frames_per_block) {
      *error = "cannot write " + o.output + ": " + sf_strerror(wav);
      ok = false;
    }
    if (!o.quiet && b % 10 == 0) progress(t, scene.duration_s);
  }
  if (!o.realtime && !o.quiet) {
    progress(scene.duration_s, scene.duration_s);
    progress_done();
  }
  levels_end(*levels);
  if (wav != nullptr && sf_close(wav) != 0 && ok) {
    *error = "cannot finish " + o.output;
    ok = false;
  }
  for (Playing& p : playing) {
    api.stop(p.h);
    api.release(p.h);
  }
  {
    const std::lock_guard<std::mutex> hold(g_callbacks.m);
    for (const auto& [t, i] : g_callbacks.seen) levels->callbacks.emplace_back(t, scene.voices[i].name);
  }
  // The offline output stays open: the process ends with the render.
  return finish(ok);
}

}  // namespace render
