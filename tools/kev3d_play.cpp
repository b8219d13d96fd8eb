// kev3d_play: loads tol32.dll and a provider, starts and activates it and plays the
// scenarios named on the command line, one after the other with silence between.
// Every line it prints reads "@<ms since start> <event> key=value ...", so a test
// can line the log up with a recording of what was heard.
//
//   kev3d_play [--provider PATH] [--gap MS] SCENARIO...   (no arguments: the usage)
#include <windows.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/client.h"
#include "host/provider_api.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kRate = 22050;
constexpr uint32_t kSampleFree = 1;

DWORD g_t0 = 0;
std::mutex g_print_mutex;

// Also called from the host's timer thread (end-of-sample callbacks).
void say(const char* format, ...) {
  const DWORD ms = timeGetTime() - g_t0;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const std::lock_guard<std::mutex> hold(g_print_mutex);
  std::printf("@%lu %s\n", static_cast<unsigned long>(ms), text);
  std::fflush(stdout);
}

// 16-bit mono PCM built from a list of (frequency, samples) pieces, phase continuous;
// frequency 0 is silence.
struct Piece {
  double hz;
  uint32_t samples;
};
std::vector<int16_t> synth(const std::vector<Piece>& pieces, double amplitude) {
  std::vector<int16_t> pcm;
  double phase = 0;
  for (const Piece& p : pieces) {
    for (uint32_t i = 0; i < p.samples; ++i) {
      pcm.push_back(
          p.hz > 0 ? static_cast<int16_t>(std::lround(32767 * amplitude * std::sin(phase))) : 0);
      phase += 2 * kPi * p.hz / kRate;
      if (phase > 2 * kPi) phase -= 2 * kPi;
    }
  }
  return pcm;
}

using Handle = tol32::Sample;
using Api = tol32::Api3D;

void KEV_CALL on_end_of_sample(uintptr_t client) { say("eos client=%u", unsigned(client)); }

class Player {
 public:
  explicit Player(const Api& api) : api_(api) {}

  // One voice with its data bound, placed at (x, y, z); null when that failed.
  Handle voice(const std::vector<int16_t>& pcm, float x, float y, float z, int32_t loops,
               const char* label) {
    Handle h = api_.allocate();
    if (h == nullptr) {
      say("allocate label=%s result=null", label);
      return nullptr;
    }
    SampleInfo info{kFormatLinearPcm, pcm.data(), uint32_t(pcm.size() * 2), kRate, 16, 1};
    const int32_t bound = api_.set_data(h, &info);
    if (bound != 1) {
      say("set_data label=%s result=%d error=\"%s\"", label, bound, tol32::last_error().c_str());
      api_.release(h);
      return nullptr;
    }
    api_.set_distances(h, 1000.0f, 1.0f);
    api_.set_position(tol32::as_object(h), x, y, z);
    api_.set_loop_count(h, loops);
    return h;
  }

  void play(Handle h, const char* label) {
    api_.start(h);
    say("start label=%s", label);
  }
  void finish(Handle h, const char* label) {
    api_.stop(h);
    say("stop label=%s", label);
    api_.release(h);
  }

  // A looping 1 kHz tone at (x, y, z) for `ms`.
  void tone(const char* label, float x, float y, float z, DWORD ms) {
    Handle h = voice(tone_, x, y, z, 0, label);
    if (h == nullptr) return;
    play(h, label);
    Sleep(ms);
    finish(h, label);
  }

  const std::vector<int16_t> tone_ = synth({{1000, kRate}}, 0.5);

 private:
  const Api& api_;
};

void scenario_distance(Player& p) {
  p.tone("near", 0, 0, 2, 700);
  Sleep(300);
  p.tone("far", 0, 0, 4, 700);
}

// Several stream buffers long: twelve 250 ms steps of rising pitch, in order.
void scenario_long(Player& p, const Api& api) {
  std::vector<Piece> steps;
  for (int k = 0; k < 12; ++k) steps.push_back({400.0 + 100.0 * k, kRate / 4});
  const std::vector<int16_t> pcm = synth(steps, 0.5);
  // A reused voice record keeps the end estimate of the data it streamed before,
  // and a new estimate is added on top of one still in the future: let the previous
  // scenario's estimates run out so the callback time measures this sample alone.
  Sleep(800);
  Handle h = p.voice(pcm, 0, 0, 1, 1, "long");
  if (h == nullptr) return;
  api.set_eos(1, h, on_end_of_sample);
  say("long bytes=%u steps=12 step_ms=250 first_hz=400 step_hz=100", unsigned(pcm.size() * 2));
  p.play(h, "long");
  Sleep(3700);
  p.finish(h, "long");
}

// 200 ms of tone then 200 ms of silence, three passes.
void scenario_loop3(Player& p, const Api& api) {
  const std::vector<int16_t> pcm = synth({{700, kRate / 5}, {0, kRate / 5}}, 0.5);
  Handle h = p.voice(pcm, 0, 0, 1, 3, "loop3");
  if (h == nullptr) return;
  api.set_eos(3, h, on_end_of_sample);
  p.play(h, "loop3");
  Sleep(1900);
  p.finish(h, "loop3");
}

void scenario_voices16(Player& p, const Api& api) {
  std::vector<std::vector<int16_t>> pcm;
  std::vector<Handle> voices;
  std::string freqs;
  for (int i = 0; i < 16; ++i) {
    const int hz = 500 + 137 * i;
    pcm.push_back(synth({{double(hz), kRate}}, 0.05));
    if (i > 0) freqs += ',';
    freqs += std::to_string(hz);
  }
  for (int i = 0; i < 16; ++i) {
    if (Handle h = p.voice(pcm[i], 0, 0, 1, 0, "v16")) voices.push_back(h);
  }
  Handle extra = api.allocate();
  say("voices16 allocated=%u alloc17=%s freqs=%s", unsigned(voices.size()),
      extra == nullptr ? "null" : "handle", freqs.c_str());
  if (extra != nullptr) api.release(extra);
  for (Handle h : voices) api.start(h);
  say("start label=voices16");
  Sleep(1200);
  for (Handle h : voices) api.stop(h);
  say("stop label=voices16");
  for (Handle h : voices) api.release(h);
}

// The host switched to wave out: activation must switch it back and still succeed.
void scenario_waveout(Player& p, const Api& api) {
  say("activate enable=0 result=%d", api.activate(0));
  const int32_t before = NUV_set_preference(kPrefUseWaveOut, 1);
  NUV_digital_handle_release(nullptr);
  NUV_digital_handle_reacquire(nullptr);
  IDirectSound* ds = nullptr;
  IDirectSoundBuffer* primary = nullptr;
  NUV_get_DirectSound_info(nullptr, &ds, &primary);
  say("waveout pref38_before=%d output=%d directsound=%s", before, NUV_digital_output_kind(),
      ds != nullptr ? "yes" : "no");
  const int32_t result = api.activate(1);
  say("activate enable=1 result=%d output=%d pref38=%d pref37=%d", result,
      NUV_digital_output_kind(), NUV_get_preference(kPrefUseWaveOut),
      NUV_get_preference(kPrefUseDirectSound));
  p.tone("after_waveout", 0, 0, 1, 600);
}

// The host closes its output while the provider is inactive: a binding and a speaker
// type must not reach the freed DirectSound object; after reopening, all works again.
void scenario_closed_output(Player& p, const Api& api) {
  say("activate enable=0 result=%d", api.activate(0));
  NUV_digital_handle_release(nullptr);
  Handle h = api.allocate();
  SampleInfo info{kFormatLinearPcm, p.tone_.data(), uint32_t(p.tone_.size() * 2), kRate, 16, 1};
  const int32_t bound = h != nullptr ? api.set_data(h, &info) : -1;
  const std::string error = tol32::last_error();
  api.set_speaker_type(2);
  const int32_t speaker = api.speaker_type();
  if (h != nullptr) api.release(h);
  NUV_digital_handle_reacquire(nullptr);
  const int32_t activated = api.activate(1);
  say("closed_output bind=%d error=\"%s\" speaker=%d activate=%d", bound, error.c_str(), speaker,
      activated);
  p.tone("after_closed_output", 0, 0, 1, 600);
}

// Voices streaming while the provider goes away: by FreeLibrary (`unload`), after
// which the host keeps running its timers, or by process exit (`exit`).
void start_streaming(Player& p, const Api& api, std::vector<Handle>& voices) {
  const float places[2][3] = {{2, 0, 1}, {-2, 0, 1}};
  for (const auto& at : places)
    if (Handle h = p.voice(p.tone_, at[0], at[1], at[2], 0, "streaming")) voices.push_back(h);
  for (Handle h : voices) api.start(h);
  Sleep(500);  // the stream service has refilled by now
  say("streaming voices=%u active=%d", unsigned(voices.size()), api.active_count());
}

void scenario_unload(Player& p, const Api& api, tol32::Provider& provider) {
  std::vector<Handle> voices;
  // A one-second sample whose end comes after the unload: its callback must not.
  Handle ending = p.voice(p.tone_, 0, 0, 2, 1, "ending");
  if (ending != nullptr) {
    api.set_eos(99, ending, on_end_of_sample);
    api.start(ending);
  }
  start_streaming(p, api, voices);
  provider.unload();
  // Whether the loader really unmapped it (a library may stay pinned).
  say("unloaded while_active=1 still_mapped=%d", GetModuleHandleA("kev3d.dll") != nullptr ? 1 : 0);
  Sleep(1200);  // several periods of both timers, and past the sample's end
  say("host alive after_unload=1");
}

void scenario_exit(Player& p, const Api& api) {
  std::vector<Handle> voices;
  start_streaming(p, api, voices);
  say("exit while_active=1");
  std::exit(0);
}

void scenario_deactivate(Player& p, const Api& api) {
  const float places[4][3] = {{3, 0, 1}, {-3, 0, 1}, {0, 0, 2}, {0, 0, -2}};
  std::vector<Handle> voices;
  for (const auto& at : places) {
    if (Handle h = p.voice(p.tone_, at[0], at[1], at[2], 0, "deact")) voices.push_back(h);
  }
  for (Handle h : voices) api.start(h);
  say("start label=deactivate voices=%u", unsigned(voices.size()));
  Sleep(800);
  const int32_t result = api.activate(0);
  unsigned free_after = 0;
  for (Handle h : voices) free_after += api.status(h) == kSampleFree ? 1 : 0;
  say("deactivated result=%d free=%u of=%u", result, free_after, unsigned(voices.size()));
  Sleep(800);
  say("activate enable=1 result=%d", api.activate(1));
}

// A 1 kHz tone 2 units away at each place in turn, then 4 units ahead: the whole-scene
// counterpart of the renderer's side-by-side table.
void scenario_around(Player& p) {
  const struct {
    const char* label;
    float x, y, z;
  } places[] = {{"ahead", 0, 0, 2},      {"right30", 1, 0, 1.7320508f}, {"right90", 2, 0, 0},
                {"right150", 1, 0, -1.7320508f}, {"behind", 0, 0, -2},  {"left60", -1.7320508f, 0, 1},
                {"above", 0, 2, 0},      {"ahead4", 0, 0, 4}};
  for (const auto& at : places) {
    p.tone(at.label, at.x, at.y, at.z, 600);
    Sleep(300);
  }
}

void usage() {
  std::printf(
      "usage: kev3d_play [--provider PATH] [--gap MS] SCENARIO...\n"
      "Loads the 3D provider through tol32.dll (beside this program), activates it and\n"
      "plays each scenario in turn, printing one \"@<ms> <event> ...\" line per step.\n"
      "  --provider PATH  the provider DLL to load (default kev3d.dll)\n"
      "  --gap MS         silence between two scenarios (default 400)\n"
      "scenarios:\n"
      "  tone_right   a 1 kHz tone 5 units to the right\n"
      "  tone_left    the same tone 5 units to the left\n"
      "  distance     the tone at 2 units, then at 4 units ahead\n"
      "  long         a 3 s sample in twelve rising steps, with its end-of-sample callback\n"
      "  loop3        a short sample played three times\n"
      "  voices16     sixteen voices at once (a seventeenth is refused)\n"
      "  waveout      the host switched to wave out; activation switches it back\n"
      "  deactivate   four voices playing when the provider is deactivated\n"
      "  closed_output  binding and a speaker type while the host's output is closed\n"
      "  unload       the provider freed while voices stream (must be the last scenario)\n"
      "  exit         the process exits while voices stream (must be the last scenario)\n"
      "  around       a tone at eight places in turn, for comparing whole scenes\n"
      "example: kev3d_play tone_right tone_left\n");
}

int run(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 1;
  }
  std::string provider_path = "kev3d.dll";
  DWORD gap = 400;
  std::vector<std::string> scenarios;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--provider" && i + 1 < argc) {
      provider_path = argv[++i];
    } else if (a == "--gap" && i + 1 < argc) {
      gap = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--help") {
      usage();
      return 0;
    } else {
      scenarios.push_back(a);
    }
  }

  say("begin provider=%s", provider_path.c_str());
  tol32::Provider provider(provider_path);
  if (!provider) {
    say("load result=fail error=\"%s\"", provider.error().c_str());
    return 2;
  }
  Api api(provider);
  if (!api.complete()) {
    say("load result=fail error=\"provider lacks %s\"", api.missing().c_str());
    return 2;
  }
  const auto name = reinterpret_cast<const char*>(provider.attribute("Name"));
  say("load result=ok name=\"%s\" version=%u", name != nullptr ? name : "",
      unsigned(provider.attribute("Version")));
  say("startup result=%d", api.startup());
  say("output kind=%d", NUV_digital_output_kind());
  const int32_t activated = api.activate(1);
  say("activate enable=1 result=%d output=%d max_samples=%u", activated, NUV_digital_output_kind(),
      unsigned(provider.attribute("Maximum supported samples")));
  if (activated != 0) {
    say("activate error=\"%s\"", tol32::last_error().c_str());
    // The provider names the host setting it needs; without any output that is not
    // what a user has to change.
    if (NUV_digital_output_kind() == 0)
      say("activate hint=\"no audio device: the host could not open a sound output, so "
          "there is no DirectSound to play through; connect or enable an audio device (under "
          "Wine: choose a working audio driver in winecfg)\"");
    return 3;
  }

  Player player(api);
  int status = 0;
  for (const std::string& s : scenarios) {
    say("scenario begin=%s", s.c_str());
    if (s == "tone_right") {
      player.tone("tone_right", 5, 0, 0, 700);
    } else if (s == "tone_left") {
      player.tone("tone_left", -5, 0, 0, 700);
    } else if (s == "around") {
      scenario_around(player);
    } else if (s == "distance") {
      scenario_distance(player);
    } else if (s == "long") {
      scenario_long(player, api);
    } else if (s == "loop3") {
      scenario_loop3(player, api);
    } else if (s == "voices16") {
      scenario_voices16(player, api);
    } else if (s == "waveout") {
      scenario_waveout(player, api);
    } else if (s == "deactivate") {
      scenario_deactivate(player, api);
    } else if (s == "closed_output") {
      scenario_closed_output(player, api);
    } else if (s == "unload") {
      scenario_unload(player, api, provider);
      say("end");
      return status;
    } else if (s == "exit") {
      scenario_exit(player, api);
    } else {
      say("scenario unknown=%s", s.c_str());
      status = 1;
    }
    say("scenario end=%s", s.c_str());
    Sleep(gap);
  }

  say("activate enable=0 result=%d", api.activate(0));
  say("shutdown result=%d", api.shutdown());
  provider.unload();
  say("end");
  return status;
}
}  // namespace

int main(int argc, char** argv) {
  g_t0 = timeGetTime();
  return run(argc, argv);
}
